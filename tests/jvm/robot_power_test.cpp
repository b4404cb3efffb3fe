// Power, status and sensor-array natives, and the plain sensor functions,
// through a real JVM.
#include "jtuvra/jtuvra.h"
#include "jvm.h"
#include "sim_control.h"

namespace {

using vurobot_sim::calls;

// Same starting point as the link tests. The empty log matters to the tests that pick entries by
// position, such as calls().front() and calls()[2].
class RobotPower : public ::testing::Test {
protected:
    void SetUp() override {
        vurobot_sim::reset();
        ASSERT_EQ(jvm::robotInt("initialiseTuvra", "()I"), 0);
        vurobot_sim::clearCalls();
    }
};

// A raw value as the robot sends it on a management channel, and what the named native must make
// of it.
struct Scaled {
    const char* method;
    int channel;
    int raw;
    jint expected;
};

class ScaledReadings : public RobotPower, public ::testing::WithParamInterface<Scaled> {};

TEST_P(ScaledReadings, ScaleTheirChannel) {
    const Scaled& s = GetParam();
    vurobot_sim::queueReply("m," + std::to_string(s.raw) + "\r\n");
    EXPECT_EQ(jvm::robotInt(s.method, "()I"), s.expected);
    EXPECT_EQ(calls().front(), "vnet_printf Tuvra:Robot M," + std::to_string(s.channel) + "\r\n");
}

TEST_P(ScaledReadings, ReturnMinusOneWhenTheRobotDoesNotAnswer) {
    // The two ways to end without a number: the read fails, or a line arrives that holds no value.
    // Neither may be scaled; both give plain -1.
    vurobot_sim::failNext("vnet_read_string", -2);
    EXPECT_EQ(jvm::robotInt(GetParam().method, "()I"), -1);
    vurobot_sim::queueReply("x\r\n");
    EXPECT_EQ(jvm::robotInt(GetParam().method, "()I"), -1);
}

// The factors show in the rows: voltage times 20 (40 to 800), consumption times 8 (25 to 200),
// motor currents times 4 (7 to 28). Temperatures are divided by 10 and cut toward zero, so 255
// gives 25 and -15 gives -1, not -2.
INSTANTIATE_TEST_SUITE_P(
    Channels, ScaledReadings,
    ::testing::Values(Scaled{"getBatteryVoltageN", 0, 40, 800},
                      Scaled{"getConsumptionCurrentN", 1, 25, 200},
                      Scaled{"getTemperatureN", 2, 255, 25}, Scaled{"getTemperatureN", 2, -15, -1},
                      Scaled{"getLeftMotorCurrentN", 3, 7, 28},
                      Scaled{"getRightMotorCurrentN", 4, -7, -28},
                      Scaled{"getBatteryTemperatureN", 5, 312, 31},
                      // Scaling never overflows: it stops at int's range.
                      Scaled{"getBatteryVoltageN", 0, 2147483647, 2147483647},
                      Scaled{"getConsumptionCurrentN", 1, -2147483647 - 1, -2147483647 - 1}));

TEST_F(RobotPower, ReadsChargeAndAnyManagementChannel) {
    vurobot_sim::queueReply("s,87\r\n");
    EXPECT_EQ(jvm::robotInt("getBatteryChargeN", "()I"), 87);
    vurobot_sim::queueReply("m,-3\r\n");
    // The channel number goes out unchecked, even one that no named native uses, and the value
    // comes back unscaled.
    EXPECT_EQ(jvm::robotInt("readManagementSensorN", "(I)I", 9), -3);
    // Entries 0 and 1 are the write and read of the charge exchange.
    EXPECT_EQ(calls()[2], "vnet_printf Tuvra:Robot M,9\r\n");
}

TEST_F(RobotPower, BatteryTimeLeft) {
    // A nullptr stands for a garbled reply in that place. The first result fits 120 * 60 / (25 *
    // 8) = 36, with the raw current scaled by 8 as above. A current of 0 gives -1 instead of a
    // division by zero, and a result too large for int stops at its maximum.
    const struct {
        const char* charge;
        const char* current;
        jint expected;
    } cases[] = {{"s,120\r\n", "m,25\r\n", 36}, {nullptr, nullptr, -1},
                 {nullptr, "m,25\r\n", -1},     {"s,120\r\n", nullptr, -1},
                 {"s,120\r\n", "m,0\r\n", -1},  {"s,2147483647\r\n", "m,1\r\n", 2147483647}};
    for (const auto& c : cases) {
        vurobot_sim::clearCalls();
        vurobot_sim::queueReply(c.charge != nullptr ? c.charge : "garbled\r\n");
        vurobot_sim::queueReply(c.current != nullptr ? c.current : "garbled\r\n");
        EXPECT_EQ(jvm::robotInt("getBatteryTimeLeftN", "()I"), c.expected);
        // Both exchanges are made, charge first, even when the charge reply was useless. If the
        // second were skipped, its queued reply would be left for the next case.
        EXPECT_EQ(calls(),
                  (std::vector<std::string>{
                      "vnet_printf Tuvra:Robot S\r\n", "vnet_read_string Tuvra:Robot 31 10",
                      "vnet_printf Tuvra:Robot M,1\r\n", "vnet_read_string Tuvra:Robot 31 10"}));
    }
}

TEST_F(RobotPower, MotorErrorsCountOnlyAOne) {
    // The left flag is the third number and the right flag the sixth. Only an exact 1 counts, so 2
    // and -1 are no error; neither is a reply too short to hold the flag or one with a capital K.
    const struct {
        const char* reply;
        jint left, right;
    } cases[] = {{"k,0,0,1,0,0,0\r\n", 1, 0},
                 {"k,0,0,0,0,0,1\r\n", 0, 1},
                 {"k,0,0,2,0,0,-1\r\n", 0, 0},
                 {"k,1,1\r\n", 0, 0},
                 {"K,0,0,1,0,0,1\r\n", 0, 0}};
    for (const auto& c : cases) {
        // Queued twice because each side's native makes its own exchange.
        vurobot_sim::queueReply(c.reply);
        vurobot_sim::queueReply(c.reply);
        EXPECT_EQ(jvm::robotInt("leftMotorErrorN", "()I"), c.left) << c.reply;
        EXPECT_EQ(jvm::robotInt("rightMotorErrorN", "()I"), c.right) << c.reply;
    }
    // A failed exchange also reads as no error, not as -1.
    vurobot_sim::failNext("vnet_printf", -1);
    EXPECT_EQ(jvm::robotInt("leftMotorErrorN", "()I"), 0);
}

std::string version() {
    auto text =
        jvm::call<jstring>(jvm::tuvraClass(), "getSoftwareVersionN", "()Ljava/lang/String;");
    // A null string becomes visible text, so a comparison fails with a readable message instead of
    // a crash.
    if (text == nullptr) return "(null)";
    const char* chars = jvm::env()->GetStringUTFChars(text, nullptr);
    // The characters are copied first, since they are no longer valid after the release.
    std::string result(chars);
    jvm::env()->ReleaseStringUTFChars(text, chars);
    return result;
}

TEST_F(RobotPower, VersionText) {
    vurobot_sim::setVersion(5, 2, 1, 0);
    EXPECT_EQ(version(), "OS revision 5.2 Protocol 1.0");
    vurobot_sim::setVersion(255, 255, 255, 255);
    EXPECT_EQ(version(), "OS revision 255.255 Protocol 255.255");
    // A failed version query still gives a text, with zeros for the numbers.
    vurobot_sim::failNext("tuv_getOSVersion", -1);
    EXPECT_EQ(version(), "OS revision 0.0 Protocol 0.0");
    // rfind from position 0 matches only at the start, so npos means that the entry is not an
    // allocation.
    for (const std::string& call : calls()) EXPECT_EQ(call.rfind("vb_alloc", 0), std::string::npos);
}

jobject reading(const char* method) {
    return jvm::call<jobject>(jvm::tuvraClass(), method, "()Ltuvra/TuvraSensorReading;");
}

struct ArrayCase {
    const char* method;
    const char* line;
    const char* reply;
    std::vector<jint> expected;  // left then right, 8 each
};

class SensorArrays : public RobotPower, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(SensorArrays, FillTheirElements) {
    const ArrayCase& c = GetParam();
    vurobot_sim::queueReply(c.reply);
    jobject r = reading(c.method);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(jvm::sensorValues(r), c.expected);
    // The Java array natives read up to 255 characters, against 127 for the plain functions and 31
    // for single values.
    EXPECT_EQ(calls(), (std::vector<std::string>{std::string("vnet_printf Tuvra:Robot ") + c.line,
                                                 "vnet_read_string Tuvra:Robot 255 10"}));
}

// Each value equals its place in the reply, so a swapped or shifted element shows at once.
const std::vector<jint> kSixteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Elements the reply does not reach stay 0, as after n,1,2,3. The long-range sensors fill two
// elements a side, each pair in reverse: 10,20 becomes left {20, 10} and 30,40 becomes right {40,
// 30}.
INSTANTIATE_TEST_SUITE_P(
    Replies, SensorArrays,
    ::testing::Values(ArrayCase{"readProximitySensorsN", "N\r\n",
                                "n,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\r\n", kSixteen},
                      ArrayCase{"readAmbientSensorsN", "O\r\n",
                                "o,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\r\n", kSixteen},
                      ArrayCase{"readProximitySensorsN",
                                "N\r\n",
                                "n,1,2,3\r\n",
                                {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                      ArrayCase{"readLongRangeSensorsN",
                                "V\r\n",
                                "v,10,20,30,40\r\n",
                                {20, 10, 0, 0, 0, 0, 0, 0, 40, 30, 0, 0, 0, 0, 0, 0}}));

TEST_F(RobotPower, SensorArraysGiveNullWhenNothingMatched) {
    // One matched number is enough for an object, as the short reply above shows; these have none
    // after the right letter.
    for (const char* reply : {"o,1,2\r\n", "\r\n", "n\r\n", "n,x\r\n"}) {
        vurobot_sim::queueReply(reply);
        EXPECT_EQ(reading("readProximitySensorsN"), nullptr) << reply;
    }
    vurobot_sim::failNext("vnet_printf", -5);
    EXPECT_EQ(reading("readLongRangeSensorsN"), nullptr);
    vurobot_sim::failNext("vnet_read_string", -5);
    EXPECT_EQ(reading("readAmbientSensorsN"), nullptr);
}

TEST_F(RobotPower, PlainFunctionsReturnBlocksOfSixteen) {
    vurobot_sim::queueReply("n,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\r\n");
    int* block = readProximitySensors();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::vector<int>(block, block + 16),
              std::vector<int>(kSixteen.begin(), kSixteen.end()));
    std::free(block);
    // The 64 bytes are sixteen ints of four bytes. The allocation comes after the read, so a
    // failed reading has nothing to release.
    EXPECT_EQ(calls(), (std::vector<std::string>{"vnet_printf Tuvra:Robot N\r\n",
                                                 "vnet_read_string Tuvra:Robot 127 10",
                                                 "vb_alloc null 64"}));
    vurobot_sim::queueReply("o,7,8\r\n");
    block = readAmbientSensors();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::vector<int>(block, block + 16),
              (std::vector<int>{7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The caller owns the block and has to free it.
    std::free(block);
}

TEST_F(RobotPower, PlainFunctionsAllocateNothingWithoutAReading) {
    vurobot_sim::failNext("vnet_read_string", -1);
    EXPECT_EQ(readProximitySensors(), nullptr);
    vurobot_sim::queueReply("zzz\r\n");
    EXPECT_EQ(readAmbientSensors(), nullptr);
    // Checked before the last step, which does have a reading and therefore gets as far as
    // vb_alloc.
    for (const std::string& call : calls()) EXPECT_EQ(call.rfind("vb_alloc", 0), std::string::npos);
    // A result of 0 is a null pointer here; the function must pass it on without filling it.
    vurobot_sim::failNext("vb_alloc", 0);
    EXPECT_EQ(readProximitySensors(), nullptr);
}

TEST_F(RobotPower, TheSimulatedRobotGivesAPlausiblePicture) {
    EXPECT_GT(jvm::robotInt("getBatteryChargeN", "()I"), 0);
    // The simulator's raw 372 times 20 is 7440.
    EXPECT_GT(jvm::robotInt("getBatteryVoltageN", "()I"), 6000);
    EXPECT_GT(jvm::robotInt("getBatteryTimeLeftN", "()I"), 0);
    jobject r = reading("readProximitySensorsN");
    ASSERT_NE(r, nullptr);
    EXPECT_NE(jvm::intArrayField(r, "leftSensors")[3], 0);
}

}  // namespace
