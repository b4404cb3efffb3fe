// The simulated controller board: the robot and the two camera-head motor
// controllers as bus devices, behind the board library's C interface.
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "jtuvra/board.h"
#include "jtuvra/sim_clock.h"
#include "sim_control.h"
#include "world/session.h"
#include "world/shared_view.h"

namespace {

constexpr int kFail = -1;

using Clock = std::chrono::steady_clock;

// The running world, or null: then the board is the state machine it always
// was.
vuworld::Session* world() { return vuworld::Session::current(); }

// The board's time in seconds: the world's when there is one.
double boardNow() {
    if (vuworld::Session* w = world()) return w->simulation().seconds();
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double secondsSince(double& last) {
    const double now = boardNow();
    const double seconds = std::max(0.0, now - last);
    last = now;
    return seconds;
}

struct Robot {
    int leftSpeed = 0, rightSpeed = 0;
    double leftPosition = 0, rightPosition = 0;
    double lastMove = boardNow();
    std::array<int, 8> leds{};
    std::array<int, 8> digitalOutputs{};
    int batteryCharge = 87;
    // Raw management channels: voltage, current, temperature, two motor
    // currents, battery temperature.
    std::array<int, 6> management{372, 25, 254, 0, 0, 231};
    std::array<unsigned char, 4> version{5, 2, 1, 0};
    // By sensor kind (world/sensors/registry.h).
    std::array<std::vector<int>, vuworld::kSensorKindCount> sensors = [] {
        std::array<std::vector<int>, vuworld::kSensorKindCount> v;
        for (size_t k = 0; k < v.size(); ++k) v[k] = vuworld::kSensorKinds[k].standIn();
        return v;
    }();
    std::array<int, 6> motorStatus{};
    std::string pending;  // bytes the robot has sent and nobody read yet
};

struct Motor {
    // Mechanical travel that the limit search finds, in counts.
    int travelLow = 0, travelHigh = 0;
    double position = 0;
    int speed = 0;
    int lowerLimit = -10000, upperLimit = 10000;
    bool blocked = false;
    double lastMove = boardNow();
    std::optional<int> measure;
    std::optional<std::pair<int, int>> searchResult;
    bool searchWritesNothing = false;
    std::optional<std::pair<unsigned char, unsigned char>> status;
};

Motor withTravel(int low, int high) {
    Motor m;
    m.travelLow = low;
    m.travelHigh = high;
    return m;
}

// The head turns about ±180 degrees of pan and from -90 to about 30 degrees
// of tilt.
Motor panMotorAtRest() { return withTravel(-1100, 1100); }
Motor tiltMotorAtRest() { return withTravel(-350, 350); }

enum class Kind { kRobot, kPan, kTilt };

struct Device {
    std::string name;
    Kind kind;
};

struct Failure {
    int value;
    int skip;
};

// The last kLoggedCalls calls, oldest first once the ring is full. Lines are
// overwritten in place, so a long run neither grows nor reallocates.
class CallLog {
public:
    void add(std::string line) {
        if (lines_.size() < vurobot_sim::kLoggedCalls) {
            lines_.push_back(std::move(line));
        } else {
            lines_[next_] = std::move(line);
        }
        next_ = (next_ + 1) % vurobot_sim::kLoggedCalls;
    }
    std::vector<std::string> inOrder() const {
        if (lines_.size() < vurobot_sim::kLoggedCalls) return lines_;
        std::vector<std::string> ordered(lines_.begin() + static_cast<std::ptrdiff_t>(next_),
                                         lines_.end());
        ordered.insert(ordered.end(), lines_.begin(),
                       lines_.begin() + static_cast<std::ptrdiff_t>(next_));
        return ordered;
    }
    void clear() {
        lines_.clear();
        next_ = 0;
    }

private:
    std::vector<std::string> lines_;
    size_t next_ = 0;
};

struct Board {
    std::mutex mutex;
    // The countdown to a failure of whichever call comes: -1 when none is due.
    int callsBeforeFailure = -1;
    int failureValue = 0;
    CallLog log;
    std::map<std::string, Failure> failures;
    std::vector<std::string> failingOpens;
    std::deque<std::string> scripted;
    std::optional<int> lateRead;  // the next read fails with this and loses nothing
    bool lineBased = false;
    Robot robot;
    Motor pan = panMotorAtRest();
    Motor tilt = tiltMotorAtRest();
    // Handles stay valid for the life of the process, as the natives expect.
    std::deque<Device> devices;
};

Board& board() {
    static Board* instance = [] {
        // A process that forks while another thread is inside the board (a
        // frame grab beside a robot thread) must not leave the child a held
        // lock: the child asks the board for the head's position.
        pthread_atfork([] { board().mutex.lock(); }, [] { board().mutex.unlock(); },
                       [] { board().mutex.unlock(); });
        return new Board;
    }();
    return *instance;
}

Device* deviceOf(VnetHandle h) {
    Board& b = board();
    for (Device& d : b.devices) {
        if (&d == h) return &d;
    }
    return nullptr;
}

std::string nameOf(VnetHandle h) {
    const Device* d = deviceOf(h);
    return d != nullptr ? d->name : (h == nullptr ? "null" : "unknown");
}

// VUROBOT_SIM_LOG names a file that gets every logged call as well, for a
// test that watches the board of another process.
void appendToLogFile(const std::string& line) {
    static std::FILE* file = [] {
        const char* path = std::getenv("VUROBOT_SIM_LOG");
        return path != nullptr ? std::fopen(path, "a") : nullptr;
    }();
    if (file == nullptr) return;
    std::fprintf(file, "%s\n", line.c_str());
    std::fflush(file);
}

template <typename... Args>
void logCall(const char* op, VnetHandle h, Args... args) {
    std::ostringstream line;
    line << op << ' ' << nameOf(h);
    ((line << ' ' << args), ...);
    board().log.add(line.str());
    appendToLogFile(line.str());
}

// An injected failure for this call, if one is due.
std::optional<int> injected(const std::string& op) {
    Board& b = board();
    if (b.callsBeforeFailure >= 0 && b.callsBeforeFailure-- == 0) return b.failureValue;
    auto& failures = b.failures;
    auto it = failures.find(op);
    if (it == failures.end()) return std::nullopt;
    if (it->second.skip > 0) {
        --it->second.skip;
        return std::nullopt;
    }
    const int value = it->second.value;
    failures.erase(it);
    return value;
}

Motor* motorOf(VnetHandle h) {
    Device* d = deviceOf(h);
    if (d == nullptr || d->kind == Kind::kRobot) return nullptr;
    return d->kind == Kind::kPan ? &board().pan : &board().tilt;
}

Motor* motorNamed(const std::string& device) {
    if (device == "VuroMotorLE:PriMotor1") return &board().pan;
    if (device == "VuroMotorLE:PriMotor2") return &board().tilt;
    return nullptr;
}

void advance(Motor& m) {
    const double seconds = secondsSince(m.lastMove);
    if (m.speed == 0) return;
    const double low = std::max(m.lowerLimit, m.travelLow);
    const double high = std::min(m.upperLimit, m.travelHigh);
    const double next = m.position + m.speed * seconds;
    m.position = std::clamp(next, low, high);
    m.blocked = next != m.position;
}

// The camera sees the head where it is now: 6.11 pan counts and -5.8 tilt
// counts a degree, from 90 and -30 degrees at count 0.
void showHead(vuworld::Session& w) {
    Board& b = board();
    advance(b.pan);
    advance(b.tilt);
    w.simulation().setHead(90 + b.pan.position / 6.11, -30 - b.tilt.position / 5.8);
    vuworld::shared::publish(w.simulation().view());
}

void advance(Robot& r) {
    const double seconds = secondsSince(r.lastMove);
    r.leftPosition += r.leftSpeed * seconds;
    r.rightPosition += r.rightSpeed * seconds;
}

int clampToInt(double value) {
    return static_cast<int>(std::clamp(value, -2147483648.0, 2147483647.0));
}

// Parses "X,1,-2\r\n" into the letter and its decimal arguments.
bool parseCommand(const std::string& line, char& letter, std::vector<long>& args) {
    if (line.empty()) return false;
    letter = line[0];
    const char* p = line.c_str() + 1;
    while (*p == ',') {
        char* end = nullptr;
        args.push_back(std::strtol(p + 1, &end, 10));
        if (end == p + 1) return false;
        p = end;
    }
    return std::strcmp(p, "\r\n") == 0;
}

template <typename Values>
std::string fields(char letter, const Values& values) {
    std::string reply(1, letter);
    for (int v : values) reply += "," + std::to_string(v);
    return reply + "\r\n";
}

int arg(const std::vector<long>& args, size_t i) {
    return i < args.size() ? static_cast<int>(args[i]) : 0;
}

// The robot's state from the world, for the command about to be answered;
// each sensor row is measured only when asked for.
void fromWorld(Robot& r, vuworld::Simulation& s, char letter) {
    const vuworld::Readings x = s.readings();
    r.leftSpeed = x.speed[0];
    r.rightSpeed = x.speed[1];
    r.leftPosition = x.position[0];
    r.rightPosition = x.position[1];
    r.batteryCharge = x.charge;
    r.management = x.management;
    r.motorStatus = x.motorStatus;
    if (const auto kind = vuworld::sensorForCommand(letter)) r.sensors[*kind] = s.sensor(*kind);
}

std::string robotReply(Robot& r, const std::string& line) {
    char letter = 0;
    std::vector<long> args;
    if (!parseCommand(line, letter, args)) return "z,unknown\r\n";
    vuworld::Session* w = world();
    if (w != nullptr) {
        fromWorld(r, w->simulation(), letter);
        if (letter == 'D') w->simulation().setSpeed(arg(args, 0), arg(args, 1));
        if (letter == 'C') w->simulation().setPositions(arg(args, 0), arg(args, 1));
    } else {
        advance(r);
    }
    const int index = arg(args, 0);
    const bool inRange = index >= 0 && index < 8;
    const char ack[] = {static_cast<char>(letter - 'A' + 'a'), '\r', '\n', '\0'};
    switch (letter) {
        case 'D':
            r.leftSpeed = arg(args, 0);
            r.rightSpeed = arg(args, 1);
            if (w == nullptr) {
                r.management[3] = std::abs(r.leftSpeed) / 4 + 10;
                r.management[4] = std::abs(r.rightSpeed) / 4 + 10;
            }
            return ack;
        case 'E': return fields('e', std::array{r.leftSpeed, r.rightSpeed});
        case 'C':
            r.leftPosition = arg(args, 0);
            r.rightPosition = arg(args, 1);
            return ack;
        case 'H':
            return fields('h', std::array{clampToInt(r.leftPosition), clampToInt(r.rightPosition)});
        case 'L':
            if (inRange) r.leds[static_cast<size_t>(index)] = arg(args, 1);
            return ack;
        case 'Q':
            if (inRange) r.digitalOutputs[static_cast<size_t>(index)] = arg(args, 1);
            return ack;
        case 'I': return fields('i', std::array{inRange ? 100 + 37 * index : 0});
        case 'Y':
            // Digital inputs loop back from the outputs of the same number.
            return fields('y',
                          std::array{inRange ? r.digitalOutputs[static_cast<size_t>(index)] : 0});
        case 'S': return fields('s', std::array{r.batteryCharge});
        case 'M':
            return fields(
                'm',
                std::array{index >= 0 && index < 6 ? r.management[static_cast<size_t>(index)] : 0});
        case 'K': return fields('k', r.motorStatus);
        default:
            if (const auto kind = vuworld::sensorForCommand(letter)) {
                return fields(ack[0], r.sensors[*kind]);
            }
            return "z,unknown\r\n";
    }
}

}  // namespace

extern "C" {

int vb_init(int arg1, int arg2) {
    std::lock_guard lock(board().mutex);
    logCall("vb_init", nullptr, arg1, arg2);
    // A world that was asked for and could not start fails the board: its
    // message is on standard error.
    if (!vuworld::Session::startError().empty()) return kFail;
    return injected("vb_init").value_or(0);
}

void* vb_alloc(int size) {
    std::lock_guard lock(board().mutex);
    logCall("vb_alloc", nullptr, size);
    if (injected("vb_alloc") || size < 0) return nullptr;
    return std::malloc(static_cast<size_t>(size));
}

VnetHandle vnet_open(const char* name, int arg1, int arg2, int arg3) {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    const std::string device = name != nullptr ? name : "";
    b.log.add("vnet_open " + device + " " + std::to_string(arg1) + " " + std::to_string(arg2) +
              " " + std::to_string(arg3));
    if (injected("vnet_open")) return nullptr;
    if (std::find(b.failingOpens.begin(), b.failingOpens.end(), device) != b.failingOpens.end()) {
        return nullptr;
    }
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
    return &b.devices.back();
}

int vnet_printf(VnetHandle h, const char* format, ...) {
    Board& b = board();
    char line[512];
    va_list args;
    va_start(args, format);
    const int length = format != nullptr ? std::vsnprintf(line, sizeof line, format, args) : -1;
    va_end(args);
    std::lock_guard lock(b.mutex);
    logCall("vnet_printf", h, length >= 0 ? line : "(bad format)");
    if (auto value = injected("vnet_printf")) return *value;
    const Device* d = deviceOf(h);
    if (d == nullptr || d->kind != Kind::kRobot || length < 0) return kFail;
    if (vuworld::Session* w = world()) {
        w->spend(vuworld::kRobotCommandMicros);
        w->catchUp();
        showHead(*w);
    }
    if (!b.scripted.empty()) {
        b.robot.pending += b.scripted.front();
        b.scripted.pop_front();
    } else {
        b.robot.pending += robotReply(b.robot, line);
    }
    return length;
}

int vnet_read_string(VnetHandle h, char* buffer, int maxLength, int terminator) {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    logCall("vnet_read_string", h, maxLength, terminator);
    if (auto value = injected("vnet_read_string")) {
        b.robot.pending.clear();  // the reply was lost
        return *value;
    }
    const Device* d = deviceOf(h);
    if (d == nullptr || d->kind != Kind::kRobot || buffer == nullptr || maxLength < 0) {
        return kFail;
    }
    if (b.lateRead) {
        const int value = *b.lateRead;
        b.lateRead.reset();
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
    if (b.lineBased && !ended) {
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
    if (auto value = injected("tuv_getOSVersion")) return *value;
    const Device* d = deviceOf(h);
    if (d == nullptr || d->kind != Kind::kRobot) return kFail;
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
    std::lock_guard lock(board().mutex);
    logCall(op, h, args...);
    if (auto value = injected(op)) return *value;
    Motor* m = motorOf(h);
    if (m == nullptr) return kFail;
    vuworld::Session* w = world();
    if (w == nullptr) return action(*m);
    w->spend(vuworld::kHeadCallMicros);
    w->catchUp();
    const int result = action(*m);
    showHead(*w);
    return result;
}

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

int vmot_SetLimits(VnetHandle h, int code, int lower, int upper) {
    return motorCall(
        "vmot_SetLimits", h,
        [=](Motor& m) {
            if (code == 1) {
                m.lowerLimit = lower;
                m.upperLimit = upper;
            }
            return 0;
        },
        code, lower, upper);
}

int vmot_SetPoint(VnetHandle h, int code, int target) {
    return motorCall(
        "vmot_SetPoint", h,
        [=](Motor& m) {
            advance(m);
            if (code == 1) {
                // Position moves are fast next to a frame: take them at once.
                m.speed = 0;
                const int low = std::max(m.lowerLimit, m.travelLow);
                const int high = std::min(m.upperLimit, m.travelHigh);
                m.position = std::clamp(target, low, high);
                m.blocked = m.position != target;
            } else if (code == 3) {
                m.speed = target;
            }
            return 0;
        },
        code, target);
}

int vmot_GetMeasure(VnetHandle h, int code) {
    return motorCall(
        "vmot_GetMeasure", h,
        [=](Motor& m) {
            advance(m);
            if (m.measure) return *m.measure;
            return code == 3 ? m.speed : static_cast<int>(std::floor(m.position));
        },
        code);
}

int vmot_SearchLimits(VnetHandle h, int arg1, int arg2, int* first, int* second, int timeout) {
    return motorCall(
        "vmot_SearchLimits", h,
        [=](Motor& m) {
            if (m.searchWritesNothing) return kFail;
            // The search runs to the upper end first, so it reports the
            // larger bound first.
            const auto [a, b] = m.searchResult.value_or(std::pair{m.travelHigh, m.travelLow});
            if (first != nullptr) *first = a;
            if (second != nullptr) *second = b;
            return 0;
        },
        arg1, arg2, timeout);
}

int vmot_GetStatus(VnetHandle h, unsigned char* first, unsigned char* second) {
    return motorCall("vmot_GetStatus", h, [=](Motor& m) {
        advance(m);
        const auto [a, b] =
            m.status.value_or(std::pair<unsigned char, unsigned char>{0, m.blocked ? 0x10 : 0x00});
        if (first != nullptr) *first = a;
        if (second != nullptr) *second = b;
        return 0;
    });
}

}  // extern "C"

namespace vurobot_sim {

void reset() {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    b.log.clear();
    b.failures.clear();
    b.callsBeforeFailure = -1;
    b.failingOpens.clear();
    b.scripted.clear();
    b.lateRead.reset();
    b.lineBased = false;
    b.robot = Robot{};
    b.pan = panMotorAtRest();
    b.tilt = tiltMotorAtRest();
}

void queueReply(const std::string& bytes) {
    std::lock_guard lock(board().mutex);
    board().scripted.push_back(bytes);
}

void replyLate(int value) {
    std::lock_guard lock(board().mutex);
    board().lateRead = value;
}

void setLineBased(bool on) {
    std::lock_guard lock(board().mutex);
    board().lineBased = on;
}

void failNext(const std::string& operation, int value, int skip) {
    std::lock_guard lock(board().mutex);
    board().failures[operation] = {value, skip};
}

void failCall(int calls, int value) {
    std::lock_guard lock(board().mutex);
    board().callsBeforeFailure = calls;
    board().failureValue = value;
}

void failOpen(const std::string& device) {
    std::lock_guard lock(board().mutex);
    board().failingOpens.push_back(device);
}

namespace {
template <typename Change>
void changeMotor(const std::string& device, Change change) {
    std::lock_guard lock(board().mutex);
    if (Motor* m = motorNamed(device)) change(*m);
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
    board().robot.version = {
        static_cast<unsigned char>(osMajor), static_cast<unsigned char>(osMinor),
        static_cast<unsigned char>(protocolMajor), static_cast<unsigned char>(protocolMinor)};
}

std::vector<std::string> calls() {
    std::lock_guard lock(board().mutex);
    return board().log.inOrder();
}

void tickWorld() {
    std::lock_guard lock(board().mutex);
    vuworld::Session* w = world();
    if (w == nullptr || w->clock().mode() != vuworld::ClockMode::kRealtime) return;
    w->catchUp();
    showHead(*w);
}

void locked(const std::function<void()>& f) {
    std::lock_guard lock(board().mutex);
    f();
}

void clearCalls() {
    std::lock_guard lock(board().mutex);
    board().log.clear();
}

}  // namespace vurobot_sim

// The program waits for a stream's next frame in deterministic time: the
// world moves on to the frame's time, the head with it (see
// Session::waitForStreamFrame). The frame's number, or -1 without such a world.
extern "C" int64_t vurobot_sim_wait_for_stream_frame(int64_t origin, int64_t period, int64_t last) {
    std::lock_guard lock(board().mutex);
    vuworld::Session* w = world();
    if (w == nullptr || w->clock().mode() != vuworld::ClockMode::kDeterministic) return -1;
    const int64_t frame = w->waitForStreamFrame(origin, period, last);
    showHead(*w);
    return frame;
}

// The head's measured counts, for the virtual webcam's view of its scene.
extern "C" int vurobot_sim_head_counts(int* pan, int* tilt) {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    advance(b.pan);
    advance(b.tilt);
    *pan = b.pan.measure.value_or(static_cast<int>(std::floor(b.pan.position)));
    *tilt = b.tilt.measure.value_or(static_cast<int>(std::floor(b.tilt.position)));
    return 0;
}

namespace {

vuworld::Session* deterministicWorld() {
    vuworld::Session* w = world();
    return w != nullptr && w->clock().mode() == vuworld::ClockMode::kDeterministic ? w : nullptr;
}

}  // namespace

// The program's clock (tuvra.Clock) in deterministic time: not board calls,
// so they are neither logged nor made to fail.
extern "C" int64_t vurobot_sim_clock_micros(void) {
    std::lock_guard lock(board().mutex);
    vuworld::Session* w = deterministicWorld();
    if (w == nullptr) return -1;
    // The frames rendered since the last board call count from here on.
    w->catchUp();
    showHead(*w);
    return w->clock().now();
}

extern "C" int vurobot_sim_clock_sleep(int64_t micros) {
    std::lock_guard lock(board().mutex);
    vuworld::Session* w = deterministicWorld();
    if (w == nullptr || micros < 0) return -1;
    w->spend(micros);
    w->catchUp();
    showHead(*w);
    return 0;
}
