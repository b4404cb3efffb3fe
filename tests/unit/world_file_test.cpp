// The world file: what it accepts, the messages for what it does not, and
// the writer that the trace and the viewer rely on.
#include <gtest/gtest.h>

#include <string>

#include "world/world_json.h"

namespace {

using namespace vuworld;

TEST(WorldFile, ArenaLoadsWithItsObjectsAndDefaults) {
    World w;
    std::string error;
    ASSERT_TRUE(loadWorldFile(JTUVRA_SOURCE_DIR "/demo/worlds/arena.json", w, error)) << error;
    EXPECT_EQ(w.name, "arena");
    EXPECT_EQ(w.walls.size(), 5u);
    ASSERT_EQ(w.balls.size(), 2u);
    EXPECT_GT(w.balls[0].material.colour.r, 180);  // the red ball first
    EXPECT_EQ(w.lights.size(), 2u);
    EXPECT_DOUBLE_EQ(w.start.x, -0.9);
    EXPECT_EQ(w.sensors.proximity.rays, 5);
    EXPECT_NEAR(w.boxes[0].angle, 20 * kPi / 180, 1e-12);
    EXPECT_NEAR(w.robot.proximity[0].angle, 10 * kPi / 180, 1e-12);
}

TEST(WorldFile, WrittenWorldReadsBackTheSame) {
    World w;
    std::string error;
    ASSERT_TRUE(loadWorldFile(JTUVRA_SOURCE_DIR "/demo/worlds/arena.json", w, error)) << error;
    w.sensors.noise = false;
    w.robot.slip = 0.25;
    const std::string once = worldToJson(w);
    World again;
    ASSERT_TRUE(parseWorld(once, again, error)) << error;
    EXPECT_EQ(worldToJson(again), once);
    EXPECT_FALSE(again.sensors.noise);
    EXPECT_DOUBLE_EQ(again.robot.slip, 0.25);
}

TEST(WorldFile, EmptyObjectIsTheDefaultWorld) {
    World w;
    std::string error;
    ASSERT_TRUE(parseWorld("{}", w, error)) << error;
    EXPECT_EQ(worldToJson(w), worldToJson(World{}));
}

struct BadCase {
    const char* json;
    const char* message;
};

class BadWorld : public testing::TestWithParam<BadCase> {};

TEST_P(BadWorld, SaysWhatAndWhere) {
    World w;
    w.name = "untouched";
    std::string error;
    EXPECT_FALSE(parseWorld(GetParam().json, w, error));
    EXPECT_EQ(error, GetParam().message);
    EXPECT_EQ(w.name, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BadWorld,
    testing::Values(
        BadCase{R"({"walls": [{"from": [0, 0]}]})", "walls[0]: a wall needs \"from\" and \"to\""},
        BadCase{R"({"walls": [{"from": [0, 0], "to": [0, 0]}]})",
                "walls[0]: a wall's ends must differ"},
        BadCase{R"({"walls": [{"from": [0], "to": [1, 0]}]})", "walls[0].from: expected [x, y]"},
        BadCase{R"({"balls": [{"radius": -1}]})", "balls[0].radius: expected a positive number"},
        BadCase{R"({"wals": []})", "the world: unknown key \"wals\""},
        BadCase{R"({"floor": [1, 2, 300]})", "floor: expected [r, g, b], each from 0 to 255"},
        BadCase{R"({"boxes": [{"size": [1, 1]}]})",
                "boxes[0].size: expected [width, depth, height]"},
        BadCase{R"({"sensors": {"proximity": {"table": [[0.1, 5], [0.05, 3]]}}})",
                "sensors.proximity.table[1]: the measures must rise from point to point"},
        BadCase{R"({"sensors": {"ambient": {"rays": 3}}})",
                "sensors.ambient: unknown key \"rays\""},
        BadCase{R"({"robot": {"proximity": [{}]}})", "robot.proximity: expected 16 sensors"},
        BadCase{R"({"robot": {"countsPerRevolution": 1.5}})",
                "robot.countsPerRevolution: expected a whole number"},
        BadCase{R"({"robot": {"slip": 2}})", "robot.slip: expected a number from 0 to 1"},
        BadCase{R"({"battery": {"fullVoltage": 6000}})",
                "battery: emptyVoltage must lie below fullVoltage"},
        BadCase{R"([1, 2])", "the world: expected an object"},
        BadCase{"{\n  \"walls\": [}",
                "not JSON: parse error at line 2, column 13: syntax error while parsing value - "
                "unexpected '}'; expected '[', '{', or a literal"}));

TEST(WorldFile, MissingFileIsNamed) {
    World w;
    std::string error;
    EXPECT_FALSE(loadWorldFile("/nonexistent/arena.json", w, error));
    EXPECT_EQ(error, "/nonexistent/arena.json: cannot read the world file");
}

TEST(WorldFile, TooManyMovablesForTheView) {
    std::string json = R"({"balls": [)";
    for (int i = 0; i <= kMaxMovables; ++i) json += std::string(i ? "," : "") + "{}";
    json += "]}";
    World w;
    std::string error;
    EXPECT_FALSE(parseWorld(json, w, error));
    EXPECT_EQ(error, "the world: at most 32 balls and movable boxes");
}

}  // namespace
