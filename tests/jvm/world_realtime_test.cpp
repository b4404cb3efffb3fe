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
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int after = traceLines();
    const double slept =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A line every 10 ms step; generous for a loaded machine.
    EXPECT_GT(after - before, 10);
    EXPECT_LE(after - before, static_cast<int>(slept * 100) + 5);
    EXPECT_GT(jvm::robotInt("getLeftMotorPositionN", "()I"), 100);
}

}  // namespace
