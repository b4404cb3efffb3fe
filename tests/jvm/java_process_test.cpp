// Robot programs as JVM processes of their own, watched from outside: the
// wheels and the head stop however the program ends, the native lines keep
// their order with Java's through a pipe, and TUVRA_DIAGNOSTICS=off silences
// the grab. The simulated board of each process logs its calls to a file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "java_program.h"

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
                                           Ending{"wait", SIGTERM, 128 + SIGTERM},
                                           Ending{"wait", SIGINT, 128 + SIGINT}));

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
    // After whatever the test runs with (a sanitizer's runtime comes first).
    const char* before = std::getenv("LD_PRELOAD");
    const std::string preload =
        "LD_PRELOAD=" + (before != nullptr ? std::string(before) + ":" : "") + PRELOAD;
    Outcome run = runProgram("grab", {preload});
    EXPECT_EQ(run.out.rfind("Using /dev/video0\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nframe of 101376 pixels\n"), std::string::npos) << run.out;
    run = runProgram("grab", {preload, "TUVRA_DIAGNOSTICS=off"});
    EXPECT_EQ(run.out, "frame of 101376 pixels\n");
    expectCleanJvm(run);
}

}  // namespace
