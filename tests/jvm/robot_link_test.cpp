// The robot link and the motion, LED and I/O natives, through a real JVM.
#include <clocale>
#include <cstdlib>

#include "jvm.h"
#include "sim_control.h"

namespace {

using vurobot_sim::calls;

class RobotLink : public ::testing::Test {
protected:
    void SetUp() override {
        vurobot_sim::reset();
        ASSERT_EQ(jvm::robotInt("initialiseTuvra", "()I"), 0);
        vurobot_sim::clearCalls();
    }
};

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
    void* before = jvm::nativeGlobal<void*>("tuvra");
    vurobot_sim::failNext("vb_init", -2);
    jvm::StdoutCapture out;
    EXPECT_EQ(jvm::robotInt("initialiseTuvra", "()I"), 1);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(calls(), std::vector<std::string>{"vb_init null 0 0"});
    EXPECT_EQ(jvm::nativeGlobal<void*>("tuvra"), before);
}

TEST_F(RobotLink, InitialiseReportsAFailedOpen) {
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
    setenv("LOCPATH", dir.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
    jvm::StdoutCapture out;
    jvm::call<void>(jvm::tuvraClass(), "printFPN", "(D)V", -2.25);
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
    std::string acknowledgement() const { return std::string(1, GetParam().line[0] + 32); }
};

TEST_P(SettingNatives, SendTheirLineAndReadOneReply) {
    EXPECT_EQ(call(), 1);
    EXPECT_EQ(calls(), exchangeOf(GetParam().line));
}

TEST_P(SettingNatives, ClassifyTheReplyByItsFirstCharacter) {
    const std::string upper(1, GetParam().line[0]);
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

TEST_P(ReadingNatives, ReturnMinusOneWhenTheExchangeFails) {
    vurobot_sim::failNext("vnet_printf", -4);
    EXPECT_EQ(call(), -1);
    vurobot_sim::failNext("vnet_read_string", -9);
    EXPECT_EQ(call(), -1);
}

TEST_P(ReadingNatives, ReturnMinusOneForAReplyWithoutTheirField) {
    for (const char* reply : {"\r\n", "x,1,2\r\n", "e\r\n", "h,\r\n", "i,abc\r\n"}) {
        vurobot_sim::queueReply(reply);
        EXPECT_EQ(call(), -1) << reply;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Robot, ReadingNatives,
    ::testing::Values(Reading{"getLeftMotorSpeedN", false, 0, "E\r\n", "e,12,-7\r\n", 12},
                      Reading{"getRightMotorSpeedN", false, 0, "E\r\n", "e,12,-7\r\n", -7},
                      Reading{"getLeftMotorPositionN", false, 0, "H\r\n", "h, 300,+4\r\n", 300},
                      Reading{"getRightMotorPositionN", false, 0, "H\r\n", "h,300,4 mm\r\n", 4},
                      Reading{"readAnalogueInputN", true, 3, "I,3\r\n", "i,1023\r\n", 1023},
                      Reading{"readDigitalInputN", true, -1, "Y,-1\r\n", "y,1\r\n", 1}));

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

TEST_F(RobotLink, TheSimulatedRobotKeepsItsState) {
    EXPECT_EQ(jvm::robotInt("setSpeedN", "(II)I", 30, -30), 1);
    EXPECT_EQ(jvm::robotInt("getLeftMotorSpeedN", "()I"), 30);
    EXPECT_EQ(jvm::robotInt("getRightMotorSpeedN", "()I"), -30);
    EXPECT_EQ(jvm::robotInt("setDigitalOutputN", "(II)I", 2, 1), 1);
    EXPECT_EQ(jvm::robotInt("readDigitalInputN", "(I)I", 2), 1);
}

// Without an open link no native reaches the board library.
TEST_F(RobotLink, NativesFailWithoutALink) {
    vurobot_sim::failOpen("Tuvra:Robot");
    {
        jvm::StdoutCapture quiet;
        ASSERT_EQ(jvm::robotInt("initialiseTuvra", "()I"), 1);
    }
    vurobot_sim::clearCalls();
    EXPECT_EQ(jvm::robotInt("setSpeedN", "(II)I", 1, 1), -1);
    EXPECT_EQ(jvm::robotInt("turnLEDOnN", "(I)I", 1), -1);
    EXPECT_EQ(jvm::robotInt("getLeftMotorSpeedN", "()I"), -1);
    EXPECT_EQ(jvm::robotInt("readAnalogueInputN", "(I)I", 0), -1);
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
