/*
 * Picks the clock and the zero point that a recording's message times are measured from.
 */
#include "recording_time.h"

#include <string>

namespace jtuvra::recording {

namespace format = record::format;

format::TimeOrigin timeOriginOf(const Recording& r) {
    return format::timeOrigin(
        [&r](const char* name, const char* key) { return r.meta(name, key); });
}

RecordingTime::RecordingTime(const Recording& r) {
    const format::TimeOrigin origin = timeOriginOf(r);
    // Set before the fallback below, which needs it to choose the first message's clock. With no
    // known origin and no messages, the origin stays 0.
    simulated_ = origin.simulated;
    if (origin.known) {
        origin_ = origin.nanos;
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
