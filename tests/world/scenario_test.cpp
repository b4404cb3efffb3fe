// The example robot programs in the arena, run as a user runs them: tuvra-run
// with the deterministic clock, a real JVM with -Xcheck:jni, the trace read
// back afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "text_file.h"

namespace {

using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;

struct Trace {
    json header;
    std::vector<json> steps;
};

// Apart for each run of the test: other builds may run it at the same time.
std::string scratch(const std::string& name) {
    return testing::TempDir() + "scenario-" + std::to_string(::getpid()) + "-" + name;
}

std::vector<std::string>& made() {
    static std::vector<std::string> files;
    return files;
}

std::string tracePath(const std::string& name) { return scratch(name) + ".trace"; }

// Removes what each test wrote (a wanderer's trace is tens of megabytes).
class Scenario : public testing::Test {
protected:
    void TearDown() override {
        for (const std::string& f : made()) std::remove(f.c_str());
        made().clear();
    }
};

// Runs a program of the demo jar, or of another; its output goes to name.out.
void run(const std::string& name, const std::string& options, const std::string& program,
         const std::string& classPath = DEMO_JAR) {
    const std::string out = scratch(name) + ".out";
    made().push_back(out);
    made().push_back(tracePath(name));
    const std::string command = std::string(TUVRA_RUN) + " --clock deterministic --trace " +
                                tracePath(name) + " " + options + " -Xcheck:jni -cp " + classPath +
                                " " + program + " > " + out + " 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = readFile(out);
    for (const char* check : {"WARNING in native method", "FATAL ERROR in native method",
                              "WARNING: JNI", "handler modified"}) {
        EXPECT_EQ(output.find(check), std::string::npos) << output;
    }
    ASSERT_EQ(status, 0) << output.substr(0, 4000);
}

Trace read(const std::string& name) {
    std::istringstream lines(readFile(tracePath(name)));
    Trace t;
    std::string line;
    if (std::getline(lines, line)) t.header = json::parse(line);
    while (std::getline(lines, line)) t.steps.push_back(json::parse(line));
    return t;
}

int fixedContacts(const Trace& t) {
    int n = 0;
    for (const json& s : t.steps) n += s["fixed"].get<bool>() ? 1 : 0;
    return n;
}

TEST_F(Scenario, WandererRunsTenMinutesWithoutTouchingAWall) {
    // A reading and a speed a step, each command 10 ms of simulated time.
    run("wanderer", "--trace-every 1", "tuvra.demo.Wanderer --steps 30100");
    const Trace t = read("wanderer");
    ASSERT_FALSE(t.steps.empty());
    EXPECT_GE(t.steps.back()["t"].get<double>(), 600.0);
    EXPECT_EQ(fixedContacts(t), 0);
    double path = 0;
    for (size_t i = 1; i < t.steps.size(); ++i) {
        path += std::hypot(t.steps[i]["x"].get<double>() - t.steps[i - 1]["x"].get<double>(),
                           t.steps[i]["y"].get<double>() - t.steps[i - 1]["y"].get<double>());
    }
    EXPECT_GT(path, 30.0);  // it wandered, not turned on the spot
}

// The gap between the robot's body and the red ball at the end of a run, and
// whether it ever touched something fixed.
void expectEndAtTheBall(const Trace& t) {
    ASSERT_FALSE(t.steps.empty());
    const json& last = t.steps.back();
    const json& ball = last["movables"][0];
    const double gap = std::hypot(last["x"].get<double>() - ball[0].get<double>(),
                                  last["y"].get<double>() - ball[1].get<double>()) -
                       t.header["world"]["robot"]["bodyRadius"].get<double>() -
                       t.header["world"]["balls"][0]["radius"].get<double>();
    EXPECT_LT(gap, 0.15);
    EXPECT_GE(gap, 0.0);
    EXPECT_EQ(fixedContacts(t), 0);
}

TEST_F(Scenario, BallFollowerEndsWithin15CentimetresOfTheRedBall) {
    run("follower", "--seed 5", "tuvra.demo.BallFollower");
    const Trace t = read("follower");
    expectEndAtTheBall(t);
    int frames = 0;
    for (const json& s : t.steps) frames += s.contains("frame") ? 1 : 0;
    EXPECT_GT(frames, 20);
}

TEST_F(Scenario, BallFollowerLooksForABallBehindIt) {
    json world = json::parse(readFile(ARENA));
    world["start"]["heading"] = 180;
    const std::string file = scratch("behind.json");
    made().push_back(file);
    std::ofstream(file) << world.dump();
    run("behind", "--world " + file, "tuvra.demo.BallFollower");
    const Trace t = read("behind");
    expectEndAtTheBall(t);
    // It turned round to find it.
    double turned = 0;
    for (const json& s : t.steps) {
        turned =
            std::max(turned, std::abs(std::remainder(s["heading"].get<double>() - kPi, 2 * kPi)));
    }
    EXPECT_GT(turned, 2.0);
}

TEST_F(Scenario, SameSeedGivesIdenticalTracesFramesIncluded) {
    run("seed5a", "--seed 5", "tuvra.demo.BallFollower --steps 40");
    run("seed5b", "--seed 5", "tuvra.demo.BallFollower --steps 40");
    run("seed6", "--seed 6", "tuvra.demo.BallFollower --steps 40");
    const std::string a = readFile(tracePath("seed5a"));
    EXPECT_GT(a.size(), 10000u);
    EXPECT_EQ(a, readFile(tracePath("seed5b")));
    EXPECT_NE(a, readFile(tracePath("seed6")));
}

// The number of the first line where two texts differ, from 1.
size_t firstDifferentLine(const std::string& a, const std::string& b) {
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first;
    return static_cast<size_t>(std::count(a.begin(), at, '\n')) + 1;
}

// A busy loop on every processor for as long as it lives, or at most ten
// minutes.
class BusyMachine {
public:
    BusyMachine() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
            loops_.emplace_back([this, until] {
                while (!stop_.load(std::memory_order_relaxed) &&
                       std::chrono::steady_clock::now() < until) {
                }
            });
        }
    }
    ~BusyMachine() {
        stop_ = true;
        for (std::thread& t : loops_) t.join();
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> loops_;
};

TEST_F(Scenario, AStreamGivesIdenticalTracesOnABusyMachine) {
    // Each frame steers the robot toward the red spot: a frame taken at
    // another time would change the run.
    {
        const BusyMachine busy;
        for (const char* name : {"stream1", "stream2", "stream3"}) {
            run(name, "--seed 3", "ApiProgram steer 40", API_PROGRAMS_JAR);
        }
    }
    const std::string first = readFile(tracePath("stream1"));
    int frames = 0;
    for (size_t at = first.find("\"frame\""); at != std::string::npos;
         at = first.find("\"frame\"", at + 1)) {
        ++frames;
    }
    EXPECT_EQ(frames, 40);
    for (const char* name : {"stream2", "stream3"}) {
        const std::string other = readFile(tracePath(name));
        EXPECT_TRUE(first == other)
            << name << " differs from stream1 from line " << firstDifferentLine(first, other);
    }
}

// Runs of two sides of the square, paced by tuvra.Clock: a control step every
// 50 ms and a rest of half a second at each corner.
TEST_F(Scenario, AClockPacedProgramRepeatsExactlyAndReachesTheSameGoalInRealTime) {
    const std::string square = "tuvra.demo.Square --sides 2";
    for (const char* name : {"square1", "square2", "square3"}) run(name, "--seed 3", square);
    const std::string trace = readFile(tracePath("square1"));
    EXPECT_EQ(trace, readFile(tracePath("square2")));
    EXPECT_EQ(trace, readFile(tracePath("square3")));
    const std::string output = readFile(scratch("square1") + ".out");
    EXPECT_NE(output.find("corner 2 after"), std::string::npos) << output;
    EXPECT_EQ(output, readFile(scratch("square2") + ".out"));
    EXPECT_EQ(output, readFile(scratch("square3") + ".out"));

    // The rests passed in the world: the wheels stood for half a second at
    // each corner.
    const Trace t = read("square1");
    int rests = 0;
    int still = 0;
    for (const json& s : t.steps) {
        still = s["speed"] == json::array({0, 0}) ? still + 1 : 0;
        rests += still == 50 ? 1 : 0;
    }
    EXPECT_EQ(rests, 2);
    ASSERT_FALSE(t.steps.empty());
    const json& end = t.steps.back();
    const double x = end["x"].get<double>(), y = end["y"].get<double>();
    EXPECT_NEAR(std::hypot(x - t.header["world"]["start"]["x"].get<double>() - 0.3,
                           y - t.header["world"]["start"]["y"].get<double>() - 0.3),
                0, 0.02);

    // In real time the loop's steps and rests fall as the machine lets them,
    // yet the square ends where it does in deterministic time.
    run("square-realtime", "--clock realtime", square);
    const Trace realtime = read("square-realtime");
    ASSERT_FALSE(realtime.steps.empty());
    const json& real = realtime.steps.back();
    EXPECT_NEAR(real["x"].get<double>(), x, 0.03);
    EXPECT_NEAR(real["y"].get<double>(), y, 0.03);
    EXPECT_NEAR(std::remainder(real["heading"].get<double>() - end["heading"].get<double>(),
                               2 * kPi),
                0, 5 * kPi / 180);
}

TEST_F(Scenario, AWorldFileWithAFaultStopsTheBoardWithWhatAndWhere) {
    const std::string world = scratch("bad.json");
    const std::string out = scratch("bad.out");
    made().push_back(world);
    made().push_back(out);
    std::FILE* f = std::fopen(world.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("{\"balls\": [{\"radius\": 0}]}", f);
    std::fclose(f);
    const std::string command = std::string(TUVRA_RUN) + " --world " + world +
                                " -Xcheck:jni -cp " DEMO_JAR " tuvra.demo.Wanderer > " + out +
                                " 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0);
    const std::string output = readFile(out);
    EXPECT_NE(
        output.find("simulated world: " + world +
                    ": balls[0].radius: expected a number from 0.001 to 1000, not 0"),
        std::string::npos)
        << output;
    EXPECT_NE(output.find("TuvraException"), std::string::npos) << output;
}

}  // namespace
