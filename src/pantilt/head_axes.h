// How the camera head's two axes map motor counts to degrees: the library's
// conversions and the simulated board's head both read these.
#ifndef JTUVRA_PANTILT_HEAD_AXES_H
#define JTUVRA_PANTILT_HEAD_AXES_H

namespace jtuvra::pantilt {

// counts = (degrees - zeroDegrees) × countsPerDegree. Tilt counts fall as the
// angle rises.
inline constexpr int kPanZeroDegrees = 90;
inline constexpr double kPanCountsPerDegree = 6.11;
inline constexpr int kTiltZeroDegrees = -30;
inline constexpr double kTiltCountsPerDegree = -5.8;

}  // namespace jtuvra::pantilt

#endif
