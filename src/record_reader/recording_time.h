// A recording's time: the simulated world's in a deterministic run (the
// messages' publish times, as the clock metadata says), else the recording
// machine's monotonic clock (their log times), from the recording's start.
#ifndef JTUVRA_TOOLS_RECORD_RECORDING_TIME_H
#define JTUVRA_TOOLS_RECORD_RECORDING_TIME_H

#include <cstdint>

#include "reader.h"
#include "record/format.h"

namespace jtuvra::recording {

// The recording's time origin, as its metadata says.
record::format::TimeOrigin timeOriginOf(const Recording& r);

class RecordingTime {
public:
    explicit RecordingTime(const Recording& r);
    // The world's time (a deterministic run) rather than the machine's.
    bool simulated() const { return simulated_; }
    // Nanoseconds from the recording's start.
    int64_t nanosOf(const Message& m) const;
    double secondsOf(const Message& m) const { return static_cast<double>(nanosOf(m)) / 1e9; }

private:
    bool simulated_ = false;
    int64_t origin_ = 0;
};

// The same, for one message.
inline double secondsOf(const Recording& r, const Message& m) {
    return RecordingTime(r).secondsOf(m);
}

}  // namespace jtuvra::recording

#endif
