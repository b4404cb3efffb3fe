// The robot link and the motion, LED and I/O natives, through a real JVM.
#include <clocale>
#include <cstdlib>
#include <functional>

#include "jtuvra/jtuvra.h"
#include "jvm.h"
#include "sim_control.h"

namespace {

using vurobot_sim::calls;

// Each test starts with an open link and an empty call log. Opening the link is itself logged, so
// clearCalls must come after it; otherwise tests that compare the whole log would also see vb_init
// and vnet_open.
class RobotLink : public ::testing::Test {
protected:
    void SetUp() override {
        vurobot_sim::reset();
        ASSERT_EQ(jvm::robotInt("initialiseTuvra", "()I"), 0);
        vurobot_sim::clearCalls();
    }
};

// The two log entries of one undisturbed exchange: the line written, then a single read. The line
// must include its \r\n, because the log keeps it. The default of 31 is the read limit of the
// natives that return an int.
std::vector<std::string> exchangeOf(const std::string& line, int maxLength = 31) {
    return {"vnet_printf Tuvra:Robot " + line,
            "vnet_read_string Tuvra:Robot " + std::to_string(maxLength) + " 10"};
}

TEST_F(RobotLink, InitialiseOpensTheRobotDevice) {
    vurobot_sim::reset();
    jvm::StdoutCapture out;
    EXPECT_EQ(jvm::robotInt("initialiseTuvra", "()I"), 0);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"vb_init null 0 0", "vnet_open Tuvra:Robot -1 0 0"}));
    EXPECT_NE(jvm::nativeGlobal<void*>("tuvra"), nullptr);
}

TEST_F(RobotLink, InitialiseFailsSilentlyWhenTheBoardFails) {
    // The handle that SetUp opened. A failing vb_init must leave it as it is, because the native
    // returns before it tries to open anything; the log below has no vnet_open.
    void* before = jvm::nativeGlobal<void*>("tuvra");
    vurobot_sim::failNext("vb_init", -2);
    jvm::StdoutCapture out;
    EXPECT_EQ(jvm::robotInt("initialiseTuvra", "()I"), 1);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(calls(), std::vector<std::string>{"vb_init null 0 0"});
    EXPECT_EQ(jvm::nativeGlobal<void*>("tuvra"), before);
}

TEST_F(RobotLink, InitialiseReportsAFailedOpen) {
    // Unlike a failed vb_init, a failed open overwrites the handle from SetUp, so the global ends
    // up null. NativesFailWithoutALink relies on this to get rid of its link.
    vurobot_sim::failOpen("Tuvra:Robot");
    jvm::StdoutCapture out;
    EXPECT_EQ(jvm::robotInt("initialiseTuvra", "()I"), 1);
    EXPECT_EQ(out.text(), "VNET open failed\r\n");
    EXPECT_EQ(jvm::nativeGlobal<void*>("tuvra"), nullptr);
}

TEST_F(RobotLink, PrintsNumbersWithAPointInAnyLocale) {
    {
        jvm::StdoutCapture out;
        jvm::call<void>(jvm::tuvraClass(), "printFPN", "(D)V", 1.5);
        EXPECT_EQ(out.text(), "1.500000\n");
    }
    // A locale with a decimal comma, built for this test.
    const std::string dir = ::testing::TempDir() + "locales";
    const std::string build = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 2>/dev/null";
    if (std::system(("mkdir -p " + dir + " && " + build).c_str()) != 0) {
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
    }
    // glibc looks at LOCPATH when setlocale loads a locale, so the variable has to be set first.
    setenv("LOCPATH", dir.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
    jvm::StdoutCapture out;
    jvm::call<void>(jvm::tuvraClass(), "printFPN", "(D)V", -2.25);
    // The locale belongs to the whole process, so it is put back before the check and later tests
    // print with a point again.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(out.text(), "-2.250000\n");
    EXPECT_TRUE(calls().empty());
}

struct Setting {
    const char* method;
    const char* signature;
    int arg0;
    int arg1;
    const char* line;
};

class SettingNatives : public RobotLink, public ::testing::WithParamInterface<Setting> {
protected:
    jint call() {
        const Setting& s = GetParam();
        return std::string(s.signature) == "(I)I"
                   ? jvm::robotInt(s.method, s.signature, s.arg0)
                   : jvm::robotInt(s.method, s.signature, s.arg0, s.arg1);
    }
    // The robot acknowledges with the command's letter in lower case, which in ASCII is 32 higher:
    // 'D' is 68 and 'd' is 100. This works only while each line in the table starts with a capital
    // letter.
    std::string acknowledgement() const { return std::string(1, GetParam().line[0] + 32); }
};

TEST_P(SettingNatives, SendTheirLineAndReadOneReply) {
    // No reply is queued, so the 1 comes from the simulated robot's own acknowledgement.
    EXPECT_EQ(call(), 1);
    EXPECT_EQ(calls(), exchangeOf(GetParam().line));
}

TEST_P(SettingNatives, ClassifyTheReplyByItsFirstCharacter) {
    const std::string upper(1, GetParam().line[0]);
    // Only the first character decides: d and d,garbage both give 1, while D, xd and an empty line
    // give 0. A wrong reply is thus 0, and negative values are left for failures of the board
    // library.
    const struct {
        std::string reply;
        jint expected;
    } cases[] = {{acknowledgement() + "\r\n", 1},
                 {acknowledgement() + ",garbage\r\n", 1},
                 {upper + "\r\n", 0},
                 {"x" + acknowledgement() + "\r\n", 0},
                 {"\r\n", 0}};
    for (const auto& c : cases) {
        vurobot_sim::queueReply(c.reply);
        EXPECT_EQ(call(), c.expected) << c.reply;
    }
}

TEST_P(SettingNatives, ReturnTheBoardsNegativeValueUnchanged) {
    vurobot_sim::failNext("vnet_printf", -7);
    EXPECT_EQ(call(), -7);
    EXPECT_EQ(calls().size(), 1u) << "no read after a failed write";
    vurobot_sim::failNext("vnet_read_string", -3);
    EXPECT_EQ(call(), -3);
}

// The position row covers both ends of int. The lowest value is written as -2147483647 - 1 because
// 2147483648 does not fit an int literal before the minus is applied.
INSTANTIATE_TEST_SUITE_P(Robot, SettingNatives,
                         ::testing::Values(Setting{"setSpeedN", "(II)I", -5, 5, "D,-5,5\r\n"},
                                           Setting{"setSpeedN", "(II)I", 10, -10, "D,10,-10\r\n"},
                                           Setting{"setMotorPositionN", "(II)I", -2147483647 - 1,
                                                   2147483647, "C,-2147483648,2147483647\r\n"},
                                           Setting{"setLEDStateN", "(II)I", 2, 1, "L,2,1\r\n"},
                                           Setting{"turnLEDOnN", "(I)I", 2, 1, "L,2,1\r\n"},
                                           Setting{"turnLEDOffN", "(I)I", 2, 0, "L,2,0\r\n"},
                                           Setting{"setDigitalOutputN", "(II)I", 3, 1,
                                                   "Q,3,1\r\n"}));

// One getter, the line it must send, a reply to feed it and the field it must pick. hasArg chooses
// the JNI signature; without it arg is ignored.
struct Reading {
    const char* method;
    bool hasArg;
    int arg;
    const char* line;
    const char* reply;
    jint expected;
};

class ReadingNatives : public RobotLink, public ::testing::WithParamInterface<Reading> {
protected:
    jint call() {
        const Reading& r = GetParam();
        return r.hasArg ? jvm::robotInt(r.method, "(I)I", r.arg) : jvm::robotInt(r.method, "()I");
    }
};

TEST_P(ReadingNatives, ReturnTheirFieldOfTheReply) {
    vurobot_sim::queueReply(GetParam().reply);
    EXPECT_EQ(call(), GetParam().expected);
    EXPECT_EQ(calls(), exchangeOf(GetParam().line));
}

// The setting natives pass the board's code on, but here -4 and -9 both become -1: a getter's
// negative results can be real readings, such as a speed of -7.
TEST_P(ReadingNatives, ReturnMinusOneWhenTheExchangeFails) {
    vurobot_sim::failNext("vnet_printf", -4);
    EXPECT_EQ(call(), -1);
    vurobot_sim::failNext("vnet_read_string", -9);
    EXPECT_EQ(call(), -1);
}

TEST_P(ReadingNatives, ReturnMinusOneForAReplyWithoutTheirField) {
    // Each getter sees all five replies, so each meets foreign letters. The replies with a known
    // letter have no field, an empty field or text instead of a number, which covers the getter
    // whose letter does match.
    for (const char* reply : {"\r\n", "x,1,2\r\n", "e\r\n", "h,\r\n", "i,abc\r\n"}) {
        vurobot_sim::queueReply(reply);
        EXPECT_EQ(call(), -1) << reply;
    }
}

// The replies also fix how loosely numbers are parsed: a leading space, a plus sign and trailing
// text are accepted, so " 300", "+4" and "4 mm" give 300, 4 and 4. An argument of -1 is sent on
// unchecked.
INSTANTIATE_TEST_SUITE_P(
    Robot, ReadingNatives,
    ::testing::Values(Reading{"getLeftMotorSpeedN", false, 0, "E\r\n", "e,12,-7\r\n", 12},
                      Reading{"getRightMotorSpeedN", false, 0, "E\r\n", "e,12,-7\r\n", -7},
                      Reading{"getLeftMotorPositionN", false, 0, "H\r\n", "h, 300,+4\r\n", 300},
                      Reading{"getRightMotorPositionN", false, 0, "H\r\n", "h,300,4 mm\r\n", 4},
                      Reading{"readAnalogueInputN", true, 3, "I,3\r\n", "i,1023\r\n", 1023},
                      Reading{"readDigitalInputN", true, -1, "Y,-1\r\n", "y,1\r\n", 1}));

// The right getter must not reuse the reply the left one fetched: it gives 4 from the second
// reply, not 2 from the first. Two writes and two reads make four log entries.
TEST_F(RobotLink, LeftAndRightGettersMakeAnExchangeEach) {
    vurobot_sim::queueReply("e,1,2\r\n");
    vurobot_sim::queueReply("e,3,4\r\n");
    EXPECT_EQ(jvm::robotInt("getLeftMotorSpeedN", "()I"), 1);
    EXPECT_EQ(jvm::robotInt("getRightMotorSpeedN", "()I"), 4);
    EXPECT_EQ(calls().size(), 4u);
}

TEST_F(RobotLink, AReplyMissingTheSecondFieldGivesOnlyTheFirst) {
    vurobot_sim::queueReply("e,12\r\n");
    EXPECT_EQ(jvm::robotInt("getLeftMotorSpeedN", "()I"), 12);
    vurobot_sim::queueReply("e,12\r\n");
    EXPECT_EQ(jvm::robotInt("getRightMotorSpeedN", "()I"), -1);
}

// Nothing is queued here, so the values come from the simulator's state. It also reads a digital
// output back as the input of the same number.
TEST_F(RobotLink, TheSimulatedRobotKeepsItsState) {
    EXPECT_EQ(jvm::robotInt("setSpeedN", "(II)I", 30, -30), 1);
    EXPECT_EQ(jvm::robotInt("getLeftMotorSpeedN", "()I"), 30);
    EXPECT_EQ(jvm::robotInt("getRightMotorSpeedN", "()I"), -30);
    EXPECT_EQ(jvm::robotInt("setDigitalOutputN", "(II)I", 2, 1), 1);
    EXPECT_EQ(jvm::robotInt("readDigitalInputN", "(I)I", 2), 1);
}

// The reads each exchange of the log made.
std::vector<int> readsPerExchange(const std::vector<std::string>& log) {
    std::vector<int> reads;
    for (const std::string& line : log) {
        // A write starts a new count and a read adds to the latest one, so write, read, write,
        // read, read gives {1, 2}. A read before the first write is ignored.
        if (line.rfind("vnet_printf ", 0) == 0) reads.push_back(0);
        if (line.rfind("vnet_read_string ", 0) == 0 && !reads.empty()) ++reads.back();
    }
    return reads;
}

// A reading of the simulated robot as it is after a reset, and the reads
// its exchange should make.
struct Call {
    const char* method;
    bool hasArg;
    int arg;
    jint expected;
    // One read is normal; more means that stale input was read past first.
    int reads;
};

jint invoke(const Call& c) {
    return c.hasArg ? jvm::robotInt(c.method, "(I)I", c.arg) : jvm::robotInt(c.method, "()I");
}

// The five values differ, so a reply taken by the wrong call shows in its result. The three
// management readings share the command letter M, which lets a case mix up replies that the letter
// cannot tell apart.
const Call kCharge{"getBatteryChargeN", false, 0, 87, 1};
const Call kVoltageRaw{"readManagementSensorN", true, 0, 372, 1};
const Call kCurrentRaw{"readManagementSensorN", true, 1, 25, 1};
const Call kTemperatureRaw{"readManagementSensorN", true, 2, 254, 1};
const Call kAnalogue{"readAnalogueInputN", true, 3, 211, 1};

// Takes its Call by value, so the shared constants stay as they are.
Call with(Call c, jint expected, int reads) {
    c.expected = expected;
    c.reads = reads;
    return c;
}

struct Disturbance {
    const char* what;
    std::function<void()> arrange;  // before the first call
    std::vector<Call> calls;
};

// A reply that comes late or a line longer than the buffer affects at most
// the next exchange; every later one reads its own reply in one read.
TEST_F(RobotLink, ALateOrCutReplyAffectsAtMostTheNextCall) {
    // leftMotorErrorN needs the third number, which ends at character 19, so it still gives 1. The
    // cut falls inside the fifth number, and what follows it would be the start of the next read.
    const std::string longK = "k,1000000,1000000,1,1000000,1000000,1\r\n";  // cut at 31
    // With another letter, the temperature call sees the late charge reply is not its own and
    // reads again: 254 in two reads. With the same letter it cannot tell, so it returns the
    // voltage's 372 in one read; its own reply is then the late one, and the charge call reads
    // past it. A lost reply leaves nothing to skip, so later calls need one read each.
    const Disturbance cases[] = {
        {"a late reply, then another letter",
         [] { vurobot_sim::replyLate(-2); },
         {with(kCharge, -1, 1), with(kTemperatureRaw, 254, 2), kAnalogue, kCharge, kVoltageRaw}},
        {"a late reply, then the same letter",
         [] { vurobot_sim::replyLate(-2); },
         {with(kVoltageRaw, -1, 1), with(kTemperatureRaw, 372, 1), with(kCharge, 87, 2),
          kCurrentRaw, kAnalogue, kTemperatureRaw}},
        {"a reply lost for good",
         [] { vurobot_sim::failNext("vnet_read_string", -2); },
         {with(kCharge, -1, 1), kTemperatureRaw, kCharge, kAnalogue}},
        {"a cut line whose rest comes next",
         [&] { vurobot_sim::queueReply(longK); },
         {{"leftMotorErrorN", false, 0, 1, 1}, with(kCharge, 87, 2), kTemperatureRaw, kAnalogue}},
        {"a cut line whose rest is dropped",
         [&] {
             // In this mode the simulator drops what did not fit, so the charge call finds its own
             // reply at once, in one read instead of two.
             vurobot_sim::setLineBased(true);
             vurobot_sim::queueReply(longK);
         },
         {{"leftMotorErrorN", false, 0, 1, 1}, kCharge, kTemperatureRaw, kAnalogue}},
    };
    for (const Disturbance& d : cases) {
        SCOPED_TRACE(d.what);
        // The cases share one test, so each needs its own reset, link and empty log.
        SetUp();
        d.arrange();
        std::vector<int> reads;
        for (const Call& c : d.calls) {
            EXPECT_EQ(invoke(c), c.expected) << c.method << " " << c.arg;
            reads.push_back(c.reads);
        }
        // Comparing whole vectors also proves that each call made exactly one write, since the log
        // is split at the writes.
        EXPECT_EQ(readsPerExchange(calls()), reads);
    }
}

// The plain sensor functions read 127 characters: a reply with large values
// is cut, and its rest must not become the next reply.
TEST_F(RobotLink, TheRestOfALongSensorReplyIsReadPast) {
    // Sixteen numbers of ten digits make 1 + 16 * 11 + 2 = 179 characters, well over the 127 that
    // are read.
    std::string reply = "n";
    for (int i = 0; i < 16; ++i) reply += "," + std::to_string(1000000000 + i);
    vurobot_sim::queueReply(reply + "\r\n");
    int* block = readProximitySensors();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 1000000000);
    // The first eleven values end at character 122, so this is the last one that arrives whole.
    EXPECT_EQ(block[10], 1000000010);
    std::free(block);
    EXPECT_EQ(invoke(kCharge), 87);
    EXPECT_EQ(invoke(kAnalogue), 211);
    // The rest, 54 characters, takes two reads of 31.
    EXPECT_EQ(readsPerExchange(calls()), (std::vector<int>{1, 3, 1}));
}

// With nothing owed, a reply that is not the command's, or one line too
// many, is taken as it comes: one read, today's result.
TEST_F(RobotLink, WithoutEvidenceEveryExchangeReadsOneLine) {
    // The letter is wrong, but the exchange before left nothing unread, so the call gives -1 at
    // once instead of waiting for another line.
    vurobot_sim::queueReply("m,5\r\n");
    EXPECT_EQ(invoke(kCharge), -1);
    vurobot_sim::queueReply(",5\r\n");
    EXPECT_EQ(invoke(kCharge), -1);
    // Both lines fit the command, so the surplus one simply answers the next charge call.
    vurobot_sim::queueReply("s,90\r\ns,91\r\n");
    EXPECT_EQ(invoke(kCharge), 90);
    EXPECT_EQ(invoke(kCharge), 91);
    EXPECT_EQ(readsPerExchange(calls()), (std::vector<int>{1, 1, 1, 1}));
}

// Without an open link no native reaches the board library.
TEST_F(RobotLink, NativesFailWithoutALink) {
    vurobot_sim::failOpen("Tuvra:Robot");
    {
        // Swallows the message that a failed open prints.
        jvm::StdoutCapture quiet;
        ASSERT_EQ(jvm::robotInt("initialiseTuvra", "()I"), 1);
    }
    vurobot_sim::clearCalls();
    EXPECT_EQ(jvm::robotInt("setSpeedN", "(II)I", 1, 1), -1);
    EXPECT_EQ(jvm::robotInt("turnLEDOnN", "(I)I", 1), -1);
    EXPECT_EQ(jvm::robotInt("getLeftMotorSpeedN", "()I"), -1);
    EXPECT_EQ(jvm::robotInt("readAnalogueInputN", "(I)I", 0), -1);
    // A missing link looks like no error here: this native answers 0 where the other int natives
    // give -1.
    EXPECT_EQ(jvm::robotInt("leftMotorErrorN", "()I"), 0);
    EXPECT_EQ(jvm::robotInt("getBatteryTimeLeftN", "()I"), -1);
    EXPECT_EQ(jvm::call<jobject>(jvm::tuvraClass(), "readProximitySensorsN",
                                 "()Ltuvra/TuvraSensorReading;"),
              nullptr);
    EXPECT_EQ(jvm::call<jobject>(jvm::tuvraClass(), "getSoftwareVersionN", "()Ljava/lang/String;"),
              nullptr);
    EXPECT_TRUE(calls().empty());
}

}  // namespace
