// Worlds of several robots, run as a user runs them: tuvra-run --world with a
// file that names each robot's program, every program an unmodified one in
// a JVM of its own (with -Xcheck:jni), the world in its host (tuvra-world),
// the trace read back afterwards; and the host's socket under hostile input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"
#include "text_file.h"
#include "world/world_wire.h"

namespace {

using nlohmann::json;
namespace wire = vuworld::wire;

std::string scratch(const std::string& name) {
    return testing::TempDir() + "many-" + std::to_string(::getpid()) + "-" + name;
}

struct WorldRun {
    int status = -1;
    std::string output;  // standard output and error of every process
    json header;
    std::vector<json> steps;
    std::string trace;
};

// Runs the world in deterministic time with the test programs' and the demo's
// jars for every robot; its trace goes to name.trace.
WorldRun runWorld(const std::string& name, const json& world, const std::string& options = "") {
    const std::string file = scratch(name + ".json");
    std::ofstream(file) << world.dump(2);
    const std::string trace = scratch(name + ".trace");
    const std::string command = "TUVRA_DIAGNOSTICS=off TUVRA_WORLD_SOCKET=" + scratch(name + ".sock") +
                                " " TUVRA_RUN " --world " + file + " --clock deterministic --trace " +
                                trace + " " + options + " -Xcheck:jni -cp " DEMO_JAR ":" MANY_JAR;
    WorldRun r;
    r.output = commandOutput(command, &r.status);
    for (const char* check : {"WARNING in native method", "FATAL ERROR in native method",
                              "WARNING: JNI", "handler modified"}) {
        EXPECT_EQ(r.output.find(check), std::string::npos) << r.output;
    }
    r.trace = readFile(trace);
    std::istringstream lines(r.trace);
    std::string line;
    if (std::getline(lines, line)) r.header = json::parse(line, nullptr, false);
    while (std::getline(lines, line)) r.steps.push_back(json::parse(line));
    return r;
}

// The square arena of the shipped example, with these robots.
json arena(const json& robots) {
    json world = json::parse(readFile(LEADER_FOLLOWER));
    world["robots"] = robots;
    return world;
}

json robot(const std::string& name, double x, double y, double heading, const std::string& program,
           const std::vector<std::string>& arguments) {
    return {{"name", name},
            {"start", {{"x", x}, {"y", y}, {"heading", heading}}},
            {"program", program},
            {"arguments", arguments}};
}

const json& state(const json& step, size_t robot) { return step["robots"][robot]; }

TEST(ManyRobots, FollowerFindsTheLeadersMarkerInItsCamera) {
    const WorldRun r = runWorld("follow", json::parse(readFile(LEADER_FOLLOWER)), "--seed 3");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("found the leader's marker at ("), std::string::npos) << r.output;
    int seen = 0, steps = 0;
    const size_t at = r.output.find("saw the leader's marker in ");
    ASSERT_NE(at, std::string::npos) << r.output;
    ASSERT_EQ(std::sscanf(r.output.c_str() + at, "saw the leader's marker in %d of %d", &seen, &steps), 2);
    EXPECT_GT(seen, steps * 3 / 4) << r.output;
    ASSERT_EQ(r.header["robots"], json::array({"leader", "follower"}));
    ASSERT_GT(r.steps.size(), 100u);
    // It followed: the gap between them closed from where they started, and
    // the follower drove a long way.
    const auto gap = [](const json& s) {
        return std::hypot(state(s, 0)["x"].get<double>() - state(s, 1)["x"].get<double>(),
                          state(s, 0)["y"].get<double>() - state(s, 1)["y"].get<double>());
    };
    double path = 0;
    for (size_t i = 1; i < r.steps.size(); ++i) {
        path += std::hypot(state(r.steps[i], 1)["x"].get<double>() - state(r.steps[i - 1], 1)["x"].get<double>(),
                           state(r.steps[i], 1)["y"].get<double>() - state(r.steps[i - 1], 1)["y"].get<double>());
    }
    EXPECT_GT(path, 0.8);
    EXPECT_LT(gap(r.steps[r.steps.size() / 2]), 0.6);
    // Both robots' frames are in the trace.
    int frames = 0;
    for (const json& s : r.steps) frames += state(s, 1).contains("frame") ? 1 : 0;
    EXPECT_GT(frames, 100);
}

// Busy loops on every processor while the runs go on.
class BusyProcessors {
public:
    BusyProcessors() {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            threads_.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
            });
        }
    }
    ~BusyProcessors() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

TEST(ManyRobots, ThreeRobotsRepeatByteForByteWithEveryProcessorBusy) {
    json robots = json::array(
        {robot("leader", 0.1, 0, 0, "tuvra.demo.Wanderer", {"--steps", "300"}),
         robot("follower", -0.8, 0, 10, "tuvra.demo.MarkerFollower", {"--steps", "120"}),
         robot("wanderer", -0.5, 0.6, 90, "tuvra.demo.Wanderer", {"--steps", "400"})});
    robots[0]["marker"] = {205, 30, 30};
    robots[2]["start"]["heading"] = {{"uniform", {0, 360}}};
    const json world = arena(robots);
    BusyProcessors busy;
    std::vector<std::string> traces;
    for (int i = 0; i < 3; ++i) {
        const WorldRun r = runWorld("repeat" + std::to_string(i), world, "--seed 11");
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_GT(r.steps.size(), 200u);
        traces.push_back(r.trace);
    }
    EXPECT_TRUE(traces[0] == traces[1]);
    EXPECT_TRUE(traces[0] == traces[2]);
}

TEST(ManyRobots, AKilledRobotStaysAnObstacleAndTheStatusNamesIt) {
    // The victim drives a little way and is killed; the pusher, behind it,
    // drives into it and does not pass.
    const json world = arena(json::array(
        {robot("victim", 0, 0, 0, "ManyRobots", {"kill", "20", "100"}),
         robot("pusher", -0.8, 0, 0, "ManyRobots", {"end", "300", "150"})}));
    const WorldRun r = runWorld("killed", world);
    EXPECT_EQ(r.status, 1) << r.output;  // the bit of the first robot
    EXPECT_NE(r.output.find("tuvra-world: robot victim: its program was killed by signal 9"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("robot pusher:"), std::string::npos) << r.output;
    ASSERT_GT(r.steps.size(), 100u);
    bool touched = false;
    for (const json& s : r.steps) {
        touched = touched || state(s, 1)["contact"].get<bool>();
        EXPECT_LT(state(s, 1)["x"].get<double>(), state(s, 0)["x"].get<double>());
    }
    EXPECT_TRUE(touched);
    EXPECT_EQ(state(r.steps.back(), 0)["speed"], json::array({0, 0}));
}

TEST(ManyRobots, AFailingProgramIsNamedWithItsStatus) {
    const json world = arena(json::array({robot("first", 0, 0, 0, "ManyRobots", {"end", "5", "0"}),
                                          robot("second", -0.8, 0, 0, "ManyRobots", {"fail", "5", "0"})}));
    const WorldRun r = runWorld("failed", world);
    EXPECT_EQ(r.status, 2) << r.output;  // the bit of the second robot
    EXPECT_NE(r.output.find("tuvra-world: robot second: its program failed (status 3)"),
              std::string::npos)
        << r.output;
}

TEST(ManyRobots, AHangingRobotIsNamedAndTheRunEnds) {
    const json world = arena(json::array(
        {robot("worker", 0, 0, 0, "ManyRobots", {"end", "3000", "0"}),
         robot("follower", -0.8, 0, 0, "ManyRobots", {"hang", "5", "0"})}));
    const auto start = std::chrono::steady_clock::now();
    const WorldRun r = runWorld("hang", world);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    EXPECT_NE(r.output.find("robot follower has made no call for 10 s of wall time"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.status & 2, 0) << r.output;
}

// The host alone, its robots to join from outside, and connections that say
// what no board would.
class HostileInput : public testing::Test {
protected:
    void SetUp() override {
        socket_ = scratch("hostile.sock");
        const std::string file = scratch("hostile.json");
        json world = arena(json::array({{{"name", "one"}, {"start", {{"x", 0}, {"y", 0}}}},
                                        {{"name", "two"}, {"start", {{"x", -0.8}, {"y", 0}}}}}));
        std::ofstream(file) << world.dump();
        log_ = scratch("hostile.log");
        host_ = ::fork();
        if (host_ == 0) {
            const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
            ::execl(TUVRA_WORLD_PROGRAM, TUVRA_WORLD_PROGRAM, "--world", file.c_str(), "--socket",
                    socket_.c_str(), "--clock", "deterministic", nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 500 && readFile(log_).find("serving") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(readFile(log_).find("serving"), std::string::npos) << readFile(log_);
    }
    void TearDown() override {
        ::kill(host_, SIGTERM);
        int status = 0;
        EXPECT_TRUE(waitForEnd(host_, std::chrono::seconds(30), &status)) << readFile(log_);
        if (!WIFEXITED(status)) ::kill(host_, SIGKILL);
    }

    int connectToHost() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socket_.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
    static void sendBytes(int fd, const std::string& bytes) {
        EXPECT_TRUE(wire::sendAll(fd, bytes.data(), bytes.size(), 5000));
    }
    static std::string frame(wire::Kind kind, const std::string& payload) {
        return wire::frameHead(kind, payload.size()) + payload;
    }
    // The host's answer: its kind and payload; kind 0 when the connection ended.
    static std::pair<int, std::string> answer(int fd) {
        unsigned char head[wire::kFrameHeadBytes];
        if (!wire::receiveAll(fd, head, sizeof head, 20000)) return {0, ""};
        uint32_t length = 0;
        std::memcpy(&length, head, sizeof length);
        std::string payload(length, '\0');
        if (!wire::receiveAll(fd, payload.data(), length, 20000)) return {0, ""};
        return {head[4], payload};
    }
    static std::string call(double pan, const std::string& line) {
        wire::CallHead c{};
        c.spendMicros = 10000;
        c.panDegrees = pan;
        c.tiltDegrees = -30;
        return std::string(reinterpret_cast<const char*>(&c), sizeof c) + line;
    }

    std::string socket_, log_;
    pid_t host_ = -1;
};

TEST(WireCheck, RefusesWhatNoBoardSends) {
    wire::CallHead ok{};
    ok.spendMicros = 10000;
    ok.panDegrees = 90;
    ok.tiltDegrees = -30;
    EXPECT_EQ(wire::checkCall(ok, 10), "");
    struct Case {
        const char* what;
        void (*spoil)(wire::CallHead&);
        size_t line;
    };
    const Case cases[] = {
        {"negative time", [](wire::CallHead& c) { c.spendMicros = -1; }, 0},
        {"a year of time", [](wire::CallHead& c) { c.spendMicros = INT64_MAX; }, 0},
        {"frames", [](wire::CallHead& c) { c.grabs = UINT32_MAX; }, 0},
        {"pan", [](wire::CallHead& c) { c.panDegrees = 1e300; }, 0},
        {"tilt", [](wire::CallHead& c) { c.tiltDegrees = -std::numeric_limits<double>::infinity(); }, 0},
        {"line", [](wire::CallHead&) {}, wire::kMaxLine + 1},
    };
    for (const Case& c : cases) {
        wire::CallHead bad = ok;
        c.spoil(bad);
        EXPECT_NE(wire::checkCall(bad, c.line), "") << c.what;
    }
}

TEST_F(HostileInput, EachBadFrameIsRefusedWithAReasonAndTheHostServesOn) {
    const std::string hugeHead = wire::frameHead(wire::kHello, 1u << 30);
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"garbage", std::string("\x03\x00\x00\x00\x63xyz", 8), "expected a robot's hello first"},
        {"oversized", hugeHead, "a frame of 1073741824 bytes, more than 4096"},
        {"unknown robot", frame(wire::kHello, "three"), "no robot named \"three\""},
        {"odd name", frame(wire::kHello, std::string("\x01\xff", 2)), "no robot named \"??\""},
    };
    for (const Case& c : cases) {
        const int fd = connectToHost();
        sendBytes(fd, c.bytes);
        const auto [kind, text] = answer(fd);
        EXPECT_EQ(kind, wire::kRefused) << c.what;
        EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
        ::close(fd);
    }
    // A frame cut short by the connection's end.
    {
        const int fd = connectToHost();
        sendBytes(fd, frame(wire::kHello, "one").substr(0, 6));
        ::close(fd);
    }
    // A bad call of a robot that joined ends its connection, and the robot
    // with it (it stays where it is).
    {
        const int fd = connectToHost();
        sendBytes(fd, frame(wire::kHello, "two"));
        EXPECT_EQ(answer(fd).first, wire::kWelcome);
        sendBytes(fd, frame(wire::kCall, "short"));
        const auto [kind, text] = answer(fd);
        EXPECT_EQ(kind, wire::kRefused);
        EXPECT_NE(text.find("shorter than its head"), std::string::npos) << text;
        ::close(fd);
    }
    // The host still serves: robot one joins, and its calls are answered.
    const int fd = connectToHost();
    sendBytes(fd, frame(wire::kHello, "one"));
    const auto [kind, welcome] = answer(fd);
    ASSERT_EQ(kind, wire::kWelcome) << readFile(log_);
    EXPECT_NE(welcome.find("\"robots\""), std::string::npos);
    sendBytes(fd, frame(wire::kCall, call(90, "N\r\n")));
    const auto [k2, reply] = answer(fd);
    ASSERT_EQ(k2, wire::kAnswer) << readFile(log_);
    EXPECT_EQ(reply.substr(sizeof(wire::AnswerHead), 2), "n,");
    // A second hello for the same robot is refused.
    const int again = connectToHost();
    sendBytes(again, frame(wire::kHello, "one"));
    const auto [k3, text] = answer(again);
    EXPECT_EQ(k3, wire::kRefused);
    EXPECT_NE(text.find("has joined the world already"), std::string::npos) << text;
    ::close(again);
    // A head out of range, on this robot.
    sendBytes(fd, frame(wire::kCall, call(std::nan(""), "")));
    const auto [k4, text4] = answer(fd);
    EXPECT_EQ(k4, wire::kRefused);
    EXPECT_NE(text4.find("the head out of range"), std::string::npos) << text4;
    ::close(fd);
    const std::string log = readFile(log_);
    EXPECT_NE(log.find("the connection ended inside a frame"), std::string::npos) << log;
}

}  // namespace
