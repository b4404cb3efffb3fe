// The robot's management channels and the scale of each: a channel's raw
// value times its multiplier, over its divisor, is the value in its unit.
// The natives read the channels with it, the simulated robot reports them.
#ifndef JTUVRA_ROBOT_MANAGEMENT_H
#define JTUVRA_ROBOT_MANAGEMENT_H

#include <array>

namespace jtuvra::robot {

struct Scale {
    int channel;
    int multiplier;
    int divisor;
};
inline constexpr Scale kBatteryVoltage{0, 20, 1};      // mV
inline constexpr Scale kConsumptionCurrent{1, 8, 1};   // mA
inline constexpr Scale kTemperature{2, 1, 10};         // degrees Celsius
inline constexpr Scale kLeftMotorCurrent{3, 4, 1};     // mA
inline constexpr Scale kRightMotorCurrent{4, 4, 1};    // mA
inline constexpr Scale kBatteryTemperature{5, 1, 10};  // degrees Celsius
// By channel.
inline constexpr std::array<Scale, 6> kManagementScales{kBatteryVoltage,    kConsumptionCurrent,
                                                        kTemperature,       kLeftMotorCurrent,
                                                        kRightMotorCurrent, kBatteryTemperature};
static_assert(kManagementScales[1].channel == 1 && kManagementScales[5].channel == 5);

}  // namespace jtuvra::robot

#endif
