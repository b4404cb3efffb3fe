// Reply matching: the sscanf rules without sscanf's undefined overflow.
#include "robot/reply.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using jtuvra::robot::matchReply;

// Feeds reply lines to matchReply and checks how many fields it reports and which values it
// stores. The table fixes the expected letter as 'e' and varies the text, while the last test
// varies the letter and passes a null line. Matching stops at the first field that does not fit,
// keeping those before it.
struct Case {
    const char* line;
    int fieldCount;
    std::vector<int> expected;  // the fields matched, in order
};

class ReplyMatching : public ::testing::TestWithParam<Case> {};

TEST_P(ReplyMatching, StoresTheMatchedFieldsOnly) {
    const Case& c = GetParam();
    int fields[16];
    // A marker value fills the array, so a write beyond the matched fields shows up in the second
    // loop.
    std::fill(std::begin(fields), std::end(fields), 777);
    const int matched = matchReply(c.line, 'e', c.fieldCount, fields);
    ASSERT_EQ(matched, static_cast<int>(c.expected.size()));
    for (int i = 0; i < matched; ++i) EXPECT_EQ(fields[i], c.expected[static_cast<size_t>(i)]);
    for (int i = matched; i < 16; ++i) EXPECT_EQ(fields[i], 777) << "field " << i << " touched";
}

// A sign must touch its digits, so "- 3" fails. In "12abc" the 12 is stored before the missing
// comma ends the match. Leading zeros do not count towards overflow. The lowest int is written as
// a subtraction because 2147483648 does not fit an int literal.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReplyMatching,
    ::testing::Values(Case{"e,12,-7\r\n", 2, {12, -7}}, Case{"e,12,-7", 2, {12, -7}},
                      Case{"e, 12,\t+7", 2, {12, 7}},
                      Case{"e,\r\n12,7", 2, {12, 7}},  // white space includes line ends
                      Case{"e ,12,7", 2, {}},          // the comma must follow at once
                      Case{"E,12,7", 2, {}},           // the letter is exact
                      Case{" e,12,7", 2, {}}, Case{"", 2, {}}, Case{"e", 2, {}}, Case{"e,", 2, {}},
                      Case{"e,12", 2, {12}}, Case{"e,12,", 2, {12}}, Case{"e,12;7", 2, {12}},
                      Case{"e,- 3,4", 2, {}}, Case{"e,+-3", 2, {}},
                      Case{"e,12,7,99", 2, {12, 7}},  // trailing fields ignored
                      Case{"e,12abc,7", 2, {12}},
                      Case{"e,2147483647,-2147483648", 2, {2147483647, -2147483647 - 1}},
                      Case{"e,2147483648,1", 2, {}},  // overflow does not match
                      Case{"e,1,-2147483649", 2, {1}}, Case{"e,99999999999999999999999", 1, {}},
                      Case{"e,0000000000000000000042", 1, {42}},
                      Case{"e,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17",
                           16,
                           {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}));

TEST(ReplyMatchingLetter, IsTheCommandsOwn) {
    int fields[1] = {0};
    EXPECT_EQ(matchReply("s,5", 'e', 1, fields), 0);
    EXPECT_EQ(matchReply("s,5", 's', 1, fields), 1);
    EXPECT_EQ(fields[0], 5);
    // A null line counts as a line without fields.
    EXPECT_EQ(matchReply(nullptr, 's', 1, fields), 0);
}

}  // namespace
