// Robot programs of several real Java threads: the robot link, the camera
// head and frame grabs side by side. Runs in an IPC namespace of its own.
#include <regex>

#include "jvm.h"
#include "sim_control.h"
#include "webcam_environment.h"

namespace {

jclass programs() {
    static jclass cls = [] {
        JNIEnv* env = jvm::env();
        jclass local = env->FindClass("threads/ThreadedPrograms");
        jvm::expectNoException("FindClass threads/ThreadedPrograms");
        return local != nullptr ? static_cast<jclass>(env->NewGlobalRef(local)) : nullptr;
    }();
    return cls;
}

TEST(Threads, RobotReadingsNeverTakeAnotherThreadsReply) {
    vurobot_sim::reset();
    ASSERT_NE(programs(), nullptr);
    const jint mismatches = jvm::call<jint>(programs(), "robotMismatches", "(I)I", 5000);
    std::printf("4 robot threads x 5000 readings: %d mismatches\n", mismatches);
    EXPECT_EQ(mismatches, 0);
}

// Every move's six controller calls stay together in the board's log, in
// their order and with both targets of one move.
TEST(Threads, HeadMovesStayWhole) {
    vurobot_sim::reset();
    ASSERT_NE(programs(), nullptr);
    jvm::call<void>(programs(), "openHead", "()V");
    vurobot_sim::clearCalls();
    constexpr int kCallsEach = 400;
    EXPECT_EQ(jvm::call<jint>(programs(), "headFailures", "(I)I", kCallsEach), 0);
    const std::vector<std::string> log = vurobot_sim::calls();
    ASSERT_LT(log.size(), vurobot_sim::kLoggedCalls) << "the log lost calls";
    const std::string pan = "VuroMotorLE:PriMotor1", tilt = "VuroMotorLE:PriMotor2";
    const std::regex setPoint("vmot_SetPoint (\\S+) (\\d) (-?\\d+)");
    // Whether the six lines from `at` are one move: both controllers in
    // order, one code, and the targets of one call. Speed moves turn the
    // tilt against the pan; position moves keep it at 0 counts.
    const auto wholeMove = [&](size_t at) {
        if (at + 6 > log.size() || log[at + 1] != "vmot_SetMode " + tilt + " 0" ||
            log[at + 2] != "vmot_ResetError " + pan || log[at + 3] != "vmot_ResetError " + tilt) {
            return false;
        }
        std::smatch first, second;
        if (!std::regex_match(log[at + 4], first, setPoint) ||
            !std::regex_match(log[at + 5], second, setPoint)) {
            return false;
        }
        const int panTarget = std::stoi(first[3]), tiltTarget = std::stoi(second[3]);
        return first[1] == pan && second[1] == tilt && first[2] == second[2] &&
               tiltTarget == (first[2] == "3" ? -panTarget : 0);
    };
    int moves = 0;
    int broken = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i] != "vmot_SetMode " + pan + " 0") continue;
        ++moves;
        if (wholeMove(i)) {
            i += 5;
        } else {
            ++broken;
        }
    }
    std::printf("%d head moves from two threads: %d broken\n", moves, broken);
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(moves, 2 * kCallsEach);
}

TEST(Threads, GrabsGoOnBesideRobotAndHeadThreads) {
    vurobot_sim::reset();
    ASSERT_NE(programs(), nullptr);
    // With a scene the grab's child asks the board where the head points.
    WebcamEnvironment webcam;
    webcam.set("VWEBCAM_SCENE", SCENE_PNG);
    constexpr int kGrabs = 300;
    const jint frames =
        jvm::call<jint>(programs(), "grabsBesideRobotAndHead", "(IJ)I", kGrabs, jlong{240000});
    std::printf("%d grabs beside robot and head threads: %d frames\n", kGrabs, frames);
    EXPECT_NE(frames, -1) << "the grabs hung";
    EXPECT_EQ(frames, kGrabs);
}

}  // namespace
