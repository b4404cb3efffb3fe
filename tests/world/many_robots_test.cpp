// Worlds of several robots, run as a user runs them: tuvra-run --world with a
// file that names each robot's program, every program an unmodified one in
// a JVM of its own (with -Xcheck:jni), the world in its host (tuvra-world),
// the trace read back afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"
#include "text_file.h"

namespace {

using nlohmann::json;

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
    const std::string command =
        "TUVRA_DIAGNOSTICS=off TUVRA_WORLD_SOCKET=" + scratch(name + ".sock") +
        " " TUVRA_RUN " --world " + file + " --clock deterministic --trace " + trace + " " +
        options + " -Xcheck:jni -cp " DEMO_JAR ":" MANY_JAR;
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
    ASSERT_EQ(
        std::sscanf(r.output.c_str() + at, "saw the leader's marker in %d of %d", &seen, &steps),
        2);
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
        path += std::hypot(
            state(r.steps[i], 1)["x"].get<double>() - state(r.steps[i - 1], 1)["x"].get<double>(),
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
    const json world =
        arena(json::array({robot("victim", 0, 0, 0, "ManyRobots", {"kill", "20", "100"}),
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
    const json world =
        arena(json::array({robot("first", 0, 0, 0, "ManyRobots", {"end", "5", "0"}),
                           robot("second", -0.8, 0, 0, "ManyRobots", {"fail", "5", "0"})}));
    const WorldRun r = runWorld("failed", world);
    EXPECT_EQ(r.status, 2) << r.output;  // the bit of the second robot
    EXPECT_NE(r.output.find("tuvra-world: robot second: its program failed (status 3)"),
              std::string::npos)
        << r.output;
}

TEST(ManyRobots, AHangingRobotIsNamedAndTheRunEnds) {
    const json world =
        arena(json::array({robot("worker", 0, 0, 0, "ManyRobots", {"end", "3000", "0"}),
                           robot("follower", -0.8, 0, 0, "ManyRobots", {"hang", "5", "0"})}));
    const auto start = std::chrono::steady_clock::now();
    const WorldRun r = runWorld("hang", world);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    EXPECT_NE(r.output.find("robot follower has made no call for 10 s of wall time"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.status & 2, 0) << r.output;
}

TEST(ManyRobots, AHostThatDiesFailsTheProgramsCallsAndHoldsNone) {
    const std::string file = scratch("gone.json");
    std::ofstream(file) << arena(json::array({{{"name", "one"}}})).dump();
    const std::string socket = scratch("gone.sock");
    const std::string log = scratch("gone.log");
    const pid_t host = ::fork();
    if (host == 0) {
        ::execl(TUVRA_WORLD_PROGRAM, TUVRA_WORLD_PROGRAM, "--world", file.c_str(), "--socket",
                socket.c_str(), "--clock", "deterministic", nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 500 && ::access(socket.c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The robot joins from a command of its own, and makes calls for ever.
    const std::string command =
        "TUVRA_DIAGNOSTICS=off " TUVRA_RUN " --robot one --world-socket " + socket +
        " -Xcheck:jni -cp " MANY_JAR " ManyRobots end 2000000000 0 > " + log + " 2>&1";
    const pid_t program = ::fork();
    if (program == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        ::_exit(127);
    }
    // Once it has made calls, the host dies.
    for (int i = 0; i < 6000 && readFile(log).find("driving") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(readFile(log).find("driving"), std::string::npos) << readFile(log);
    ::kill(host, SIGKILL);
    int status = 0;
    ASSERT_TRUE(waitForEnd(host, std::chrono::seconds(30), &status));
    const bool ended = waitForEnd(program, std::chrono::seconds(120), &status);
    if (!ended) ::kill(program, SIGKILL);
    EXPECT_TRUE(ended) << readFile(log);
    const std::string output = readFile(log);
    EXPECT_NE(output.find("simulated world: robot one: the world's host is gone; its board calls "
                          "fail from here on"),
              std::string::npos)
        << output;
    // As a board's failed exchange: the program's call (a reading or a
    // speed) throws.
    const size_t thrown = output.find("TuvraException: robot command ");
    ASSERT_NE(thrown, std::string::npos) << output;
    EXPECT_NE(output.find(": the exchange failed", thrown), std::string::npos) << output;
    EXPECT_EQ(output.find("FATAL"), std::string::npos) << output;
}

}  // namespace
