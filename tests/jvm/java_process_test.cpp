// Robot programs as JVM processes of their own, watched from outside: the
// wheels and the head stop however the program ends, the native lines keep
// their order with Java's through a pipe, TUVRA_DIAGNOSTICS=off silences
// the grab, and a stream's capture process ends with its program. The
// simulated board of each process logs its calls to a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "java_program.h"
#include "processes.h"

namespace {

using namespace program;

// The last call whose text begins with prefix, without the prefix.
std::string last(const Outcome& run, const std::string& prefix) {
    for (auto it = run.boardCalls.rbegin(); it != run.boardCalls.rend(); ++it) {
        if (it->rfind(prefix, 0) == 0) return it->substr(prefix.size());
    }
    return "(none)";
}

const char* const kSpeed = "vnet_printf Tuvra:Robot D,";
const char* const kPanPoint = "vmot_SetPoint VuroMotorLE:PriMotor1 ";
const char* const kTiltPoint = "vmot_SetPoint VuroMotorLE:PriMotor2 ";

struct Ending {
    const char* mode;
    int signal;
    int exitStatus;  // of the JVM
};

class Endings : public ::testing::TestWithParam<Ending> {};

TEST_P(Endings, StopTheWheelsAndTheHead) {
    const Ending& e = GetParam();
    const Outcome run = runProgram(e.mode, {}, e.signal);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), e.exitStatus) << run.err;
    EXPECT_NE(
        std::find(run.boardCalls.begin(), run.boardCalls.end(), std::string(kSpeed) + "40,-40"),
        run.boardCalls.end());
    EXPECT_EQ(last(run, kSpeed), "0,0");
    EXPECT_EQ(last(run, kPanPoint), "3 0");
    EXPECT_EQ(last(run, kTiltPoint), "3 0");
    expectCleanJvm(run);
}

INSTANTIATE_TEST_SUITE_P(Program, Endings,
                         ::testing::Values(Ending{"return", 0, 0}, Ending{"throw", 0, 1},
                                           Ending{"close", 0, 0},
                                           Ending{"wait", SIGTERM, 128 + SIGTERM},
                                           Ending{"wait", SIGINT, 128 + SIGINT}));

// In a world, the trace ends where the run did: the wheels stopped by the
// shutdown or close(), and still.
struct TracedEnding {
    const char* mode;
    const char* clock;
    int exitStatus;
};

class TraceEnds : public ::testing::TestWithParam<TracedEnding> {};

TEST_P(TraceEnds, WithTheWheelsStill) {
    const TracedEnding& e = GetParam();
    const std::string trace =
        std::filesystem::absolute(std::string("trace-") + e.mode + "-" + e.clock + ".jsonl");
    const Outcome run =
        runProgram(e.mode, {std::string("TUVRA_WORLD=") + ARENA,
                            std::string("TUVRA_CLOCK=") + e.clock, "TUVRA_TRACE=" + trace});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), e.exitStatus) << run.err;
    const std::vector<std::string> steps = lines(readFile(trace));
    ASSERT_GE(steps.size(), 3u);
    bool drove = false;
    for (size_t i = 1; i < steps.size(); ++i) {
        drove = drove || nlohmann::json::parse(steps[i])["speed"] == nlohmann::json{40, -40};
    }
    EXPECT_TRUE(drove);
    const nlohmann::json last = nlohmann::json::parse(steps.back());
    EXPECT_EQ(last["speed"], nlohmann::json({0, 0})) << steps.back();
    EXPECT_EQ(last["measured"], nlohmann::json({0, 0})) << steps.back();
    expectCleanJvm(run);
}

INSTANTIATE_TEST_SUITE_P(Program, TraceEnds,
                         ::testing::Values(TracedEnding{"return", "realtime", 0},
                                           TracedEnding{"throw", "realtime", 1},
                                           TracedEnding{"close", "realtime", 0},
                                           TracedEnding{"return", "deterministic", 0},
                                           TracedEnding{"throw", "deterministic", 1},
                                           TracedEnding{"close", "deterministic", 0}),
                         [](const ::testing::TestParamInfo<TracedEnding>& info) {
                             return std::string(info.param.mode) + "_" + info.param.clock;
                         });

// The largest world a file may hold, piled where a step costs most: every
// wall across the robot's way and the lights' light, the boxes on each other,
// the balls and movable boxes among them.
std::string largestWorld(const std::string& name, int walls) {
    std::string json = "{\"walls\": [";
    for (int i = 0; i < walls; ++i) {
        json += std::string(i ? "," : "") + "{\"from\": [0.5, -1], \"to\": [0.5, 1]}";
    }
    json += "], \"boxes\": [";
    for (int i = 0; i < 128; ++i) {
        json += std::string(i ? "," : "") + "{\"centre\": [0.8, 0], \"movable\": " +
                (i < 16 ? "true" : "false") + "}";
    }
    json += "], \"balls\": [";
    for (int i = 0; i < 16; ++i) json += std::string(i ? "," : "") + "{\"centre\": [0.3, 0]}";
    json += "], \"lights\": [";
    for (int i = 0; i < 16; ++i) {
        json += std::string(i ? "," : "") + "{\"position\": [3, " + std::to_string(0.01 * i) + "]}";
    }
    json += "], \"start\": {\"x\": 0, \"y\": 0}}";
    const std::string path = std::filesystem::absolute(name);
    std::ofstream(path) << json;
    return path;
}

// The shutdown hook stops the wheels under the board's lock, which each step
// holds: it gets it however busy the program keeps the world.
TEST(Program, EndsSoonAfterSigtermInTheLargestWorld) {
    const std::string world = largestWorld("largest.json", 256);
    const Outcome run = runProgram("busy", {"TUVRA_WORLD=" + world}, SIGTERM);
    std::printf("ended %.2f s after SIGTERM, %zu board calls\n", run.secondsToEnd,
                run.boardCalls.size());
    EXPECT_EQ(run.err.find("simulated world:"), std::string::npos) << run.err;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGTERM) << run.err;
    EXPECT_EQ(last(run, kSpeed), "0,0");
    expectCleanJvm(run);
    std::filesystem::remove(world);
}

TEST(Program, AWorldOfTooManyWallsIsRefused) {
    const std::string world = largestWorld("walls.json", 100000);
    const Outcome run = runProgram("return", {"TUVRA_WORLD=" + world});
    EXPECT_NE(run.err.find("simulated world: " + world +
                           ": walls: expected at most 256, not 100000"),
              std::string::npos)
        << run.err;
    std::filesystem::remove(world);
}

TEST(Program, ThatTurnsTheStopOffLeavesTheWheelsTurning) {
    const Outcome run = runProgram("keep");
    EXPECT_EQ(last(run, kSpeed), "40,-40");
    EXPECT_EQ(last(run, kPanPoint), "3 30");
    expectCleanJvm(run);
}

TEST(Program, NativeLinesKeepTheirPlaceAmongJavasThroughAPipe) {
    const Outcome run = runProgram("order");
    EXPECT_EQ(run.out, "a 1.500000\nb\n-2.000000\nc\n0.250000\n");
    expectCleanJvm(run);
}

TEST(Program, TheEnvironmentSilencesTheGrab) {
    const std::string preload = webcamPreload();
    Outcome run = runProgram("grab", {preload});
    EXPECT_EQ(run.out.rfind("Using /dev/video0\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nframe of 101376 pixels\n"), std::string::npos) << run.out;
    run = runProgram("grab", {preload, "TUVRA_DIAGNOSTICS=off"});
    EXPECT_EQ(run.out, "frame of 101376 pixels\n");
    expectCleanJvm(run);
}

struct StreamEnding {
    const char* hang;  // VWEBCAM_HANG, or "" for a camera that answers
    const char* mode;
    int signal;
};

class StreamEndings : public ::testing::TestWithParam<StreamEnding> {};

// A program ends, one way or another, with a stream open that a thread
// reads; the camera answers or hangs in VIDIOCSYNC. Its capture process,
// which this test adopts when the program is gone, must end with it.
TEST_P(StreamEndings, LeaveNoCaptureProcess) {
    const StreamEnding& e = GetParam();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::vector<std::string> env = {webcamPreload(), "VWEBCAM_START_MS=0", "VWEBCAM_DARK_FRAMES=0",
                                    "VUROBOT_SIM_LOG=" + std::string(std::filesystem::absolute(
                                                             "board-stream.log"))};
    if (*e.hang != '\0') env.push_back(std::string("VWEBCAM_HANG=") + e.hang);
    const std::string err = std::filesystem::absolute("stderr-stream.txt");
    // Its standard input's end lets a returning program go on.
    const auto program = startProgram(e.mode, env, err, true);
    ASSERT_TRUE(program->started());
    program->waitFor("ready$", std::chrono::seconds(60));
    const std::string printed = program->output();
    const std::vector<pid_t> children = childrenOf(program->pid());
    program->closeInput();
    if (e.signal != 0) program->signal(e.signal);
    program->wait(kUnbounded);
    const auto programEnded = std::chrono::steady_clock::now();
    // The capture process holds the program's standard output: close it
    // only now, or a capture process left behind would not be seen.
    program->closeOutput();
    int status = 0;
    EXPECT_NE(printed.find("ready\n"), std::string::npos) << printed << readFile(err);
    ASSERT_EQ(children.size(), 1u) << "the capture process";
    const pid_t capture = children[0];
    // Reaped by the program (its shutdown hook closed the stream), or
    // orphaned and then ours.
    const bool ended = waitForEnd(capture, std::chrono::seconds(20));
    const auto captureEnded = std::chrono::steady_clock::now();
    if (!ended) {
        kill(capture, SIGKILL);
        waitpid(capture, &status, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    std::printf("capture process (%s, hang %s, signal %d) ended %.1f ms after its program\n",
                e.mode, *e.hang != '\0' ? e.hang : "none", e.signal,
                std::chrono::duration<double, std::milli>(captureEnded - programEnded).count());
    EXPECT_TRUE(ended) << "the capture process outlived its program by 20 s";
    Outcome run;
    run.err = readFile(err);
    expectCleanJvm(run);
}

INSTANTIATE_TEST_SUITE_P(
    Program, StreamEndings,
    ::testing::Values(StreamEnding{"", "stream-return", 0},
                      StreamEnding{"", "stream-wait", SIGTERM},
                      StreamEnding{"", "stream-wait", SIGKILL},
                      StreamEnding{"sync", "stream-return", 0},
                      StreamEnding{"sync", "stream-wait", SIGTERM},
                      StreamEnding{"sync", "stream-wait", SIGKILL}),
    [](const ::testing::TestParamInfo<StreamEnding>& info) {
        const StreamEnding& e = info.param;
        return std::string(*e.hang != '\0' ? "HungCamera" : "Camera") +
               (e.signal == SIGTERM ? "Sigterm" : e.signal == SIGKILL ? "Sigkill" : "Return");
    });

}  // namespace
