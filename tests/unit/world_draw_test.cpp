// Randomised world files: the draws' determinism and laws, the redraw of
// overlapping worlds, and the loader's checks on what is drawn.
#include "world/world_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "world/world_json.h"

namespace {

using namespace vuworld;
using nlohmann::json;

const char* const kRandomBall = JTUVRA_SOURCE_DIR "/demo/worlds/random-ball.json";

// Draws a world and returns it as JSON, or as text starting with "error: " if the draw failed, so
// one string serves for comparing worlds and for checking messages. The lines the draw reports go
// to said, if given.
std::string drawn(const std::string& text, uint64_t seed,
                  std::vector<std::string>* said = nullptr) {
    World w;
    std::string error;
    const bool ok = drawWorld(text, seed, w, error, [&](const std::string& line) {
        if (said) said->push_back(line);
    });
    return ok ? worldToJson(w) : "error: " + error;
}

// A file that can't be opened gives an empty string, so the caller has to check for that.
std::string fileText(const char* path) {
    std::string text;
    FILE* f = std::fopen(path, "r");
    char buffer[4096];
    // f is tested on each pass before the read, so a null file never reaches fread. The loop ends
    // at the first read that returns nothing.
    for (size_t n; f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    if (f) std::fclose(f);
    return text;
}

TEST(WorldDraw, TheSameSeedDrawsTheSameWorldAndOthersDiffer) {
    const std::string text = fileText(kRandomBall);
    ASSERT_FALSE(text.empty());
    const std::string one = drawn(text, 7);
    ASSERT_EQ(one.rfind("error", 0), std::string::npos) << one;
    EXPECT_EQ(drawn(text, 7), one);
    const json a = json::parse(one), b = json::parse(drawn(text, 8));
    EXPECT_NE(a["balls"][0]["centre"], b["balls"][0]["centre"]);
    EXPECT_NE(a["start"], b["start"]);
    EXPECT_EQ(a["walls"], b["walls"]);  // what is fixed stays
    // The draw lies in its range, and the loader read it.
    const double x = a["balls"][0]["centre"][0];
    // The range is half open: the low end may be drawn, the high end may not.
    EXPECT_GE(x, 0.3);
    EXPECT_LT(x, 1.3);
}

// The generator's numbers are part of every randomised world's meaning:
// xoshiro256** from splitmix64, as published.
TEST(WorldDraw, TheGeneratorIsTheDocumentedOne) {
    DrawRandom r(0);
    // splitmix64 from 0 gives e220a8397b1dcdaf, 6e789e6aa1b965f4, 06c45d188009454f,
    // f88bb8a8724c81ec as the state; xoshiro256**'s first output from it:
    const uint64_t s1 = 0x6e789e6aa1b965f4ULL;
    // Only the second state word enters the first output. The shifts by 7 and 57, which add up to
    // 64, rotate it left by 7 between the multiplications by 5 and 9.
    const uint64_t expected = ((s1 * 5) << 7 | (s1 * 5) >> 57) * 9;
    EXPECT_EQ(r.next(), expected);
}

TEST(WorldDraw, EachLawHasItsMeanAndSpread) {
    const std::string text =
        R"({"start": {"x": {"uniform": [-1, 0.5]}, "y": {"normal": [0.2, 0.05]},
        "heading": {"choice": [10, 20, 60]}}, "walls": []})";
    const json document = json::parse(text);
    // One generator runs through all the draws. Making it anew in the loop would repeat the same
    // draw 10000 times.
    DrawRandom random(42);
    constexpr int kDraws = 10000;
    std::vector<double> xs, ys, hs;
    for (int i = 0; i < kDraws; ++i) {
        json d;
        std::string error;
        ASSERT_TRUE(drawOnce(document, random, d, error)) << error;
        xs.push_back(d["start"]["x"]);
        ys.push_back(d["start"]["y"]);
        hs.push_back(d["start"]["heading"]);
    }
    const auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return s / static_cast<double>(v.size());
    };
    // Divides by n - 1, the unbiased estimate of the variance from a sample.
    const auto sd = [&](const std::vector<double>& v) {
        const double m = mean(v);
        double s = 0;
        for (double x : v) s += (x - m) * (x - m);
        return std::sqrt(s / static_cast<double>(v.size() - 1));
    };
    // Tolerances of about four standard errors.
    EXPECT_NEAR(mean(xs), -0.25, 4 * 1.5 / std::sqrt(12.0) / 100);
    // A uniform law of width 1.5 has a standard deviation of 1.5 / sqrt(12), about 0.433.
    EXPECT_NEAR(sd(xs), 1.5 / std::sqrt(12.0), 0.01);
    EXPECT_GE(*std::min_element(xs.begin(), xs.end()), -1.0);
    EXPECT_LT(*std::max_element(xs.begin(), xs.end()), 0.5);
    // The 100 is the square root of the 10000 draws: the mean's standard error is 0.05 / 100 =
    // 0.0005, and the tolerance 0.002.
    EXPECT_NEAR(mean(ys), 0.2, 4 * 0.05 / 100);
    EXPECT_NEAR(sd(ys), 0.05, 4 * 0.05 / std::sqrt(2.0 * kDraws));
    // Within one sd about 68.3 %.
    int within = 0;
    for (double y : ys) within += std::fabs(y - 0.2) < 0.05 ? 1 : 0;
    // The standard error of this share is sqrt(0.683 * 0.317 / 10000), about 0.0047, so 0.02 is
    // again some four of them. The shares of the choices below have the same error.
    EXPECT_NEAR(within / double(kDraws), 0.6827, 0.02);
    for (double h : {10.0, 20.0, 60.0}) {
        const double share = std::count(hs.begin(), hs.end(), h) / double(kDraws);
        EXPECT_NEAR(share, 1.0 / 3, 0.02) << h;
    }
    // The three counts must add up to all the draws, so no value outside the list was drawn.
    EXPECT_EQ(std::count(hs.begin(), hs.end(), 10.0) + std::count(hs.begin(), hs.end(), 20.0) +
                  std::count(hs.begin(), hs.end(), 60.0),
              kDraws);
}

TEST(WorldDraw, ColoursAndCountsAreDrawnWhole) {
    const std::string text = R"({"floor": [{"uniform": [0, 255]}, 10, 10],
        "balls": [{"colour": {"choice": [[255, 0, 0], [0, 0, 255]]}, "centre": [1, 0]}],
        "robot": {"maxSpeed": {"uniform": [400, 600]}}})";
    // The colour choice holds whole triples, so a ball is red or blue and never a mix of
    // components. Twenty seeds vary the floor and speed draws, and each result must be a world
    // without an error.
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        const std::string w = drawn(text, seed);
        ASSERT_EQ(w.rfind("error", 0), std::string::npos) << w;
    }
}

// A box that the draw may put where the robot starts: those draws are drawn
// again, and each redraw is said.
TEST(WorldDraw, OverlapsAreDrawnAgain) {
    const std::string text = R"({"start": {"x": 0, "y": 0},
        "boxes": [{"centre": [{"uniform": [-0.6, 0.6]}, 0], "size": [0.2, 0.2, 0.2]}],
        "balls": [{"centre": [{"uniform": [-0.6, 0.6]}, 0.3], "radius": 0.08}]})";
    // Counts the seeds that needed at least one redraw, not the redraws themselves.
    int redrawn = 0;
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        std::vector<std::string> said;
        const std::string w = drawn(text, seed, &said);
        ASSERT_EQ(w.rfind("error", 0), std::string::npos) << w;
        World world;
        std::string error;
        // Reads the drawn text back through the loader, so the overlap check applies to the world
        // as written out.
        ASSERT_TRUE(parseWorld(w, world, error)) << error;
        EXPECT_EQ(overlap(world), "");
        // The box reaches 0.1 to each side of its centre and the robot 0.15 from its start at 0. A
        // box at 0.2 would begin at 0.1, inside the robot, and has to be drawn again. The 1e-9
        // absorbs rounding.
        EXPECT_GE(std::fabs(world.boxes[0].centre.x), 0.25 - 1e-9);  // 0.15 + 0.1
        redrawn += said.empty() ? 0 : 1;
        for (const std::string& line : said) EXPECT_NE(line.find("drawn again"), std::string::npos);
    }
    EXPECT_GT(redrawn, 0);  // about a third of the first draws overlap
}

// A faulty world file and a piece of the message it must give. The piece may come from anywhere in
// the message.
struct Bad {
    const char* json;
    const char* message;
};

class WorldDrawFault : public testing::TestWithParam<Bad> {};

// The seed is fixed at 1, which the first case's message names.
TEST_P(WorldDrawFault, SaysWhatAndWhere) {
    const std::string w = drawn(GetParam().json, 1);
    EXPECT_NE(w.find(GetParam().message), std::string::npos) << w;
}

// In the first case the box covers -0.5 to 0.5 and the start lies within 0.1 of its centre, so all
// 100 draws fail. The negative radius is drawn between -0.2 and -0.1, so its message is compared
// only as far as "-0.", which holds for each value in that range.
INSTANTIATE_TEST_SUITE_P(
    Faults, WorldDrawFault,
    testing::Values(
        // Never free: the robot cannot start anywhere in the box.
        Bad{R"({"start": {"x": {"uniform": [-0.1, 0.1]}},
                "boxes": [{"centre": [0, 0], "size": [1, 1, 1]}]})",
            "no draw of 100 for seed 1 was free of overlaps (the last: the robot's start meets "
            "boxes[0])"},
        Bad{R"({"start": {"x": {"uniform": [1]}}})", "start.x.uniform: expected [low, high]"},
        Bad{R"({"start": {"x": {"uniform": [2, 1]}}})", "low must not lie above high"},
        Bad{R"({"start": {"x": {"normal": [0, -1]}}})", "start.x.normal: sd must be 0 or more"},
        Bad{R"({"start": {"x": {"choice": []}}})", "start.x.choice: expected [value, ...]"},
        // The loader's own checks apply to the draw.
        Bad{R"({"balls": [{"radius": {"uniform": [-0.2, -0.1]}}]})",
            "balls[0].radius: expected a number from 0.001 to 1000, not -0."},
        Bad{R"({"start": {"x": {"choice": ["far"]}}})", "start.x: expected a number"},
        Bad{"{\"start\": ", "not JSON"}));

}  // namespace
