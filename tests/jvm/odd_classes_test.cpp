// The natives when the JVM cannot give them what they need: result classes
// that are missing or differ from what the library expects, and a full heap.
// The natives return null, leave the JVM's exception pending, and write
// nothing outside a Java array. Built twice: with odd result classes ahead
// of tuvra.jar and a small heap (ODD_CLASSES), and without result classes.
#include "jvm.h"
#include "sim_control.h"
#include "webcam_environment.h"

namespace {

// Calls a static object-returning native and hands back what it returned
// and what it left pending.
struct Outcome {
    jobject result;
    // Null when nothing was pending. It stays usable after the exception is cleared, being a local
    // reference of its own.
    jthrowable pending;
};

// Goes to JNI directly because jvm::call would report a pending exception as a test failure and
// clear it. The braces evaluate left to right, so the exception is read after the call; it is then
// cleared so that further JNI calls are allowed.
Outcome callObject(jclass cls, const char* name, const char* signature, jvalue* args = nullptr) {
    JNIEnv* env = jvm::env();
    jmethodID m = env->GetStaticMethodID(cls, name, signature);
    Outcome o{env->CallStaticObjectMethodA(cls, m, args), env->ExceptionOccurred()};
    env->ExceptionClear();
    return o;
}

bool isA(jthrowable t, const char* className) {
    JNIEnv* env = jvm::env();
    // JNI counts null as an instance of any class, so without the null test a missing exception
    // would pass.
    return t != nullptr && env->IsInstanceOf(t, env->FindClass(className));
}

class OddClasses : public ::testing::Test {
protected:
    void SetUp() override {
        vurobot_sim::reset();
        // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs on a robot
        // or camera that did not initialise.
        ASSERT_EQ(jvm::robotInt("initialiseTuvra", "()I"), 0);
        ASSERT_EQ(jvm::call<jint>(jvm::cameraClass(), "initialiseMotors", "()I"), 0);
    }
};

// Each value equals its position, so a misplaced element shows at once; the right side begins at
// 9.
const char* const kSixteen = "n,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\r\n";

#ifdef ODD_CLASSES

jclass readingClass() { return jvm::env()->FindClass("tuvra/TuvraSensorReading"); }

// The flag is a Java static and outlives a test, so a test that depends on it sets it first.
void setNoRightSide(bool none) {
    JNIEnv* env = jvm::env();
    jclass cls = readingClass();
    env->SetStaticBooleanField(cls, env->GetStaticFieldID(cls, "noRightSide", "Z"), none);
}

// The count is shared by the tests in this JVM, so compare it with a value read earlier, not with
// a fixed number.
jint constructed() {
    JNIEnv* env = jvm::env();
    jclass cls = readingClass();
    return env->GetStaticIntField(cls, env->GetStaticFieldID(cls, "constructed", "I"));
}

// The arrays here hold two and three ints. The right side still starts at the ninth value, giving
// 9, 10, 11 rather than 3, 4, 5, and the values that do not fit are dropped.
TEST_F(OddClasses, ShortArraysGetOnlyTheirElements) {
    setNoRightSide(false);
    vurobot_sim::queueReply(kSixteen);
    const Outcome o =
        callObject(jvm::tuvraClass(), "readProximitySensorsN", "()Ltuvra/TuvraSensorReading;");
    ASSERT_NE(o.result, nullptr);
    EXPECT_EQ(o.pending, nullptr);
    EXPECT_EQ(jvm::intArrayField(o.result, "leftSensors"), (std::vector<jint>{1, 2}));
    EXPECT_EQ(jvm::intArrayField(o.result, "rightSensors"), (std::vector<jint>{9, 10, 11}));
}

TEST_F(OddClasses, AMissingArrayGivesNull) {
    setNoRightSide(true);
    vurobot_sim::queueReply(kSixteen);
    const Outcome o =
        callObject(jvm::tuvraClass(), "readProximitySensorsN", "()Ltuvra/TuvraSensorReading;");
    // Restored before the checks, so that the tests after this one find the right side present.
    setNoRightSide(false);
    EXPECT_EQ(o.result, nullptr);
    EXPECT_EQ(o.pending, nullptr);
}

TEST_F(OddClasses, NoReadingIsMadeWhenTheExchangeFails) {
    const jint before = constructed();
    vurobot_sim::failNext("vnet_read_string", -1);
    EXPECT_EQ(callObject(jvm::tuvraClass(), "readLongRangeSensorsN", "()Ltuvra/TuvraSensorReading;")
                  .result,
              nullptr);
    vurobot_sim::queueReply("garbage\r\n");
    EXPECT_EQ(
        callObject(jvm::tuvraClass(), "readAmbientSensorsN", "()Ltuvra/TuvraSensorReading;").result,
        nullptr);
    // An unchanged count shows that both failures, a failed read and an unreadable reply, are
    // noticed before a reading is constructed, not that one is made and thrown away.
    EXPECT_EQ(constructed(), before);
}

TEST_F(OddClasses, AMissingLimitsFieldLeavesItsErrorPending) {
    const Outcome o =
        callObject(jvm::cameraClass(), "getPanMotorLimits", "()Ltuvra/TuvraMotorLimits;");
    EXPECT_EQ(o.result, nullptr);
    EXPECT_TRUE(isA(o.pending, "java/lang/NoSuchFieldError"));
}

// Holds most of the heap until destroyed.
class FullHeap {
public:
    FullHeap() {
        JNIEnv* env = jvm::env();
        // Starts with blocks of 1048576 ints (4 MiB) and halves the size at each failure down to
        // 256 ints (1 KiB), so the smaller blocks fill the gaps the larger ones leave.
        for (jsize size = 1 << 20; size >= 256; size /= 2) {
            for (;;) {
                // The frame releases each block's local reference, which would otherwise pile up
                // with every pass.
                env->PushLocalFrame(4);
                jintArray block = env->NewIntArray(size);
                if (block == nullptr) {
                    // The failed allocation leaves an OutOfMemoryError pending, which must go
                    // before the next size is tried.
                    env->ExceptionClear();
                    env->PopLocalFrame(nullptr);
                    break;
                }
                // The global reference keeps the garbage collector from taking the block back.
                held_.push_back(static_cast<jintArray>(env->NewGlobalRef(block)));
                env->PopLocalFrame(nullptr);
            }
        }
    }
    ~FullHeap() {
        for (jintArray a : held_) jvm::env()->DeleteGlobalRef(a);
    }

private:
    std::vector<jintArray> held_;
};

TEST_F(OddClasses, AFullHeapGivesNullFramesAndSpots) {
    WebcamEnvironment plain;
    // Declared outside the block so that the checks run after the heap is released: isA looks up
    // classes, which may itself need memory.
    Outcome frame{}, spot{};
    {
        FullHeap full;
        jvm::StdoutCapture quiet;
        frame = callObject(jvm::cameraClass(), "getImage", "()[I");
        jvalue red;
        red.z = JNI_TRUE;
        spot = callObject(jvm::cameraClass(), "getSpotPosition", "(Z)Ljava/awt/Point;", &red);
    }
    EXPECT_EQ(frame.result, nullptr);
    EXPECT_TRUE(isA(frame.pending, "java/lang/OutOfMemoryError"));
    EXPECT_EQ(spot.result, nullptr);
    EXPECT_TRUE(isA(spot.pending, "java/lang/OutOfMemoryError"));
    jvm::StdoutCapture quiet;
    // With the memory free again the same native succeeds, so the earlier failure left no lasting
    // damage to it.
    EXPECT_NE(callObject(jvm::cameraClass(), "getImage", "()[I").result, nullptr);
}

#else

TEST_F(OddClasses, WithoutTheReadingClassTheErrorIsPending) {
    // The reply is well formed, so the null result comes from the missing class and not from the
    // exchange.
    vurobot_sim::queueReply(kSixteen);
    const Outcome o =
        callObject(jvm::tuvraClass(), "readProximitySensorsN", "()Ltuvra/TuvraSensorReading;");
    EXPECT_EQ(o.result, nullptr);
    EXPECT_TRUE(isA(o.pending, "java/lang/NoClassDefFoundError"));
}

// Asks for the tilt limits where the other build asks for pan, so the two builds together cover
// both natives.
TEST_F(OddClasses, WithoutTheLimitsClassTheErrorIsPending) {
    const Outcome o =
        callObject(jvm::cameraClass(), "getTiltMotorLimits", "()Ltuvra/TuvraMotorLimits;");
    EXPECT_EQ(o.result, nullptr);
    EXPECT_TRUE(isA(o.pending, "java/lang/NoClassDefFoundError"));
}

#endif

}  // namespace
