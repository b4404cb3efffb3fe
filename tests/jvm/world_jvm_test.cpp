// The natives on a board that runs the arena in deterministic time: the
// robot moves in it, its sensors and battery come from it, and the camera's
// frames, grabbed in forked children, show it from where the robot is.
#include <cmath>

#include "jvm.h"

namespace {

jint robot(const char* name) { return jvm::robotInt(name, "()I"); }

jobject redSpot() {
    return jvm::call<jobject>(jvm::cameraClass(), "getSpotPosition", "(Z)Ljava/awt/Point;",
                              static_cast<jboolean>(JNI_TRUE));
}

TEST(WorldOnTheBoard, TheRobotDrivesSeesAndSpendsInTheArena) {
    ASSERT_EQ(robot("initialiseTuvra"), 0);
    // From the start the red ball lies ahead, a little to the left.
    jobject spot = redSpot();
    ASSERT_NE(spot, nullptr);
    const jint firstColumn = jvm::intField(spot, "x");
    EXPECT_LT(firstColumn, 176);

    const jint charge = robot("getBatteryChargeN");
    EXPECT_EQ(charge, 1500);
    EXPECT_EQ(jvm::robotInt("setSpeedN", "(II)I", 200, 200), 1);
    for (int i = 0; i < 100; ++i) robot("getLeftMotorSpeedN");  // one simulated second
    // About 20 cm less the ramp, at 0.25 mm a count.
    const jint left = robot("getLeftMotorPositionN");
    EXPECT_GT(left, 600);
    EXPECT_LT(left, 820);
    // Read one command (10 ms, 8 counts) later.
    EXPECT_NEAR(robot("getRightMotorPositionN"), left + 8, 2);
    EXPECT_GT(jvm::robotInt("readManagementSensorN", "(I)I", 3), 10);  // the motors draw current
    EXPECT_LT(robot("getBatteryChargeN"), charge + 1);

    // Nothing within reach: every proximity reading near the background.
    for (jint v : jvm::sensorValues(jvm::call<jobject>(jvm::tuvraClass(), "readProximitySensorsN",
                                                       "()Ltuvra/TuvraSensorReading;"))) {
        EXPECT_NEAR(v, 40, 25);
    }

    // Turning on the spot to the left puts the ball to the right in the picture.
    EXPECT_EQ(jvm::robotInt("setSpeedN", "(II)I", -100, 100), 1);
    for (int i = 0; i < 30; ++i) robot("getLeftMotorSpeedN");
    EXPECT_EQ(jvm::robotInt("setSpeedN", "(II)I", 0, 0), 1);
    spot = redSpot();
    ASSERT_NE(spot, nullptr);
    EXPECT_GT(jvm::intField(spot, "x"), firstColumn + 30);
}

jclass clockClass() {
    static jclass cls =
        static_cast<jclass>(jvm::env()->NewGlobalRef(jvm::env()->FindClass("tuvra/Clock")));
    return cls;
}

jlong clockNanos() { return jvm::call<jlong>(clockClass(), "nanoTime", "()J"); }

void clockSleep(jlong millis) { jvm::call<void>(clockClass(), "sleep", "(J)V", millis); }

TEST(WorldOnTheBoard, TheProgramsClockIsTheWorldsTimeAndItsSleepMovesTheWorldExactly) {
    ASSERT_EQ(robot("initialiseTuvra"), 0);
    const jlong start = clockNanos();
    EXPECT_EQ(jvm::robotInt("setSpeedN", "(II)I", 200, 200), 1);
    EXPECT_EQ(clockNanos() - start, 10000000) << "a command is 10 ms";
    const jint before = robot("getLeftMotorPositionN");
    const jlong asleep = clockNanos();
    clockSleep(1000);
    EXPECT_EQ(clockNanos() - asleep, 1000000000);
    // The wheels turned for the second, less the ramp: about 20 cm at 0.25 mm a count.
    const jint moved = robot("getLeftMotorPositionN") - before;
    EXPECT_GT(moved, 700);
    EXPECT_LT(moved, 820);
    EXPECT_EQ(jvm::robotInt("setSpeedN", "(II)I", 0, 0), 1);

    // Longer than one step of a sleep, and nothing.
    jlong t = clockNanos();
    clockSleep(2345);
    EXPECT_EQ(clockNanos() - t, 2345000000);
    t = clockNanos();
    clockSleep(0);
    EXPECT_EQ(clockNanos() - t, 0);
    EXPECT_EQ(jvm::call<jlong>(clockClass(), "millis", "()J"), clockNanos() / 1000000);

    // A frame's time counts as soon as the clock is read.
    t = clockNanos();
    {
        jvm::StdoutCapture quiet;
        ASSERT_NE(jvm::call<jintArray>(jvm::cameraClass(), "getImage", "()[I"), nullptr);
    }
    const jlong frames = clockNanos() - t;
    EXPECT_GT(frames, 0);
    EXPECT_EQ(frames % 40000000, 0) << frames;

    JNIEnv* env = jvm::env();
    env->CallStaticVoidMethod(clockClass(), env->GetStaticMethodID(clockClass(), "sleep", "(J)V"),
                              static_cast<jlong>(-1));
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    ASSERT_NE(thrown, nullptr);
    EXPECT_TRUE(env->IsInstanceOf(thrown, env->FindClass("java/lang/IllegalArgumentException")));
}

}  // namespace
