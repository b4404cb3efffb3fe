// Reading past stray reply lines, only on evidence that a line is on its way.
#include "robot/resync.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

using jtuvra::robot::Resync;

// Plays scripted reads to Resync::readReply and checks the status, the text left in the buffer and
// the number of reads each exchange used. The state under test is what one exchange leaves for the
// next: a failed read or a line cut by a full buffer means that a stray line may still arrive. An
// exchange may then drop such a line, and without that evidence it must take the first line it
// gets, however odd.
constexpr int kReadFailure = -3;

// What each read of the board library hands back: a line, or a failure.
struct FakeLink {
    std::deque<std::optional<std::string>> reads;
    int count = 0;
    // Hands over one scripted entry a call. Once the script runs out the read fails, so a read too
    // many shows both in the status and in the count.
    int operator()(char* buffer, int maxLength) {
        ++count;
        if (reads.empty() || !reads.front()) {
            if (!reads.empty()) reads.pop_front();
            return kReadFailure;
        }
        // The part beyond maxLength is thrown away with the entry, so a case in which the rest
        // arrives later must list that rest as a read of its own.
        const std::string line = reads.front()->substr(0, static_cast<size_t>(maxLength));
        reads.pop_front();
        // The copied terminator needs one byte beyond maxLength in the caller's buffer.
        std::memcpy(buffer, line.c_str(), line.size() + 1);
        return static_cast<int>(line.size());
    }
};

// One call of readReply and its outcome. The reply is compared when the status is 0, so the empty
// text in the failing rows is not looked at.
struct Exchange {
    char letter;
    int bufferBytes;
    int status;
    std::string reply;  // what the exchange ends with in its buffer
    int reads;
};

// Marks a read that fails in the tables below.
const std::nullopt_t kFails = std::nullopt;

struct Case {
    const char* what;
    std::vector<std::optional<std::string>> reads;
    std::vector<Exchange> exchanges;
};

TEST(Resync, ReadsPastStrayLinesOnlyOnEvidence) {
    // In the second case the read for 's' fails, so 'm' drops "s,87" and takes its own line at the
    // second read; with that settled, 'd' takes "x" at once. In the cut cases a buffer of 8 holds
    // "n,1,2,3" without a line feed, so a following ",4" may be dropped once. "e,1,2\r\n" also
    // fills the 7 characters, but its line feed shows it is complete, and the later ",3" is kept.
    const Case cases[] = {
        {"a wrong letter with nothing owed",
         {"x,1\r\n", "\r\n", ",4\r\n"},
         {{'e', 32, 0, "x,1\r\n", 1}, {'d', 32, 0, "\r\n", 1}, {'d', 32, 0, ",4\r\n", 1}}},
        {"a late reply before another letter",
         {kFails, "s,87\r\n", "m,25\r\n", "x\r\n"},
         {{'s', 32, kReadFailure, "", 1}, {'m', 32, 0, "m,25\r\n", 2}, {'d', 32, 0, "x\r\n", 1}}},
        {"a late reply before the same letter",
         {kFails, "m,1\r\n", "m,2\r\n", "e,3\r\n", "s,4\r\n"},
         {{'m', 32, kReadFailure, "", 1},
          {'m', 32, 0, "m,1\r\n", 1},
          {'e', 32, 0, "e,3\r\n", 2},
          {'s', 32, 0, "s,4\r\n", 1}}},
        // Replies of one letter cannot be told apart; the late line is looked
        // for one exchange past them, and no further.
        {"a late reply before a run of the same letter",
         {kFails, "m,1\r\n", "m,2\r\n", "m,3\r\n", "e,4\r\n"},
         {{'m', 32, kReadFailure, "", 1},
          {'m', 32, 0, "m,1\r\n", 1},
          {'m', 32, 0, "m,2\r\n", 1},
          {'e', 32, 0, "m,3\r\n", 1}}},
        // A late line comes at once or not at all: a clean exchange settles.
        {"a failed read, a clean exchange, then a blank or wrong-letter reply",
         {kFails, "m,25\r\n", "\r\n", "s,1\r\n", "x\r\n"},
         {{'s', 32, kReadFailure, "", 1},
          {'m', 32, 0, "m,25\r\n", 1},
          {'d', 32, 0, "\r\n", 1},
          {'e', 32, 0, "s,1\r\n", 1},
          {'d', 32, 0, "x\r\n", 1}}},
        {"a failed read, clean exchanges of its letter, then a blank or wrong-letter reply",
         {kFails, "e,1,2\r\n", "e,3,4\r\n", "e,5,6\r\n", "\r\n", "e,7,8\r\n"},
         {{'e', 32, kReadFailure, "", 1},
          {'e', 32, 0, "e,1,2\r\n", 1},
          {'e', 32, 0, "e,3,4\r\n", 1},
          {'e', 32, 0, "e,5,6\r\n", 1},
          {'e', 32, 0, "\r\n", 1},
          {'s', 32, 0, "e,7,8\r\n", 1}}},
        {"a blank reply right after a failed read",
         {kFails, "\r\n", "d\r\n"},
         {{'s', 32, kReadFailure, "", 1}, {'m', 32, 0, "\r\n", 1}, {'d', 32, 0, "d\r\n", 1}}},
        {"the rest of a cut line, kept",
         {"n,1,2,3,4\r\n", ",4\r\n", "d\r\n", ",5\r\n"},
         {{'n', 8, 0, "n,1,2,3", 1}, {'d', 32, 0, "d\r\n", 2}, {'d', 32, 0, ",5\r\n", 1}}},
        {"a cut line whose rest was dropped",
         {"n,1,2,3,4\r\n", "d\r\n", ",5\r\n"},
         {{'n', 8, 0, "n,1,2,3", 1}, {'d', 32, 0, "d\r\n", 1}, {'d', 32, 0, ",5\r\n", 1}}},
        {"a rest cut again",
         {"n,1,2,3", ",4,5,6,", "7\r\n", "d\r\n"},
         {{'n', 8, 0, "n,1,2,3", 1}, {'d', 8, 0, "d\r\n", 3}}},
        {"a full line with its line feed",
         {"e,1,2\r\n", ",3\r\n"},
         {{'e', 8, 0, "e,1,2\r\n", 1}, {'d', 32, 0, ",3\r\n", 1}}},
        {"a failed read while reading past",
         {kFails, "s,87\r\n", kFails, "m,25\r\n", "e,1,2\r\n"},
         {{'s', 32, kReadFailure, "", 1},
          {'m', 32, kReadFailure, "", 2},
          {'e', 32, 0, "e,1,2\r\n", 2}}},
        {"two late replies",
         {kFails, kFails, "s,1\r\n", "k,2\r\n", "d\r\n"},
         {{'s', 32, kReadFailure, "", 1},
          {'k', 32, kReadFailure, "", 1},
          {'d', 32, 0, "d\r\n", 3}}},
        {"upper-case letters are letters",
         {kFails, "D\r\n"},
         {{'s', 32, kReadFailure, "", 1}, {'d', 32, 0, "D\r\n", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, but one for all its exchanges, because what is still owed
        // passes from one exchange to the next.
        Resync resync;
        FakeLink link{{c.reads.begin(), c.reads.end()}};
        for (size_t i = 0; i < c.exchanges.size(); ++i) {
            const Exchange& e = c.exchanges[i];
            SCOPED_TRACE("exchange " + std::to_string(i));
            std::vector<char> buffer(static_cast<size_t>(e.bufferBytes), '#');
            // The count is per exchange, so 2 means one line was read past before the reply.
            link.count = 0;
            const int status = resync.readReply(e.letter, buffer.data(), e.bufferBytes, link);
            EXPECT_EQ(status, e.status);
            if (status == 0) {
                EXPECT_EQ(std::string(buffer.data()), e.reply);
            }
            EXPECT_EQ(link.count, e.reads);
        }
    }
}

TEST(Resync, ReadsPastABoundedNumberOfLines) {
    Resync resync;
    FakeLink link;
    link.reads.push_back("n,1,2,3");
    // Each rest again fills the 7 characters without a line feed, so the evidence for another one
    // does not run out. Three times the limit keeps the script from ending first.
    for (int i = 0; i < 3 * Resync::kMaxDiscards; ++i) link.reads.push_back(",1,2,3,");
    char buffer[8];
    ASSERT_EQ(resync.readReply('n', buffer, sizeof buffer, link), 0);
    link.count = 0;
    EXPECT_EQ(resync.readReply('d', buffer, sizeof buffer, link), 0);
    // After kMaxDiscards dropped lines the next one is returned as it is, with status 0 although
    // it does not begin with 'd'.
    EXPECT_EQ(link.count, Resync::kMaxDiscards + 1);
    EXPECT_STREQ(buffer, ",1,2,3,");
}

TEST(Resync, ANewLinkOwesNothing) {
    Resync resync;
    FakeLink link{{kFails, "s,87\r\n"}};
    char buffer[32];
    ASSERT_EQ(resync.readReply('s', buffer, sizeof buffer, link), kReadFailure);
    // Without this call 'm' would read past "s,87", as the table's second case does. After it the
    // line is taken at the first read.
    resync.forget();
    link.count = 0;
    EXPECT_EQ(resync.readReply('m', buffer, sizeof buffer, link), 0);
    EXPECT_STREQ(buffer, "s,87\r\n");
    EXPECT_EQ(link.count, 1);
}

// A library that reports success without writing leaves no old bytes.
TEST(Resync, ABufferLeftUnwrittenReadsAsEmpty) {
    Resync resync;
    char buffer[32];
    // The old bytes are the very letter asked for, so if they were left in place they would pass
    // for a reply.
    std::memset(buffer, 'd', sizeof buffer);
    EXPECT_EQ(resync.readReply('d', buffer, sizeof buffer, [](char*, int) { return 0; }), 0);
    EXPECT_STREQ(buffer, "");
}

}  // namespace
