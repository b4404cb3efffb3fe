// The world file: what it accepts, the messages for what it does not, and
// the writer that the trace and the viewer rely on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "world/render.h"
#include "world/simulation.h"
#include "world/world_draw.h"
#include "world/world_json.h"

namespace {

using namespace vuworld;

// The plain loader, and the one a run uses, which draws a randomised world
// first: both refuse the same files and starts.
using Loader = std::function<bool(const std::string&, World&, std::string&)>;
// Tests that loop over this array check one expected message against both loaders, so a difference
// in wording between them fails.
const Loader kLoaders[] = {
    [](const std::string& path, World& w, std::string& error) {
        return loadWorldFile(path, w, error);
    },
    [](const std::string& path, World& w, std::string& error) {
        return loadDrawnWorldFile(path, 1, w, error);
    },
};

// The values below are those of the demo's arena.json, so an edit to that file has to be followed
// here and in the session tests, which load it too.
TEST(WorldFile, ArenaLoadsWithItsObjectsAndDefaults) {
    World w;
    std::string error;
    // JTUVRA_SOURCE_DIR must be defined as a string literal: it is joined to the path by plain
    // literal concatenation, which a variable would not allow.
    ASSERT_TRUE(loadWorldFile(JTUVRA_SOURCE_DIR "/demo/worlds/arena.json", w, error)) << error;
    EXPECT_EQ(w.name, "arena");
    EXPECT_EQ(w.walls.size(), 5u);
    // This has to stop the test when it fails, because the next line indexes balls[0].
    ASSERT_EQ(w.balls.size(), 2u);
    EXPECT_GT(w.balls[0].material.colour.r, 180);  // the red ball first
    EXPECT_EQ(w.lights.size(), 2u);
    EXPECT_DOUBLE_EQ(w.start.x, -0.9);
    EXPECT_EQ(w.sensors.models[kProximitySensor].rays, 5);
    // The file gives angles in degrees and World holds radians, so 20 becomes about 0.349. The
    // tolerance only absorbs rounding in that conversion.
    EXPECT_NEAR(w.boxes[0].angle, 20 * kPi / 180, 1e-12);
    EXPECT_NEAR(w.robot.sensorPoses[kProximitySensor][0].angle, 10 * kPi / 180, 1e-12);
}

TEST(WorldFile, WrittenWorldReadsBackTheSame) {
    World w;
    std::string error;
    ASSERT_TRUE(loadWorldFile(JTUVRA_SOURCE_DIR "/demo/worlds/arena.json", w, error)) << error;
    // Two fields are changed in memory after loading, so the writer has to carry what World holds
    // now and not what the file said.
    w.sensors.noise = false;
    w.robot.slip = 0.25;
    const std::string once = worldToJson(w);
    World again;
    ASSERT_TRUE(parseWorld(once, again, error)) << error;
    // The second writing is compared with the first as text, which covers every field the writer
    // puts out. A field missing from both texts would still compare equal, so the two changed
    // fields are also checked directly.
    EXPECT_EQ(worldToJson(again), once);
    EXPECT_FALSE(again.sensors.noise);
    EXPECT_DOUBLE_EQ(again.robot.slip, 0.25);
}

TEST(WorldFile, EmptyObjectIsTheDefaultWorld) {
    World w;
    std::string error;
    ASSERT_TRUE(parseWorld("{}", w, error)) << error;
    // Comparing the written text shows a default that the parser fills in differently from World's
    // own initialisers.
    EXPECT_EQ(worldToJson(w), worldToJson(World{}));
}

// One whole document and the exact, complete message it must give. The messages are compared for
// equality, so rewording one in the parser means changing it here as well.
struct BadCase {
    std::string json;
    std::string message;
};

// {"key": [{}, {}, ...]} with n objects.
std::string many(const char* key, size_t n, const char* object = "{}") {
    // With the default object, many("boxes", 2) gives {"boxes": [{},{}]}. An empty object is
    // enough where every key has a default; walls need "from" and "to", so their case passes an
    // object of its own.
    std::string json = std::string("{\"") + key + "\": [";
    // The comma goes before each object but the first, since JSON allows none after the last.
    for (size_t i = 0; i < n; ++i) json += std::string(i ? "," : "") + object;
    return json + "]}";
}

class BadWorld : public testing::TestWithParam<BadCase> {};

TEST_P(BadWorld, SaysWhatAndWhere) {
    World w;
    // The name serves as a mark: a parse that wrote into the caller's world before it found the
    // error would replace it or reset it to the default.
    w.name = "untouched";
    std::string error;
    EXPECT_FALSE(parseWorld(GetParam().json, w, error));
    EXPECT_EQ(error, GetParam().message);
    EXPECT_EQ(w.name, "untouched");
}

// Each message starts with the path to the innermost faulty value, counting array elements from 0,
// or with "the world" for the top level. The battery case gives fullVoltage alone and is still
// refused, so the comparison is made with the default emptyVoltage filled in. In the syntax case
// the brace is the 13th character of its line: two spaces, seven for the quoted key, a colon, a
// space and the bracket come before it.
INSTANTIATE_TEST_SUITE_P(
    Messages, BadWorld,
    testing::Values(
        BadCase{R"({"walls": [{"from": [0, 0]}]})", "walls[0]: a wall needs \"from\" and \"to\""},
        BadCase{R"({"walls": [{"from": [0, 0], "to": [0, 0]}]})",
                "walls[0]: a wall's ends must differ"},
        BadCase{R"({"walls": [{"from": [0], "to": [1, 0]}]})", "walls[0].from: expected [x, y]"},
        BadCase{R"({"balls": [{"radius": -1}]})",
                "balls[0].radius: expected a number from 0.001 to 1000, not -1"},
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

// Each of these once reached Box2D, whose assertions abort the process, or
// spread NaN or infinity through the world.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, BadWorld,
    testing::Values(
        BadCase{R"({"start": {"x": 1e39}})",
                "start.x: expected a number from -1000 to 1000, not 1e+39"},
        BadCase{R"({"start": {"x": 1e308}})",
                "start.x: expected a number from -1000 to 1000, not 1e+308"},
        BadCase{R"({"start": {"y": -1000.5}})",
                "start.y: expected a number from -1000 to 1000, not -1000.5"},
        BadCase{R"({"start": {"heading": 1e300}})",
                "start.heading: expected a number from -3600 to 3600, not 1e+300"},
        BadCase{R"({"start": {"x": 1e400}})", "not JSON: number overflow parsing '1e400'"},
        BadCase{R"({"walls": [{"from": [1e39, 0], "to": [1, 0]}]})",
                "walls[0].from[0]: expected a number from -1000 to 1000, not 1e+39"},
        BadCase{R"({"walls": [{"from": [0, 0], "to": [1, 0], "thickness": 0}]})",
                "walls[0].thickness: expected a number from 0.001 to 1000, not 0"},
        BadCase{R"({"balls": [{"radius": 1e30}]})",
                "balls[0].radius: expected a number from 0.001 to 1000, not 1e+30"},
        BadCase{R"({"balls": [{"radius": 1e-30}]})",
                "balls[0].radius: expected a number from 0.001 to 1000, not 1e-30"},
        BadCase{R"({"balls": [{"centre": [0, 2000]}]})",
                "balls[0].centre[1]: expected a number from -1000 to 1000, not 2000"},
        BadCase{R"({"balls": [{"mass": 0}]})",
                "balls[0].mass: expected a number from 0.001 to 1000, not 0"},
        BadCase{R"({"robot": {"bodyRadius": 1e-30}})",
                "robot.bodyRadius: expected a number from 0.001 to 1000, not 1e-30"},
        BadCase{R"({"robot": {"mass": 1e300}})",
                "robot.mass: expected a number from 0.001 to 1000, not 1e+300"},
        BadCase{R"({"robot": {"metresPerSecondPerUnit": 1e300}})",
                "robot.metresPerSecondPerUnit: expected a number from 1e-06 to 1, not 1e+300"},
        BadCase{R"({"robot": {"acceleration": 1e300}})",
                "robot.acceleration: expected a number from 0.001 to 1e+07, not 1e+300"},
        BadCase{R"({"robot": {"camera": {"offset": [1e300, 0]}}})",
                "robot.camera.offset[0]: expected a number from -1000 to 1000, not 1e+300"},
        BadCase{R"({"boxes": [{"size": [1e-6, 0.2, 0.2], "movable": true}]})",
                "boxes[0].size[0]: expected a number from 0.001 to 1000, not 1e-06"},
        BadCase{R"({"boxes": [{"size": [1e30, 0.2, 0.2], "movable": true}]})",
                "boxes[0].size[0]: expected a number from 0.001 to 1000, not 1e+30"},
        BadCase{R"({"boxes": [{"size": [0.2, 0.2, -1]}]})",
                "boxes[0].size[2]: expected a number from 0.001 to 1000, not -1"},
        BadCase{R"({"boxes": [{"angle": 1e39}]})",
                "boxes[0].angle: expected a number from -3600 to 3600, not 1e+39"},
        BadCase{R"({"lights": [{"intensity": 1e300}]})",
                "lights[0].intensity: expected a number from 0 to 1e+06, not 1e+300"},
        BadCase{R"({"sensors": {"longRange": {"table": [[0, 1], [1, 1e300]]}}})",
                "sensors.longRange.table[1][1]: expected a number from -1e+09 to 1e+09, not "
                "1e+300"},
        BadCase{R"({"battery": {"temperature": -300}})",
                "battery.temperature: expected a number from -273.15 to 1000, not -300"},
        BadCase{many("walls", 100000, R"({"from": [0, 0], "to": [0.01, 0]})"),
                "walls: expected at most 256, not 100000"},
        BadCase{many("boxes", kMaxBoxes + 1), "boxes: expected at most 128, not 129"},
        BadCase{many("lights", kMaxLights + 1), "lights: expected at most 16, not 17"}));

// The robot may start right beside something, never inside it.
TEST(WorldFile, TheRobotMustStartClearOfEverything) {
    // An empty blocking means the start is clear. The positions rely on the default sizes: a tenth
    // of a millimetre to spare in the last case means that the body radius plus half a wall's
    // thickness is 0.16 m, and the body radius plus a ball's radius 0.18 m. A change to one of
    // these defaults moves the distances here.
    const struct {
        const char* json;
        const char* blocking;
    } cases[] = {
        {R"({"walls": [{"from": [-1, 0], "to": [1, 0]}], "start": {"x": 0, "y": 0.1}})",
         "walls[0]"},
        // Clear of its end, but not of the half thickness the physics adds there.
        {R"({"walls": [{"from": [0.155, 0], "to": [1, 0]}]})", "walls[0]"},
        // Clear of the box unless it is turned.
        {R"({"boxes": [{}, {"centre": [1, 1], "angle": 45}], "start": {"x": 1.25, "y": 1}})",
         "boxes[1]"},
        {R"({"balls": [{"centre": [0.17, 0.01]}]})", "balls[0]"},
        // A wall's face, a turned box's corner and a ball's surface, each a
        // tenth of a millimetre from the robot's body.
        {R"({"walls": [{"from": [-1, 0.1601], "to": [1, 0.1601]}],
             "boxes": [{"centre": [0.2915, 0], "angle": 45}],
             "balls": [{"centre": [0, -0.1801]}]})",
         ""},
    };
    for (const auto& c : cases) {
        World w;
        std::string error;
        // parseWorld accepts a blocked start. Whether the robot is clear is a separate question,
        // answered by blockingStart, and it is the file loaders below that turn the answer into a
        // refusal.
        ASSERT_TRUE(parseWorld(c.json, w, error)) << error;
        EXPECT_EQ(blockingStart(w), c.blocking) << c.json;
    }
    // The process id keeps test processes that run at the same time from writing each other's
    // file.
    const std::string file = testing::TempDir() + "blocked-" + std::to_string(::getpid());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a loader opens it.
    std::ofstream(file) << cases[0].json;
    for (const Loader& load : kLoaders) {
        World w;
        std::string error;
        EXPECT_FALSE(load(file, w, error));
        // The loaders put the path in front, then the key at fault, then the name blockingStart
        // gave.
        EXPECT_EQ(error, file + ": start: the robot starts inside walls[0]");
    }
    // The checks in the loop are EXPECTs, so this line is reached and the file removed even when
    // one of them fails.
    std::remove(file.c_str());
}

// Worlds at the ends of every range run: Box2D sees nothing it asserts on,
// and the sensors and the camera give numbers.
TEST(WorldFile, TheEndsOfTheRangesRun) {
    // The first world sets tiny things beside huge ones far from the origin. Bodies overlap from
    // the start: the two long thin boxes cross, and the ball of radius 1000 covers the short thick
    // wall. One light stands a hundredth of a millimetre from the robot's centre, where a division
    // by the distance would blow up. The second world has a huge, light robot that hardly
    // accelerates, and sensors with the longest and the shortest range.
    const char* const worlds[] = {
        R"({"start": {"x": 1000, "y": -1000, "heading": 3600},
            "robot": {"bodyRadius": 0.001, "mass": 1000, "wheelBase": 0.001, "wheelRadius": 0.001,
                      "metresPerSecondPerUnit": 1, "maxSpeed": 1048576, "acceleration": 10000000,
                      "camera": {"height": 0.001, "offset": [-1000, 1000]}},
            "balls": [{"centre": [999.99, -1000], "radius": 0.001, "mass": 0.001},
                      {"centre": [-1000, 1000], "radius": 1000, "mass": 1000}],
            "boxes": [{"centre": [999.9, -999.99], "size": [0.001, 1000, 0.001], "movable": true,
                       "mass": 0.001, "angle": -3600},
                      {"centre": [1000, -999.9], "size": [1000, 0.001, 1000], "movable": true,
                       "mass": 1000}],
            "walls": [{"from": [-1000, -1000], "to": [1000, 1000], "thickness": 0.001,
                       "height": 1000},
                      {"from": [-1000, 1000], "to": [-999.999, 1000], "thickness": 1000}],
            "lights": [{"position": [1000, -1000], "height": 0.001, "intensity": 1000000},
                       {"position": [999.99999, -1000]}]})",
        R"({"robot": {"bodyRadius": 1000, "mass": 0.001, "wheelBase": 1000,
                      "metresPerSecondPerUnit": 0.000001, "maxSpeed": 1, "acceleration": 0.001},
            "start": {"x": -1000, "y": -1000},
            "balls": [{"centre": [1000, 1000], "radius": 0.001, "mass": 1000}],
            "sensors": {"proximity": {"range": 1000, "rays": 64},
                        "longRange": {"range": 0.001}}})"};
    for (const char* json : worlds) {
        World w;
        std::string error;
        ASSERT_TRUE(parseWorld(json, w, error)) << error;
        Simulation s(w, 1);
        // Opposite speeds turn the robot on the spot as fast as the world permits. The first
        // world's maxSpeed equals this value; the second's is 1, so there the command is far
        // beyond the limit.
        s.setSpeed(1048576, -1048576);
        std::vector<unsigned char> frame(kFrameBytes);
        // Fifty steps are half a simulated second. The sensors are read after each one, so their
        // rays are cast from every state the bodies pass through and not just from the last.
        for (int i = 0; i < 50; ++i) {
            s.step();
            s.sensor(kProximitySensor);
            s.sensor(kAmbientSensor);
            s.sensor(kLongRangeSensor);
        }
        // The pixels are not looked at: the point is that drawing such a world finishes within a
        // buffer of kFrameBytes.
        render(s.world(), s.view(), frame.data());
        const Pose p = s.robot();
        // NaN and infinity both fail here. Neither goes away once it is in a body's state, so
        // checking after the last step also covers the earlier ones.
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.heading));
        for (int i = 0; i < s.view().movableCount; ++i) {
            EXPECT_TRUE(std::isfinite(s.view().movables[static_cast<size_t>(i)].x));
        }
        // On x86 a NaN or a double too large for an int converts to INT32_MIN, so a count above it
        // did not come from such a conversion.
        for (int n : s.readings().position) EXPECT_GT(n, INT32_MIN);
    }
}

// What is not a world file is refused at once, with the reason: a FIFO
// without a writer does not block, a device is not read until memory runs out.
TEST(WorldFile, WhatCannotBeReadIsNamedWithTheReason) {
    const std::string dir = testing::TempDir() + "world-file-" + std::to_string(::getpid());
    // mkdir fails if the directory exists already, so the test starts in an empty one of its own
    // or stops here.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string fifo = dir + "/fifo.json", large = dir + "/large.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse, one byte beyond the limit.
    std::ofstream(large).close();
    // Lengthening an empty file leaves a hole that takes no room on the disk, so a file of more
    // than 16 MiB costs nothing to make. truncate does not create files, which is why the stream
    // above opens and closes it first.
    ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(kMaxWorldFileBytes + 1)), 0);
    // The first two reasons are the C library's texts for ENOENT and ENOTDIR; /etc/passwd is a
    // regular file, so a path that goes on through it gives the second. The other reasons are the
    // loader's own words.
    const struct {
        std::string path, reason;
    } cases[] = {
        {"/nonexistent/arena.json", "No such file or directory"},
        {"/etc/passwd/arena.json", "Not a directory"},
        {dir, "is a directory"},
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {large, "larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        for (const Loader& load : kLoaders) {
            World w;
            std::string error;
            EXPECT_FALSE(load(c.path, w, error));
            EXPECT_EQ(error, c.path + ": cannot read the world file: " + c.reason);
        }
    }
    // Both files go before the directory, because rmdir refuses one that is not empty.
    std::remove(fifo.c_str());
    std::remove(large.c_str());
    ::rmdir(dir.c_str());
}

TEST(WorldFile, TooManyMovablesForTheView) {
    std::string json = R"({"balls": [)";
    // The condition is <=, so the loop makes one ball more than the limit: 33 where 32 are
    // allowed.
    for (int i = 0; i <= kMaxMovables; ++i) json += std::string(i ? "," : "") + "{}";
    json += "]}";
    World w;
    std::string error;
    EXPECT_FALSE(parseWorld(json, w, error));
    // The limit is shared by two arrays, the balls and those boxes that are movable, so the
    // message speaks of the world and not of one key.
    EXPECT_EQ(error, "the world: at most 32 balls and movable boxes");
}

}  // namespace
