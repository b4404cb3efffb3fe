#include "head.h"

#include <algorithm>
#include <cmath>

#include "board_state.h"
#include "pantilt/head_axes.h"
#include "world_link.h"

namespace vurobot_board {
namespace {

constexpr int kPositionCode = 1;
constexpr int kSpeedCode = 3;

Motor withTravel(int low, int high) {
    Motor m;
    m.travelLow = low;
    m.travelHigh = high;
    m.lastMove = boardNow();
    return m;
}

}  // namespace

// The head turns about ±180 degrees of pan and from -90 to about 30 degrees
// of tilt.
Motor panMotorAtRest() { return withTravel(-1100, 1100); }
Motor tiltMotorAtRest() { return withTravel(-350, 350); }

void advance(Motor& m) {
    const double seconds = secondsSince(m.lastMove);
    if (m.speed == 0) return;
    const double low = std::max(m.lowerLimit, m.travelLow);
    const double high = std::min(m.upperLimit, m.travelHigh);
    const double next = m.position + m.speed * seconds;
    m.position = std::clamp(next, low, high);
    m.blocked = next != m.position;
}

int measuredCounts(const Motor& m) {
    return m.measure.value_or(static_cast<int>(std::floor(m.position)));
}

void setLimits(Motor& m, int code, int lower, int upper) {
    if (code != kPositionCode) return;
    m.lowerLimit = lower;
    m.upperLimit = upper;
}

void setPoint(Motor& m, int code, int target) {
    advance(m);
    if (code == kPositionCode) {
        // Position moves are fast next to a frame: take them at once.
        m.speed = 0;
        const int low = std::max(m.lowerLimit, m.travelLow);
        const int high = std::min(m.upperLimit, m.travelHigh);
        m.position = std::clamp(target, low, high);
        m.blocked = m.position != target;
    } else if (code == kSpeedCode) {
        m.speed = target;
    }
}

int measure(Motor& m, int code) {
    advance(m);
    if (m.measure) return *m.measure;
    return code == kSpeedCode ? m.speed : static_cast<int>(std::floor(m.position));
}

int searchLimits(Motor& m, int* first, int* second) {
    if (m.searchWritesNothing) return kFail;
    // The search runs to the upper end first, so it reports the larger bound
    // first.
    const auto [a, b] = m.searchResult.value_or(std::pair{m.travelHigh, m.travelLow});
    if (first != nullptr) *first = a;
    if (second != nullptr) *second = b;
    return 0;
}

void readStatus(Motor& m, unsigned char* first, unsigned char* second) {
    advance(m);
    const auto [a, b] =
        m.status.value_or(std::pair<unsigned char, unsigned char>{0, m.blocked ? 0x10 : 0x00});
    if (first != nullptr) *first = a;
    if (second != nullptr) *second = b;
}

// The camera sees the head where it is now, not where the program last read
// it: unfloored counts.
double panDegrees(const Motor& pan) {
    using namespace jtuvra::pantilt;
    return kPanZeroDegrees + pan.position / kPanCountsPerDegree;
}

double tiltDegrees(const Motor& tilt) {
    using namespace jtuvra::pantilt;
    return kTiltZeroDegrees + tilt.position / kTiltCountsPerDegree;
}

}  // namespace vurobot_board
