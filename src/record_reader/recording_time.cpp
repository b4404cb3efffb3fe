#include "recording_time.h"

#include <cstdlib>
#include <string>

#include "record/mcap.h"

namespace jtuvra::recording {

namespace mcap = record::mcap;

RecordingTime::RecordingTime(const Recording& r)
    : simulated_(r.meta(mcap::kClockMetadata, mcap::kPublishTimeKey) == mcap::kSimulatedTime) {
    const std::string start = simulated_ ? r.meta(mcap::kClockMetadata, mcap::kStartSimulatedKey)
                                         : r.meta("jtuvra", "start_monotonic_ns");
    if (!start.empty()) {
        origin_ = std::strtoll(start.c_str(), nullptr, 10);
    } else if (!r.messages().empty()) {
        const Message& first = r.messages().front();
        origin_ = static_cast<int64_t>(simulated_ ? first.publishTime : first.logTime);
    }
}

int64_t RecordingTime::nanosOf(const Message& m) const {
    // Through unsigned: the times of a damaged file may lie anywhere.
    return static_cast<int64_t>((simulated_ ? m.publishTime : m.logTime) -
                                static_cast<uint64_t>(origin_));
}

}  // namespace jtuvra::recording
