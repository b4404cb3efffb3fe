// The camera head's two motor controllers, free of JNI.
#ifndef JTUVRA_PANTILT_PANTILT_H
#define JTUVRA_PANTILT_PANTILT_H

#include <optional>

namespace jtuvra::pantilt {

// How an axis maps degrees to motor counts: counts = (degrees - zeroDegrees)
// × countsPerDegree.
struct Axis {
    void** handle;
    int zeroDegrees;
    double countsPerDegree;
};

extern const Axis kPan;
extern const Axis kTilt;

int degreesToCounts(const Axis& axis, int degrees);
int countsToDegrees(const Axis& axis, int counts);

// Each operation below runs whole before another thread's begins.

// Opens and configures both controllers: 0 on success, 1 on failure.
int initialise();

// Both moves do nothing unless both controllers are open.
void setSpeed(int pan, int tilt);
void setPosition(int panDegrees, int tiltDegrees);

// The axis's angle in degrees; 0 when its controller is not open.
int position(const Axis& axis);

struct Limits {
    int min;
    int max;
};
// The limit search's result in counts, ordered; empty when not open.
std::optional<Limits> searchLimits(const Axis& axis);

bool blocked(const Axis& axis);

}  // namespace jtuvra::pantilt

#endif
