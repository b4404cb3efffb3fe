// The simulated board's controls for tests and the demo (sim_control.h).
#include <mutex>

#include "board_state.h"
#include "sim_control.h"

using vurobot_board::board;
using vurobot_board::Motor;

namespace vurobot_sim {

// Changes and reads the board that the C calls act on, each time under the board's mutex, so a
// test may use it while other threads call the board. Faults and replies set here wait in the
// board until a call meets them. A reset renews the log, the faults, the robot and both motors but
// keeps the list of devices, because handles already given out point into it.
void reset() {
    vurobot_board::Board& b = board();
    std::lock_guard lock(b.mutex);
    b.log.clear();
    b.faults = {};
    b.robot = vurobot_board::robotAtRest();
    b.pan = vurobot_board::panMotorAtRest();
    b.tilt = vurobot_board::tiltMotorAtRest();
}

// Replies queue up and go out in order, one to each command.
void queueReply(const std::string& bytes) {
    std::lock_guard lock(board().mutex);
    board().faults.scripted.push_back(bytes);
}

// Holds a single value: a second call before the next read replaces the first.
void replyLate(int value) {
    std::lock_guard lock(board().mutex);
    board().faults.lateRead = value;
}

void setLineBased(bool on) {
    std::lock_guard lock(board().mutex);
    board().faults.lineBased = on;
}

// The operation is the C function's name, such as "vnet_printf". Setting the same one again
// replaces its earlier entry.
void failNext(const std::string& operation, int value, int skip) {
    std::lock_guard lock(board().mutex);
    board().faults.failures[operation] = {value, skip};
}

void failCall(int calls, int value) {
    std::lock_guard lock(board().mutex);
    board().faults.callsBeforeFailure = calls;
    board().faults.failureValue = value;
}

void failOpen(const std::string& device) {
    std::lock_guard lock(board().mutex);
    board().faults.failingOpens.push_back(device);
}

namespace {
// Finds the motor by name rather than by handle, so it works before the device is opened. An
// unknown name changes nothing.
template <typename Change>
void changeMotor(const std::string& device, Change change) {
    std::lock_guard lock(board().mutex);
    if (Motor* m = vurobot_board::motorNamed(device)) change(*m);
}
}  // namespace

void setMeasure(const std::string& device, int counts) {
    changeMotor(device, [=](Motor& m) { m.measure = counts; });
}

void setSearchResult(const std::string& device, int first, int second) {
    changeMotor(device, [=](Motor& m) { m.searchResult = std::pair{first, second}; });
}

void setSearchWritesNothing(const std::string& device) {
    changeMotor(device, [](Motor& m) { m.searchWritesNothing = true; });
}

void setStatus(const std::string& device, unsigned char first, unsigned char second) {
    changeMotor(device, [=](Motor& m) { m.status = std::pair{first, second}; });
}

void setVersion(int osMajor, int osMinor, int protocolMajor, int protocolMinor) {
    std::lock_guard lock(board().mutex);
    // The order must stay that of the pointers in tuv_getOSVersion. Values are cut to one byte:
    // 256 becomes 0.
    board().robot.version = {
        static_cast<unsigned char>(osMajor), static_cast<unsigned char>(osMinor),
        static_cast<unsigned char>(protocolMajor), static_cast<unsigned char>(protocolMinor)};
}

std::vector<std::string> calls() {
    std::lock_guard lock(board().mutex);
    return board().log.inOrder();
}

void clearCalls() {
    std::lock_guard lock(board().mutex);
    board().log.clear();
}

// The mutex is not recursive, so f must not call the board's C functions or the other controls
// here: it would wait for itself forever.
void locked(const std::function<void()>& f) {
    std::lock_guard lock(board().mutex);
    f();
}

}  // namespace vurobot_sim
