// Reading a trace: its header, its steps, and a file that grows while it
// is read, with lines cut off part way.
#include "trace.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "process.h"

namespace {

using vuview::parseHeader;
using vuview::parseSample;
using vuview::TraceReader;

const std::string kHeader =
    R"({"trace":1,"world":{"walls":[{"a":[0,0],"b":[1,0]}]},"clock":"deterministic","seed":3,"step":0.01})";

std::string step(double t, const std::string& extra = "") {
    return R"({"t":)" + std::to_string(t) +
           R"(,"x":0.5,"y":0.25,"heading":1.5,"contact":false,"speed":[10,-10],"position":[3,4],)"
           R"("proximity":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,4095],"pan":90,"tilt":-30,)"
           R"("battery":87)" +
           extra + "}";
}

TEST(TraceHeader, ReadsTheWorldAndTheRun) {
    std::string error;
    const auto h = parseHeader(kHeader, error);
    ASSERT_TRUE(h) << error;
    EXPECT_EQ(h->clock, "deterministic");
    EXPECT_EQ(h->seed, 3u);
    EXPECT_DOUBLE_EQ(h->step, 0.01);
    EXPECT_EQ(h->world["walls"].size(), 1u);
}

TEST(TraceHeader, SaysWhatIsWrong) {
    const struct {
        const char* line;
        const char* reason;
    } cases[] = {
        {R"({"trace":1,"world":{})", "not JSON"},
        {"plain text", "not JSON"},
        {R"({"world":{},"step":0.01})", "no 'trace' version"},
        {R"([1,2])", "no 'trace' version"},
        {R"({"trace":2,"world":{},"step":0.01})", "trace version 2"},
        {R"({"trace":"1","world":{},"step":0.01})", "trace version \"1\""},
        {R"({"trace":1,"step":0.01})", "'world' must be"},
        {R"({"trace":1,"world":[],"step":0.01})", "'world' must be"},
        {R"({"trace":1,"world":{}})", "'step' is missing"},
        {R"({"trace":1,"world":{},"step":0.01,"seed":-1})", "'seed' must be"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseHeader(c.line, error)) << c.line;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << ": " << error;
    }
}

TEST(TraceStep, ReadsEveryField) {
    std::string error;
    const auto s = parseSample(
        step(1.25, R"(,"measured":[8,-9.5],"frame":"00ff","movables":[[1,2,0.5],[3,4,0]])"), error);
    ASSERT_TRUE(s) << error;
    EXPECT_DOUBLE_EQ(s->t, 1.25);
    EXPECT_DOUBLE_EQ(s->x, 0.5);
    EXPECT_DOUBLE_EQ(s->y, 0.25);
    EXPECT_DOUBLE_EQ(s->heading, 1.5);
    EXPECT_FALSE(s->contact);
    EXPECT_EQ(s->speed[1], -10);
    ASSERT_TRUE(s->measured);
    EXPECT_EQ(*s->measured, (std::array<double, 2>{8, -9.5}));
    EXPECT_EQ(s->position[1], 4);
    EXPECT_EQ(s->proximity[15], 4095);
    EXPECT_EQ(s->frame, "00ff");
    ASSERT_EQ(s->movables.size(), 2u);
    EXPECT_DOUBLE_EQ(s->movables[0].heading, 0.5);
    EXPECT_DOUBLE_EQ(s->movables[1].x, 3);

    // Measured speeds (which older traces lack), frame and movables are optional.
    const auto bare = parseSample(step(2), error);
    ASSERT_TRUE(bare) << error;
    EXPECT_FALSE(bare->measured);
    EXPECT_TRUE(bare->frame.empty());
    EXPECT_TRUE(bare->movables.empty());
}

TEST(TraceStep, NamesTheFieldThatIsWrong) {
    const std::string full = step(1);
    const struct {
        std::string line;
        const char* reason;
    } cases[] = {
        {full.substr(0, full.size() - 5), "not JSON"},
        {"[]", "must be a JSON object"},
        {R"({"x":0})", "'t' is missing"},
        {R"({"t":"1"})", "'t' must be a number"},
        {R"({"t":1,"x":0,"y":0,"heading":0,"contact":0})", "'contact' must be true or false"},
        {R"({"t":1,"x":0,"y":0,"heading":0,"contact":true,"speed":[1]})", "'speed' must be a pair"},
        {R"({"t":1,"x":0,"y":0,"heading":0,"contact":true,"speed":[1,2],"position":[1,2],)"
         R"("proximity":[1,2,3]})",
         "'proximity' must be 16 integers"},
        {R"({"t":1,"x":0,"y":0,"heading":0,"contact":true,"speed":[1,2],"position":[1,2],)"
         R"("proximity":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0.5]})",
         "'proximity' must be 16 integers"},
        {step(1, R"(,"frame":12)"), "'frame' must be a string"},
        {step(1, R"(,"measured":[1])"), "'measured' must be a pair"},
        {step(1, R"(,"measured":[1,"2"])"), "'measured' must be a number"},
        {step(1, R"(,"movables":[[1,2]])"), "'movables' must be a list"},
        {step(1).replace(step(1).find(R"("battery":87)"), 12, R"("battery":null)"),
         "'battery' must be a number"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseSample(c.line, error)) << c.line;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << ": " << error;
    }
}

class GrowingTrace : public ::testing::Test {
protected:
    testview::TempDir dir;
    std::string path = dir / "run.jsonl";
    void append(const std::string& text) { testview::appendFile(path, text); }
};

TEST_F(GrowingTrace, WaitsForTheRestOfACutLine) {
    append("");
    TraceReader reader(path);
    auto u = reader.poll();
    EXPECT_FALSE(u.header);
    EXPECT_TRUE(u.error.empty()) << u.error;

    // The header itself cut off, then a step cut off in the middle of a number.
    append(kHeader.substr(0, 20));
    u = reader.poll();
    EXPECT_FALSE(u.header);
    EXPECT_TRUE(u.partial);
    EXPECT_TRUE(u.error.empty()) << u.error;

    const std::string first = step(0.01), second = step(0.02);
    append(kHeader.substr(20) + "\n" + first + "\n" + second.substr(0, 7));
    u = reader.poll();
    ASSERT_TRUE(u.header) << u.error;
    ASSERT_EQ(u.samples.size(), 1u);
    EXPECT_TRUE(u.partial);

    u = reader.poll();  // nothing new
    EXPECT_TRUE(u.samples.empty());
    EXPECT_TRUE(u.partial);

    append(second.substr(7) + "\n");
    u = reader.poll();
    EXPECT_FALSE(u.header);  // given once
    ASSERT_EQ(u.samples.size(), 1u) << u.error;
    EXPECT_DOUBLE_EQ(u.samples[0].t, 0.02);
    EXPECT_FALSE(u.partial);
}

TEST_F(GrowingTrace, StopsAtAFaultyLineAndNamesIt) {
    append(kHeader + "\n" + step(0.01) + "\n\n" + R"({"t":0.02})" + "\n" + step(0.03) + "\n");
    TraceReader reader(path);
    auto u = reader.poll();
    EXPECT_EQ(u.samples.size(), 1u);
    EXPECT_NE(u.error.find("run.jsonl: line 4: 'x' is missing"), std::string::npos) << u.error;
    append(step(0.04) + "\n");
    u = reader.poll();
    EXPECT_TRUE(u.samples.empty());
    EXPECT_TRUE(u.error.empty());  // told once
}

TEST_F(GrowingTrace, SaysWhenANewRunWritesItAnew) {
    append(kHeader + "\n" + step(0.01) + "\n");
    TraceReader reader(path);
    EXPECT_EQ(reader.poll().samples.size(), 1u);
    std::ofstream(path, std::ios::trunc) << kHeader << "\n";
    const auto u = reader.poll();
    EXPECT_NE(u.error.find("became shorter"), std::string::npos) << u.error;
}

TEST_F(GrowingTrace, RefusesTimeGoingBack) {
    append(kHeader + "\n" + step(0.02) + "\n" + step(0.01) + "\n");
    const auto u = TraceReader(path).poll();
    EXPECT_EQ(u.samples.size(), 1u);
    EXPECT_NE(u.error.find("line 3: 't' goes back"), std::string::npos) << u.error;
}

TEST_F(GrowingTrace, SaysWhenTheFileIsMissingOrNotATrace) {
    auto u = TraceReader(dir / "absent.jsonl").poll();
    EXPECT_NE(u.error.find("cannot open " + dir / "absent.jsonl" + ": No such file"),
              std::string::npos)
        << u.error;

    append("{\"t\":0.01}\n");
    u = TraceReader(path).poll();
    EXPECT_NE(u.error.find("line 1: not a trace"), std::string::npos) << u.error;
}

}  // namespace
