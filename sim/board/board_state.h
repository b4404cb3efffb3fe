// The simulated board's state: the robot and the two motor controllers as
// bus devices, what tests injected, and the call log. Every access holds
// board().mutex.
#ifndef VUROBOT_SIM_BOARD_STATE_H
#define VUROBOT_SIM_BOARD_STATE_H

#include <deque>
#include <mutex>
#include <sstream>
#include <string>

#include "base/board.h"
#include "faults.h"
#include "head.h"
#include "robot_replies.h"

// The board's own parts: not exported from its library.
#pragma GCC visibility push(hidden)
namespace vurobot_board {

inline constexpr int kFail = -1;

enum class Kind { kRobot, kPan, kTilt };

struct Device {
    std::string name;
    Kind kind;
};

struct Board {
    std::mutex mutex;
    CallLog log;
    Faults faults;
    Robot robot = robotAtRest();
    Motor pan = panMotorAtRest();
    Motor tilt = tiltMotorAtRest();
    // Handles stay valid for the life of the process, as the natives expect.
    std::deque<Device> devices;
};

Board& board();

Device* deviceOf(VnetHandle h);
// The controller behind the handle, or null.
Motor* motorOf(VnetHandle h);
// The controller of this device name, or null.
Motor* motorNamed(const std::string& device);

std::string nameOf(VnetHandle h);

// Logs the call: operation, device, arguments.
template <typename... Args>
void logCall(const char* op, VnetHandle h, Args... args) {
    std::ostringstream line;
    line << op << ' ' << nameOf(h);
    ((line << ' ' << args), ...);
    board().log.add(line.str());
    appendToLogFile(line.str());
}

}  // namespace vurobot_board
#pragma GCC visibility pop

#endif
