// The simulated board itself: safe to fork beside busy threads, a log that
// keeps only the last calls, and the ways its replies can go astray.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/board.h"
#include "board_camera.h"
#include "robot/commands.h"
#include "robot/reply.h"
#include "sim_control.h"

namespace {

// Waits for the child at most timeout; a child still running then is killed.
bool endsWithin(pid_t child, std::chrono::milliseconds timeout) {
    // Measured on the steady clock, so a change of the system time during the wait neither
    // shortens nor stretches it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG makes waitpid return 0 at once while the child runs, so this polls about every
        // millisecond. A child that ends by a signal or with a nonzero status counts as a failure
        // too.
        if (::waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

TEST(SimulatedBoard, AForkedChildNeverFindsTheBoardLocked) {
    vurobot_sim::reset();
    VnetHandle robot = vnet_open("Tuvra:Robot", -1, 0, 0);
    VnetHandle pan = vnet_open("VuroMotorLE:PriMotor1", -1, 0, 0);
    ASSERT_NE(robot, nullptr);
    ASSERT_NE(pan, nullptr);
    std::atomic<bool> stop{false};
    // Keeps the board's lock taken most of the time, as robot and head
    // threads beside a frame grab do.
    std::thread busy([&] {
        // The reads ask for at most 31 characters, which leaves the last byte for the terminator.
        char reply[32];
        while (!stop) {
            vnet_printf(robot, "E\r\n");
            vnet_read_string(robot, reply, 31, 10);
            vmot_SetPoint(pan, 3, 10);
            vmot_GetMeasure(pan, 1);
        }
    });
    int hung = 0;
    // A fork copies only the calling thread, so a lock that the busy thread holds at that instant
    // would stay taken in the child for good. Many forks make it likely to hit such an instant;
    // the loop ends at the first hang, which costs 20 seconds once and not 300 times.
    for (int i = 0; i < 300 && hung == 0; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child makes one board call and reports through its exit status. It leaves by _exit,
        // so it runs no exit handlers or static destructors copied from the parent.
        if (child == 0) {
            int panCounts = 0;
            int tiltCounts = 0;
            ::_exit(vurobot_sim_head_counts(&panCounts, &tiltCounts) == 0 ? 0 : 1);
        }
        if (!endsWithin(child, std::chrono::seconds(20))) ++hung;
    }
    // The thread loops until it sees the flag, so a join before this line would never return.
    stop = true;
    busy.join();
    EXPECT_EQ(hung, 0);
}

TEST(SimulatedBoard, TheLogKeepsTheLastCallsInOrder) {
    vurobot_sim::reset();
    // Three calls more than the log holds: calls 0, 1 and 2 drop out, the oldest one kept is call
    // 3, and the newest is total - 1.
    const int total = static_cast<int>(vurobot_sim::kLoggedCalls) + 3;
    for (int i = 0; i < total; ++i) vb_init(i, 0);
    const std::vector<std::string> log = vurobot_sim::calls();
    ASSERT_EQ(log.size(), vurobot_sim::kLoggedCalls);
    EXPECT_EQ(log.front(), "vb_init null 3 0");
    EXPECT_EQ(log[1], "vb_init null 4 0");
    EXPECT_EQ(log.back(), "vb_init null " + std::to_string(total - 1) + " 0");
    vurobot_sim::clearCalls();
    vb_init(1, 2);
    EXPECT_EQ(vurobot_sim::calls(), std::vector<std::string>{"vb_init null 1 2"});
}

// What consecutive reads of 7 characters at most return.
std::vector<std::string> reads(VnetHandle robot, int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        // Seven characters and a terminator. Zeroed, so that a read that writes nothing still
        // leaves an empty string.
        char buffer[8] = {};
        const int read = vnet_read_string(robot, buffer, 7, 10);
        lines.push_back(read < 0 ? "fails " + std::to_string(read) : std::string(buffer));
    }
    return lines;
}

TEST(SimulatedBoard, RepliesCanComeLateDoubleOrCut) {
    vurobot_sim::reset();
    VnetHandle robot = vnet_open("Tuvra:Robot", -1, 0, 0);
    using Lines = std::vector<std::string>;

    // The reply is already waiting when it is made late: the first read fails with -4, the second
    // gets the reply whole, and the third finds nothing and fails with -1.
    vnet_printf(robot, "S\r\n");
    vurobot_sim::replyLate(-4);
    EXPECT_EQ(reads(robot, 3), (Lines{"fails -4", "s,87\r\n", "fails -1"})) << "late";

    // Queued before the request, this text takes the place of the usual reply. Each line is
    // exactly 7 characters, so one read returns one line.
    vurobot_sim::queueReply("e,1,2\r\ne,3,4\r\n");
    vnet_printf(robot, "E\r\n");
    EXPECT_EQ(reads(robot, 3), (Lines{"e,1,2\r\n", "e,3,4\r\n", "fails -1"})) << "two lines";

    // The first line is 11 characters long. As a byte stream it comes out as 7 and then 4, and the
    // newline ends the second read before "d".
    const std::string overlong = "n,1,2,3,4\r\nd\r\n";
    vurobot_sim::queueReply(overlong);
    vnet_printf(robot, "N\r\n");
    EXPECT_EQ(reads(robot, 3), (Lines{"n,1,2,3", ",4\r\n", "d\r\n"})) << "byte stream";

    // In this mode the part of a line that did not fit is dropped: ",4" is lost and the next read
    // starts at "d".
    vurobot_sim::setLineBased(true);
    vurobot_sim::queueReply(overlong);
    vnet_printf(robot, "N\r\n");
    EXPECT_EQ(reads(robot, 2), (Lines{"n,1,2,3", "d\r\n"})) << "line-based";
}

// Each command of the library's table, sent as the library sends it, gets a
// reply of the table's letter and field count, in the robot alone and in a
// world alike (the world's tests cover the values).
TEST(SimulatedBoard, EveryCommandOfTheTableGetsItsReply) {
    using namespace jtuvra::robot;
    vurobot_sim::reset();
    VnetHandle robot = vnet_open("Tuvra:Robot", -1, 0, 0);
    for (const Command& c : kCommands) {
        ASSERT_GT(vnet_printf(robot, c.request, 1, 0), 0) << c.letter;
        char reply[kArrayNativeReplyBytes];
        ASSERT_GT(vnet_read_string(robot, reply, sizeof reply - 1, '\n'), 0) << c.letter;
        const std::string line = reply;
        int fields[kMaxFields];
        EXPECT_EQ(line[0], replyLetter(c)) << line;
        // Every field has a comma before it, the first one included, so commas and fields are
        // equal in number.
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), c.fieldCount) << line;
        EXPECT_EQ(matchReply(reply, replyLetter(c), c.fieldCount, fields), c.fieldCount) << line;
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << line;
    }
    vnet_printf(robot, "X\r\n");
    char reply[kReplyBytes];
    vnet_read_string(robot, reply, sizeof reply - 1, '\n');
    EXPECT_STREQ(reply, "z,unknown\r\n") << "a letter not in the table";
}

long residentKb() {
    // The first two numbers of statm are the total and the resident size, both in pages; with
    // pages of 4096 bytes each counts as 4 KB.
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(SimulatedBoard, MillionsOfCallsKeepResidentMemoryFlat) {
    vurobot_sim::reset();
    VnetHandle robot = vnet_open("Tuvra:Robot", -1, 0, 0);
    VnetHandle tilt = vnet_open("VuroMotorLE:PriMotor2", -1, 0, 0);
    constexpr int kCalls = 2000000;
    char reply[256];
    long early = 0;
    // One pass makes four calls, hence the step of 4. The early sample is taken at i = 500000, a
    // multiple of 4, so the loop does reach it.
    for (int i = 0; i < kCalls; i += 4) {
        vnet_printf(robot, "N\r\n");
        vnet_read_string(robot, reply, 255, 10);
        vmot_SetPoint(tilt, 1, i % 300);
        vmot_GetMeasure(tilt, 1);
        // The ring is full long before this.
        if (i == kCalls / 4) early = residentKb();
    }
    const long late = residentKb();
    std::printf("simulated board, %d calls: resident %ld -> %ld KB\n", kCalls, early, late);
    // About 1.5 million calls follow the early sample, so a leak of even 3 bytes a call, some 4400
    // KB, would go over this bound.
    EXPECT_LE(late - early, 4 * 1024);
}

// Without a world the board answers each sensor row with its fixed values.
TEST(SimulatedBoard, WithoutAWorldTheSensorRowsHoldTheirStandIns) {
    vurobot_sim::reset();
    VnetHandle robot = vnet_open("Tuvra:Robot", -1, 0, 0);
    ASSERT_NE(robot, nullptr);
    // The values differ from place to place, apart from the two 900s: N climbs by 3 from 40 and O
    // by 25 from 3000, so a shifted or swapped field changes the text.
    const struct {
        const char* command;
        const char* reply;
    } rows[] = {
        {"N\r\n", "n,40,43,46,900,900,55,58,61,64,67,70,73,76,79,82,85\r\n"},
        {"O\r\n",
         "o,3000,3025,3050,3075,3100,3125,3150,3175,3200,3225,3250,3275,3300,3325,3350,3375\r\n"},
        {"V\r\n", "v,1200,1150,800,760\r\n"},
    };
    for (const auto& row : rows) {
        vnet_printf(robot, row.command);
        char reply[128] = {};
        ASSERT_GT(vnet_read_string(robot, reply, sizeof reply - 1, 10), 0) << row.command;
        EXPECT_STREQ(reply, row.reply);
    }
}

}  // namespace
