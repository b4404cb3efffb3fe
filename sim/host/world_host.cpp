// tuvra-world: the host of a world of several robots. It steps the one world
// (its physics, every robot's wheels, battery and sensors, the trace) and
// answers each robot's board over a unix-domain socket; it starts the
// programs the world file names, each in a JVM of its own, and waits for
// the others to join. In deterministic time a robot's call is answered only
// once every robot has reached its time, so that no process's speed changes
// what happens.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "robot_replies.h"
#include "world/clock.h"
#include "world/session.h"
#include "world/simulation.h"
#include "world/trace.h"
#include "world/world_draw.h"
#include "world/world_json.h"
#include "world/world_wire.h"
#include "world_link.h"

namespace wire = vuworld::wire;
using Clock = std::chrono::steady_clock;

// The robot replies' model asks for the board's time only without a world.
namespace vurobot_board {
double boardNow() { return 0; }
// Agrees with a clock that stands at zero: no time ever passes, and last stays at 0.
double secondsSince(double& last) {
    last = 0;
    return 0;
}
}  // namespace vurobot_board

namespace {

// The time one simulation step counts for: 100 steps make a simulated second, and steps() times
// this is the world's time.
constexpr int64_t kStepMicros = 10000;
// A robot that holds the others this long in deterministic time has hung.
constexpr auto kSilence = std::chrono::seconds(10);
// A robot's program that has not joined in this long will not: a JVM starts
// in a few seconds even on a loaded machine.
constexpr auto kJoinWait = std::chrono::seconds(60);
// Counts slots, not live connections: a robot's slot stays taken after it leaves, while one that
// never named a robot is used again.
constexpr size_t kMostClients = 64;
// The host has a single thread, so a robot that does not read its answer holds up everyone for as
// long as this.
constexpr int kSendDeadlineMs = 10000;
// Exit statuses: a bit a robot (the later ones share the last), and one for
// a world that did not start.
constexpr int kRobotBits = 6;
// All six robot bits together make 63, so this status cannot be mistaken for failed robots.
constexpr int kNoWorld = 64;

// A signal handler may do little more than set such a flag; run() looks at it once a turn and does
// the stopping.
volatile sig_atomic_t stopAsked = 0;
void onStop(int) { stopAsked = 1; }

// The run's settings, from the environment and then the command line. classPath serves only the
// robots whose own entry has none.
struct Options {
    std::string world, socket, run, classPath, trace;
    std::vector<std::string> javaOptions;
    uint64_t seed = 1;
    bool deterministic = false;
    int traceEvery = 1;
};

using jtuvra::UniqueFd;

// One connection's slot. Bytes gather in the buffer until a whole frame is there. The robot's
// number outlives the connection, which keeps the slot from being given to another.
struct Client {
    UniqueFd fd;
    std::string in;
    int robot = -1;  // the robot it joined as
};

// One robot as the host sees it. It may end without ever having joined, and once ended it never
// comes back: its name cannot join a second time.
struct Member {
    vuworld::RobotEntry entry;
    vurobot_board::Robot robot = vurobot_board::robotAtRest();
    int client = -1;
    bool joined = false, ended = false;
    // Grows with each call by the time the robot says it spent; in real time it stays 0.
    int64_t target = 0;  // microseconds of the robot's deterministic time
    // A call has been read and not yet answered. There is room for one, so a second call before
    // the answer is refused.
    bool pending = false;
    std::string line;
    double pan = 90, tilt = -30;
    Clock::time_point lastAnswer;
    // Stays -1 for a robot whose program was started by someone else and joins from outside.
    pid_t pid = -1;
    bool exited = false;
    std::string failure;  // why its program failed; empty: it did not
};

// Runs everything in one thread. readFrom() cuts the bytes into frames, handle() turns a frame
// into a join or a pending call, and advance() steps the world and answers what is due. A robot's
// index in members_ is also its number in the simulation, in frames_, in the welcome and in the
// exit status, so members_ must keep its order and size after the constructor.
class Host {
public:
    Host(const Options& o, vuworld::World world)
        : o_(o), sim_(world, o.seed), start_(Clock::now()) {
        for (const vuworld::RobotEntry& e : world.robots) {
            Member m;
            m.entry = e;
            m.lastAnswer = start_;
            members_.push_back(std::move(m));
        }
        // Written out once, so that every robot that joins gets the same text.
        worldText_ = vuworld::worldToJson(world);
        frames_.resize(members_.size());
    }

    bool listen(std::string& error);
    bool trace(std::string& error);
    bool startPrograms(std::string& error);
    int run();

private:
    const Options o_;
    vuworld::Simulation sim_;
    std::vector<Member> members_;
    std::vector<Client> clients_;
    // For each robot, the hash of its newest frame until a trace line has taken it.
    std::vector<std::optional<uint64_t>> frames_;
    std::unique_ptr<vuworld::TraceWriter> trace_;
    // Starts at a count no run reaches, so finish() writes a last line even when no step was
    // traced.
    uint64_t lastTraced_ = UINT64_MAX;
    std::string worldText_;
    UniqueFd listener_;
    Clock::time_point start_;
    bool stopping_ = false;
    Clock::time_point stopSent_;

    void accept();
    void readFrom(size_t c);
    void refuse(size_t c, const std::string& why);
    void drop(size_t c);
    bool handle(size_t c, wire::Kind kind, const std::string& payload);
    void end(Member& m);
    void advance();
    void stepTo(int64_t micros, uint64_t most);
    void step();
    void answer(Member& m);
    void reap();
    bool hung();
    void stopAll(int signal);
    int finish();
    // Real time's clock, counted from the host's construction. It is a steady clock, so setting
    // the system's time does not move the world.
    int64_t wallMicros() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    }
};

bool Host::listen(std::string& error) {
    sockaddr_un address{};
    if (o_.socket.size() >= sizeof address.sun_path) {
        error = "the socket's path is too long: " + o_.socket;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, o_.socket.c_str(), o_.socket.size() + 1);
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link counts as something other than a socket
    // and is refused, not removed.
    if (::lstat(o_.socket.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = o_.socket + ": exists and is not a socket";
            return false;
        }
        // A socket nobody answers on is left from a host that died.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A connection that succeeds means a live host is listening; only when it fails is the old
        // socket file removed.
        const bool served = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address),
                                                    sizeof address) == 0;
        if (probe >= 0) ::close(probe);
        if (served) {
            error = o_.socket + ": another world is served there";
            return false;
        }
        ::unlink(o_.socket.c_str());
    }
    // Non-blocking, because accept() takes connections in a loop until there are none and must not
    // wait for another.
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener_.get() < 0 ||
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0) {
        error = o_.socket + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Without a trace file trace_ stays null, which step() and finish() check for. The header is
// written here, before any step can add a line.
bool Host::trace(std::string& error) {
    if (o_.trace.empty()) return true;
    trace_ = std::make_unique<vuworld::TraceWriter>(o_.trace, o_.traceEvery);
    if (!trace_->ok()) {
        error = o_.trace + ": cannot write the trace: " + std::strerror(trace_->openError());
        return false;
    }
    trace_->header(
        sim_.world(),
        o_.deterministic ? vuworld::ClockMode::kDeterministic : vuworld::ClockMode::kRealtime,
        o_.seed);
    return true;
}

// Starts one child process for each robot with a program. Both checks on the options come before
// the first fork, so a mistake in them leaves no program running.
bool Host::startPrograms(std::string& error) {
    // Every program's class path is known before any starts.
    for (const Member& m : members_) {
        if (!m.entry.program.empty() && m.entry.classPath.empty() && o_.classPath.empty()) {
            error = "robot " + m.entry.name + "'s program needs a class path (classPath in the " +
                    "world file, or -cp on the command line)";
            return false;
        }
    }
    if (o_.run.empty()) {
        for (const Member& m : members_) {
            if (!m.entry.program.empty()) {
                error = "robot " + m.entry.name + " has a program, and nothing runs it (--run)";
                return false;
            }
        }
    }
    for (Member& m : members_) {
        const vuworld::RobotEntry& e = m.entry;
        if (e.program.empty()) continue;
        const std::string classPath = !e.classPath.empty() ? e.classPath : o_.classPath;
        // The launcher's own options come first, then Java's, then the class path and the program.
        // The program's arguments go last, after its class name.
        std::vector<std::string> words = {o_.run, "--robot", e.name, "--world-socket", o_.socket};
        words.insert(words.end(), o_.javaOptions.begin(), o_.javaOptions.end());
        words.insert(words.end(), {"-cp", classPath, e.program});
        words.insert(words.end(), e.arguments.begin(), e.arguments.end());
        // These pointers lead into the strings of words, which must not change until the exec. The
        // list is built before the fork, so the child has nothing left to allocate before it.
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            error = std::string("cannot start a program: ") + std::strerror(errno);
            return false;
        }
        if (pid == 0) {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            ::execv(argv[0], argv.data());
            std::fprintf(stderr, "tuvra-world: robot %s: cannot run %s: %s\n", e.name.c_str(),
                         argv[0], std::strerror(errno));
            ::_exit(127);
        }
        m.pid = pid;
    }
    return true;
}

// Takes every waiting connection, as one wake-up of poll() may stand for several. With all slots
// taken and none free for reuse, a connection gets no slot.
void Host::accept() {
    for (;;) {
        UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (fd.get() < 0) return;
        // A slot that no robot names is taken again.
        auto free = std::find_if(clients_.begin(), clients_.end(),
                                 [](const Client& c) { return c.fd.get() < 0 && c.robot < 0; });
        if (free == clients_.end() && clients_.size() < kMostClients) {
            free = clients_.insert(clients_.end(), Client{});
        }
        if (free != clients_.end()) {
            free->fd = std::move(fd);
            free->in.clear();
        }
    }
}

// Tells the peer why and then closes its connection. For a joined robot this ends its part in the
// world, so callers must stop working on the slot afterwards.
void Host::refuse(size_t c, const std::string& why) {
    Client& client = clients_[c];
    const std::string who = client.robot >= 0
                                ? "robot " + members_[static_cast<size_t>(client.robot)].entry.name
                                : "a connection";
    std::fprintf(stderr, "tuvra-world: %s: %s\n", who.c_str(), why.c_str());
    const std::string frame = wire::frameHead(wire::kRefused, why.size()) + why;
    // One second at most, as the whole world waits while the reason is sent, and the connection is
    // dropped either way.
    wire::sendAll(client.fd.get(), frame.data(), frame.size(), 1000);
    drop(c);
}

// Closes the connection and ends its robot, if it has one. Calling it again does nothing, which
// lets reap() and run() use it without knowing whether the robot has left already.
void Host::drop(size_t c) {
    Client& client = clients_[c];
    if (client.fd.get() < 0) return;
    client.fd.reset();
    if (client.robot >= 0) end(members_[static_cast<size_t>(client.robot)]);
}

// Takes the robot out of the reckoning: advance() no longer waits for its time, and a call still
// pending gets no answer. The member must be an element of members_, since its number comes from
// its address.
void Host::end(Member& m) {
    if (m.ended) return;
    m.ended = true;
    m.pending = false;
    // It stops where it is and stays there, an obstacle to the others.
    const int selected = sim_.selected();
    sim_.select(static_cast<int>(&m - members_.data()));
    sim_.setSpeed(0, 0);
    sim_.select(selected);
}

// Reads until the socket has nothing more and handles each whole frame as it completes. A frame
// may come in pieces or several in one read, so what is left over stays in the buffer for the next
// time.
void Host::readFrom(size_t c) {
    char buffer[4096];
    for (;;) {
        Client& client = clients_[c];
        const ssize_t n = ::recv(client.fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Zero is the peer's orderly close, and other errors are treated the same. Bytes still in
        // the buffer mean that it stopped in the middle of a frame.
        if (n <= 0) {
            if (!client.in.empty()) {
                refuse(c, "the connection ended inside a frame (" +
                              std::to_string(client.in.size()) + " bytes of it came)");
            } else {
                drop(c);
            }
            return;
        }
        client.in.append(buffer, static_cast<size_t>(n));
        while (clients_[c].fd.get() >= 0 && clients_[c].in.size() >= wire::kFrameHeadBytes) {
            std::string& in = clients_[c].in;
            uint32_t length = 0;
            std::memcpy(&length, in.data(), sizeof length);
            // Judged from the head alone, before the payload is awaited, so the buffer cannot grow
            // toward whatever length a peer claims.
            if (length > wire::kMaxRobotFrame) {
                refuse(c, "a frame of " + std::to_string(length) + " bytes, more than " +
                              std::to_string(wire::kMaxRobotFrame));
                return;
            }
            if (in.size() < wire::kFrameHeadBytes + length) break;
            const auto kind = static_cast<wire::Kind>(in[4]);
            const std::string payload = in.substr(wire::kFrameHeadBytes, length);
            in.erase(0, wire::kFrameHeadBytes + length);
            // False means that the connection was dropped, so any frames left in the buffer go
            // unhandled.
            if (!handle(c, kind, payload)) return;
        }
        if (clients_[c].fd.get() < 0) return;
    }
}

// The first frame must be a hello whose payload is the robot's name; each one after it must be a
// call. Returns false exactly when it has dropped the connection.
bool Host::handle(size_t c, wire::Kind kind, const std::string& payload) {
    Client& client = clients_[c];
    if (client.robot < 0) {
        if (kind != wire::kHello) {
            refuse(c, "expected a robot's hello first, not a frame of kind " +
                          std::to_string(static_cast<int>(kind)));
            return false;
        }
        for (size_t i = 0; i < members_.size(); ++i) {
            Member& m = members_[i];
            if (m.entry.name != payload) continue;
            if (m.joined) {
                refuse(c, "robot " + m.entry.name + " has joined the world already");
                return false;
            }
            wire::WelcomeHead head{};
            head.robot = static_cast<int32_t>(i);
            head.deterministic = o_.deterministic ? 1 : 0;
            head.seed = o_.seed;
            std::string frame = wire::frameHead(wire::kWelcome, sizeof head + worldText_.size());
            frame.append(reinterpret_cast<const char*>(&head), sizeof head);
            frame += worldText_;
            // The robot counts as joined only after the welcome is sent. If sending fails, the
            // slot names no robot, so the drop does not end it and it can try again.
            if (!wire::sendAll(client.fd.get(), frame.data(), frame.size(), kSendDeadlineMs)) {
                drop(c);
                return false;
            }
            client.robot = static_cast<int>(i);
            m.joined = true;
            m.client = static_cast<int>(c);
            // The time allowed for silence runs from the join, not from the host's start.
            m.lastAnswer = Clock::now();
            return true;
        }
        std::string name;
        // The name goes to the terminal and back to the peer, so it is cut to 32 bytes and
        // anything but printable ASCII becomes a question mark.
        for (char ch : payload.substr(0, 32)) name += ch >= ' ' && ch <= '~' ? ch : '?';
        refuse(c, "no robot named \"" + name + "\" in the world");
        return false;
    }
    Member& m = members_[static_cast<size_t>(client.robot)];
    if (kind != wire::kCall) {
        refuse(c, "expected a call, not a frame of kind " + std::to_string(static_cast<int>(kind)));
        return false;
    }
    wire::CallHead head{};
    if (payload.size() < sizeof head) {
        refuse(c, "a call of " + std::to_string(payload.size()) + " bytes, shorter than its head");
        return false;
    }
    if (m.pending) {
        refuse(c, "a call before the answer to the last");
        return false;
    }
    std::memcpy(&head, payload.data(), sizeof head);
    const size_t lineBytes = payload.size() - sizeof head;
    // Checked before the call touches the robot's state, so a refused call moves neither its time
    // nor its head.
    if (const std::string bad = wire::checkCall(head, lineBytes); !bad.empty()) {
        refuse(c, bad);
        return false;
    }
    if (o_.deterministic) {
        // Each grabbed frame costs a frame's time on top of the time spent, while streamed frames
        // cost none. In real time the wall clock decides, and nothing is added.
        m.target += head.spendMicros + static_cast<int64_t>(head.grabs) * vuworld::kFrameMicros;
    }
    // The newest frame goes on the robot's next trace line.
    if (head.grabs + head.streamed > 0) {
        frames_[static_cast<size_t>(client.robot)] = head.lastFrameHash;
    }
    m.pan = head.panDegrees;
    m.tilt = head.tiltDegrees;
    m.line = payload.substr(sizeof head);
    // Only noted here. advance() answers later, once the world has reached the robot's time.
    m.pending = true;
    return true;
}

void Host::step() {
    sim_.step();
    // The hashes are cleared only when the trace reports the step as taken, so a frame that falls
    // between two traced steps waits for the next line.
    if (trace_ && trace_->stepOfRobots(sim_, frames_)) {
        for (auto& f : frames_) f.reset();
        lastTraced_ = sim_.steps();
    }
}

// Runs whole steps that end no later than the given time, and at most so many of them. For 25000
// µs from the start it makes 2 steps; the third would end at 30000.
void Host::stepTo(int64_t micros, uint64_t most) {
    while (static_cast<int64_t>(sim_.steps() + 1) * kStepMicros <= micros && most-- > 0) step();
}

// Carries out the robot's pending call on the world as it now stands and sends the result. The
// robot must be selected first, because the head, the reply and the view all concern the selected
// one.
void Host::answer(Member& m) {
    const int i = static_cast<int>(&m - members_.data());
    sim_.select(i);
    sim_.setHead(m.pan, m.tilt);
    std::string reply;
    if (!m.line.empty()) reply = vurobot_board::robotReply(m.robot, &sim_, m.line);
    wire::AnswerHead head{};
    // In deterministic time the robot hears its own target, not the last step's end: at a target
    // of 25000 µs with 2 steps done it is told 25000. The 5000 left over stay in the target and
    // count toward later calls.
    head.nowMicros = o_.deterministic ? m.target : wallMicros();
    head.view = sim_.view();
    std::string frame = wire::frameHead(wire::kAnswer, sizeof head + reply.size());
    frame.append(reinterpret_cast<const char*>(&head), sizeof head);
    frame += reply;
    m.pending = false;
    m.lastAnswer = Clock::now();
    sim_.select(0);
    if (!wire::sendAll(clients_[static_cast<size_t>(m.client)].fd.get(), frame.data(), frame.size(),
                       kSendDeadlineMs)) {
        drop(static_cast<size_t>(m.client));
    }
}

// Moves the world as far as the clock in use allows and answers the calls that are due.
void Host::advance() {
    if (o_.deterministic) {
        // The world goes as far as the robot furthest behind; one not yet
        // joined is at the start.
        int64_t least = INT64_MAX;
        for (const Member& m : members_) {
            // A joined robot that is between calls counts as well, with its target at the last
            // call, so the world cannot run past a time at which it may still act.
            if (!m.ended) least = std::min(least, m.joined ? m.target : 0);
        }
        // Every robot has ended, so nothing bounds the time and stepping would not stop.
        if (least == INT64_MAX) return;
        stepTo(least, UINT64_MAX);
        // In the robots' order, so that the answers of one step come the same
        // way whichever process asked first.
        for (Member& m : members_) {
            // Whole steps are compared, so being in the same step is enough. If the one furthest
            // behind is at 12000 µs, the world has made 1 step: a call at 15000 is answered, and
            // one at 20000 waits.
            if (m.pending && m.target / kStepMicros <= static_cast<int64_t>(sim_.steps())) {
                answer(m);
            }
        }
    } else {
        // A second of steps at most at a time, as a world of one robot.
        stepTo(wallMicros(), 100);
        for (Member& m : members_) {
            if (m.pending) answer(m);
        }
    }
}

// Collects programs that have ended, without waiting for those still running, and notes why one
// failed. A program that exits with 0 is still a failure if its robot never joined.
void Host::reap() {
    for (Member& m : members_) {
        if (m.pid < 0 || m.exited) continue;
        int status = 0;
        const pid_t r = ::waitpid(m.pid, &status, WNOHANG);
        if (r != m.pid) continue;
        m.exited = true;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            m.failure = "its program failed (status " + std::to_string(WEXITSTATUS(status)) + ")";
        } else if (WIFSIGNALED(status)) {
            m.failure = "its program was killed by signal " + std::to_string(WTERMSIG(status));
        }
        if (!m.joined && m.failure.empty())
            m.failure = "its program ended without joining the world";
        // Gone, whatever its connection says.
        if (m.client >= 0) {
            // This does nothing if the connection closed earlier, as the robot was ended then.
            drop(static_cast<size_t>(m.client));
        } else {
            end(m);
        }
    }
}

// Looks for a robot that keeps others waiting too long. It applies only to deterministic time,
// since in real time no robot waits for another, and not while stopping, which has a time limit of
// its own.
bool Host::hung() {
    if (!o_.deterministic || stopping_) return false;
    bool someoneWaits = false;
    // With no call pending nobody is held up, so robots may all compute for as long as they like.
    for (const Member& m : members_) someoneWaits = someoneWaits || (m.pending && !m.ended);
    if (!someoneWaits) return false;
    const auto now = Clock::now();
    for (Member& m : members_) {
        if (m.ended || m.pending) continue;
        std::string why;
        if (m.joined && now - m.lastAnswer > kSilence) {
            why = "robot " + m.entry.name + " has made no call for 10 s of wall time";
        } else if (!m.joined && now - start_ > kJoinWait) {
            why = "robot " + m.entry.name + " has not joined the world in 60 s of wall time";
        }
        if (why.empty()) continue;
        std::fprintf(stderr, "tuvra-world: %s\n", why.c_str());
        // "robot " is 6 characters, so the search starts at the name and the text after the next
        // space is kept: "robot a has made no call" becomes "has made no call". finish() puts the
        // name in front again.
        m.failure = why.substr(why.find(' ', 6) + 1);
        return true;
    }
    return false;
}

// Both conditions matter: kill() with a pid of -1 would signal every process it may reach, and the
// pid of a collected child may belong to another process by now.
void Host::stopAll(int signal) {
    for (Member& m : members_) {
        if (m.pid > 0 && !m.exited) ::kill(m.pid, signal);
    }
}

int Host::finish() {
    // As a world of one robot ends: on until the wheels are still, at most a
    // simulated second, and a last trace line.
    for (int i = 0; i < 100; ++i) {
        // The step comes before the test, so at least one is always made, even when the wheels are
        // already still.
        step();
        bool still = true;
        for (int r = 0; r < sim_.robotCount(); ++r) {
            sim_.select(r);
            still = still && sim_.wheelsStill();
        }
        sim_.select(0);
        if (still) break;
    }
    // Skipped if the last step is already in the trace, so that it does not appear twice.
    if (trace_ && lastTraced_ != sim_.steps()) trace_->lineOfRobots(sim_, frames_);
    trace_.reset();
    int status = 0;
    for (size_t i = 0; i < members_.size(); ++i) {
        const Member& m = members_[i];
        if (m.failure.empty()) continue;
        std::fprintf(stderr, "tuvra-world: robot %s: %s\n", m.entry.name.c_str(),
                     m.failure.c_str());
        // The first five robots have the bits 1 to 16, and all later ones share 32. If the first
        // and the seventh fail, the status is 33.
        status |= 1 << std::min(i, static_cast<size_t>(kRobotBits - 1));
    }
    ::unlink(o_.socket.c_str());
    return status;
}

// Each turn collects ended programs, deals with a stop or a hang, waits briefly for the sockets
// and then advances the world. It returns the exit status once every robot has ended.
int Host::run() {
    for (;;) {
        reap();
        bool all = true;
        // A robot whose program the host started must also have exited, so that its status is
        // known and no child is left behind.
        for (const Member& m : members_) all = all && m.ended && (m.pid < 0 || m.exited);
        if (all) return finish();
        if (stopAsked && !stopping_) {
            // The programs' shutdown hooks stop their wheels; the world goes on
            // meanwhile, so their last calls are answered.
            stopping_ = true;
            stopSent_ = Clock::now();
            stopAll(SIGTERM);
            // A robot that was to join from outside will not now.
            for (Member& m : members_) {
                if (!m.joined && m.pid < 0) end(m);
            }
        }
        // Ten seconds after the polite signal the programs are killed. This repeats each turn
        // until reap() has seen them all end.
        if (stopping_ && Clock::now() - stopSent_ > std::chrono::seconds(10)) stopAll(SIGKILL);
        if (hung()) {
            stopping_ = true;
            stopSent_ = Clock::now();
            // The robots' calls fail from here on: nobody waits for the world.
            for (size_t c = 0; c < clients_.size(); ++c) drop(c);
            for (Member& m : members_) end(m);
            stopAll(SIGTERM);
        }
        // Entry 0 is the listener and entry c + 1 is slot c. Empty slots have a negative
        // descriptor, which poll() skips, so the numbering holds without gaps.
        std::vector<pollfd> fds{{listener_.get(), POLLIN, 0}};
        for (const Client& c : clients_) fds.push_back({c.fd.get(), POLLIN, 0});
        // Waits 10 ms at most, because ended programs, the stop flag and the wall clock need
        // attention even when no robot sends anything.
        const int n = ::poll(fds.data(), fds.size(), 10);
        if (n < 0 && errno != EINTR) return finish();
        if (n > 0) {
            if (fds[0].revents != 0) accept();
            // Bounded by the polled list, not by clients_, which accept() may just have made
            // longer; the new slots have no result yet.
            for (size_t c = 0; c + 1 < fds.size(); ++c) {
                if (fds[c + 1].revents != 0 && clients_[c].fd.get() >= 0) readFrom(c);
            }
        }
        // Comes after the reading, so a call that has just arrived can be answered in the same
        // turn.
        advance();
    }
}

void usage(FILE* out) {
    std::fputs(
        "Usage: tuvra-world --world FILE --socket PATH [--clock realtime|deterministic]\n"
        "                   [--seed N] [--trace FILE] [--trace-every N] [--run TUVRA-RUN]\n"
        "                   [--class-path CP] [--java-option OPTION]...\n"
        "       tuvra-world --has-robots FILE\n"
        "       tuvra-world --help\n"
        "Serves a world of several robots at the socket and starts the programs its file\n"
        "names (each with TUVRA-RUN --robot NAME); the others join with\n"
        "tuvra-run --robot NAME --world-socket PATH. Ends when every robot's program has;\n"
        "its exit status has a bit for each robot whose program failed (the sixth and later\n"
        "share the last), and 64 when the world did not start.\n",
        out);
}

}  // namespace

// Settles the options, loads the world, and hands over to Host. Anything that goes wrong before
// the world is served gives the status 64, apart from --has-robots, which has its own.
int main(int argc, char** argv) {
    Options o;
    // The environment first, as a world of one robot takes it.
    vuworld::SessionOptions env;
    std::string error;
    if (!vuworld::optionsFromEnvironment(env, error)) {
        std::fprintf(stderr, "tuvra-world: %s\n", error.c_str());
        return kNoWorld;
    }
    o.world = env.worldFile;
    o.seed = env.seed;
    o.deterministic = env.clock == vuworld::ClockMode::kDeterministic;
    o.trace = env.trace;
    o.traceEvery = env.traceEvery;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--has-robots" && more) {
            vuworld::World world;
            // The answer is the exit status: 0 with robots, 1 without, 2 if the file does not
            // load. It returns at once, so only a seed given before it counts.
            if (!vuworld::loadDrawnWorldFile(argv[i + 1], o.seed, world, error)) return 2;
            return world.robots.empty() ? 1 : 0;
        } else if (a == "--world" && more) {
            o.world = argv[++i];
        } else if (a == "--socket" && more) {
            o.socket = argv[++i];
        } else if (a == "--run" && more) {
            o.run = argv[++i];
        } else if (a == "--java-option" && more) {
            o.javaOptions.push_back(argv[++i]);
        } else if (a == "--class-path" && more) {
            o.classPath = argv[++i];
        } else if (a == "--trace" && more) {
            o.trace = argv[++i];
        } else if (a == "--trace-every" && more) {
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(argv[++i], &end, 10);
            // The end pointer catches trailing text such as "10x", and an empty argument reads as
            // 0, which is below the range.
            if (errno != 0 || *end != '\0' || n < 1 || n > 1000000) {
                std::fprintf(
                    stderr,
                    "tuvra-world: --trace-every: expected a whole number of steps from 1, not %s\n",
                    argv[i]);
                return kNoWorld;
            }
            o.traceEvery = static_cast<int>(n);
        } else if (a == "--seed" && more) {
            char* end = nullptr;
            errno = 0;
            o.seed = std::strtoull(argv[++i], &end, 10);
            // strtoull() would take a minus sign and wrap -1 round to the largest value, and it
            // skips leading blanks, so the first character must be a digit.
            if (errno != 0 || *end != '\0' || argv[i][0] < '0' || argv[i][0] > '9') {
                std::fprintf(stderr, "tuvra-world: --seed: expected a whole number, not %s\n",
                             argv[i]);
                return kNoWorld;
            }
        } else if (a == "--clock" && more) {
            const std::string c = argv[++i];
            if (c != "realtime" && c != "deterministic") {
                std::fprintf(stderr,
                             "tuvra-world: --clock: expected realtime or deterministic, not %s\n",
                             c.c_str());
                return kNoWorld;
            }
            o.deterministic = c == "deterministic";
        } else {
            usage(stderr);
            return kNoWorld;
        }
    }
    if (o.world.empty() || o.socket.empty()) {
        usage(stderr);
        return kNoWorld;
    }
    vuworld::World world;
    if (!vuworld::loadDrawnWorldFile(o.world, o.seed, world, error)) {
        std::fprintf(stderr, "tuvra-world: %s\n", error.c_str());
        return kNoWorld;
    }
    if (world.robots.empty()) {
        std::fprintf(
            stderr,
            "tuvra-world: %s: the world has no robots (a world of one runs in its program)\n",
            o.world.c_str());
        return kNoWorld;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // A signal interrupts poll() with EINTR, which run() does not count as an error, so the flag
    // is noticed on the next turn.
    struct sigaction stop {};
    stop.sa_handler = onStop;
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGHUP, &stop, nullptr);
    Host host(o, world);
    // The order matters: the socket must be listening before any program tries to connect to it,
    // and a trace that cannot be written stops the run before a program has started.
    if (!host.listen(error) || !host.trace(error) || !host.startPrograms(error)) {
        std::fprintf(stderr, "tuvra-world: %s\n", error.c_str());
        return kNoWorld;
    }
    std::fprintf(stderr, "tuvra-world: serving %s at %s\n", o.world.c_str(), o.socket.c_str());
    return host.run();
}
