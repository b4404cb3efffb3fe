// The camera head's two motor controllers as the simulated board models them.
#ifndef VUROBOT_SIM_HEAD_H
#define VUROBOT_SIM_HEAD_H

#include <optional>
#include <utility>

#pragma GCC visibility push(hidden)
namespace vurobot_board {

struct Motor {
    // Mechanical travel that the limit search finds, in counts.
    int travelLow = 0, travelHigh = 0;
    double position = 0;
    int speed = 0;
    int lowerLimit = -10000, upperLimit = 10000;
    bool blocked = false;
    double lastMove = 0;  // board time of the last advance
    // What tests set in place of the model's own readings.
    std::optional<int> measure;
    std::optional<std::pair<int, int>> searchResult;
    bool searchWritesNothing = false;
    std::optional<std::pair<unsigned char, unsigned char>> status;
};

Motor panMotorAtRest();
Motor tiltMotorAtRest();

// Moves the motor at its speed for the time since it last moved, within its
// limits and travel; blocked when it met one.
void advance(Motor& m);

// The measured position in counts, or what a test set.
int measuredCounts(const Motor& m);

// The motor calls' actions on a controller.
void setLimits(Motor& m, int code, int lower, int upper);
void setPoint(Motor& m, int code, int target);
int measure(Motor& m, int code);
int searchLimits(Motor& m, int* first, int* second);
void readStatus(Motor& m, unsigned char* first, unsigned char* second);

// The angles in degrees the camera looks at, from the motors' positions.
double panDegrees(const Motor& pan);
double tiltDegrees(const Motor& tilt);

}  // namespace vurobot_board
#pragma GCC visibility pop

#endif
