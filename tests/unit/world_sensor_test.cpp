// The sensors: proximity against its response table, its noise and bias,
// ambient light from the lights, long range by distance.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "world/sensors/response.h"
#include "world/simulation.h"

namespace {

using namespace vuworld;

constexpr double kSensorAngle = 10 * kPi / 180;  // of the first proximity sensor

// A robot whose first proximity sensor looks along +x from (0.15, 0), and a
// wall whose face lies at distance from it.
World facingWall(double distance) {
    World w;
    w.sensors.noise = false;
    // Turning the robot back by the sensor's own angle makes that sensor look straight along +x,
    // at right angles to the wall.
    w.start = {0, 0, -kSensorAngle};
    Wall wall;
    const double face = w.robot.bodyRadius + distance;
    wall.a = {face + wall.thickness / 2, -1};
    wall.b = {face + wall.thickness / 2, 1};
    w.walls = {wall};
    return w;
}

TEST(Proximity, WallAtTenDistancesReadsItsTable) {
    for (double d : {0.004, 0.01, 0.018, 0.025, 0.035, 0.05, 0.065, 0.08, 0.1, 0.13}) {
        Simulation s(facingWall(d), 1);
        // The expected value comes from the model's own table, so this checks the geometry and the
        // rays and not the table's numbers.
        const double expected = lookup(s.world().sensors.models[kProximitySensor].table, d);
        EXPECT_NEAR(s.sensor(kProximitySensor)[0], expected, 0.05 * expected) << "at " << d << " m";
    }
}

TEST(Proximity, NothingInReachReadsTheBackground) {
    Simulation s(facingWall(0.5), 1);
    for (int raw : s.sensor(kProximitySensor)) EXPECT_EQ(raw, 40);
}

TEST(Proximity, DarkerSurfacesReflectLess) {
    World w = facingWall(0.02);
    Simulation white(w, 1);
    w.walls[0].material.reflectivity = 0.3;
    // The world was changed after the first simulation was built, so the test relies on each
    // Simulation keeping its own copy.
    Simulation dark(w, 1);
    const int background = 40;
    // Reflectivity scales only what lies above the background: a white reading of 1040 would
    // become 40 + 0.3 * 1000 = 340. The 1 allows for both readings being whole numbers.
    EXPECT_NEAR(dark.sensor(kProximitySensor)[0] - background,
                0.3 * (white.sensor(kProximitySensor)[0] - background), 1);
}

TEST(Proximity, NoiseHasItsStandardDeviationAndEachSensorItsBias) {
    World w = facingWall(0.03);
    w.sensors.noise = true;
    w.sensors.models[kProximitySensor].noise = 12;
    w.sensors.models[kProximitySensor].bias = 0;
    Simulation s(w, 7);
    std::vector<double> values;
    for (int i = 0; i < 4000; ++i) {
        values.push_back(s.sensor(kProximitySensor)[0]);
        // Within one step a reading stays the same, so each sample needs a step of its own.
        s.step();
    }
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    const double sd = std::sqrt(squares / (values.size() - 1));
    // With 4000 samples of deviation 12 the estimates scatter by about 0.13 for the deviation and
    // 0.19 for the mean, far less than the tolerances. The fixed seed makes the result repeat
    // anyway.
    EXPECT_NEAR(sd, 12, 1.2);
    EXPECT_NEAR(mean, lookup(w.sensors.models[kProximitySensor].table, 0.03), 1.0);

    // Bias alone: fixed from step to step, different from sensor to sensor.
    w.sensors.models[kProximitySensor].noise = 0;
    w.sensors.models[kProximitySensor].bias = 20;
    Simulation biased(w, 7);
    const auto first = biased.sensor(kProximitySensor);
    biased.step();
    EXPECT_EQ(biased.sensor(kProximitySensor), first);
    int differing = 0;
    // Sensor 0 looks at the wall and would differ without a bias, so the comparison starts at
    // sensor 1.
    for (size_t i = 1; i < 16; ++i) differing += first[i] != first[1] ? 1 : 0;
    EXPECT_GT(differing, 8);
}

TEST(Proximity, ReadingsDependOnTheSeedAndTheStepOnly) {
    World w = facingWall(0.03);
    w.sensors.noise = true;
    Simulation a(w, 5), b(w, 5), c(w, 6);
    for (int i = 0; i < 10; ++i) {
        // The extra readings in steps 0, 3, 6 and 9 would shift the noise of a if it came from a
        // generator that moves on with each reading.
        if (i % 3 == 0) a.sensor(kProximitySensor);  // read more often: changes nothing
        a.step();
        b.step();
        c.step();
    }
    EXPECT_EQ(a.sensor(kProximitySensor), b.sensor(kProximitySensor));
    EXPECT_NE(a.sensor(kProximitySensor), c.sensor(kProximitySensor));
}

TEST(Proximity, SwitchingNoiseOffGivesTheTable) {
    World w = facingWall(0.03);
    w.sensors.noise = true;
    Simulation s(w, 5);
    s.setNoise(false);
    // Exact equality: switching the noise off must take the bias away as well and leave only the
    // rounding.
    EXPECT_EQ(s.sensor(kProximitySensor)[0],
              std::lround(lookup(w.sensors.models[kProximitySensor].table, 0.03)));
}

World lit() {
    World w;
    w.sensors.noise = false;
    Light light;
    light.position = {1, 0};
    light.height = 0.5;
    w.lights = {light};
    return w;
}

TEST(Ambient, SensorsFacingTheLightSeeMoreOfIt) {
    Simulation s(lit(), 1);
    const auto raw = s.sensor(kAmbientSensor);
    // Less raw is more light. Sensor 0 looks ahead-left, toward the light;
    // sensor 7 looks back-left, away from it.
    EXPECT_LT(raw[0], raw[7]);
    // 4000 is what a sensor reads when no light reaches it, as in the shaded case below.
    EXPECT_EQ(raw[7], 4000);
    EXPECT_EQ(raw[0], raw[8]);  // mirrored across the robot's axis
}

TEST(Ambient, FartherIsDarker) {
    World w = lit();
    Simulation near(w, 1);
    // This puts the light 2 m away instead of 1 m.
    w.start.x = -1;
    Simulation far(w, 1);
    EXPECT_LT(near.sensor(kAmbientSensor)[0], far.sensor(kAmbientSensor)[0]);
}

TEST(Ambient, TallThingsBetweenShadeTheRobot) {
    World w = lit();
    Box box;
    box.centre = {0.5, 0};
    // Halfway to a light 0.5 m high, the line of sight from a low sensor has risen to roughly a
    // quarter of a metre, so 0.4 blocks it and 0.05 does not.
    box.height = 0.4;
    w.boxes = {box};
    Simulation shaded(w, 1);
    EXPECT_EQ(shaded.sensor(kAmbientSensor)[0], 4000);
    w.boxes[0].height = 0.05;  // below the line of sight
    Simulation low(w, 1);
    EXPECT_EQ(low.sensor(kAmbientSensor), Simulation(lit(), 1).sensor(kAmbientSensor));
}

TEST(LongRange, ReadsTheTableAtTheWallsDistance) {
    World w;
    w.sensors.noise = false;
    // The first sensor is moved to look straight ahead from x = 0.15, so that the wall's face is
    // exactly 0.5 m from it.
    w.robot.sensorPoses[kLongRangeSensor][0] = {{0.15, 0}, 0};
    Wall wall;
    wall.a = {0.15 + 0.5 + wall.thickness / 2, -1};
    wall.b = {0.15 + 0.5 + wall.thickness / 2, 1};
    w.walls = {wall};
    Simulation s(w, 1);
    EXPECT_NEAR(s.sensor(kLongRangeSensor)[0],
                lookup(w.sensors.models[kLongRangeSensor].table, 0.5), 2);
    w.walls.clear();
    Simulation empty(w, 1);
    // With nothing to hit, the reading is the value of the table's last and farthest point.
    EXPECT_EQ(empty.sensor(kLongRangeSensor)[0],
              std::lround(w.sensors.models[kLongRangeSensor].table.back().second));
}

}  // namespace
