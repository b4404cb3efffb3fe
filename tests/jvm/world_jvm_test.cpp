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

}  // namespace
