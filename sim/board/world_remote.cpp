/*
 * Plays the robot's side of a conversation over a Unix socket with the host process that steps the
 * shared world. joinFromEnvironment() sends the robot's name, gets the world back and keeps the
 * one RemoteWorld that current() hands out. From then on call() sends one frame with the time
 * spent, the frames rendered and the head's angles, and blocks until one answer comes. The
 * answer's view is published through vuworld::shared, and its time becomes nowMicros(). The first
 * failure closes the connection for good, and later calls return false at once.
 */
#include "world_remote.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "world/shared_view.h"
#include "world/world_json.h"
#include "world/world_wire.h"

namespace vurobot_board {
namespace {

namespace wire = vuworld::wire;

// The host answers a call once every other robot has caught up; it ends a
// run whose robot makes no call for 10 s, or joins in no 60 s, so a wait
// beyond these means the host is stuck.
constexpr int kJoinDeadlineMs = 30000;
constexpr int kAnswerDeadlineMs = 120000;

// Allocated once and not freed, so no destructor runs at exit while other code may still ask for
// the world.
std::unique_ptr<RemoteWorld>& joined() {
    static auto* r = new std::unique_ptr<RemoteWorld>;
    return *r;
}

bool& wanted() {
    static bool w = false;
    return w;
}

// One frame from the host: its kind and payload, at most kMaxHostFrame.
bool receiveFrame(int fd, wire::Kind& kind, std::string& payload, int deadlineMs) {
    // The head is four bytes of length in the machine's own byte order, then the kind at index 4.
    // Both ends run on one machine, so no order is converted.
    unsigned char head[wire::kFrameHeadBytes];
    if (!wire::receiveAll(fd, head, sizeof head, deadlineMs)) return false;
    uint32_t length = 0;
    std::memcpy(&length, head, sizeof length);
    // Checked before the resize, or a broken head could ask for almost 4 GiB.
    if (length > wire::kMaxHostFrame) return false;
    kind = static_cast<wire::Kind>(head[4]);
    payload.resize(length);
    return length == 0 || wire::receiveAll(fd, payload.data(), length, deadlineMs);
}

bool sendFrame(int fd, wire::Kind kind, const std::string& payload, int deadlineMs) {
    const std::string frame = wire::frameHead(kind, payload.size()) + payload;
    return wire::sendAll(fd, frame.data(), frame.size(), deadlineMs);
}

}  // namespace

RemoteWorld* RemoteWorld::current() { return joined().get(); }
bool RemoteWorld::asked() { return wanted(); }

void RemoteWorld::joinFromEnvironment() {
    const char* name = std::getenv("TUVRA_ROBOT");
    if (name == nullptr || *name == '\0') return;
    // Set before the join is tried, so that asked() still tells a failed join from a board that
    // was given no robot.
    wanted() = true;
    const char* socket = std::getenv("TUVRA_WORLD_SOCKET");
    auto remote = std::make_unique<RemoteWorld>();
    std::string error;
    if (socket == nullptr || *socket == '\0') {
        error = "TUVRA_WORLD_SOCKET names no socket";
    } else if (remote->join(name, socket, error)) {
        // Stored only once the join is complete; after a failed one current() stays null.
        joined() = std::move(remote);
        return;
    }
    std::fprintf(stderr, "simulated world: robot %s cannot join the world: %s\n", name,
                 error.c_str());
}

bool RemoteWorld::join(const std::string& name, const std::string& path, std::string& error) {
    sockaddr_un address{};
    // The closing zero must fit too: Linux's 108 bytes leave room for 107 characters.
    if (path.size() >= sizeof address.sun_path) {
        error = "the socket's path is too long: " + path;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // No SOCK_CLOEXEC, as the board's floor has none: a capture child must
    // not hold the robot's connection, so it is closed on exec at once.
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (fd_.get() < 0) {
        error = std::strerror(errno);
        return false;
    }
    ::fcntl(fd_.get(), F_SETFD, FD_CLOEXEC);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    wire::Kind kind{};
    std::string payload;
    if (!sendFrame(fd_.get(), wire::kHello, name, kJoinDeadlineMs) ||
        !receiveFrame(fd_.get(), kind, payload, kJoinDeadlineMs)) {
        error = "the world's host did not answer";
        return false;
    }
    if (kind == wire::kRefused) {
        error = payload;
        return false;
    }
    wire::WelcomeHead head{};
    if (kind != wire::kWelcome || payload.size() < sizeof head) {
        error = "the world's host answered something else than a welcome";
        return false;
    }
    std::memcpy(&head, payload.data(), sizeof head);
    // The world's text follows the fixed head. It is parsed before the robot's index is checked,
    // because the check needs the number of robots.
    if (!vuworld::parseWorld(payload.substr(sizeof head), world_, error)) {
        error = "the world's host sent a world that does not read: " + error;
        return false;
    }
    if (head.robot < 0 || static_cast<size_t>(head.robot) >= world_.robots.size()) {
        error = "the world's host named a robot it does not have";
        return false;
    }
    robot_ = head.robot;
    deterministic_ = head.deterministic != 0;
    name_ = name;
    // Frames counted before the join are the baseline, so the first call is not charged for them.
    grabsSeen_ = vuworld::shared::frames();
    streamedSeen_ = vuworld::shared::streamedFrames();
    // Until the first call the camera sees the robot at its start.
    vuworld::View view;
    view.robotCount = static_cast<int>(std::min(world_.robots.size(), vuworld::kMaxRobots));
    view.self = robot_;
    for (int i = 0; i < view.robotCount; ++i) {
        view.robots[static_cast<size_t>(i)] = world_.robots[static_cast<size_t>(i)].start;
    }
    view.robot = world_.robots[static_cast<size_t>(robot_)].start;
    vuworld::shared::publish(view);
    vuworld::shared::setLoaded(true);
    return true;
}

// A closed descriptor is the mark of failure: it makes call() return early and keeps this message
// from being printed twice.
void RemoteWorld::fail(const std::string& why) {
    if (fd_.get() < 0) return;
    std::fprintf(stderr, "simulated world: robot %s: %s; its board calls fail from here on\n",
                 name_.c_str(), why.c_str());
    fd_.reset();
}

bool RemoteWorld::call(int64_t micros, double pan, double tilt, const std::string& line,
                       std::string& reply) {
    reply.clear();
    if (fd_.get() < 0) return false;
    wire::CallHead head{};
    head.spendMicros = micros;
    const uint64_t grabs = vuworld::shared::frames();
    const uint64_t streamed = vuworld::shared::streamedFrames();
    // Only what is new since the last call is sent: with 7 frames seen and 9 now, grabs is 2. The
    // baselines move before the send, so no frame is charged twice.
    head.grabs = static_cast<uint32_t>(grabs - grabsSeen_);
    head.streamed = static_cast<uint32_t>(streamed - streamedSeen_);
    grabsSeen_ = grabs;
    streamedSeen_ = streamed;
    head.lastFrameHash = vuworld::shared::lastFrameHash();
    head.panDegrees = pan;
    head.tiltDegrees = tilt;
    std::string payload(reinterpret_cast<const char*>(&head), sizeof head);
    payload += line.substr(0, wire::kMaxLine);
    wire::Kind kind{};
    std::string answer;
    if (!sendFrame(fd_.get(), wire::kCall, payload, kAnswerDeadlineMs) ||
        !receiveFrame(fd_.get(), kind, answer, kAnswerDeadlineMs)) {
        fail("the world's host is gone");
        return false;
    }
    if (kind == wire::kRefused) {
        fail("the world's host refused a call: " + answer);
        return false;
    }
    wire::AnswerHead a{};
    if (kind != wire::kAnswer || answer.size() < sizeof a) {
        fail("the world's host answered something else than an answer");
        return false;
    }
    std::memcpy(&a, answer.data(), sizeof a);
    // The counts come off the wire and bound loops over fixed arrays, so they are brought into
    // range before the view is published.
    a.view.movableCount = std::clamp(a.view.movableCount, 0, vuworld::kMaxMovables);
    a.view.robotCount = std::clamp(a.view.robotCount, 0, static_cast<int>(vuworld::kMaxRobots));
    now_.store(a.nowMicros);
    vuworld::shared::publish(a.view);
    reply = answer.substr(sizeof a);
    return true;
}

// Closing the socket gives the host an end of stream, on which it ends this robot. Unlike fail()
// it prints nothing, but calls after it return false just the same.
void RemoteWorld::leave() { fd_.reset(); }

}  // namespace vurobot_board
