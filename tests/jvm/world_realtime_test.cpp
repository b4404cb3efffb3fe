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

}  // namespace
