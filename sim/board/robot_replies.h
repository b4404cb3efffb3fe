// The robot as the simulated board models it: its state, and the reply it
// gives to each command line.
#ifndef VUROBOT_SIM_ROBOT_REPLIES_H
#define VUROBOT_SIM_ROBOT_REPLIES_H

#include <array>
#include <string>
#include <vector>

#include "world/sensors/registry.h"

namespace vuworld {
class Simulation;
}

#pragma GCC visibility push(hidden)
namespace vurobot_board {

struct Robot {
    int leftSpeed = 0, rightSpeed = 0;
    double leftPosition = 0, rightPosition = 0;
    double lastMove = 0;  // board time of the last advance
    std::array<int, 8> leds{};
    std::array<int, 8> digitalOutputs{};
    int batteryCharge = 87;
    // Raw management channels: voltage, current, temperature, two motor
    // currents, battery temperature.
    std::array<int, 6> management{372, 25, 254, 0, 0, 231};
    std::array<unsigned char, 4> version{5, 2, 1, 0};
    // By sensor kind (world/sensors/registry.h).
    std::array<std::vector<int>, vuworld::kSensorKindCount> sensors;
    std::array<int, 6> motorStatus{};
    std::string pending;  // bytes the robot has sent and nobody read yet
};

Robot robotAtRest();

// What the robot does on the line and answers; in a world, the world's robot
// (null: the robot alone).
std::string robotReply(Robot& r, vuworld::Simulation* world, const std::string& line);

}  // namespace vurobot_board
#pragma GCC visibility pop

#endif
