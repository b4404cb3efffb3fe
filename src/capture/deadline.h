// The capture's waits end at a point of the steady clock, never of the wall
// clock, which may be set meanwhile.
#ifndef JTUVRA_CAPTURE_DEADLINE_H
#define JTUVRA_CAPTURE_DEADLINE_H

#include <chrono>

namespace jtuvra::capture {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

}  // namespace jtuvra::capture

#endif
