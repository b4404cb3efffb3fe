// Controls of the simulated world for tests of robot programs: what the Java
// test API calls. Each takes the board's lock; each fails (false) when no
// world runs.
#ifndef VUWORLD_WORLD_CONTROL_H
#define VUWORLD_WORLD_CONTROL_H

#include <cstdint>
#include <string>

#include "world.h"

namespace vuworld::control {

// Starts a world from a file, replacing the one that runs, on a board back in
// its first state (vurobot_sim::reset).
bool start(const std::string& worldFile, bool deterministic, uint64_t seed,
           const std::string& trace, std::string& error);
bool running();
double seconds();

// What is wrong with a call's arguments, or why the world has no room for
// what it adds: what a test should be told.
struct Refusal {
    enum Kind { kNone, kBadArgument, kNoRoom } kind = kNone;
    std::string why;
};

bool robotPose(Pose& pose);
bool placeRobot(const Pose& pose, Refusal& refusal);
// Whether the robot touches anything; anything fixed.
bool touching(bool& anything, bool& fixed);

// The index of the new object among the movables, -1 when there is none
// (fixed boxes have no index and give 0 when added) or when it is refused.
int addBall(const Ball& ball, Refusal& refusal);
int addBox(const Box& box, Refusal& refusal);
int movableCount();
bool movablePose(int index, Pose& pose);
bool placeMovable(int index, const Pose& pose, Refusal& refusal);

bool setNoise(bool on);
bool stallWheel(int wheel, bool stalled);

}  // namespace vuworld::control

#endif
