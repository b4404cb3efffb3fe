// A world of several robots without its host: the file's robots and what is
// refused of them, bodies that push each other, sensors and lights that meet
// the other robots, and the camera that shows them with their markers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "world/render.h"
#include "world/simulation.h"
#include "world/world_draw.h"
#include "world/world_json.h"

namespace {

using namespace vuworld;

constexpr double kSensorAngle = 10 * kPi / 180;  // of the first proximity sensor

RobotEntry entry(const std::string& name, Pose start) {
    RobotEntry r;
    r.name = name;
    r.start = start;
    return r;
}

// Robot "one" at the origin looking along +x with its first proximity
// sensor; "two" ahead of it, its body gap metres from one's.
World facing(double gap) {
    World w;
    w.sensors.noise = false;
    const double centres = 2 * w.robot.bodyRadius + gap;
    w.robots = {entry("one", {0, 0, -kSensorAngle}), entry("two", {centres, 0, kPi})};
    w.robots[1].hasMarker = true;
    return w;
}

TEST(RobotsFile, ReadsEachRobotAndWritesThemBack) {
    World w;
    std::string error;
    ASSERT_TRUE(parseWorld(R"({"robots": [
        {"name": "leader", "start": {"x": 0.5, "y": 0.1, "heading": 90}, "colour": [1, 2, 3],
         "reflectivity": 0.5, "marker": [205, 30, 30], "program": "a.B", "classPath": "x.jar",
         "arguments": ["--steps", "3"]},
        {"name": "follower"}]})",
                           w, error))
        << error;
    ASSERT_EQ(w.robots.size(), 2u);
    const RobotEntry& l = w.robots[0];
    EXPECT_EQ(l.name, "leader");
    EXPECT_NEAR(l.start.heading, kPi / 2, 1e-12);
    EXPECT_EQ(l.body.colour.b, 3);
    EXPECT_TRUE(l.hasMarker);
    EXPECT_EQ(l.arguments, (std::vector<std::string>{"--steps", "3"}));
    EXPECT_FALSE(w.robots[1].hasMarker);
    World back;
    ASSERT_TRUE(parseWorld(worldToJson(w), back, error)) << error;
    EXPECT_EQ(worldToJson(back), worldToJson(w));
    // A world without robots writes no such key: its trace's header is as it was.
    EXPECT_EQ(worldToJson(World{}).find("robots"), std::string::npos);
}

TEST(RobotsFile, RefusesWhatCannotRun) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"robots": []})", "robots: expected at least one robot"},
        {R"({"robots": [{}]})", "robots[0]: each robot needs a name"},
        {R"({"robots": [{"name": "a b"}]})", "robots[0].name: expected 1 to 32 letters"},
        {R"({"robots": [{"name": "a"}, {"name": "a"}]})", "robots[1]: a second robot named a"},
        {R"({"robots": [{"name": "a", "wheels": 3}]})", "robots[0]: unknown key \"wheels\""},
        {R"({"robots": [{"name": "a", "arguments": ["x"]}]})", "arguments without a program"},
        {R"({"robots": [{"name": "a", "arguments": [1], "program": "P"}]})",
         "robots[0].arguments[0]: expected a string"},
        {R"({"robots": [{"name": "a", "start": {"x": 1e9}}]})",
         "robots[0].start.x: expected a number"},
    };
    for (const auto& c : cases) {
        World w;
        std::string error;
        EXPECT_FALSE(parseWorld(c.json, w, error)) << c.json;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.json << ": " << error;
    }
    std::string many = R"({"robots": [)";
    for (int i = 0; i <= static_cast<int>(kMaxRobots); ++i) {
        many += (i ? "," : "") + std::string(R"({"name": "r)") + std::to_string(i) + "\"}";
    }
    World w;
    std::string error;
    EXPECT_FALSE(parseWorld(many + "]}", w, error));
    EXPECT_NE(error.find("expected at most 16"), std::string::npos) << error;
}

TEST(RobotsFile, StartsMustBeClearOfEachOtherAndOfTheArena) {
    World w = facing(0.05);
    EXPECT_EQ(blockingStart(w), "");
    w.robots[1].start.x = 0.2;
    EXPECT_EQ(blockingStart(w), "robots[0] (robots[1], two)");
    // The world's own start counts for nothing when it names robots.
    w = facing(0.05);
    Box box;
    box.centre = {-2, 0};
    w.boxes = {box};
    w.start = {-2, 0, 0};
    EXPECT_EQ(blockingStart(w), "");
}

TEST(RobotBodies, ADrivingRobotPushesAnIdleOne) {
    Simulation s(facing(0.02), 1);
    s.select(0);
    s.setSpeed(300, 300);
    for (int i = 0; i < 200; ++i) s.step();
    s.select(1);
    const Pose pushed = s.robot();
    EXPECT_GT(pushed.x, 2 * 0.15 + 0.02 + 0.1);  // it moved on ahead
    EXPECT_TRUE(s.touches());
    EXPECT_FALSE(s.touchesFixed());  // a robot is not fixed
    s.select(0);
    EXPECT_LT(s.robot().x, pushed.x - 0.29);  // never through it
}

TEST(RobotSensors, ProximityMeetsTheOtherRobotWithItsReflectivity) {
    World w = facing(0.02);
    Simulation near(w, 1);
    w.robots[1].body.reflectivity = 0.3;
    Simulation dark(w, 1);
    Simulation far(facing(1.0), 1);
    const int background = far.sensor(kProximitySensor)[0];
    const int white = near.sensor(kProximitySensor)[0];
    EXPECT_GT(white, background + 100);
    EXPECT_NEAR(dark.sensor(kProximitySensor)[0] - background, 0.3 * (white - background), 2);
    // Each robot senses the other, never itself.
    near.select(1);
    EXPECT_GT(near.sensor(kProximitySensor)[8] + near.sensor(kProximitySensor)[0], 2 * background);
}

TEST(RobotSensors, AnotherRobotShadowsTheLight) {
    World w = facing(0.3);
    Light light;
    light.position = {3, 0};
    light.height = 0.25;  // low, behind robot two
    w.lights = {light};
    Simulation shaded(w, 1);
    w.robots[1].start.y = 1.5;  // out of the way
    Simulation lit(w, 1);
    // Brighter light reads lower on the ambient sensors.
    EXPECT_LT(lit.sensor(kAmbientSensor)[0], shaded.sensor(kAmbientSensor)[0] - 50);
}

// Pixels of the spot tracker's red, counted loosely: more red than twice the others.
int redPixels(const std::vector<unsigned char>& bgr) {
    int n = 0;
    for (size_t i = 0; i + 2 < bgr.size(); i += 3) {
        n += bgr[i + 2] > 135 && bgr[i + 2] > 2 * bgr[i + 1] && bgr[i + 2] > 2 * bgr[i] ? 1 : 0;
    }
    return n;
}

TEST(RobotCamera, ShowsTheOtherRobotsMarkerButNeverItsOwn) {
    Simulation s(facing(0.6), 1);
    std::vector<unsigned char> frame(kFrameBytes);
    s.select(0);
    s.setHead(90 + 10, -30);  // toward robot two, against the start's turn
    render(s.world(), s.view(), frame.data());
    EXPECT_GT(redPixels(frame), 300);
    // Robot two has the marker and does not see it.
    s.select(1);
    render(s.world(), s.view(), frame.data());
    EXPECT_EQ(redPixels(frame), 0);
    // A view of a world of one robot draws no other.
    s.select(0);
    View v = s.view();
    v.robotCount = 0;
    render(s.world(), v, frame.data());
    EXPECT_EQ(redPixels(frame), 0);
}

}  // namespace
