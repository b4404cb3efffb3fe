// A board that runs the arena in real time: the world keeps moving while the
// program sleeps, as the trace shows, and keeps pace with the wall clock.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "jvm.h"

namespace {

int traceLines() {
    std::ifstream in("realtime.trace");  // TUVRA_TRACE, in the test's directory
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

TEST(WorldInRealTime, MovesOnBetweenBoardCalls) {
    ASSERT_EQ(jvm::robotInt("initialiseTuvra", "()I"), 0);
    EXPECT_EQ(jvm::robotInt("setSpeedN", "(II)I", 200, 200), 1);
    const auto start = std::chrono::steady_clock::now();
    const int before = traceLines();
    // Half a second of steps, a line every 10 ms, while the program only
    // sleeps: a loaded machine may take longer to run them, never less.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int after = traceLines();
    for (int i = 0; i < 600 && after - before < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = traceLines();
    }
    const double slept =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(after - before, 50);
    EXPECT_LE(after - before, static_cast<int>(slept * 100) + 5);
    EXPECT_GT(jvm::robotInt("getLeftMotorPositionN", "()I"), 100);
}

jlong systemNanos() {
    JNIEnv* env = jvm::env();
    jclass system = env->FindClass("java/lang/System");
    return jvm::call<jlong>(system, "nanoTime", "()J");
}

TEST(WorldInRealTime, TheProgramsClockIsTheMachines) {
    jclass clock = jvm::env()->FindClass("tuvra/Clock");
    ASSERT_NE(clock, nullptr);
    const jlong before = systemNanos();
    const jlong now = jvm::call<jlong>(clock, "nanoTime", "()J");
    jvm::call<void>(clock, "sleep", "(J)V", static_cast<jlong>(100));
    const jlong after = systemNanos();
    EXPECT_LE(before, now);
    EXPECT_GE(after - now, 100000000) << "a sleep on the machine's clock";
}

}  // namespace
