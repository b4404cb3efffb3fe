// Reading a trace: its header, its steps, and a file that grows while it
// is read, with lines cut off part way.
#include "trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "process.h"
#include "steps.h"
#include "text_file.h"

namespace {

using vuview::parseHeader;
using vuview::parseSample;
using vuview::Sample;
using vuview::StepIndex;
using vuview::TraceReader;
using vuview::TraceUpdate;

// Checks the parsers of a header and of a step on single lines, then the reader on files that
// grow, are cut short or are written anew, then the index that thins out a long trace's steps.
// This header and the lines step() makes are the material: tests join them with newlines, cut them
// at a chosen byte, or replace a piece by one of the same length. The reader's tests write to a
// path in a directory of their own, poll, and look at what that one update holds; the reader keeps
// its place between polls, so the order of writes and polls matters.
const std::string kHeader =
    R"({"trace":1,"world":{"walls":[{"a":[0,0],"b":[1,0]}]},"clock":"deterministic","seed":3,"step":0.01})";

// A whole step line. std::to_string writes six decimals, so 0.01 becomes 0.010000 and times below
// 10 give lines of equal length. The extra text goes in just before the closing brace and so must
// begin with a comma.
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
    // The reason is a piece of the message, not the whole. [1,2] is valid JSON but no object, and
    // gets the same answer as an object without 'trace'.
    const struct {
        std::string line;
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
        // Beyond a double's range, or nested too deep to walk.
        {R"({"trace":1,"world":{"start":{"x":1e400}},"step":0.01})", "number overflow"},
        {R"({"trace":1,"world":{},"step":-1e400})", "number overflow"},
        {R"({"trace":1,"world":{"a":)" + std::string(100000, '[') + std::string(100000, ']') +
             "},\"step\":0.01}",
         "nested deeper than 64"},
        {R"({"trace":)" + std::string(65, '[') + std::string(65, ']') + "}", "nested deeper"},
        {"{\"trace\":1,\"world\":{\"name\":\"\xff\xfe\"},\"step\":0.01}", "not JSON"},
    };
    // The error string is new for each case, so a message left by the last one cannot pass for
    // this one's.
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
    // The extra parentheses keep the macro from taking the comma within the braces for one between
    // its arguments.
    EXPECT_EQ(*s->measured, (std::array<double, 2>{8, -9.5}));
    EXPECT_EQ(s->position[1], 4);
    EXPECT_EQ(s->proximity[15], 4095);
    // The frame stays the text it was in the line, not turned into bytes.
    EXPECT_EQ(s->frame, "00ff");
    ASSERT_EQ(s->movables.size(), 2u);
    // A movable is written as x, y and heading: [1,2,0.5] has heading 0.5, and [3,4,0] has x 3.
    EXPECT_DOUBLE_EQ(s->movables[0].heading, 0.5);
    EXPECT_DOUBLE_EQ(s->movables[1].x, 3);

    // Measured speeds (which older traces lack), frame and movables are optional.
    const auto bare = parseSample(step(2), error);
    ASSERT_TRUE(bare) << error;
    // A step without measured speeds has no value here, which differs from a pair of zeros; a
    // missing frame or list of movables is just empty.
    EXPECT_FALSE(bare->measured);
    EXPECT_TRUE(bare->frame.empty());
    EXPECT_TRUE(bare->movables.empty());
}

TEST(TraceStep, NamesTheFieldThatIsWrong) {
    const std::string full = step(1);
    // The first fault met is the one named, so a line need only be right up to the field it tests:
    // {"t":"1"} lacks 'x' too, yet the message is about 't'. The first case loses its last five
    // characters and ends within the word battery. 18446744073709551615 is the largest unsigned
    // 64-bit number, which would turn into -1 if it were cut down to an int unchecked.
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
        {step(1e300).replace(1, 0, R"("t":1e400,)"), "number overflow parsing '1e400'"},
        {step(1, R"(,"movables":[[1,2,-1e999]])"), "number overflow"},
        {step(1).replace(step(1).find("4095"), 4, "18446744073709551615"),
         "'proximity' must be 16 integers"},
        {step(1, R"(,"frame":")" + std::string(70, '[') + "\"" + R"(,"x":)" + std::string(70, '[') +
                     std::string(70, ']')),
         "nested deeper than 64"},
        {"\xff\xfe", "not JSON"},
        {step(1, ",\"frame\":\"\xff\xfe\""), "not JSON"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseSample(c.line, error)) << c.line;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << ": " << error;
    }
}

// A step is read without a JSON tree when its line is as plain as the world
// writes it, and through one otherwise: both readings must give the same
// step, bit for bit, or the same reason.
TEST(TraceStep, ReadsAPlainLineAsTheJsonParserDoes) {
    const std::string full = step(1.5, R"(,"frame":"00ff","movables":[[1,2,0.5]])");
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string line = full;
        const size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? line : line.replace(at, from.size(), to);
    };
    const std::string cases[] = {
        full,
        step(2),
        // As the world writes them, keys sorted, with keys a step does not have.
        R"({"battery":87,"contact":true,"fixed":false,"frame":"0123456789abcdef","heading":-3.14,)"
        R"("measured":[1e-3,-2.5E+2],"movables":[],"pan":0,"position":[-3,4],)"
        R"("proximity":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,2147483647],"speed":[0,-0],)"
        R"("t":0,"tilt":-0.0,"x":1e308,"y":-1.7976931348623157e308})",
        step(1, R"(,"extra":{"a":[1,{"b":null}],"c":"d"},"more":[true,false,null,-1.5e-7])"),
        // White space, escapes, bytes beyond ASCII and numbers at the edges:
        // read through the JSON tree.
        " { \"t\" : 1 ,\t" + full.substr(full.find(R"("x")")) + " \r",
        with(R"("frame":"00ff")", R"("frame":"0\u0030ff")"),
        with(R"("frame":"00ff")", "\"frame\":\"\xc3\xa9\""),
        with(R"("movables")", R"("mov\u0061bles")"),
        with(R"("t":1.500000)", R"("t":1.5,"t":2)"),
        with(R"("x":0.5)", R"("x":9223372036854775807)"),
        with(R"("x":0.5)", R"("x":-9223372036854775809)"),
        with(R"("x":0.5)", R"("x":18446744073709551615)"),
        with(R"("x":0.5)", R"("x":1e-400)"),
        with(R"("x":0.5)", R"("x":-0)"),
        with(R"("x":0.5)", R"("x":4.9e-324)"),
        with(R"("x":0.5)", "\"x\":1" + std::string(400, '0')),
        with("4095", "-2147483648"),
        with("4095", "2147483648"),
        with("4095", "1e2"),
        with(R"("pan":90)", R"("pan":1e999)"),
        with(R"("pan":90)", R"("pan":01)"),
        with(R"("pan":90)", R"("pan":.5)"),
        with(R"("pan":90)", R"("pan":1.)"),
        with(R"("pan":90)", R"("pan":+1)"),
        with(R"("pan":90)", R"("pan":NaN)"),
        with(R"("contact":false)", R"("contact":fals)"),
        with(R"("movables":[[1,2,0.5]])", R"("movables":[[1,2,0.5],])"),
        with(R"("movables":[[1,2,0.5]])", R"("movables":[[1,2,"0.5"]])"),
        with(R"("speed":[10,-10])", R"("speed":[10,-10,1])"),
        step(1, R"(,"extra":)" + std::string(40, '[') + std::string(40, ']')),
        full + " x",
        full + "}",
        "{}",
        "",
        std::string("{\"t\":1\0}", 8),
    };
    for (const std::string& line : cases) {
        std::string plainError, jsonError;
        const auto plain = parseSample(line, plainError);
        const auto tree = vuview::parseSampleAsJson(line, jsonError);
        ASSERT_EQ(plain.has_value(), tree.has_value()) << line << ": " << jsonError;
        if (plain) {
            EXPECT_TRUE(vuview::identical(*plain, *tree)) << line;
        }
        EXPECT_EQ(plainError, jsonError) << line;
    }
}

class GrowingTrace : public ::testing::Test {
protected:
    // Declared before the path, which is built from it: members are initialised in the order they
    // are declared.
    testview::TempDir dir;
    std::string path = dir / "run.jsonl";
    void append(const std::string& text) { testview::appendFile(path, text); }
};

TEST_F(GrowingTrace, WaitsForTheRestOfACutLine) {
    // Creates the file, empty: a missing one would be an error, while an empty one is merely
    // waited on.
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

    // Seven characters of the second step are {"t":0. and so end within its time.
    const std::string first = step(0.01), second = step(0.02);
    append(kHeader.substr(20) + "\n" + first + "\n" + second.substr(0, 7));
    u = reader.poll();
    ASSERT_TRUE(u.header) << u.error;
    ASSERT_EQ(u.samples.size(), 1u);
    EXPECT_TRUE(u.partial);

    u = reader.poll();  // nothing new
    // A step is given by one poll and not repeated by the next, whereas partial tells how the file
    // stands now and is set again.
    EXPECT_TRUE(u.samples.empty());
    EXPECT_TRUE(u.partial);

    append(second.substr(7) + "\n");
    u = reader.poll();
    EXPECT_FALSE(u.header);  // given once
    ASSERT_EQ(u.samples.size(), 1u) << u.error;
    // The time is whole, so the two pieces of the line were joined before it was parsed.
    EXPECT_DOUBLE_EQ(u.samples[0].t, 0.02);
    EXPECT_FALSE(u.partial);
}

TEST_F(GrowingTrace, StopsAtAFaultyLineAndNamesIt) {
    // The blank line is passed over but counted: header 1, step 2, blank 3, fault 4. The good step
    // after the fault is not given, which is why one sample is expected.
    append(kHeader + "\n" + step(0.01) + "\n\n" + R"({"t":0.02})" + "\n" + step(0.03) + "\n");
    TraceReader reader(path);
    auto u = reader.poll();
    EXPECT_EQ(u.samples.size(), 1u);
    EXPECT_NE(u.error.find("run.jsonl: line 4: 'x' is missing"), std::string::npos) << u.error;
    // A good line added later does not start the reader again: it stays stopped at the fault, now
    // without a message.
    append(step(0.04) + "\n");
    u = reader.poll();
    EXPECT_TRUE(u.samples.empty());
    EXPECT_TRUE(u.error.empty());  // told once
}

// A look keeps what the index needs of each step; the rest, checked on the
// look as closely, comes with the step read again.
TEST_F(GrowingTrace, KeepsTheIndexsFieldsAndChecksTheRest) {
    const std::string whole =
        step(0.02, R"(,"measured":[8,-9.5],"frame":"00ff","movables":[[1,2,0.5]])");
    append(kHeader + "\n" + step(0.01) + "\n" + whole + "\n");
    TraceReader reader(path);
    auto u = reader.poll();
    ASSERT_EQ(u.samples.size(), 2u) << u.error;
    const Sample& kept = u.samples[1];
    EXPECT_DOUBLE_EQ(kept.t, 0.02);
    EXPECT_EQ(std::make_tuple(kept.x, kept.y, kept.heading, kept.speed, kept.battery, kept.frame),
              std::make_tuple(0.5, 0.25, 1.5, std::array<double, 2>{10, -10}, 87.0, "00ff"));
    std::string error;
    const auto again = reader.readSteps(u.offsets[1], 1, error);
    ASSERT_EQ(again.size(), 1u) << error;
    const auto parsed = parseSample(whole, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_TRUE(vuview::identical(again[0], *parsed));

    // A fault in a field the index does not keep stops the reading there.
    append(step(0.03).replace(step(0.03).find("4095"), 4, "0.5") + "\n" + step(0.04) + "\n");
    u = reader.poll();
    EXPECT_TRUE(u.samples.empty());
    EXPECT_NE(u.error.find("run.jsonl: line 4: 'proximity' must be 16 integers"), std::string::npos)
        << u.error;
}

// A new run writing the trace's path over the one being read, as each of
// these leaves it by the next look: the trace is read again from its start.
TEST_F(GrowingTrace, ReadsATraceWrittenAnewFromItsStart) {
    const std::string other = R"({"trace":1,"world":{},"clock":"realtime","step":0.02})";
    // The first 0.5 in the line is the value of x, as the time is 0.010000. The new text is as
    // long as the old, so the file's size does not change and cannot give the rewriting away.
    std::string sameSize = step(0.01);
    sameSize.replace(sameSize.find("0.5"), 3, "0.7");
    const struct {
        const char* name;
        std::string content;
        bool replace;   // a new file renamed over the path, else written in place
        size_t steps;   // then read
        double firstX;  // of the first step read again
    } cases[] = {
        {"shorter", kHeader + "\n", false, 0, 0},
        {"longer, its own header",
         other + "\n" + step(0.01) + "\n" + step(0.02) + "\n" + step(0.03) + "\n", false, 3, 0.5},
        {"longer, the same header",
         kHeader + "\n" + step(0.005) + "\n" + step(0.01) + "\n" + step(0.02) + "\n", false, 3,
         0.5},
        {"the same size", kHeader + "\n" + sameSize + "\n" + step(0.02) + "\n", false, 2, 0.7},
        {"replaced, the same bytes", kHeader + "\n" + step(0.01) + "\n" + step(0.02) + "\n", true,
         2, 0.5},
    };
    // Each case begins with a new file of two steps, read to its end, so the reader is past the
    // header when the file changes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        append(kHeader + "\n" + step(0.01) + "\n" + step(0.02) + "\n");
        TraceReader reader(path);
        auto u = reader.poll();
        ASSERT_EQ(u.samples.size(), 2u) << u.error;
        usleep(20000);  // a time of change the file system tells from the last
        // The renamed file has the same bytes and size as the old one, so comparing contents would
        // find no change.
        if (c.replace) {
            testview::appendFile(path + ".new", c.content);
            ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
        } else {
            // Truncating keeps the same file at the path. The unnamed stream is closed at the end
            // of this statement, so the content is written out before the poll.
            std::ofstream(path, std::ios::trunc | std::ios::binary) << c.content;
        }
        u = reader.poll();
        // One poll both reports the restart and gives the new header and steps.
        EXPECT_TRUE(u.restarted);
        EXPECT_TRUE(u.header);
        EXPECT_TRUE(u.error.empty()) << u.error;
        ASSERT_EQ(u.samples.size(), c.steps);
        // The shorter file holds a header alone, so there is no first sample to look at.
        if (c.steps > 0) {
            EXPECT_DOUBLE_EQ(u.samples[0].x, c.firstX);
            // Offsets count bytes from the start of the file: the first step begins just after the
            // header's newline.
            EXPECT_EQ(u.offsets[0], u.header ? c.content.find('\n') + 1 : 0);
        }
    }
}

TEST_F(GrowingTrace, GoesOnWithATraceThatOnlyGrows) {
    append(kHeader + "\n" + step(0.01) + "\n" + step(0.02).substr(0, 9));
    TraceReader reader(path);
    EXPECT_EQ(reader.poll().samples.size(), 1u);
    // Lets the time of change differ, so that growth with a new time and size is shown not to pass
    // for a rewriting.
    usleep(20000);
    append(step(0.02).substr(9) + "\n");
    const auto u = reader.poll();
    EXPECT_FALSE(u.restarted);
    EXPECT_EQ(u.samples.size(), 1u) << u.error;
}

// Read in small bites, a trace gives the same steps as read whole, and each
// step's offset reads it again.
TEST_F(GrowingTrace, ReadsInBitesAndReadsAStepAgainByItsOffset) {
    std::string text = kHeader + "\n";
    // A blank line follows every seventh step, five in all, so a step's offset cannot be had by
    // adding up the lengths of the steps alone.
    for (int i = 1; i <= 40; ++i) text += step(i * 0.01) + (i % 7 == 0 ? "\n\n" : "\n");
    append(text);
    TraceReader reader(path);
    std::vector<Sample> samples;
    std::vector<uint64_t> offsets;
    int looks = 0;
    // Ends with the first update that says there is no more to read.
    for (bool more = true; more; ++looks) {
        auto u = reader.poll(100);
        ASSERT_TRUE(u.error.empty()) << u.error;
        more = u.more;
        samples.insert(samples.end(), u.samples.begin(), u.samples.end());
        offsets.insert(offsets.end(), u.offsets.begin(), u.offsets.end());
    }
    // More looks than steps, so at least one look gave no step, and the loop went on by what more
    // said, not by whether samples came.
    EXPECT_GT(looks, 40);
    ASSERT_EQ(samples.size(), 40u);
    ASSERT_EQ(offsets.size(), 40u);
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_DOUBLE_EQ(samples[i].t, (i + 1) * 0.01);
        // Three steps are asked for while that many are left: i = 37 reads the last three, and i =
        // 38 and 39 ask for one.
        std::string error;
        // Across the blank lines too.
        const auto again = reader.readSteps(offsets[i], i + 3 <= 40 ? 3 : 1, error);
        ASSERT_FALSE(again.empty()) << error;
        EXPECT_DOUBLE_EQ(again[0].t, samples[i].t);
        // Holds for either count: from i = 0 with three steps read, the last is samples[2].
        EXPECT_DOUBLE_EQ(again.back().t, samples[i + again.size() - 1].t);
    }
    std::string error;
    // Two steps from the last one's offset are one too many, and the answer is empty with an
    // error, not the single step that is there.
    EXPECT_TRUE(reader.readSteps(offsets[39], 2, error).empty());
    EXPECT_NE(error.find("no longer holds the step"), std::string::npos) << error;
}

// A look long enough to be parsed on several threads gives each step in its
// place, as small looks read on one do, and names a fault by its line.
TEST_F(GrowingTrace, ReadsALongLookAsSmallOnes) {
    constexpr int kSteps = 5000;
    // A blank line after every 997th step; with a fault in a field only
    // checked at step faultAt, and after the last a step without its fields.
    const auto trace = [](int faultAt) {
        std::string text = kHeader + "\n";
        for (int i = 1; i <= kSteps; ++i) {
            std::string line =
                step(i * 0.01, i % 10 == 0 ? R"(,"frame":")" + std::to_string(i) + "\"" : "");
            if (i == faultAt) line.replace(line.find(R"("pan":90)"), 8, R"("pan":1e999)");
            text += line + (i % 997 == 0 ? "\n\n" : "\n");
        }
        return faultAt > 0 ? text + R"({"t":1e400})" + "\n" : text;
    };
    append(trace(0));
    const auto readAll = [&](uint64_t budget) {
        TraceReader reader(path);
        TraceUpdate all;
        for (bool more = true; more;) {
            auto u = reader.poll(budget);
            EXPECT_TRUE(u.error.empty()) << u.error;
            more = u.more;
            all.samples.insert(all.samples.end(), u.samples.begin(), u.samples.end());
            all.offsets.insert(all.offsets.end(), u.offsets.begin(), u.offsets.end());
        }
        return all;
    };
    const TraceUpdate whole = readAll(TraceReader::kPollBytes), bites = readAll(4096);
    ASSERT_EQ(whole.samples.size(), static_cast<size_t>(kSteps));
    ASSERT_EQ(bites.samples.size(), whole.samples.size());
    EXPECT_EQ(whole.offsets, bites.offsets);
    for (size_t i = 0; i < whole.samples.size(); ++i) {
        EXPECT_TRUE(vuview::identical(whole.samples[i], bites.samples[i])) << i;
        EXPECT_DOUBLE_EQ(whole.samples[i].t, static_cast<double>(i + 1) * 0.01) << i;
        EXPECT_EQ(whole.samples[i].frame, (i + 1) % 10 == 0 ? std::to_string(i + 1) : "") << i;
    }

    // The first fault is named, and the steps before it kept.
    std::remove(path.c_str());
    append(trace(3000));
    const auto u = TraceReader(path).poll();
    EXPECT_EQ(u.samples.size(), 2999u);
    // After the header, 2999 steps and three blank lines.
    EXPECT_NE(u.error.find("run.jsonl: line 3004: number overflow"), std::string::npos) << u.error;
}

// The reader's threads take no signal: the viewer waits for its stop
// signals on one thread, and a worker taking one would end it at once.
TEST_F(GrowingTrace, ItsThreadsBlockEverySignal) {
    const auto threads = [] {
        std::vector<std::string> ids;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
            ids.push_back(e.path().filename());
        return ids;
    };
    const auto before = threads();
    std::string text = kHeader + "\n";
    for (int i = 1; i <= 5000; ++i) text += step(i * 0.01) + "\n";
    append(text);
    TraceReader reader(path);
    ASSERT_EQ(reader.poll().samples.size(), 5000u);
    size_t checked = 0;
    for (const std::string& id : threads()) {
        if (std::find(before.begin(), before.end(), id) != before.end()) continue;
        const std::string status = readFile("/proc/self/task/" + id + "/status");
        const size_t at = status.find("SigBlk:\t");
        ASSERT_NE(at, std::string::npos);
        const unsigned long long blocked =
            std::stoull(status.substr(at + 8, status.find('\n', at) - at - 8), nullptr, 16);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP})
            EXPECT_TRUE(blocked >> (sig - 1) & 1) << "thread " << id << ", signal " << sig;
        ++checked;
    }
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_GT(checked, 0u);
    }
}

// A file of zeros (sparse, taking no room) or of one endless line is read no
// further than the longest line a trace may have.
TEST_F(GrowingTrace, RefusesALineLongerThanATraceWrites) {
    const struct {
        const char* name;
        std::string start;
    } cases[] = {{"zeros", ""},
                 {"a header without its end", kHeader.substr(0, 30)},
                 {"a step without its end", kHeader + "\n" + step(0.01) + "\n{\"t\":"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        append(c.start);
        // Growing a file this way fills it with zeros. There is no newline among them, so what
        // follows the start is one line up to the end, 1 GB on.
        ASSERT_EQ(truncate(path.c_str(), 1 << 30), 0);
        TraceReader reader(path);
        TraceUpdate u;
        int looks = 0;
        // The limit may take several polls to reach. At most ten are made, so a reader that failed
        // to refuse the line would fail the test and not go through the whole file.
        do u = reader.poll();
        while (u.error.empty() && u.more && ++looks < 10);
        EXPECT_NE(u.error.find("longer than 16 MB"), std::string::npos) << u.error;
        // A line past the limit is a fault, not one whose rest is still awaited.
        EXPECT_FALSE(u.partial);
    }
}

TEST_F(GrowingTrace, RefusesWhatIsNoRegularFile) {
    // Nothing writes to this FIFO, so a plain blocking open for reading would wait for good; the
    // poll has to return to pass.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& p : {fifo, dir.path()}) {
        const auto u = TraceReader(p).poll();
        EXPECT_NE(u.error.find(p + " is not a regular file"), std::string::npos) << u.error;
    }
}

TEST_F(GrowingTrace, RefusesTimeGoingBack) {
    append(kHeader + "\n" + step(0.02) + "\n" + step(0.01) + "\n");
    const auto u = TraceReader(path).poll();
    // The step before the fault is still given, in the same update as the error.
    EXPECT_EQ(u.samples.size(), 1u);
    EXPECT_NE(u.error.find("line 3: 't' goes back"), std::string::npos) << u.error;
}

TEST_F(GrowingTrace, SaysWhenTheFileIsMissingOrNotATrace) {
    auto u = TraceReader(dir / "absent.jsonl").poll();
    // The slash binds tighter than the plus, so the path is put together first and then joined to
    // the text on either side.
    EXPECT_NE(u.error.find("cannot open " + dir / "absent.jsonl" + ": No such file"),
              std::string::npos)
        << u.error;

    // A good JSON object, but the first line must be a header.
    append("{\"t\":0.01}\n");
    u = TraceReader(path).poll();
    EXPECT_NE(u.error.find("line 1: not a trace"), std::string::npos) << u.error;
}

// Steps kept of a long trace: every stride-th, the stride doubling when the
// store is full, and from each the way to any step after it.
TEST(StepIndex, KeepsEveryStrideThStepWithinItsCapacity) {
    // With room for 4, the fifth step doubles the stride to 2 and leaves 0, 2 and 4; the ninth
    // doubles it to 4 and leaves 0, 4 and 8. With room for 5 and 11 steps, step 10 brings the
    // stride to 4 and is itself not kept.
    const struct {
        size_t capacity;
        uint64_t steps, stride;
    } cases[] = {{4, 3, 1}, {4, 4, 1}, {4, 5, 2}, {4, 9, 4}, {5, 11, 4}, {3, 100, 64}};
    for (const auto& c : cases) {
        StepIndex index(c.capacity);
        for (uint64_t i = 0; i < c.steps; ++i) {
            Sample s;
            s.t = static_cast<double>(i);
            // Frames come with steps 1, 4, 7 and so on, which mostly fall between the kept ones.
            if (i % 3 == 1) s.frame = "00ff";
            s.movables.resize(2);
            // The made-up offset tells which step it belongs to: step 4 lies at 1040.
            index.add(s, 1000 + 10 * i);
        }
        SCOPED_TRACE(std::to_string(c.capacity) + " " + std::to_string(c.steps));
        EXPECT_EQ(index.steps(), c.steps);
        EXPECT_EQ(index.stride(), c.stride);
        // The last time is that of the last step added, kept or not.
        EXPECT_DOUBLE_EQ(index.lastT(), static_cast<double>(c.steps - 1));
        ASSERT_LE(index.kept().size(), c.capacity);
        // The number of steps over the stride, rounded up, since step 0 is kept: 11 steps at
        // stride 4 make 3.
        EXPECT_EQ(index.kept().size(), (c.steps + c.stride - 1) / c.stride);
        for (size_t k = 0; k < index.kept().size(); ++k) {
            EXPECT_DOUBLE_EQ(index.kept()[k].t, static_cast<double>(k * c.stride));
            // Two movables went in with each step; the store drops them.
            EXPECT_TRUE(index.kept()[k].movables.empty());
        }
        for (uint64_t i = 0; i < c.steps; ++i) {
            // A place is the kept step at or before the one asked for and how many to read past
            // it. At stride 4, step 7 gives the offset of step 4 and a skip of 3.
            const auto place = index.place(i);
            const uint64_t kept = i - place.skip;
            EXPECT_EQ(kept % c.stride, 0u);
            EXPECT_LT(place.skip, c.stride);
            EXPECT_EQ(place.offset, 1000 + 10 * kept);
            // The latest step with a frame at or before the kept one.
            EXPECT_EQ(place.frame, kept < 1 ? -1 : static_cast<long>(kept - (kept + 2) % 3));
        }
    }
}

}  // namespace
