// The session: the clock's modes, the trace and its header, the options
// from the environment.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "text_file.h"
#include "world/session.h"
#include "world/shared_view.h"
#include "world/trace.h"
#include "world/world_json.h"

namespace {

using namespace vuworld;
using nlohmann::json;

World arena() {
    World w;
    std::string error;
    // An ASSERT can only be used in a function that returns void. After a failure the test goes on
    // with whatever w holds.
    EXPECT_TRUE(loadWorldFile(JTUVRA_SOURCE_DIR "/demo/worlds/arena.json", w, error)) << error;
    return w;
}

std::string temporary(const char* name) {
    // The process id keeps parallel runs apart; within one process each caller has to bring a name
    // of its own.
    return testing::TempDir() + name + std::to_string(::getpid());
}

// A robot program's calls as the board makes them: commands that spend
// time, a wheel speed now and then.
std::string tracedRun(uint64_t seed, const std::string& path) {
    SessionOptions o;
    o.clock = ClockMode::kDeterministic;
    o.seed = seed;
    o.trace = path;
    Session s(arena(), o);
    for (int i = 0; i < 300; ++i) {
        // The order matters: spend books the time of the command, catchUp then runs the steps that
        // have come due, and only after that are the speed set and the sensor read, in the state a
        // real command would find.
        s.spend(kRobotCommandMicros);
        s.catchUp();
        // The pair goes from (200, 250) over (250, 200) to (450, 0), so the robot first turns left
        // and then ever more to the right.
        if (i % 50 == 0) s.simulation().setSpeed(200 + i, 250 - i);
        s.simulation().sensor(kProximitySensor);
    }
    // The return value is made before s is destroyed, so the session is still open here. The test
    // relies on each line reaching the file when it is written and not when the trace is closed.
    return readFile(path);
}

TEST(Session, SameSeedGivesTheSameTraceByteForByte) {
    const std::string a = tracedRun(3, temporary("a"));
    // The two equal runs write to different paths, so their equality also requires that the trace
    // does not hold its own path.
    const std::string b = tracedRun(3, temporary("b"));
    const std::string c = tracedRun(4, temporary("c"));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(Session, TraceHasItsHeaderThenALinePerStep) {
    std::istringstream lines(tracedRun(3, temporary("t")));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const json header = json::parse(line);
    EXPECT_EQ(header["trace"], 1);
    EXPECT_EQ(header["clock"], "deterministic");
    EXPECT_EQ(header["seed"], 3);
    EXPECT_EQ(header["step"], 0.01);
    World w;
    std::string error;
    // The header carries the whole world as an object that parseWorld accepts, so a trace can be
    // read without the world file it came from.
    ASSERT_TRUE(parseWorld(header["world"].dump(), w, error)) << error;
    EXPECT_EQ(worldToJson(w), worldToJson(arena()));
    int steps = 0;
    json last;
    while (std::getline(lines, line)) {
        last = json::parse(line);
        ++steps;
    }
    EXPECT_EQ(steps, 300);  // one command, one step
    // 300 steps of 0.01 s. The tolerance is for the rounding of the decimal fraction.
    EXPECT_NEAR(last["t"].get<double>(), 3.0, 1e-9);
    for (const char* key : {"x", "y", "heading", "contact", "fixed", "speed", "position",
                            "proximity", "pan", "tilt", "battery", "movables"}) {
        EXPECT_TRUE(last.contains(key)) << key;
    }
    EXPECT_EQ(last["proximity"].size(), 16u);
    // The arena's two balls, the only things in it that count as movable.
    EXPECT_EQ(last["movables"].size(), 2u);
    EXPECT_GT(last["x"].get<double>(), arena().start.x + 0.2);
}

// A step line as the JSON library dumps the state: the text that traces
// had, and that the sweep and the viewer read.
json expectedLine(Simulation& sim, const char* frame) {
    const Pose p = sim.robot();
    const Readings r = sim.readings();
    const View v = sim.view();
    // The library keeps an object's keys sorted, so the dump is alphabetical whatever the order of
    // the assignments below. The trace writer has to produce that same order.
    json l;
    l["t"] = sim.seconds();
    l["x"] = p.x;
    l["y"] = p.y;
    // This brings the heading into the range from -pi to pi however often the robot has turned: 7
    // rad becomes about 0.717.
    l["heading"] = std::remainder(p.heading, 2 * kPi);
    l["contact"] = sim.touches();
    l["fixed"] = sim.touchesFixed();
    l["speed"] = r.speed;
    const std::array<double, 2> m = sim.measuredSpeeds();
    l["measured"] = json::array({std::lround(m[0]), std::lround(m[1])});
    l["position"] = r.position;
    l["proximity"] = sim.sensor(kProximitySensor);
    l["pan"] = v.panDegrees;
    l["tilt"] = v.tiltDegrees;
    l["battery"] = r.charge;
    // A step without a frame has no such key at all, rather than one that is null.
    if (frame != nullptr) l["frame"] = frame;
    // Without this a world with no movables would dump null instead of an empty list.
    l["movables"] = json::array();
    for (int i = 0; i < v.movableCount; ++i) {
        const Pose& o = v.movables[static_cast<size_t>(i)];
        l["movables"].push_back(json::array({o.x, o.y, o.heading}));
    }
    return l;
}

TEST(Session, ATraceLineIsTheStateAsTheJsonLibraryDumpsIt) {
    // Into the ball and on with it into the wall behind it, then back, the
    // head moved, a frame now and then, a movable box added.
    Simulation sim(arena(), 5);
    Box box;
    box.centre = {0, 0.5};
    box.movable = true;
    ASSERT_TRUE(sim.addBox(box));
    sim.placeRobot({0.4, 0.33, 0.05});  // the ball ahead
    const std::string path = temporary("line");
    std::vector<std::string> expected;
    bool touchedFixed = false, pushed = false;
    {
        // The writer lives in a block of its own, so the file is closed before it is read back.
        TraceWriter trace(path, 1);
        for (int i = 0; i < 1500; ++i) {
            // For 9 s the robot drives ahead, bending slightly to the right, then it backs away
            // from the wall turning left.
            sim.setSpeed(i < 900 ? 400 : -150, i < 900 ? 380 : 250);
            // The odd factor gives fractions to print: at i = 100 the angles are 120 and -30 + 10
            // * 0.37 = -26.3.
            if (i % 100 == 0) sim.setHead(90 + i % 70, -30 + i % 45 * 0.37);
            sim.step();
            // Every seventh step has a frame, and odd steps use the short hash: step 7 checks that
            // it is padded with zeros to 16 digits, step 14 that the top bit of a full 64-bit
            // value survives.
            const bool framed = i % 7 == 0, small = i % 2 == 1;
            const std::optional<uint64_t> frame =
                framed ? std::optional<uint64_t>(small ? 0xdefULL : 0xfedcba9876543210ULL)
                       : std::nullopt;
            const char* text = small ? "0000000000000def" : "fedcba9876543210";
            // The expected line is taken after the step and before the writer runs. Reading the
            // sensors does not change the state, so both describe the same moment.
            expected.push_back(expectedLine(sim, framed ? text : nullptr).dump());
            touchedFixed = touchedFixed || sim.touchesFixed();
            pushed = pushed || (sim.touches() && !sim.touchesFixed());
            ASSERT_TRUE(trace.step(sim, frame));
        }
    }
    // These two make sure that the run really passed through both kinds of contact. Otherwise
    // "contact" and "fixed" might have been compared only while they were false or equal.
    EXPECT_TRUE(touchedFixed);
    EXPECT_TRUE(pushed);
    std::istringstream lines(readFile(path));
    std::string line;
    for (const std::string& e : expected) {
        ASSERT_TRUE(std::getline(lines, line));
        ASSERT_EQ(line, e);
    }
    // The writer may add nothing after the last expected line.
    EXPECT_FALSE(std::getline(lines, line));
}

TEST(Session, DeterministicTimeMovesOnlyByWhatCallsSpend) {
    SessionOptions o;
    o.clock = ClockMode::kDeterministic;
    Session s(arena(), o);
    // 30 ms of real time would be three steps if this clock looked at it.
    usleep(30000);
    s.catchUp();
    EXPECT_EQ(s.simulation().steps(), 0u);
    for (int i = 0; i < 25; ++i) s.spend(kHeadCallMicros);
    s.catchUp();
    EXPECT_EQ(s.simulation().steps(), 2u);  // 25 ms: two whole steps
    s.spend(kRobotCommandMicros);
    s.catchUp();
    // The 5 ms left over before are kept: 25 ms and the command's 10 ms make 35 ms, or three whole
    // steps.
    EXPECT_EQ(s.simulation().steps(), 3u);
}

TEST(Session, RealTimeKeepsPaceWithTheWallClock) {
    // Taken before the session exists, so the time measured here cannot be shorter than the time
    // the session has seen.
    const auto start = std::chrono::steady_clock::now();
    Session s(arena(), SessionOptions{});
    s.spend(kRobotCommandMicros * 100);  // spends nothing here
    usleep(50000);
    s.catchUp();
    // However long the machine kept this process waiting, never ahead of it.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // usleep waits at least the time asked for, so 50 ms give no fewer than five steps. If the 100
    // commands counted, there would be over a hundred and the upper bound would fail.
    EXPECT_GE(s.simulation().steps(), 5u);
    EXPECT_LE(static_cast<double>(s.simulation().steps()) * kStepSeconds,
              std::chrono::duration<double>(elapsed).count() + kStepSeconds);
}

TEST(Session, ATraceThatCannotBeWrittenIsNamed) {
    SessionOptions o;
    o.trace = "/nonexistent/run.trace";
    std::string error;
    EXPECT_FALSE(Session::start(arena(), o, error));
    EXPECT_EQ(error, "/nonexistent/run.trace: cannot write the trace: No such file or directory");
    // A start that fails must not leave a session behind as the current one.
    EXPECT_EQ(Session::current(), nullptr);
}

struct EnvCase {
    const char* name;
    const char* value;
    const char* error;  // empty: accepted
};

class Environment : public testing::TestWithParam<EnvCase> {};

TEST_P(Environment, OptionsAreCheckedWithTheirNames) {
    const EnvCase& c = GetParam();
    ::setenv(c.name, c.value, 1);
    SessionOptions o;
    std::string error;
    // The result is kept so that the variable can be removed before the checks; left set, it would
    // reach later tests in the same process.
    const bool ok = optionsFromEnvironment(o, error);
    ::unsetenv(c.name);
    // The return value and the message have to agree: an accepted value leaves error empty.
    EXPECT_EQ(ok, std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
}

// The refused seeds are those a bare strtoull would let through: it wraps "-3" round to a huge
// number and stops quietly at the x of "4x".
INSTANTIATE_TEST_SUITE_P(
    Values, Environment,
    testing::Values(
        EnvCase{"TUVRA_CLOCK", "deterministic", ""}, EnvCase{"TUVRA_CLOCK", "realtime", ""},
        EnvCase{"TUVRA_CLOCK", "fast",
                "TUVRA_CLOCK: expected realtime or deterministic, not \"fast\""},
        EnvCase{"TUVRA_SEED", "42", ""},
        EnvCase{"TUVRA_SEED", "-3", "TUVRA_SEED: expected a whole number of 0 or more, not \"-3\""},
        EnvCase{"TUVRA_SEED", "4x", "TUVRA_SEED: expected a whole number of 0 or more, not \"4x\""},
        EnvCase{"TUVRA_TRACE_EVERY", "0",
                "TUVRA_TRACE_EVERY: expected a whole number of steps from 1, not \"0\""}));

TEST(Session, AFrameSpendsItsTimeAndReachesTheNextLineWritten) {
    SessionOptions o;
    o.clock = ClockMode::kDeterministic;
    o.trace = temporary("every");
    // With a line only every tenth step, the frame below arrives while no line has been written
    // yet.
    o.traceEvery = 10;
    {
        Session s(arena(), o);
        for (int i = 0; i < 5; ++i) {
            s.spend(kRobotCommandMicros);
            s.catchUp();
        }
        shared::frameRendered(0xabc);  // as a forked grab does
        s.catchUp();
        // A single grab costs simulated time of its own, added to the five commands by the catchUp
        // above.
        EXPECT_EQ(s.simulation().steps(), 5u + kFrameMicros / 10000);
        for (int i = 0; i < 91; ++i) {
            s.spend(kRobotCommandMicros);
            s.catchUp();
        }
    }
    std::istringstream lines(readFile(o.trace));
    std::string line;
    std::getline(lines, line);
    std::vector<json> written;
    while (std::getline(lines, line)) written.push_back(json::parse(line));
    ASSERT_EQ(written.size(), 10u);
    // The hash waits for the next line that is due and is used up by it, so the later lines have
    // none.
    EXPECT_EQ(written[0]["frame"], "0000000000000abc");
    for (size_t i = 1; i < written.size(); ++i) EXPECT_FALSE(written[i].contains("frame"));
}

std::vector<json> stepLines(const std::string& path) {
    std::istringstream lines(readFile(path));
    std::string line;
    std::getline(lines, line);  // the header
    std::vector<json> steps;
    while (std::getline(lines, line)) steps.push_back(json::parse(line));
    return steps;
}

TEST(Session, AStreamFrameWaitsForItsTimeOrIsTheNewestDue) {
    SessionOptions o;
    o.clock = ClockMode::kDeterministic;
    o.trace = temporary("stream");
    Session s(arena(), o);
    constexpr int64_t kOrigin = 150000, kPeriod = 33333;
    // The cases build on each other, since the clock runs on. Before the third it stands at
    // 183333, and 10000 more make 193333, so frame 2 at 216666 is still waited for. Before the
    // last the program spends 100000 and reaches 316666; frame 5 was due at 150000 + 5 * 33333 =
    // 316665, so it is taken without waiting, and frames 3 and 4 are skipped.
    const struct {
        int64_t spentBefore;  // by the program's calls since the last frame
        int64_t frame;
        int64_t time;  // simulated microseconds after the wait
    } cases[] = {
        {0, 0, kOrigin},            // the camera's start-up
        {0, 1, kOrigin + kPeriod},  // a quick program waits
        {kRobotCommandMicros, 2, kOrigin + 2 * kPeriod},
        {10 * kRobotCommandMicros, 5, kOrigin + 2 * kPeriod + 10 * kRobotCommandMicros},
    };
    // -1 stands for no frame taken yet, so that frame 0 counts as new.
    int64_t last = -1;
    for (const auto& c : cases) {
        s.spend(c.spentBefore);
        s.catchUp();
        last = s.waitForStreamFrame(kOrigin, kPeriod, last);
        EXPECT_EQ(last, c.frame);
        EXPECT_EQ(s.clock().now(), c.time);
        EXPECT_EQ(s.simulation().steps(), static_cast<uint64_t>(c.time / 10000));
    }
    // Its frame spends no more time, and its hash reaches the next line.
    const uint64_t steps = s.simulation().steps();
    // The second argument marks a frame of the stream, whose time has already passed in
    // waitForStreamFrame. Without it the frame would cost time again, as a single grab does.
    shared::frameRendered(0xdef, true);
    s.spend(kRobotCommandMicros);
    s.catchUp();
    EXPECT_EQ(s.simulation().steps(), steps + 1);
    EXPECT_EQ(stepLines(o.trace).back()["frame"], "0000000000000def");
}

TEST(Session, EndsWithTheWheelsStillAndALastLine) {
    const struct {
        int endCommand;  // the speed the program left the wheels at
        // Slowing from 150 by 20 units a step takes 7.5 steps, so the wheels stand still after 8.
        // Wheels left turning never get there, and the end gives up after 100 steps.
        uint64_t stepsAfter;
        int measured;  // at the last line
    } cases[] = {
        {0, 8, 0},        // from 150, 20 units a step
        {150, 100, 150},  // left turning: a simulated second, no more
    };
    for (const auto& c : cases) {
        SessionOptions o;
        o.clock = ClockMode::kDeterministic;
        o.trace = temporary("end");
        // 7 divides neither 58 nor 150, the steps at which the two cases end, so the last line
        // must come from end() and not from the regular rhythm.
        o.traceEvery = 7;
        Session s(arena(), o);
        s.simulation().setSpeed(150, 150);
        for (int i = 0; i < 50; ++i) {
            s.spend(kRobotCommandMicros);
            s.catchUp();
        }
        s.simulation().setSpeed(c.endCommand, c.endCommand);
        s.end();
        EXPECT_EQ(s.simulation().steps(), 50 + c.stepsAfter);
        const json last = stepLines(o.trace).back();
        EXPECT_DOUBLE_EQ(last["t"].get<double>(), s.simulation().seconds());
        EXPECT_EQ(last["speed"], json({c.endCommand, c.endCommand}));
        // The command and the measured speed are separate: the first changes at once, the second
        // shows that the wheels really followed.
        EXPECT_EQ(last["measured"], json({c.measured, c.measured}));
        // Nothing moves after the end.
        s.spend(kRobotCommandMicros);
        s.catchUp();
        EXPECT_EQ(s.simulation().steps(), 50 + c.stepsAfter);
    }
}

}  // namespace
