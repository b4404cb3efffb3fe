// The camera-head natives through a real JVM, against the simulated board's
// call log.
#include "jvm.h"
#include "sim_control.h"

namespace {

using vurobot_sim::calls;

// Calls the camera class's natives through JNI and checks two results: what Java gets back, and
// the exact list of calls that reached the simulated board. The helpers build the expected call
// lists, so a change in the order of board calls fails a test as surely as a wrong value. The two
// controller handles are native globals and outlive a test, which is why the fixture resets the
// board and initialises again each time. The log keeps growing until it is cleared, so tests clear
// it just before the calls they compare.
const std::string kPan = "VuroMotorLE:PriMotor1";
const std::string kTilt = "VuroMotorLE:PriMotor2";

jint initialise() { return jvm::call<jint>(jvm::cameraClass(), "initialiseMotors", "()I"); }

// The steps are written without a device, which goes in after the function name: "vmot_SetMode 0"
// becomes "vmot_SetMode VuroMotorLE:PriMotor1 0". A step without arguments has no space to split
// at, so the device is appended. The order of the steps is part of what is checked.
std::vector<std::string> configuration(const std::string& device) {
    std::vector<std::string> steps = {"vmot_SetMode 0",
                                      "vmot_SetSampleTime 1550",
                                      "vmot_SetMargin 20",
                                      "vmot_SetOptions 0 34",
                                      "vmot_ResetError",
                                      "vmot_ConfigurePID 3 1500 0 300",
                                      "vmot_ConfigurePID 1 100 30 3",
                                      "vmot_SetSpeedProfile 30 10",
                                      "vmot_SetBlockedTime 5",
                                      "vmot_SetLimits 5 0 50",
                                      "vmot_SetLimits 1 -10000 10000"};
    for (std::string& s : steps) {
        const size_t space = s.find(' ');
        s = space == std::string::npos ? s + " " + device
                                       : s.substr(0, space) + " " + device + s.substr(space);
    }
    return steps;
}

// Both controllers go through each stage together, pan first: modes, then error resets, then set
// points. Each point argument carries both trailing numbers of vmot_SetPoint, such as "3 100".
std::vector<std::string> move(const std::string& panPoint, const std::string& tiltPoint) {
    return {"vmot_SetMode " + kPan + " 0",
            "vmot_SetMode " + kTilt + " 0",
            "vmot_ResetError " + kPan,
            "vmot_ResetError " + kTilt,
            "vmot_SetPoint " + kPan + " " + panPoint,
            "vmot_SetPoint " + kTilt + " " + tiltPoint};
}

class Head : public ::testing::Test {
protected:
    // The log is cleared last, so a test body sees only its own calls and not those of this
    // initialisation.
    void SetUp() override {
        vurobot_sim::reset();
        ASSERT_EQ(initialise(), 0);
        vurobot_sim::clearCalls();
    }
};

TEST_F(Head, InitialiseOpensAndConfiguresBothControllers) {
    vurobot_sim::clearCalls();
    jvm::StdoutCapture out;
    EXPECT_EQ(initialise(), 0);
    std::vector<std::string> expected = {"vb_init null 0 0", "vnet_open " + kPan + " -1 0 0",
                                         "vnet_open " + kTilt + " -1 0 0"};
    // Both opens come before any configuration, then pan is configured completely before tilt.
    for (const auto& device : {kPan, kTilt}) {
        for (const std::string& step : configuration(device)) expected.push_back(step);
    }
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(out.text(), "");
}

TEST_F(Head, InitialiseFailsSilentlyWhenTheBoardFails) {
    // These handles come from the fixture's successful initialisation. A failing vb_init must
    // return before either open, leaving them as they were.
    void* pan = jvm::nativeGlobal<void*>("panMotor");
    void* tilt = jvm::nativeGlobal<void*>("tiltMotor");
    vurobot_sim::failNext("vb_init", -1);
    jvm::StdoutCapture out;
    EXPECT_EQ(initialise(), 1);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(calls(), std::vector<std::string>{"vb_init null 0 0"});
    EXPECT_EQ(jvm::nativeGlobal<void*>("panMotor"), pan);
    EXPECT_EQ(jvm::nativeGlobal<void*>("tiltMotor"), tilt);
}

TEST_F(Head, InitialiseMakesBothOpensAndConfiguresNothingWhenOneFails) {
    for (const auto& [failing, other, otherGlobal, failingGlobal] :
         {std::tuple{kTilt, kPan, "panMotor", "tiltMotor"},
          std::tuple{kPan, kTilt, "tiltMotor", "panMotor"}}) {
        // The second pass needs the tilt controller to open again and an empty log, so each pass
        // starts from a reset board.
        vurobot_sim::reset();
        vurobot_sim::failOpen(failing);
        jvm::StdoutCapture out;
        EXPECT_EQ(initialise(), 1);
        EXPECT_EQ(out.text(), "VNET open failed\r\n");
        EXPECT_EQ(calls(),
                  (std::vector<std::string>{"vb_init null 0 0", "vnet_open " + kPan + " -1 0 0",
                                            "vnet_open " + kTilt + " -1 0 0"}));
        EXPECT_NE(jvm::nativeGlobal<void*>(otherGlobal), nullptr);
        // A failed open overwrites the handle left by the previous initialisation, so later calls
        // cannot use the old one.
        EXPECT_EQ(jvm::nativeGlobal<void*>(failingGlobal), nullptr);
    }
}

TEST_F(Head, SetSpeedSendsBothSpeedsUnchanged) {
    jvm::call<void>(jvm::cameraClass(), "setSpeed", "(II)V", 100, -50);
    EXPECT_EQ(calls(), move("3 100", "3 -50"));
}

TEST_F(Head, SetMotorPositionConvertsDegrees) {
    // Zero counts lie at pan 90 and tilt -30, and tilt counts fall as degrees rise: tilt 0 is 30
    // degrees above its zero and gives -174, or -5.8 a degree. Pan is not symmetric after
    // rounding: 90 degrees either way gives -550 and 549.
    const struct {
        int pan, tilt;
        const char *panPoint, *tiltPoint;
    } cases[] = {{90, -30, "1 0", "1 0"}, {0, 0, "1 -550", "1 -174"}, {180, 60, "1 549", "1 -522"}};
    for (const auto& c : cases) {
        vurobot_sim::clearCalls();
        jvm::call<void>(jvm::cameraClass(), "setMotorPosition", "(II)V", c.pan, c.tilt);
        EXPECT_EQ(calls(), move(c.panPoint, c.tiltPoint));
    }
}

TEST_F(Head, PositionsReadBackInDegrees) {
    // Degrees round down, not toward zero: one count is a fraction of a degree, which leaves pan
    // at 90 but takes tilt from -30 to -31. So sending pan to 0 gives -550 counts, which read back
    // as -1.
    const struct {
        int counts, pan, tilt;
    } cases[] = {{0, 90, -30}, {-550, -1, 64}, {549, 179, -125}, {-174, 61, 0}, {1, 90, -31}};
    for (const auto& c : cases) {
        vurobot_sim::setMeasure(kPan, c.counts);
        vurobot_sim::setMeasure(kTilt, c.counts);
        EXPECT_EQ(jvm::call<jint>(jvm::cameraClass(), "getPanMotorPosition", "()I"), c.pan);
        EXPECT_EQ(jvm::call<jint>(jvm::cameraClass(), "getTiltMotorPosition", "()I"), c.tilt);
    }
    EXPECT_EQ(calls()[0], "vmot_GetMeasure " + kPan + " 1");
}

TEST_F(Head, TheSimulatedHeadGoesWhereItIsSent) {
    jvm::call<void>(jvm::cameraClass(), "setMotorPosition", "(II)V", 120, 0);
    // Both conversions round, so the 120 sent comes back as 119, while tilt 0 goes through -174
    // counts and returns exactly.
    EXPECT_EQ(jvm::call<jint>(jvm::cameraClass(), "getPanMotorPosition", "()I"), 119);
    EXPECT_EQ(jvm::call<jint>(jvm::cameraClass(), "getTiltMotorPosition", "()I"), 0);
}

jobject limits(const char* method) {
    return jvm::call<jobject>(jvm::cameraClass(), method, "()Ltuvra/TuvraMotorLimits;");
}

TEST_F(Head, LimitsComeOrdered) {
    // The search may report its two ends in either order, and equal ends must pass through
    // unchanged.
    const struct {
        int first, second, min, max;
    } cases[] = {{4000, -4000, -4000, 4000}, {-4000, 4000, -4000, 4000}, {7, 7, 7, 7}};
    for (const auto& c : cases) {
        for (const auto& [device, method] :
             {std::pair{kPan, "getPanMotorLimits"}, std::pair{kTilt, "getTiltMotorLimits"}}) {
            vurobot_sim::setSearchResult(device, c.first, c.second);
            vurobot_sim::clearCalls();
            jobject l = limits(method);
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(jvm::intField(l, "min"), c.min);
            EXPECT_EQ(jvm::intField(l, "max"), c.max);
            EXPECT_EQ(calls(),
                      std::vector<std::string>{"vmot_SearchLimits " + device + " 5 3 100000"});
        }
    }
}

// A search that leaves its outputs untouched must still produce an object with defined values,
// unlike a closed controller, which gives null.
TEST_F(Head, ASearchThatWritesNothingGivesZeroLimits) {
    vurobot_sim::setSearchWritesNothing(kPan);
    jobject l = limits("getPanMotorLimits");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(jvm::intField(l, "min"), 0);
    EXPECT_EQ(jvm::intField(l, "max"), 0);
}

TEST_F(Head, BlockedIsTheSecondStatusBytesBitFour) {
    // 0xef has every bit but 0x10 set and must read as not blocked. The first status byte is 0xff
    // for pan and 0x00 for tilt, so a result that depended on it would differ between the two.
    const struct {
        unsigned char second;
        jboolean blocked;
    } cases[] = {{0x10, JNI_TRUE}, {0xff, JNI_TRUE}, {0xef, JNI_FALSE}, {0x00, JNI_FALSE}};
    for (const auto& c : cases) {
        vurobot_sim::setStatus(kPan, 0xff, c.second);
        vurobot_sim::setStatus(kTilt, 0x00, c.second);
        EXPECT_EQ(jvm::call<jboolean>(jvm::cameraClass(), "isPanMotorBlocked", "()Z"), c.blocked);
        EXPECT_EQ(jvm::call<jboolean>(jvm::cameraClass(), "isTiltMotorBlocked", "()Z"), c.blocked);
    }
}

TEST_F(Head, TheSimulatedHeadBlocksAtItsEnd) {
    // Pan is sent far past its end, while tilt -30 is zero counts and within reach, so only pan
    // may report blocked.
    jvm::call<void>(jvm::cameraClass(), "setMotorPosition", "(II)V", 100000, -30);
    EXPECT_EQ(jvm::call<jboolean>(jvm::cameraClass(), "isPanMotorBlocked", "()Z"), JNI_TRUE);
    EXPECT_EQ(jvm::call<jboolean>(jvm::cameraClass(), "isTiltMotorBlocked", "()Z"), JNI_FALSE);
}

TEST_F(Head, WithoutOpenControllersNothingReachesTheBoard) {
    vurobot_sim::failOpen(kPan);
    vurobot_sim::failOpen(kTilt);
    {
        // Captures the message about the failed open, to keep it out of the test output.
        // Initialising again is what replaces the fixture's open handles with null.
        jvm::StdoutCapture quiet;
        ASSERT_EQ(initialise(), 1);
    }
    vurobot_sim::clearCalls();
    jvm::call<void>(jvm::cameraClass(), "setSpeed", "(II)V", 1, 1);
    jvm::call<void>(jvm::cameraClass(), "setMotorPosition", "(II)V", 1, 1);
    EXPECT_EQ(jvm::call<jint>(jvm::cameraClass(), "getPanMotorPosition", "()I"), 0);
    EXPECT_EQ(jvm::call<jint>(jvm::cameraClass(), "getTiltMotorPosition", "()I"), 0);
    EXPECT_EQ(limits("getPanMotorLimits"), nullptr);
    EXPECT_EQ(limits("getTiltMotorLimits"), nullptr);
    EXPECT_EQ(jvm::call<jboolean>(jvm::cameraClass(), "isPanMotorBlocked", "()Z"), JNI_FALSE);
    EXPECT_TRUE(calls().empty());
}

TEST_F(Head, TheJavaApiRefusesAHeadThatIsClosed) {
    JNIEnv* env = jvm::env();
    jobject head = jvm::call<jobject>(jvm::cameraClass(), "open", "()Ltuvra/VuroCamera;");
    ASSERT_NE(head, nullptr);
    env->CallVoidMethod(head, env->GetMethodID(jvm::cameraClass(), "close", "()V"));
    jvm::expectNoException("close");
    vurobot_sim::clearCalls();
    env->CallVoidMethod(head, env->GetMethodID(jvm::cameraClass(), "turn", "(II)V"), 1, 1);
    jthrowable thrown = env->ExceptionOccurred();
    // The pending exception must be cleared before FindClass and IsInstanceOf, since JNI allows
    // only a few calls while one is pending. The reference taken before stays valid.
    env->ExceptionClear();
    ASSERT_NE(thrown, nullptr);
    EXPECT_TRUE(env->IsInstanceOf(thrown, env->FindClass("java/lang/IllegalStateException")));
    EXPECT_TRUE(calls().empty());
}

}  // namespace
