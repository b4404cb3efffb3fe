// The simulated board's C interface: each call logs itself, fails when a
// test injected a failure for it, then acts on the model.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "board_state.h"
#include "world/session.h"
#include "world_link.h"
#include "world_remote.h"

using namespace vurobot_board;

extern "C" {

// World problems are checked before the injected value, so a world that could not start returns
// kFail even when a test injected another result.
int vb_init(int arg1, int arg2) {
    std::lock_guard lock(board().mutex);
    logCall("vb_init", nullptr, arg1, arg2);
    // A world that was asked for and could not start fails the board: its
    // message is on standard error.
    if (!vuworld::Session::startError().empty()) return kFail;
    if (RemoteWorld::asked() && RemoteWorld::current() == nullptr) return kFail;
    return board().faults.injected("vb_init").value_or(0);
}

// Whatever value was injected, the result is a null pointer, since the injected number has no
// place in a pointer return. The block comes from malloc, so free releases it.
void* vb_alloc(int size) {
    std::lock_guard lock(board().mutex);
    logCall("vb_alloc", nullptr, size);
    if (board().faults.injected("vb_alloc") || size < 0) return nullptr;
    return std::malloc(static_cast<size_t>(size));
}

// Returns null for an injected failure, a device set to fail on opening, or a name other than the
// three below. The injected value itself is ignored. Opening the same name twice adds a second
// entry with its own handle.
VnetHandle vnet_open(const char* name, int arg1, int arg2, int arg3) {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    const std::string device = name != nullptr ? name : "";
    b.log.add("vnet_open " + device + " " + std::to_string(arg1) + " " + std::to_string(arg2) +
              " " + std::to_string(arg3));
    if (b.faults.injected("vnet_open")) return nullptr;
    if (b.faults.failsToOpen(device)) return nullptr;
    Kind kind;
    if (device == "Tuvra:Robot") {
        kind = Kind::kRobot;
    } else if (device == "VuroMotorLE:PriMotor1") {
        kind = Kind::kPan;
    } else if (device == "VuroMotorLE:PriMotor2") {
        kind = Kind::kTilt;
    } else {
        return nullptr;
    }
    b.devices.push_back({device, kind});
    // The handle is the address of the stored entry, so the container must keep its elements in
    // place when later opens add more.
    return &b.devices.back();
}

// Sends one formatted command and queues its reply in robot.pending, where vnet_read_string picks
// it up. Replies are appended, so several commands may be sent before the first read.
int vnet_printf(VnetHandle h, const char* format, ...) {
    Board& b = board();
    char line[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut from line, but length still counts the full formatted
    // text, and that count is what a successful call returns. A null format is treated like a
    // formatting error.
    const int length = format != nullptr ? std::vsnprintf(line, sizeof line, format, args) : -1;
    va_end(args);
    std::lock_guard lock(b.mutex);
    logCall("vnet_printf", h, length >= 0 ? line : "(bad format)");
    if (auto value = b.faults.injected("vnet_printf")) return *value;
    const Device* d = deviceOf(h);
    if (d == nullptr || d->kind != Kind::kRobot || length < 0) return kFail;
    if (RemoteWorld::asked()) {
        RemoteWorld* r = RemoteWorld::current();
        // With a scripted reply waiting, the remote world gets an empty command in place of the
        // real one but is still called with the command's time. The script is taken off the queue
        // only after that call succeeds, so a failed call leaves it for the next command.
        const bool scripted = !b.faults.scripted.empty();
        std::string reply;
        if (r == nullptr ||
            !remoteCall(*r, vuworld::kRobotCommandMicros, scripted ? "" : line, reply)) {
            return kFail;
        }
        if (scripted) {
            reply = b.faults.scripted.front();
            b.faults.scripted.pop_front();
        }
        b.robot.pending += reply;
        return length;
    }
    vuworld::Session* w = world();
    if (w != nullptr) {
        // Time is spent and the session caught up before robotReply reads the simulation, so the
        // reply is built from the state after the command's time. Scripted replies cost the same
        // time.
        w->spend(vuworld::kRobotCommandMicros);
        w->catchUp();
        showHead(*w);
    }
    if (!b.faults.scripted.empty()) {
        b.robot.pending += b.faults.scripted.front();
        b.faults.scripted.pop_front();
    } else {
        b.robot.pending += robotReply(b.robot, w != nullptr ? &w->simulation() : nullptr, line);
    }
    return length;
}

// Copies pending reply text up to and including the terminator, or maxLength characters if that
// comes first, and returns the count. With "12;34" pending, terminator ';' and maxLength 10, the
// buffer gets "12;", the result is 3 and "34" stays. The buffer needs maxLength + 1 bytes, because
// the closing zero is written after the copied text.
int vnet_read_string(VnetHandle h, char* buffer, int maxLength, int terminator) {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    logCall("vnet_read_string", h, maxLength, terminator);
    if (auto value = b.faults.injected("vnet_read_string")) {
        b.robot.pending.clear();  // the reply was lost
        return *value;
    }
    const Device* d = deviceOf(h);
    if (d == nullptr || d->kind != Kind::kRobot || buffer == nullptr || maxLength < 0) {
        return kFail;
    }
    // A late read happens once: it returns its value without touching the buffer or the pending
    // text, so the reply is still there for the next read.
    if (b.faults.lateRead) {
        const int value = *b.faults.lateRead;
        b.faults.lateRead.reset();
        return value;
    }
    std::string& pending = b.robot.pending;
    if (pending.empty()) return kFail;  // the robot said nothing: a timeout
    size_t length = 0;
    bool ended = false;
    while (length < pending.size() && length < static_cast<size_t>(maxLength)) {
        if (static_cast<unsigned char>(pending[length++]) == terminator) {
            ended = true;
            break;
        }
    }
    std::memcpy(buffer, pending.data(), length);
    buffer[length] = '\0';
    size_t taken = length;
    // In line-based mode a read that stopped short of the terminator discards the rest of that
    // line. With "abcd;xy" pending, terminator ';' and maxLength 2, the caller gets "ab", five
    // characters are removed and "xy" remains. Without a terminator, everything pending goes.
    if (b.faults.lineBased && !ended) {
        const size_t end = pending.find(static_cast<char>(terminator), length);
        taken = end == std::string::npos ? pending.size() : end + 1;
    }
    pending.erase(0, taken);
    return static_cast<int>(length);
}

int tuv_getOSVersion(VnetHandle h, unsigned char* osMajor, unsigned char* osMinor,
                     unsigned char* protocolMajor, unsigned char* protocolMinor) {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    logCall("tuv_getOSVersion", h);
    if (auto value = b.faults.injected("tuv_getOSVersion")) return *value;
    const Device* d = deviceOf(h);
    if (d == nullptr || d->kind != Kind::kRobot) return kFail;
    // The order here must match the order of robot.version. A null pointer skips that part, so
    // callers can ask for only some of the four.
    unsigned char* out[] = {osMajor, osMinor, protocolMajor, protocolMinor};
    for (size_t i = 0; i < 4; ++i) {
        if (out[i] != nullptr) *out[i] = b.robot.version[i];
    }
    return 0;
}

}  // extern "C"

namespace {

// The common body of the motor-controller calls: log, injected failure, then
// the action on a valid controller.
template <typename Action, typename... Args>
int motorCall(const char* op, VnetHandle h, Action action, Args... args) {
    // The mutex stays held while action runs. op is both the name in the log and the key for
    // injected failures, so it must match the name tests use. Only args are logged; what action
    // captures is not.
    std::lock_guard lock(board().mutex);
    logCall(op, h, args...);
    if (auto value = board().faults.injected(op)) return *value;
    Motor* m = motorOf(h);
    if (m == nullptr) return kFail;
    if (RemoteWorld::asked()) {
        RemoteWorld* r = RemoteWorld::current();
        std::string reply;
        if (r == nullptr || !remoteCall(*r, vuworld::kHeadCallMicros, "", reply)) return kFail;
        // The remote call covers the time; the action itself still works on this board's own
        // Motor, and is skipped if the remote call fails.
        return action(*m);
    }
    vuworld::Session* w = world();
    if (w == nullptr) return action(*m);
    w->spend(vuworld::kHeadCallMicros);
    // The session must catch up before the action, so that it reads or changes the motor as of the
    // present time. showHead follows the action so that it sees the result.
    w->catchUp();
    const int result = action(*m);
    showHead(*w);
    return result;
}

// For settings the model does not act on: the call is still logged, can still fail and still takes
// its time in the world, but the motor is unchanged.
int none(Motor&) { return 0; }

}  // namespace

extern "C" {

int vmot_SetMode(VnetHandle h, int mode) { return motorCall("vmot_SetMode", h, none, mode); }
int vmot_SetSampleTime(VnetHandle h, int value) {
    return motorCall("vmot_SetSampleTime", h, none, value);
}
int vmot_SetMargin(VnetHandle h, int value) { return motorCall("vmot_SetMargin", h, none, value); }
int vmot_SetBlockedTime(VnetHandle h, int value) {
    return motorCall("vmot_SetBlockedTime", h, none, value);
}
int vmot_SetOptions(VnetHandle h, int value1, int value2) {
    return motorCall("vmot_SetOptions", h, none, value1, value2);
}
int vmot_SetSpeedProfile(VnetHandle h, int value1, int value2) {
    return motorCall("vmot_SetSpeedProfile", h, none, value1, value2);
}
int vmot_ResetError(VnetHandle h) {
    return motorCall("vmot_ResetError", h, [](Motor& m) {
        m.blocked = false;
        return 0;
    });
}
int vmot_ConfigurePID(VnetHandle h, int code, int p, int i, int d) {
    return motorCall("vmot_ConfigurePID", h, none, code, p, i, d);
}

// The limits are both captured for the action and passed again as arguments, because motorCall
// logs only the latter.
int vmot_SetLimits(VnetHandle h, int code, int lower, int upper) {
    return motorCall(
        "vmot_SetLimits", h,
        [=](Motor& m) {
            setLimits(m, code, lower, upper);
            return 0;
        },
        code, lower, upper);
}

int vmot_SetPoint(VnetHandle h, int code, int target) {
    return motorCall(
        "vmot_SetPoint", h,
        [=](Motor& m) {
            setPoint(m, code, target);
            return 0;
        },
        code, target);
}

// Measurements and failures share the return value, so kFail or an injected number arrives the
// same way a reading does.
int vmot_GetMeasure(VnetHandle h, int code) {
    return motorCall(
        "vmot_GetMeasure", h, [=](Motor& m) { return measure(m, code); }, code);
}

// The result is whatever searchLimits returns. arg1, arg2 and timeout are only logged and do not
// affect the search. If the call fails before the action, first and second are left untouched.
int vmot_SearchLimits(VnetHandle h, int arg1, int arg2, int* first, int* second, int timeout) {
    return motorCall(
        "vmot_SearchLimits", h, [=](Motor& m) { return searchLimits(m, first, second); }, arg1,
        arg2, timeout);
}

int vmot_GetStatus(VnetHandle h, unsigned char* first, unsigned char* second) {
    return motorCall("vmot_GetStatus", h, [=](Motor& m) {
        readStatus(m, first, second);
        return 0;
    });
}

}  // extern "C"
