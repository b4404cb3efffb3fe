// Every board library call of every robot and camera-head native fails in
// turn, and every native still gives its documented failure result; then
// reply lines of awkward lengths and bytes.
#include <cstring>
#include <functional>

#include "fail_in_turn.h"
#include "jtuvra/jtuvra.h"
#include "jvm.h"
#include "sim_control.h"

namespace {

// Checks natives against a simulated board in two ways. The first takes a table of natives, each
// with its arguments and the result it must give under a fault, and repeats the call with another
// board call failing each time. The second queues odd reply lines and checks what the speed,
// acknowledgement and proximity readers make of them. Every run starts from a reset board that is
// opened again, so no fault or unread reply passes from one case to the next.
constexpr int kFailure = -5;

using Check = std::function<void(const jvalue& result)>;

// Chooses both the JNI call and the jvalue member that holds the result, so it must agree with the
// end of the signature: "(II)I" goes with kInt.
enum class Returns { kInt, kBoolean, kObject, kVoid };

// The args must match the signature in number and type. JNI is given only a pointer to them and
// reads as many as the signature names.
struct Native {
    bool camera;  // tuvra.VuroCamera, else tuvra.Tuvra
    const char* name;
    const char* signature;
    std::vector<jvalue> args;
    Returns returns;
    Check underFault;  // what the result must be when a board call fails
};

jvalue integer(jint i) {
    jvalue v;
    v.i = i;
    return v;
}

jvalue invoke(const Native& n) {
    JNIEnv* env = jvm::env();
    jclass cls = n.camera ? jvm::cameraClass() : jvm::tuvraClass();
    jmethodID m = env->GetStaticMethodID(cls, n.name, n.signature);
    // Zeroed first, so a void native also returns a defined value.
    jvalue result{};
    switch (n.returns) {
        case Returns::kInt: result.i = env->CallStaticIntMethodA(cls, m, n.args.data()); break;
        case Returns::kBoolean:
            result.z = env->CallStaticBooleanMethodA(cls, m, n.args.data());
            break;
        case Returns::kObject:
            result.l = env->CallStaticObjectMethodA(cls, m, n.args.data());
            break;
        case Returns::kVoid: env->CallStaticVoidMethodA(cls, m, n.args.data()); break;
    }
    // Comes before the result is used, so a pending exception is reported under the native's name.
    // For void natives this is the whole check.
    jvm::expectNoException(n.name);
    return result;
}

// The check runs long after this function has returned, so it holds a copy of expected; a
// reference would dangle.
Check intIs(jint expected) {
    return [=](const jvalue& r) { EXPECT_EQ(r.i, expected); };
}
Check intIn(std::vector<jint> allowed) {
    return [=](const jvalue& r) {
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), r.i), allowed.end()) << r.i;
    };
}
Check isNull() {
    return [](const jvalue& r) { EXPECT_EQ(r.l, nullptr); };
}
Check isFalse() {
    return [](const jvalue& r) { EXPECT_EQ(r.z, JNI_FALSE); };
}
// For void natives, which have no result to compare.
Check anything() {
    return [](const jvalue&) {};
}
// A failed limits call still gives an object, with both fields 0, unlike the sensor readings,
// which become null.
Check limitsAreZero() {
    return [](const jvalue& r) {
        // An ASSERT leaves only this lambda, which is enough to keep the field reads off a null
        // object.
        ASSERT_NE(r.l, nullptr);
        EXPECT_EQ(jvm::intField(r.l, "min"), 0);
        EXPECT_EQ(jvm::intField(r.l, "max"), 0);
    };
}
Check versionIsZero() {
    return [](const jvalue& r) {
        ASSERT_NE(r.l, nullptr);
        const char* text = jvm::env()->GetStringUTFChars(static_cast<jstring>(r.l), nullptr);
        // An EXPECT lets the function go on after a mismatch, so the characters are still
        // released.
        EXPECT_STREQ(text, "OS revision 0.0 Protocol 0.0");
        jvm::env()->ReleaseStringUTFChars(static_cast<jstring>(r.l), text);
    };
}

const char* const kReading = "()Ltuvra/TuvraSensorReading;";
const char* const kLimits = "()Ltuvra/TuvraMotorLimits;";

// The expected values tell two kinds of failure apart: setters pass on the board's own code, -5,
// while most getters replace it with -1. A new native needs a row here to be covered.
std::vector<Native> natives() {
    const auto robotInt = [](const char* name, const char* sig, std::vector<jvalue> args, Check c) {
        return Native{false, name, sig, std::move(args), Returns::kInt, std::move(c)};
    };
    const auto cameraCall = [](const char* name, const char* sig, Returns r,
                               std::vector<jvalue> args, Check c) {
        return Native{true, name, sig, std::move(args), r, std::move(c)};
    };
    const jvalue a = integer(3), b = integer(-4);
    return {
        robotInt("initialiseTuvra", "()I", {}, intIs(1)),
        robotInt("setSpeedN", "(II)I", {a, b}, intIs(kFailure)),
        robotInt("setMotorPositionN", "(II)I", {a, b}, intIs(kFailure)),
        robotInt("setLEDStateN", "(II)I", {a, b}, intIs(kFailure)),
        robotInt("turnLEDOnN", "(I)I", {a}, intIs(kFailure)),
        robotInt("turnLEDOffN", "(I)I", {a}, intIs(kFailure)),
        robotInt("setDigitalOutputN", "(II)I", {a, b}, intIs(kFailure)),
        robotInt("getLeftMotorSpeedN", "()I", {}, intIs(-1)),
        robotInt("getRightMotorSpeedN", "()I", {}, intIs(-1)),
        robotInt("getLeftMotorPositionN", "()I", {}, intIs(-1)),
        robotInt("getRightMotorPositionN", "()I", {}, intIs(-1)),
        robotInt("readAnalogueInputN", "(I)I", {a}, intIs(-1)),
        robotInt("readDigitalInputN", "(I)I", {a}, intIs(-1)),
        robotInt("getBatteryChargeN", "()I", {}, intIs(-1)),
        robotInt("readManagementSensorN", "(I)I", {a}, intIs(-1)),
        robotInt("getBatteryVoltageN", "()I", {}, intIs(-1)),
        robotInt("getConsumptionCurrentN", "()I", {}, intIs(-1)),
        robotInt("getTemperatureN", "()I", {}, intIs(-1)),
        robotInt("getLeftMotorCurrentN", "()I", {}, intIs(-1)),
        robotInt("getRightMotorCurrentN", "()I", {}, intIs(-1)),
        robotInt("getBatteryTemperatureN", "()I", {}, intIs(-1)),
        robotInt("getBatteryTimeLeftN", "()I", {}, intIs(-1)),
        robotInt("leftMotorErrorN", "()I", {}, intIs(0)),
        robotInt("rightMotorErrorN", "()I", {}, intIs(0)),
        Native{false,
               "getSoftwareVersionN",
               "()Ljava/lang/String;",
               {},
               Returns::kObject,
               versionIsZero()},
        Native{false, "readProximitySensorsN", kReading, {}, Returns::kObject, isNull()},
        Native{false, "readAmbientSensorsN", kReading, {}, Returns::kObject, isNull()},
        Native{false, "readLongRangeSensorsN", kReading, {}, Returns::kObject, isNull()},
        // A failed configuration step is not reported: both results are right.
        cameraCall("initialiseMotors", "()I", Returns::kInt, {}, intIn({0, 1})),
        cameraCall("setSpeed", "(II)V", Returns::kVoid, {a, b}, anything()),
        cameraCall("setMotorPosition", "(II)V", Returns::kVoid, {a, b}, anything()),
        // A failed measurement reads as its value, -5 counts.
        cameraCall("getPanMotorPosition", "()I", Returns::kInt, {}, intIs(89)),
        cameraCall("getTiltMotorPosition", "()I", Returns::kInt, {}, intIs(-30)),
        cameraCall("getPanMotorLimits", kLimits, Returns::kObject, {}, limitsAreZero()),
        cameraCall("getTiltMotorLimits", kLimits, Returns::kObject, {}, limitsAreZero()),
        cameraCall("isPanMotorBlocked", "()Z", Returns::kBoolean, {}, isFalse()),
        cameraCall("isTiltMotorBlocked", "()Z", Returns::kBoolean, {}, isFalse()),
    };
}

// Opens robot and head as a program would before each case.
void openEverything() {
    // The order matters: reset, then open both devices, then clear the record, so that the opening
    // calls are not counted as the tested native's own.
    vurobot_sim::reset();
    ASSERT_EQ(jvm::robotInt("initialiseTuvra", "()I"), 0);
    ASSERT_EQ(jvm::call<jint>(jvm::cameraClass(), "initialiseMotors", "()I"), 0);
    vurobot_sim::clearCalls();
}

TEST(FaultMatrix, EveryCallOfEveryNativeFailsInTurn) {
    size_t faults = 0;
    for (const Native& n : natives()) {
        SCOPED_TRACE(n.name);
        faults += failEachCallInTurn(
            kFailure,
            [&](std::optional<size_t> failing) {
                // Lives to the end of the lambda, so the native's messages stay out of the test
                // output. The total below is printed outside it.
                jvm::StdoutCapture quiet;
                const jvalue result = invoke(n);
                // The first run has no fault and serves to count the board calls. Its result is
                // not checked, since underFault describes failures: isNull would reject a good
                // reading.
                if (failing) n.underFault(result);
            },
            openEverything);
    }
    std::printf("faults injected and survived: %zu\n", faults);
}

TEST(FaultMatrix, PlainSensorFunctionsFailEveryCallInTurn) {
    for (auto read : {&readProximitySensors, &readAmbientSensors}) {
        // The number of calls is fixed here instead of counted: calls 0, 1 and 2 fail in turn, and
        // each failure alone must give null.
        for (int failing = 0; failing < 3; ++failing) {
            openEverything();
            vurobot_sim::failCall(failing, kFailure);
            EXPECT_EQ(read(), nullptr) << "call " << failing;
        }
    }
}

// One reply with what three readers must make of it. Since an empty proximity stands for null, a
// row cannot expect an empty array.
struct Line {
    const char* what;
    std::string bytes;
    jint leftSpeed;               // getLeftMotorSpeedN given this E reply
    jint acknowledged;            // setSpeedN given it as a D reply
    std::vector<jint> proximity;  // elements 0 to 15 from an N reply; empty: null
};

// Adds whole copies until there are enough characters, then cuts to n. s must not be empty, or the
// loop would not end.
std::string repeat(const std::string& s, size_t n) {
    std::string out;
    while (out.size() < n) out += s;
    return out.substr(0, n);
}

// "n,1,2,...,16" padded to the given length with the given filler.
std::string sixteenFields(size_t length) {
    // The fields take 40 characters: the letter, nine of two characters and seven of three. A
    // length of 255 thus adds 215 blanks. The length must be at least 40, as the unsigned
    // subtraction would wrap.
    std::string line = "n";
    for (int i = 1; i <= 16; ++i) line += "," + std::to_string(i);
    return line + repeat(" ", length - line.size());
}

TEST(AwkwardReplies, AreMatchedWithinTheBuffer) {
    const std::vector<jint> sixteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Sixteen zeros with 5 in front: in the reply "n,5,,," and so on, the empty fields read as 0.
    std::vector<jint> five(16);
    five[0] = 5;
    // The cut field shows the limit: "e," and 25 blanks take 27 of 31 characters, which leaves
    // four digits of 123456, so 1234. The reply with a NUL is given its length, 8, because a plain
    // literal would end at the NUL; the reader does stop there and gives 5. The number 2147483648
    // is one more than an int holds and gives -1, while -2147483648 still fits.
    const Line lines[] = {
        {"nothing at all", "", -1, -1, {}},
        {"a bare line end", "\r\n", -1, 0, {}},
        {"31 characters", "e,12,-7" + repeat(" ", 24), 12, 0, {}},
        {"31 characters and a terminator", "e,12" + repeat(" ", 27) + "\r\n", 12, 0, {}},
        {"32 characters", "d" + repeat("x", 31), -1, 1, {}},
        {"a field cut at 31 characters", "e," + repeat(" ", 25) + "123456", 1234, 0, {}},
        {"255 characters", sixteenFields(255), -1, 0, sixteen},
        {"256 characters with a terminator", sixteenFields(256) + "\n", -1, 0, sixteen},
        {"1000 digits", "e," + repeat("9", 998), -1, 0, {}},
        {"1000 characters with a terminator", "n,5" + repeat(",", 996) + "\r\n", -1, 0, five},
        {"a NUL inside", std::string("e,5\0,6\r\n", 8), 5, 0, {}},
        {"bytes above 127", "\xff\xfe,1\r\n", -1, 0, {}},
        {"a letter above 127", "e,\xe9\r\n", -1, 0, {}},
        {"an overflowing number", "e,2147483648,1\r\n", -1, 0, {}},
        {"the smallest int", "e,-2147483648,0\r\n", -2147483647 - 1, 0, {}},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.what);
        // Each of the three readers gets a newly opened board with the one reply queued.
        openEverything();
        vurobot_sim::queueReply(l.bytes);
        EXPECT_EQ(jvm::robotInt("getLeftMotorSpeedN", "()I"), l.leftSpeed);
        openEverything();
        std::string asD = l.bytes;
        // Works on a copy, so the proximity reader below still gets the line as written. In the
        // table only the reply that starts with d expects 1; other letters give 0 and no reply at
        // all gives -1.
        if (!asD.empty() && asD[0] == 'e') asD[0] = 'x';
        vurobot_sim::queueReply(asD);
        EXPECT_EQ(jvm::robotInt("setSpeedN", "(II)I", 1, 1), l.acknowledged);
        openEverything();
        vurobot_sim::queueReply(l.bytes);
        jobject r = jvm::call<jobject>(jvm::tuvraClass(), "readProximitySensorsN", kReading);
        if (l.proximity.empty()) {
            EXPECT_EQ(r, nullptr);
        } else {
            ASSERT_NE(r, nullptr);
            // Compares all the values, so fields that the reply lacks must be present as 0.
            EXPECT_EQ(jvm::sensorValues(r), l.proximity);
        }
    }
}

// The plain functions read into 128 bytes: fields past 127 characters are
// not there and stay 0.
TEST(AwkwardReplies, PlainFunctionsSeeOnly127Characters) {
    openEverything();
    // The third field's digit would be character 128.
    const std::string line = "n,1,2," + repeat(" ", 121) + "3,4\r\n";
    // "n,1,2," is 6 characters and the blanks are 121, together 127, so the buffer ends just
    // before the 3.
    vurobot_sim::queueReply(line);
    int* block = readProximitySensors();
    ASSERT_NE(block, nullptr);
    // The third field is there but blank and the fourth is cut off; both read as 0.
    EXPECT_EQ(std::vector<int>(block, block + 4), (std::vector<int>{1, 2, 0, 0}));
    // The block belongs to the caller, who releases it with free.
    std::free(block);
}

}  // namespace
