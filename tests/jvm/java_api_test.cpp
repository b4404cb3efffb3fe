// The Java API over the natives, through a real JVM: readings that are
// values against failures that raise, commands, closing, the head's range,
// frames and spots, and the diagnostics switch.
#include <atomic>
#include <cstring>
#include <thread>

#include "fail_in_turn.h"
#include "jvm.h"
#include "png_file.h"
#include "sim_control.h"
#include "webcam_environment.h"

namespace {

using vurobot_sim::calls;

// Device names as the simulator's log spells them. The head tests find each motor's set points by
// them, and the diagnostics test passes the tilt name to failOpen.
const std::string kPan = "VuroMotorLE:PriMotor1";
const std::string kTilt = "VuroMotorLE:PriMotor2";

// "" when the last call raised nothing, else "class: message"; clears it.
std::string thrown() {
    JNIEnv* env = jvm::env();
    jthrowable t = env->ExceptionOccurred();
    if (t == nullptr) return "";
    // The exception is cleared before the calls below, because JNI allows only a handful of
    // functions while one is pending. The local reference t keeps the object usable afterwards.
    env->ExceptionClear();
    jclass cls = env->GetObjectClass(t);
    // Throwable's toString gives "class: message", or the class name alone when there is no
    // message, so the tests can compare type and reason in one string.
    auto text = static_cast<jstring>(
        env->CallObjectMethod(t, env->GetMethodID(cls, "toString", "()Ljava/lang/String;")));
    // toString can itself throw or return null. Clearing here keeps that second exception from
    // leaking into the test's next JNI call.
    if (env->ExceptionCheck() || text == nullptr) {
        env->ExceptionClear();
        return "an exception whose toString failed";
    }
    const char* chars = env->GetStringUTFChars(text, nullptr);
    // The characters belong to the JVM until they are released, so they are copied into the result
    // first.
    std::string result = chars;
    env->ReleaseStringUTFChars(text, chars);
    return result;
}

// Calls a method and marks its exception checked, leaving it for thrown().
template <typename R, typename Call>
R checked(Call call) {
    // A void call has no result to hold across the check, hence the two branches.
    if constexpr (std::is_same_v<R, void>) {
        call();
        jvm::env()->ExceptionCheck();
    } else {
        R result = call();
        // The answer is dropped on purpose: ExceptionCheck does not clear anything, it only
        // satisfies a JVM that runs with JNI checking and warns about calls whose exceptions
        // nobody looked at.
        jvm::env()->ExceptionCheck();
        return result;
    }
}

// An instance method of a Java object.
template <typename R, typename... Args>
R invoke(jobject obj, const char* name, const char* signature, Args... args) {
    // Call this with no exception pending, so take an expected one with thrown() first. The
    // arguments travel as C varargs, which nothing converts, so they must already have the JNI
    // types that the signature names.
    JNIEnv* e = jvm::env();
    jmethodID m = e->GetMethodID(e->GetObjectClass(obj), name, signature);
    if (m == nullptr) {
        // The failed lookup leaves its NoSuchMethodError pending. The test goes on with a zero or
        // null result, and the next thrown() reports the error.
        ADD_FAILURE() << "no method " << name << signature;
        return R();
    }
    return checked<R>([&] {
        if constexpr (std::is_same_v<R, void>) {
            e->CallVoidMethod(obj, m, args...);
        } else if constexpr (std::is_same_v<R, jint>) {
            return e->CallIntMethod(obj, m, args...);
        } else if constexpr (std::is_same_v<R, jboolean>) {
            return e->CallBooleanMethod(obj, m, args...);
        } else {
            // Any other R is taken to be a reference type. The cast is not checked at run time, so
            // R has to agree with the signature's return type.
            return static_cast<R>(e->CallObjectMethod(obj, m, args...));
        }
    });
}

// A static method of a tuvra class.
template <typename R, typename... Args>
R invokeStatic(jclass cls, const char* name, const char* signature, Args... args) {
    // Only void and reference results are handled here. The one static boolean in these tests is
    // read through jvm::call instead.
    JNIEnv* e = jvm::env();
    jmethodID m = e->GetStaticMethodID(cls, name, signature);
    if (m == nullptr) {
        ADD_FAILURE() << "no static method " << name << signature;
        return R();
    }
    return checked<R>([&] {
        if constexpr (std::is_same_v<R, void>) {
            e->CallStaticVoidMethod(cls, m, args...);
        } else {
            return static_cast<R>(e->CallStaticObjectMethod(cls, m, args...));
        }
    });
}

// Lets the range test take its limits from the Java class itself instead of repeating the numbers
// here. The name must be that of a static int field.
jint staticInt(jclass cls, const char* name) {
    JNIEnv* e = jvm::env();
    return e->GetStaticIntField(cls, e->GetStaticFieldID(cls, name, "I"));
}

std::vector<jint> side(jobject reading, const char* name) {
    return jvm::intArrayField(reading, name);
}

// Gives each test a freshly reset simulator, an open robot and an empty call log, so a test can
// expect its own first board call at index 0.
class JavaApi : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting comes before opening, or failures and replies left by an earlier test would
        // meet the calls that open makes.
        vurobot_sim::reset();
        robot_ = invokeStatic<jobject>(jvm::tuvraClass(), "open", "()Ltuvra/Tuvra;");
        ASSERT_EQ(thrown(), "");
        ASSERT_NE(robot_, nullptr);
        vurobot_sim::clearCalls();
    }
    void TearDown() override {
        // Replies and failures the test left unused would otherwise answer the stop that close
        // sends. Tests that have closed the robot themselves pass through here too, since a second
        // close does nothing.
        vurobot_sim::reset();
        invoke<void>(robot_, "close", "()V");
        thrown();
    }
    jobject robot_ = nullptr;
};

// A reading, the replies that make the robot report a value of -1 (or its
// scaled form), and that value.
struct Reading {
    const char* method;
    const char* signature;
    // Queued in the order the method asks for them. The time left needs two, the charge and then
    // the current.
    std::vector<std::string> replies;
    jint expected;
    const char* command;  // the reason's first words
};

class Readings : public JavaApi, public ::testing::WithParamInterface<Reading> {
protected:
    jint read() {
        const Reading& r = GetParam();
        // The text is compared with strcmp because == on two char pointers would compare
        // addresses. Methods that take an index get 3, and the queued reply answers whichever
        // index was asked for.
        return std::strcmp(r.signature, "(I)I") == 0
                   ? invoke<jint>(robot_, r.method, r.signature, 3)
                   : invoke<jint>(robot_, r.method, r.signature);
    }
};

// If -1 doubled as the error mark, a true -1 from the robot could not be told from a failure. So
// the test needs both halves: the expected value and no exception.
TEST_P(Readings, ARobotsMinusOneIsAValue) {
    for (const std::string& reply : GetParam().replies) vurobot_sim::queueReply(reply);
    EXPECT_EQ(read(), GetParam().expected);
    EXPECT_EQ(thrown(), "");
}

TEST_P(Readings, AFailedExchangeRaisesTheReason) {
    const std::string command = GetParam().command;
    // The two failures hit the two halves of an exchange: first reading the reply, then sending
    // the line. Both must give the same wording with their own status. For the time left the first
    // exchange is S, so S is the command named.
    vurobot_sim::failNext("vnet_read_string", -3);
    read();
    EXPECT_EQ(thrown(), "tuvra.TuvraException: " + command + ": the exchange failed (status -3)");
    vurobot_sim::failNext("vnet_printf", -7);
    read();
    EXPECT_EQ(thrown(), "tuvra.TuvraException: " + command + ": the exchange failed (status -7)");
}

TEST_P(Readings, AReplyWithoutTheValueRaisesIt) {
    // The quotes and the line end also test the escaping: in the message each quote appears as
    // \x22, and the line end as \r\n in visible characters.
    vurobot_sim::queueReply("x,\"1\"\r\n");
    read();
    const std::string text = thrown();
    // rfind with position 0 can match only at the start, so this is a prefix test. The end of the
    // text is left open because the missing field's number differs between readings.
    EXPECT_EQ(text.rfind("tuvra.TuvraException: " + std::string(GetParam().command), 0), 0u)
        << text;
    EXPECT_NE(text.find("the reply \"x,\\x221\\x22\\r\\n\" lacks field"), std::string::npos)
        << text;
}

// In the E and H rows the other field holds 5 or 0, so a method that read the wrong side would
// show. Scaled rows turn a raw -1 into -20 for the voltage, -8 for the consumption and -4 for a
// motor current, while the temperatures shrink, from -15 and -10 to -1. The 8 in the time left is
// the consumption's own scale.
INSTANTIATE_TEST_SUITE_P(
    Robot, Readings,
    ::testing::Values(
        Reading{"getLeftMotorSpeed", "()I", {"e,-1,5\r\n"}, -1, "robot command E"},
        Reading{"getRightMotorSpeed", "()I", {"e,5,-1\r\n"}, -1, "robot command E"},
        Reading{"getLeftMotorPosition", "()I", {"h,-1,0\r\n"}, -1, "robot command H"},
        Reading{"getRightMotorPosition", "()I", {"h,0,-1\r\n"}, -1, "robot command H"},
        Reading{"readAnalogueInput", "(I)I", {"i,-1\r\n"}, -1, "robot command I"},
        Reading{"readDigitalInput", "(I)I", {"y,-1\r\n"}, -1, "robot command Y"},
        Reading{"getBatteryCharge", "()I", {"s,-1\r\n"}, -1, "robot command S"},
        Reading{"readManagementSensor", "(I)I", {"m,-1\r\n"}, -1, "robot command M"},
        Reading{"getBatteryVoltage", "()I", {"m,-1\r\n"}, -20, "robot command M"},
        Reading{"getConsumptionCurrent", "()I", {"m,-1\r\n"}, -8, "robot command M"},
        Reading{"getTemperature", "()I", {"m,-15\r\n"}, -1, "robot command M"},
        Reading{"getLeftMotorCurrent", "()I", {"m,-1\r\n"}, -4, "robot command M"},
        Reading{"getRightMotorCurrent", "()I", {"m,-1\r\n"}, -4, "robot command M"},
        Reading{"getBatteryTemperature", "()I", {"m,-10\r\n"}, -1, "robot command M"},
        // -1 × 60 / (1 × 8), toward zero.
        Reading{"getBatteryTimeLeft", "()I", {"s,-1\r\n", "m,1\r\n"}, -7, "robot command S"}));

// Every board call of every reading and command fails in turn: each time the
// call raises TuvraException, and nothing else happens to the JVM.
TEST_F(JavaApi, EveryBoardCallFailsInTurn) {
    // In this test the array's name hides the simulator's calls().
    const struct {
        const char* method;
        const char* signature;
    } calls[] = {{"setSpeed", "(II)V"},
                 {"getLeftMotorSpeed", "()I"},
                 {"readManagementSensor", "(I)I"},
                 {"getBatteryVoltage", "()I"},
                 {"getBatteryTimeLeft", "()I"},
                 {"rightMotorError", "()Z"},
                 {"getSoftwareVersion", "()Ljava/lang/String;"},
                 {"readProximitySensors", "()Ltuvra/TuvraSensorReading;"},
                 {"readLongRangeSensors", "()Ltuvra/TuvraSensorReading;"}};
    // The signature decides which arguments and which result type to use. Results are cast to void
    // so that all branches return the same type; only the exception matters here.
    const auto call = [&](const char* method, const char* signature) {
        const std::string sig = signature;
        if (sig == "(II)V") return invoke<void>(robot_, method, signature, 1, 2);
        if (sig == "(I)I") return static_cast<void>(invoke<jint>(robot_, method, signature, 1));
        if (sig == "()I") return static_cast<void>(invoke<jint>(robot_, method, signature));
        if (sig == "()Z") return static_cast<void>(invoke<jboolean>(robot_, method, signature));
        static_cast<void>(invoke<jobject>(robot_, method, signature));
    };
    for (const auto& c : calls) {
        // The helper repeats the body, passing the index of the board call that fails, or no index
        // for a run without a failure. Such a run must raise nothing, which shows that the
        // exceptions in the others come from the failure.
        failEachCallInTurn(-5, [&](std::optional<size_t> failing) {
            call(c.method, c.signature);
            const std::string text = thrown();
            if (!failing) {
                ASSERT_EQ(text, "") << c.method;
            } else {
                EXPECT_EQ(text.rfind("tuvra.TuvraException: ", 0), 0u)
                    << c.method << ", call " << *failing << ": " << text;
            }
        });
    }
}

// Replies of any bytes and length: a value or a reason in plain ASCII.
TEST_F(JavaApi, AwkwardRepliesGiveAValueOrAnAsciiReason) {
    // An empty reply counts as a failed exchange, not as a missing field. The second case gives
    // its length, 8, because the string would otherwise end at the embedded zero byte. A long tail
    // after a complete "e,5," does no harm. In the last case the cut leaves 29 nines, far more
    // than a jint holds, and that is reported as a missing field, not as a clamped value.
    const struct {
        std::string bytes;
        const char* expected;  // the exception's text, or "" for the value 5
    } cases[] = {
        {"", "robot command E: the exchange failed (status -1)"},
        {std::string("e,5\0,6\r\n", 8), ""},
        {"\xff\xfe,1\r\n", "robot command E: the reply \"\\xff\\xfe,1\\r\\n\" lacks field 1"},
        {"e,\xe9\x80\r\n", "robot command E: the reply \"e,\\xe9\\x80\\r\\n\" lacks field 1"},
        {"e,5," + std::string(1000, '9'), ""},
        // The reply buffer holds 31 characters.
        {"e," + std::string(1000, '9'),
         "robot command E: the reply \"e,99999999999999999999999999999\" lacks field 1"},
    };
    for (const auto& c : cases) {
        // A new link each time: the link reads past what an earlier reply left.
        vurobot_sim::reset();
        // A second robot beside the fixture's robot_, which stays open until TearDown.
        jobject robot = invokeStatic<jobject>(jvm::tuvraClass(), "open", "()Ltuvra/Tuvra;");
        ASSERT_EQ(thrown(), "");
        vurobot_sim::queueReply(c.bytes);
        const jint value = invoke<jint>(robot, "getLeftMotorSpeed", "()I");
        const std::string text = thrown();
        // The value is compared only when no exception is expected, as a call that raised has no
        // meaningful result.
        if (*c.expected == '\0') {
            EXPECT_EQ(text, "");
            EXPECT_EQ(value, 5);
        } else {
            EXPECT_EQ(text, std::string("tuvra.TuvraException: ") + c.expected);
        }
        vurobot_sim::reset();  // what a long reply left over would answer the stop
        invoke<void>(robot, "close", "()V");
        EXPECT_EQ(thrown(), "");
    }
}

// The natives behind the API take a command letter; any other is refused.
TEST_F(JavaApi, TheApisNativesRefuseLettersOfOtherCommands) {
    JNIEnv* env = jvm::env();
    const auto refuses = [&](const char* name, const char* signature, auto... args) {
        // JNI lookups ignore Java's access rules, so the natives can be reached directly, past the
        // methods that normally choose the letter for them.
        jmethodID m = env->GetStaticMethodID(jvm::tuvraClass(), name, signature);
        ASSERT_NE(m, nullptr) << name;
        const char result = std::string(signature).back();
        checked<void>([&] {
            if (result == 'V') {
                env->CallStaticVoidMethod(jvm::tuvraClass(), m, args...);
            } else if (result == 'I') {
                env->CallStaticIntMethod(jvm::tuvraClass(), m, args...);
            } else {
                env->CallStaticObjectMethod(jvm::tuvraClass(), m, args...);
            }
        });
        EXPECT_EQ(thrown().rfind("java.lang.IllegalArgumentException: ", 0), 0u) << name;
    };
    // E belongs to a reading, so it cannot be sent as a command, and further down D, a command,
    // cannot be read as sensors. An E reply carries two speeds with indexes 0 and 1, so 2 and -1
    // are the nearest values outside.
    refuses("sendCommand", "(CII)V", jchar{'E'}, 0, 0);
    refuses("readField", "(CII)I", jchar{'Z'}, 0, 0);
    refuses("readField", "(CII)I", jchar{'E'}, 2, 0);
    refuses("readField", "(CII)I", jchar{'E'}, -1, 0);
    refuses("readScaled", "(I)I", 6);
    refuses("readSensors", "(C)[I", jchar{'D'});
    // The refusal comes before the board is touched: not one call was logged.
    EXPECT_TRUE(calls().empty());
}

TEST_F(JavaApi, ASpeedOfMinusOneReadsBackAsMinusOne) {
    invoke<void>(robot_, "setSpeed", "(II)V", -1, -1);
    // No reply is queued, so the simulator answers with the speed it was given, and -1 makes the
    // whole trip out and back.
    EXPECT_EQ(invoke<jint>(robot_, "getLeftMotorSpeed", "()I"), -1);
    EXPECT_EQ(invoke<jint>(robot_, "getRightMotorSpeed", "()I"), -1);
    EXPECT_EQ(thrown(), "");
}

TEST_F(JavaApi, TheTimeLeftRaisesWhenTheSecondReadingFailsOrTheCurrentIsZero) {
    vurobot_sim::queueReply("s,10\r\n");
    // The last argument lets one read pass first. The S reply arrives, the read for M fails, and
    // the reason must name M.
    vurobot_sim::failNext("vnet_read_string", -2, 1);
    invoke<jint>(robot_, "getBatteryTimeLeft", "()I");
    EXPECT_EQ(thrown(), "tuvra.TuvraException: robot command M: the exchange failed (status -2)");
    vurobot_sim::queueReply("s,10\r\n");
    // The current is the divisor, so a reading of 0 has to be refused before the division.
    vurobot_sim::queueReply("m,0\r\n");
    invoke<jint>(robot_, "getBatteryTimeLeft", "()I");
    EXPECT_EQ(thrown(), "tuvra.TuvraException: battery time left: the consumption current is 0");
}

struct Command {
    const char* method;
    const char* signature;
    int arg0;
    int arg1;  // a boolean's 0 or 1 for (IZ)V
    // The exact text sent, line end included. Its first character is also the letter that the
    // failure reasons must name.
    const char* line;
};

class Commands : public JavaApi, public ::testing::WithParamInterface<Command> {
protected:
    void send() {
        const Command& c = GetParam();
        // A Java boolean has to be passed as a jboolean, so the table's int is turned into one
        // here.
        if (std::strcmp(c.signature, "(IZ)V") == 0) {
            invoke<void>(robot_, c.method, c.signature, c.arg0, static_cast<jboolean>(c.arg1 != 0));
        } else {
            invoke<void>(robot_, c.method, c.signature, c.arg0, c.arg1);
        }
    }
};

TEST_P(Commands, SendTheirLineAndReturnWhenAcknowledged) {
    send();
    EXPECT_EQ(thrown(), "");
    // Guards the index below. The log's first entry is the send, and no reply had to be queued
    // because the simulator acknowledges valid commands by itself.
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls()[0], std::string("vnet_printf Tuvra:Robot ") + GetParam().line);
}

TEST_P(Commands, RaiseWhenNotAcknowledgedOrTheExchangeFails) {
    const std::string letter(1, GetParam().line[0]);
    // The first send uses up this reply, so the second one meets nothing but the failure set for
    // it.
    vurobot_sim::queueReply(letter + "\r\n");  // the upper-case letter is no acknowledgement
    send();
    EXPECT_EQ(thrown(), "tuvra.TuvraException: robot command " + letter +
                            ": not acknowledged, the reply was \"" + letter + "\\r\\n\"");
    vurobot_sim::failNext("vnet_printf", -7);
    send();
    EXPECT_EQ(thrown(), "tuvra.TuvraException: robot command " + letter +
                            ": the exchange failed (status -7)");
}

// Negative arguments check that the sign survives, and the two setLED rows check that true and
// false become the digits 1 and 0.
INSTANTIATE_TEST_SUITE_P(
    Robot, Commands,
    ::testing::Values(Command{"setSpeed", "(II)V", -5, 5, "D,-5,5\r\n"},
                      Command{"setMotorPosition", "(II)V", 7, -8, "C,7,-8\r\n"},
                      Command{"setLED", "(IZ)V", 2, 1, "L,2,1\r\n"},
                      Command{"setLED", "(IZ)V", 2, 0, "L,2,0\r\n"},
                      Command{"setDigitalOutput", "(IZ)V", 3, 1, "Q,3,1\r\n"}));

TEST_F(JavaApi, MotorErrorFlagsAreTrueOnlyForOneAndRaiseWithoutAReply) {
    // The flags sit in fields 3 and 6. The second case puts a 2 in field 3, which is not an error
    // although it is not zero. The third sets all the other fields to 1, so reading a neighbour
    // would show as true.
    const struct {
        const char* reply;
        jboolean left;
        jboolean right;
    } cases[] = {{"k,0,0,1,0,0,1\r\n", JNI_TRUE, JNI_TRUE},
                 {"k,0,0,2,0,0,0\r\n", JNI_FALSE, JNI_FALSE},
                 {"k,1,1,0,1,1,0\r\n", JNI_FALSE, JNI_FALSE}};
    for (const auto& c : cases) {
        // Queued twice because each of the two methods makes its own exchange.
        vurobot_sim::queueReply(c.reply);
        vurobot_sim::queueReply(c.reply);
        EXPECT_EQ(invoke<jboolean>(robot_, "leftMotorError", "()Z"), c.left) << c.reply;
        EXPECT_EQ(invoke<jboolean>(robot_, "rightMotorError", "()Z"), c.right) << c.reply;
        EXPECT_EQ(thrown(), "");
    }
    // This reply stops after field 3, and the right flag needs field 6. It must raise, because
    // returning false would claim that the motor is fine.
    vurobot_sim::queueReply("k,0,0,1\r\n");
    invoke<jboolean>(robot_, "rightMotorError", "()Z");
    EXPECT_NE(thrown().find("robot command K: the reply \"k,0,0,1\\r\\n\" lacks field 6"),
              std::string::npos);
    vurobot_sim::failNext("vnet_read_string", -1);
    invoke<jboolean>(robot_, "leftMotorError", "()Z");
    EXPECT_EQ(thrown(), "tuvra.TuvraException: robot command K: the exchange failed (status -1)");
}

TEST_F(JavaApi, TheVersionRaisesWhenTheQueryFails) {
    vurobot_sim::setVersion(5, 2, 1, 0);
    auto version = invoke<jstring>(robot_, "getSoftwareVersion", "()Ljava/lang/String;");
    // Fatal, because the string is dereferenced through JNI next and would be null after an
    // exception.
    ASSERT_EQ(thrown(), "");
    const char* text = jvm::env()->GetStringUTFChars(version, nullptr);
    EXPECT_STREQ(text, "OS revision 5.2 Protocol 1.0");
    jvm::env()->ReleaseStringUTFChars(version, text);
    // The version comes from a board function of its own, not from a command exchange, so its
    // reason names no command letter.
    vurobot_sim::failNext("tuv_getOSVersion", -4);
    invoke<jstring>(robot_, "getSoftwareVersion", "()Ljava/lang/String;");
    EXPECT_EQ(thrown(), "tuvra.TuvraException: the version query failed (status -4)");
}

TEST_F(JavaApi, SensorArraysComeWholeOrRaise) {
    // The first eight values go to the left array and the last eight to the right. The closing -1
    // is an ordinary reading and must arrive as one, not as an end mark.
    vurobot_sim::queueReply("n,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,-1\r\n");
    jobject near = invoke<jobject>(robot_, "readProximitySensors", "()Ltuvra/TuvraSensorReading;");
    ASSERT_EQ(thrown(), "");
    EXPECT_EQ(side(near, "leftSensors"), (std::vector<jint>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(side(near, "rightSensors"), (std::vector<jint>{9, 10, 11, 12, 13, 14, 15, -1}));

    // Three values out of sixteen raise an exception that gives both counts. The caller gets no
    // partly filled array.
    vurobot_sim::queueReply("o,1,2,3\r\n");
    invoke<jobject>(robot_, "readAmbientSensors", "()Ltuvra/TuvraSensorReading;");
    EXPECT_EQ(thrown(),
              "tuvra.TuvraException: robot command O: the reply \"o,1,2,3\\r\\n\" holds 3 of 16 "
              "values");
    vurobot_sim::failNext("vnet_printf", -6);
    invoke<jobject>(robot_, "readProximitySensors", "()Ltuvra/TuvraSensorReading;");
    EXPECT_EQ(thrown(), "tuvra.TuvraException: robot command N: the exchange failed (status -6)");
}

// The robot reports each side's pair crosswise; each sensor lands at its index.
TEST_F(JavaApi, LongRangeReadingsAreTwoASide) {
    vurobot_sim::queueReply("v,10,20,30,40\r\n");
    jobject far = invoke<jobject>(robot_, "readLongRangeSensors", "()Ltuvra/TuvraSensorReading;");
    ASSERT_EQ(thrown(), "");
    // Reply fields 10 and 20 become left[0] = 20 and left[1] = 10; 30 and 40 are swapped in the
    // same way on the right.
    EXPECT_EQ(side(far, "leftSensors"), (std::vector<jint>{20, 10}));
    EXPECT_EQ(side(far, "rightSensors"), (std::vector<jint>{40, 30}));
    vurobot_sim::queueReply("v,10,20,30\r\n");
    invoke<jobject>(robot_, "readLongRangeSensors", "()Ltuvra/TuvraSensorReading;");
    EXPECT_NE(thrown().find("holds 3 of 4 values"), std::string::npos);
}

TEST_F(JavaApi, CloseStopsTheWheelsOnceAndRefusesLaterCalls) {
    invoke<void>(robot_, "setSpeed", "(II)V", 30, -30);
    vurobot_sim::clearCalls();
    invoke<void>(robot_, "close", "()V");
    invoke<void>(robot_, "close", "()V");
    EXPECT_EQ(thrown(), "");
    // The whole log after two closes is one stop line and the read of its acknowledgement, so the
    // second close sent nothing.
    EXPECT_EQ(calls(), (std::vector<std::string>{"vnet_printf Tuvra:Robot D,0,0\r\n",
                                                 "vnet_read_string Tuvra:Robot 31 10"}));
    vurobot_sim::clearCalls();
    invoke<jint>(robot_, "getLeftMotorSpeed", "()I");
    EXPECT_EQ(thrown(), "java.lang.IllegalStateException: the robot is closed");
    EXPECT_TRUE(calls().empty());
}

// Threads that drive on until the robot is closed: the stop is the last
// command the robot gets. A few rounds, as the race is short.
TEST_F(JavaApi, NoOtherThreadsCommandComesAfterTheStop) {
    JNIEnv* env = jvm::env();
    JavaVM* vm = nullptr;
    ASSERT_EQ(env->GetJavaVM(&vm), JNI_OK);
    // A method ID may be shared between threads, unlike a JNIEnv or a local reference.
    jmethodID setSpeed = env->GetMethodID(jvm::tuvraClass(), "setSpeed", "(II)V");
    for (int round = 0; round < 10; ++round) {
        jobject local = invokeStatic<jobject>(jvm::tuvraClass(), "open", "()Ltuvra/Tuvra;");
        ASSERT_EQ(thrown(), "");
        // Local references are valid only in the thread that made them, so the drivers need a
        // global one.
        jobject robot = env->NewGlobalRef(local);
        std::atomic<int> sent{0};
        std::vector<std::thread> drivers;
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop changes it while the threads start. The rest
            // is captured by reference and outlives the threads, which are joined within the
            // round.
            drivers.emplace_back([&, t] {
                JNIEnv* own = nullptr;
                if (vm->AttachCurrentThread(reinterpret_cast<void**>(&own), nullptr) != JNI_OK) {
                    return;
                }
                for (;;) {
                    // Speeds from 40 to 43 cannot be mistaken for the stop's D,0,0.
                    own->CallVoidMethod(robot, setSpeed, 40 + t, 40 + t);
                    // The exception that a closed robot raises is the loop's only way out, so the
                    // joins below depend on close making later calls fail.
                    if (own->ExceptionCheck()) break;
                    ++sent;
                }
                // Cleared so that the thread detaches with nothing pending.
                own->ExceptionClear();
                vm->DetachCurrentThread();
            });
        }
        while (sent < 100) std::this_thread::yield();
        // By now the drivers have sent at least 100 commands between them and are still going, so
        // close really does compete with them.
        vurobot_sim::clearCalls();
        invoke<void>(robot, "close", "()V");
        EXPECT_EQ(thrown(), "");
        // Joining comes before both steps below: the drivers use the global reference until they
        // end, and only then is the log complete, including any command that slipped in after the
        // stop.
        for (std::thread& d : drivers) d.join();
        env->DeleteGlobalRef(robot);
        std::string lastSpeed;
        for (const std::string& call : calls()) {
            if (call.rfind("vnet_printf Tuvra:Robot D,", 0) == 0) lastSpeed = call;
        }
        EXPECT_EQ(lastSpeed, "vnet_printf Tuvra:Robot D,0,0\r\n") << "round " << round;
    }
}

// Close marks the robot closed even when its stop fails. The caller learns of the failure through
// the exception, and later calls are refused all the same.
TEST_F(JavaApi, CloseReportsAStopThatFailedAndStaysClosed) {
    vurobot_sim::failNext("vnet_printf", -5);
    invoke<void>(robot_, "close", "()V");
    EXPECT_EQ(thrown(), "tuvra.TuvraException: robot command D: the exchange failed (status -5)");
    invoke<void>(robot_, "setSpeed", "(II)V", 1, 1);
    EXPECT_EQ(thrown(), "java.lang.IllegalStateException: the robot is closed");
}

TEST_F(JavaApi, OpeningARobotThatIsNotThereRaises) {
    vurobot_sim::failOpen("Tuvra:Robot");
    // The native prints its own message besides raising, so standard output is captured and
    // checked too.
    jvm::StdoutCapture out;
    invokeStatic<jobject>(jvm::tuvraClass(), "open", "()Ltuvra/Tuvra;");
    EXPECT_EQ(thrown(), "tuvra.TuvraException: cannot open the robot device Tuvra:Robot");
    EXPECT_EQ(out.text(), "VNET open failed\r\n");
}

// Like the robot's fixture, but for the camera head: simulator reset, head opened, log emptied.
// Tests that close the head themselves rely on a second close being harmless.
class Head : public ::testing::Test {
protected:
    void SetUp() override {
        vurobot_sim::reset();
        head_ = invokeStatic<jobject>(jvm::cameraClass(), "open", "()Ltuvra/VuroCamera;");
        ASSERT_EQ(thrown(), "");
        ASSERT_NE(head_, nullptr);
        vurobot_sim::clearCalls();
    }
    void TearDown() override { invoke<void>(head_, "close", "()V"); }
    jobject head_ = nullptr;
};

TEST_F(Head, CloseStopsBothMotorsOnce) {
    invoke<void>(head_, "turn", "(II)V", 50, -20);
    vurobot_sim::clearCalls();
    invoke<void>(head_, "close", "()V");
    invoke<void>(head_, "close", "()V");
    EXPECT_EQ(thrown(), "");
    const std::vector<std::string> log = calls();
    // Six entries in all, of which the last two are the stops, pan before tilt. An exact size also
    // shows that the second close added nothing, and it guards the indexes below.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[4], "vmot_SetPoint " + kPan + " 3 0");
    EXPECT_EQ(log[5], "vmot_SetPoint " + kTilt + " 3 0");
    invoke<jint>(head_, "panAngle", "()I");
    EXPECT_EQ(thrown(), "java.lang.IllegalStateException: the camera head is closed");
}

// The accepted range ends where the motor counts reach the controllers'
// position limits, -10000 and 10000.
TEST_F(Head, MoveToAcceptsExactlyTheControllersPositionRange) {
    const jint panMin = staticInt(jvm::cameraClass(), "PAN_MIN_DEGREES");
    const jint panMax = staticInt(jvm::cameraClass(), "PAN_MAX_DEGREES");
    const jint tiltMin = staticInt(jvm::cameraClass(), "TILT_MIN_DEGREES");
    const jint tiltMax = staticInt(jvm::cameraClass(), "TILT_MAX_DEGREES");
    // Each row tests one axis while the other rests at a valid value, pan at 90 or tilt at -30.
    // The last row is the smallest jint, where careless arithmetic on the angle would overflow; it
    // is written as a difference because 2147483648 does not fit an int.
    const struct {
        jint pan;
        jint tilt;
        bool accepted;
    } cases[] = {{panMin, -30, true},      {panMax, -30, true},      {90, tiltMin, true},
                 {90, tiltMax, true},      {panMin - 1, -30, false}, {panMax + 1, -30, false},
                 {90, tiltMin - 1, false}, {90, tiltMax + 1, false}, {-2147483647 - 1, 0, false}};
    for (const auto& c : cases) {
        vurobot_sim::clearCalls();
        invoke<void>(head_, "moveTo", "(II)V", c.pan, c.tilt);
        const std::string text = thrown();
        if (!c.accepted) {
            EXPECT_EQ(text.rfind("java.lang.IllegalArgumentException: ", 0), 0u) << text;
            // A refused target moves neither motor, even when the other axis was within range.
            EXPECT_TRUE(calls().empty()) << c.pan << " " << c.tilt;
            continue;
        }
        EXPECT_EQ(text, "");
        // With the native's own conversion, the sent counts lie inside the limits,
        // and one degree further would not.
        const std::vector<std::string> log = calls();
        ASSERT_EQ(log.size(), 6u);
        // A tilt of -30 marks the rows that test pan, whose set point is entry 4; otherwise the
        // tilt's, entry 5, is examined. This works only while -30 is not itself a tilt limit.
        const std::string& line = c.tilt == -30 ? log[4] : log[5];
        // The counts are the last word of the entry, after its final space.
        const int counts = std::stoi(line.substr(line.rfind(' ') + 1));
        EXPECT_LE(std::abs(counts), 10000) << line;
        EXPECT_GT(std::abs(counts), 9990) << line;
    }
}

// These tests use only static camera methods, so no robot or head is opened and the simulator is
// not reset for them.
class Camera : public ::testing::Test {
protected:
    void TearDown() override {
        // The switch is static and outlives a test in the shared JVM. Turning it back on here
        // keeps a test that fails halfway from silencing the ones after it.
        jvm::call<void>(jvm::env()->FindClass("tuvra/Diagnostics"), "setEnabled", "(Z)V", JNI_TRUE);
    }
    void show(const testpng::Frame& picture) { webcam_.show(picture, "java_api.png"); }
    jobject findSpot() {
        return invokeStatic<jobject>(jvm::cameraClass(), "findSpot", "(Z)Ljava/awt/Point;",
                                     JNI_TRUE);
    }
    WebcamEnvironment webcam_;
};

TEST_F(Camera, FindSpotRaisesWithoutAFrameAndGivesNullWithoutASpot) {
    testpng::Frame picture;
    picture.fill(90, 100, 110);
    show(picture);
    jvm::StdoutCapture out;
    // Null has two meanings, so the exception is checked each time: null alone means a frame
    // without a spot, null with an exception means no frame at all.
    EXPECT_EQ(findSpot(), nullptr);
    EXPECT_EQ(thrown(), "");

    // A reddish disc of radius 25 on the grey picture. The spot must come back as its centre, 200
    // and 120.
    picture.disc(200, 120, 25, 220, 40, 40);
    show(picture);
    jobject spot = findSpot();
    ASSERT_EQ(thrown(), "");
    ASSERT_NE(spot, nullptr);
    EXPECT_EQ(jvm::intField(spot, "x"), 200);
    EXPECT_EQ(jvm::intField(spot, "y"), 120);

    const struct {
        const char* stage;
        const char* reason;
    } failures[] = {{"open", "ERROR opening V4L interface"}, {"sync", "cvsync error"}};
    for (const auto& f : failures) {
        // Makes the simulated webcam fail at the named stage. Setting it again in the next round
        // replaces the stage before.
        webcam_.set("VWEBCAM_FAIL", f.stage);
        EXPECT_EQ(findSpot(), nullptr);
        EXPECT_EQ(
            thrown().rfind(
                std::string("tuvra.TuvraException: no frame from the camera: ") + f.reason, 0),
            0u)
            << f.stage;
    }
}

TEST_F(Camera, AFrameBecomesAnImageOverTheSameArray) {
    testpng::Frame picture;
    picture.fill(10, 20, 30);
    picture.set(5, 7, 200, 100, 50);
    show(picture);
    jvm::StdoutCapture out;
    auto frame = invokeStatic<jintArray>(jvm::cameraClass(), "grab", "()[I");
    ASSERT_EQ(thrown(), "");
    jobject image = invokeStatic<jobject>(jvm::cameraClass(), "toImage",
                                          "([I)Ljava/awt/image/BufferedImage;", frame);
    ASSERT_EQ(thrown(), "");
    EXPECT_EQ(invoke<jint>(image, "getType", "()I"), 1) << "TYPE_INT_RGB";
    EXPECT_EQ(invoke<jint>(image, "getWidth", "()I"), 352);
    EXPECT_EQ(invoke<jint>(image, "getHeight", "()I"), 288);
    // 200, 100 and 50 are c8, 64 and 32 in hex, and getRGB adds ff for full opacity. The constant
    // is above the largest jint, hence the cast.
    EXPECT_EQ(invoke<jint>(image, "getRGB", "(II)I", 5, 7), static_cast<jint>(0xffc86432));
    const jint changed = 0x123456;
    // Element 0 is the pixel at 0, 0. Changing it after the image was made shows up in the image
    // only if no copy was taken.
    jvm::env()->SetIntArrayRegion(frame, 0, 1, &changed);
    EXPECT_EQ(invoke<jint>(image, "getRGB", "(II)I", 0, 0), static_cast<jint>(0xff123456))
        << "the image shares the frame's array";

    // A frame is 352 × 288 = 101376 pixels, so an array of 100 must be refused, with its length in
    // the message.
    jintArray small = jvm::env()->NewIntArray(100);
    invokeStatic<jobject>(jvm::cameraClass(), "toImage", "([I)Ljava/awt/image/BufferedImage;",
                          small);
    EXPECT_EQ(thrown().rfind("java.lang.IllegalArgumentException: 100 pixels", 0), 0u);
}

TEST_F(Camera, TheSwitchSilencesTheRobotTheHeadAndTheGrab) {
    jclass diagnostics = jvm::env()->FindClass("tuvra/Diagnostics");
    jvm::call<void>(diagnostics, "setEnabled", "(Z)V", JNI_FALSE);
    EXPECT_EQ(jvm::call<jboolean>(diagnostics, "enabled", "()Z"), JNI_FALSE);
    testpng::Frame picture;
    show(picture);
    {
        jvm::StdoutCapture out;
        // Both failures stay in force until the reset at the end, so the head fails to open with
        // the switch off and again with it on.
        vurobot_sim::failOpen("Tuvra:Robot");
        vurobot_sim::failOpen(kTilt);
        invokeStatic<jobject>(jvm::tuvraClass(), "open", "()Ltuvra/Tuvra;");
        // Silence covers the printing only: the exceptions must still be raised.
        EXPECT_NE(thrown(), "");
        invokeStatic<jobject>(jvm::cameraClass(), "open", "()Ltuvra/VuroCamera;");
        EXPECT_NE(thrown(), "");
        // This grab succeeds and the next one fails, because both paths may print and neither is
        // allowed to now.
        auto frame = invokeStatic<jintArray>(jvm::cameraClass(), "grab", "()[I");
        EXPECT_EQ(thrown(), "");
        EXPECT_NE(frame, nullptr);
        webcam_.set("VWEBCAM_FAIL", "capture");
        invokeStatic<jintArray>(jvm::cameraClass(), "grab", "()[I");
        EXPECT_NE(thrown(), "");
        EXPECT_EQ(out.text(), "");
    }
    jvm::call<void>(diagnostics, "setEnabled", "(Z)V", JNI_TRUE);
    // The first capture ended with its block, so this one collects only what is printed after the
    // switch is back on.
    jvm::StdoutCapture out;
    invokeStatic<jobject>(jvm::cameraClass(), "open", "()Ltuvra/VuroCamera;");
    // Takes the exception from the failed open, as the grab below must not start with one pending.
    thrown();
    invokeStatic<jintArray>(jvm::cameraClass(), "grab", "()[I");
    thrown();
    // A prefix test, since the failing grab may print more after naming its device. These are the
    // messages that were absent while the switch was off.
    EXPECT_EQ(out.text().rfind("VNET open failed\r\nUsing /dev/video0\n", 0), 0u);
    // This fixture does not reset the simulator, so the two open failures would otherwise last
    // beyond this test.
    vurobot_sim::reset();
}

}  // namespace
