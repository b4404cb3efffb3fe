// The robot's motion: the drive's limits, odometry from the counted wheel
// positions, walls that stop it, things it pushes, the battery it uses.
#include <gtest/gtest.h>

#include <cmath>

#include "world/simulation.h"

namespace {

using namespace vuworld;

// The default world without sensor noise; each test puts in what it needs.
World open() {
    World w;
    w.sensors.noise = false;
    return w;
}

// A wall across the x axis at x, its face toward the robot.
Wall wallAt(double x) {
    Wall wall;
    // A wall is given by its centre line, so that line lies half a thickness behind the face. For
    // x = 0.2 and a thickness of 0.02 it stands at 0.21, and the face at 0.2.
    wall.a = {x + wall.thickness / 2, -2};
    wall.b = {x + wall.thickness / 2, 2};
    return wall;
}

void run(Simulation& s, double seconds) {
    // The quotient can come out just below a whole number, and a plain cast would then lose a
    // step. 0.1 s is 10 steps of 10 ms.
    for (int i = 0; i < static_cast<int>(std::lround(seconds / kStepSeconds)); ++i) s.step();
}

TEST(Motion, SpeedsBeyondTheMaximumAreClampedAndRampedUp) {
    World w = open();
    w.robot.maxSpeed = 300;
    w.robot.acceleration = 1000;
    Simulation s(w, 1);
    s.setSpeed(5000, 5000);
    run(s, 0.1);  // 0.1 s at 1000 units/s²: 100 units at most
    // The bound is the way covered at 100 units for the whole 0.1 s. A ramp from rest covers about
    // half of it, while a jump straight to 300 units would go well past it.
    EXPECT_LT(s.robot().x, 100 * w.robot.metresPerSecondPerUnit * 0.1);
    // At 1000 units/s² the limit of 300 is reached after 0.3 s, so the second measured next is
    // driven at a steady speed.
    run(s, 2);
    const double x = s.robot().x;
    run(s, 1);
    EXPECT_NEAR(s.robot().x - x, 300 * w.robot.metresPerSecondPerUnit, 1e-4);
    EXPECT_EQ(s.readings().speed[0], 5000);  // the robot reports what it was told
}

// Odometry as a robot program would compute it, from the counts alone.
struct Odometry {
    double x = 0, y = 0, heading = 0;
    // left and right are metres rolled by each wheel, base the metres between them. With 0.1, 0.2
    // and a base of 0.25 the centre moves ds = 0.15 along an arc of dTheta = 0.4 rad, whose radius
    // r is 0.375.
    void add(double left, double right, double base) {
        const double ds = (left + right) / 2, dTheta = (right - left) / base;
        // On a straight line dTheta is 0 and r would be a division by zero, so the step is added
        // along the present heading.
        if (std::abs(dTheta) < 1e-12) {
            x += ds * std::cos(heading);
            y += ds * std::sin(heading);
        } else {
            const double r = ds / dTheta;
            x += r * (std::sin(heading + dTheta) - std::sin(heading));
            y -= r * (std::cos(heading + dTheta) - std::cos(heading));
        }
        heading += dTheta;
    }
};

TEST(Motion, OdometryFromTheWheelCountsFollowsTenMetresOfArcs) {
    const World w = open();
    Simulation s(w, 1);
    const double perCount = 2 * kPi * w.robot.wheelRadius / w.robot.countsPerRevolution;
    const int arcs[][2] = {{300, 200}, {150, 400}, {500, 500}, {-200, 250}, {400, 100}, {250, 320}};
    Odometry odometry;
    std::array<int, 2> last = s.readings().position;
    double travelled = 0;
    for (int i = 0; travelled < 10; ++i) {
        // A new pair of speeds every 300 steps, or 3 s, starting over after the sixth.
        const auto& arc = arcs[(i / 300) % 6];
        s.setSpeed(arc[0], arc[1]);
        const Pose before = s.robot();
        s.step();
        const Pose after = s.robot();
        // The way the body really moved ends the loop, not the time, so arcs that almost turn on
        // the spot add little to the ten metres.
        travelled += std::hypot(after.x - before.x, after.y - before.y);
        const std::array<int, 2> now = s.readings().position;
        // Differences of running counts add up to the total count, so the rounding to whole counts
        // in one step does not pile up over the run.
        odometry.add((now[0] - last[0]) * perCount, (now[1] - last[1]) * perCount,
                     w.robot.wheelBase);
        last = now;
    }
    const Pose truth = s.robot();
    EXPECT_NEAR(odometry.x, truth.x, 0.001);
    EXPECT_NEAR(odometry.y, truth.y, 0.001);
    EXPECT_NEAR(odometry.heading * 180 / kPi, truth.heading * 180 / kPi, 0.1);
}

// slip 0 means that a held wheel stands still, slip 1 that it spins freely on the floor; counts
// says whether the positions must go on rising at the wall.
struct Blocked {
    double slip;
    bool counts;
};

class BlockedWheels : public testing::TestWithParam<Blocked> {};

TEST_P(BlockedWheels, CountOnlyWhatSlipAllows) {
    World w = open();
    w.robot.slip = GetParam().slip;
    w.walls = {wallAt(w.robot.bodyRadius + 0.05)};
    Simulation s(w, 1);
    s.setSpeed(200, 200);
    run(s, 1.5);
    // Without contact by now, the checks below would measure a robot that is still driving.
    ASSERT_TRUE(s.touchesFixed());
    const std::array<int, 2> atWall = s.readings().position;
    const double x = s.robot().x;
    run(s, 2);
    EXPECT_NEAR(s.robot().x, x, 1e-4);
    const std::array<int, 2> later = s.readings().position;
    if (GetParam().counts) {
        EXPECT_GT(later[0] - atWall[0], 1000);
    } else {
        EXPECT_EQ(later, atWall);
    }
    // The motors strain against the wall.
    const Readings r = s.readings();
    EXPECT_GT(r.management[3] * 4, 100);
    // Entry 2 belongs to wheel 0 and entry 5 to wheel 1, as the test with a single stalled wheel
    // shows.
    EXPECT_EQ(r.motorStatus[2], 1);
    EXPECT_EQ(r.motorStatus[5], 1);
}

INSTANTIATE_TEST_SUITE_P(Slip, BlockedWheels, testing::Values(Blocked{0, false}, Blocked{1, true}));

TEST(Motion, StalledWheelCountsNothingAndTheRobotPivots) {
    Simulation s(open(), 1);
    s.stallWheel(0, true);
    s.setSpeed(200, 200);
    run(s, 2);
    const Readings r = s.readings();
    EXPECT_EQ(r.position[0], 0);
    EXPECT_GT(r.position[1], 1000);
    // A positive heading is a turn to the left, which is where the right wheel drives the body
    // when the left one is held.
    EXPECT_GT(s.robot().heading, 0.5);  // about the stalled left wheel
    EXPECT_EQ(r.motorStatus[2], 1);
    EXPECT_EQ(r.motorStatus[5], 0);
}

TEST(Motion, RobotPushesABall) {
    World w = open();
    Ball ball;
    ball.centre = {0.3, 0};
    w.balls = {ball};
    Simulation s(w, 1);
    s.setSpeed(200, 200);
    run(s, 2);
    EXPECT_GT(s.view().movables[0].x, 0.45);
    EXPECT_NEAR(s.view().movables[0].y, 0, 0.05);
}

TEST(Motion, BatteryFallsFasterWhileDriving) {
    World w = open();
    w.battery.capacity = 20;  // mAh: a small battery shows the fall quickly
    // Both start from the same world and seed, so the drive is the only difference between them.
    Simulation idle(w, 1), driving(w, 1);
    driving.setSpeed(400, 400);
    run(idle, 60);
    run(driving, 60);
    EXPECT_LT(driving.chargeFraction(), idle.chargeFraction());
    EXPECT_LT(idle.chargeFraction(), 1.0);
    const Readings a = idle.readings(), b = driving.readings();
    EXPECT_LT(b.charge, a.charge);
    EXPECT_LT(b.management[0], a.management[0]);  // voltage
    EXPECT_GT(b.management[1], a.management[1]);  // consumption current
}

TEST(Motion, AFlatBatteryStopsTheRobot) {
    World w = open();
    w.battery.charge = 0;
    Simulation s(w, 1);
    s.setSpeed(300, 300);
    run(s, 1);
    EXPECT_EQ(s.robot().x, 0);
    EXPECT_EQ(s.readings().charge, 0);
}

}  // namespace
