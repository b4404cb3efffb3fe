// A program paced by tuvra.Clock replayed: ApiProgram's "follow" mode
// recorded by tuvra-run --record in real and in deterministic time, then
// replayed 20 times from each recording; a clock call that leaves the
// recording; the simulated time of a deterministic recording as every
// reader tells it; and a recording made before the clock was recorded,
// which replays and reads as it did; a stream's capture times replayed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "java_program.h"
#include "processes.h"
#include "reader.h"
#include "readings.h"
#include "record/format.h"

namespace {

using namespace program;
using jtuvra::recording::Message;
using jtuvra::recording::Recording;
namespace format = jtuvra::record::format;
using nlohmann::json;

struct Launch {
    Outcome outcome;
    double seconds = 0;
};

// ApiProgram in this mode under tuvra-run with these options, its standard
// error in a file of its own (name), so that runs may overlap.
Launch launched(const std::string& name, const std::string& mode,
                const std::vector<std::string>& options, std::vector<std::string> env = {}) {
    std::vector<std::string> launcher = {TUVRA_RUN};
    launcher.insert(launcher.end(), options.begin(), options.end());
    env.push_back("TUVRA_DIAGNOSTICS=off");
    Launch run;
    const auto started = std::chrono::steady_clock::now();
    const std::string err = std::filesystem::absolute("stderr-" + name + ".txt");
    const auto program = startProgram(mode, env, err, false, RLIM_INFINITY, launcher);
    if (!program->started()) return run;
    program->readToEnd(kUnbounded);
    run.outcome.out = program->output();
    program->closeOutput();
    program->wait(kUnbounded);
    run.outcome.status = program->waitStatus();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.outcome.err = readFile(err);
    return run;
}

bool endedWell(const Outcome& o) { return WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0; }

std::vector<std::string> replayLines(const Outcome& o) {
    std::vector<std::string> found;
    for (const std::string& line : lines(o.err)) {
        if (line.rfind("replay: ", 0) == 0) found.push_back(line);
    }
    return found;
}

// The number after "duration    " in tuvra-record's info.
double infoDuration(const std::string& info) {
    const size_t at = info.find("duration    ");
    return at == std::string::npos ? -1 : std::stod(info.substr(at + 12));
}

constexpr const char* kClocks[] = {"deterministic", "realtime"};

// The follower recorded once in each time, shared by the tests.
class ClockPaced : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<std::thread> recorders;
        for (int i = 0; i < 2; ++i) {
            files_[i] = std::filesystem::absolute(std::string("follow-") + kClocks[i] + ".mcap");
            // An earlier run's is kept, and a new one would go beside it.
            std::filesystem::remove(files_[i]);
            recorders.emplace_back([i] {
                recorded_[i] =
                    launched(std::string("record-") + kClocks[i], "follow",
                             {"--world", ARENA, "--clock", kClocks[i], "--record", files_[i]})
                        .outcome;
            });
        }
        for (std::thread& t : recorders) t.join();
    }

    void SetUp() override {
        for (const Outcome& o : recorded_) {
            ASSERT_TRUE(endedWell(o)) << o.err;
            ASSERT_NE(o.out.find("done after "), std::string::npos) << o.out;
        }
    }

    static Launch replayed(int clock, const std::string& name, const std::string& speed,
                           std::vector<std::string> env = {}) {
        return launched(name, "follow", {"--replay", files_[clock], "--replay-speed", speed},
                        std::move(env));
    }

    inline static std::string files_[2];
    inline static Outcome recorded_[2];
};

TEST_F(ClockPaced, ReplaysTwentyTimesOutOfTwentyInEitherTime) {
    constexpr int kReplays = 20;
    constexpr int kAtOnce = 4;
    for (int clock = 0; clock < 2; ++clock) {
        SCOPED_TRACE(kClocks[clock]);
        const Recording r(files_[clock]);
        std::vector<Launch> runs(kReplays);
        for (int first = 0; first < kReplays; first += kAtOnce) {
            std::vector<std::thread> batch;
            for (int i = first; i < first + kAtOnce && i < kReplays; ++i) {
                // Half at the recorded pace, half as fast as the program asks.
                batch.emplace_back([&runs, clock, i] {
                    runs[i] = replayed(clock, "replay-" + std::to_string(i),
                                       i % 2 == 0 ? "recorded" : "max");
                });
            }
            for (std::thread& t : batch) t.join();
        }
        int same = 0;
        for (int i = 0; i < kReplays; ++i) {
            const Outcome& o = runs[i].outcome;
            const bool well =
                endedWell(o) && o.out == recorded_[clock].out && replayLines(o).empty();
            same += well;
            if (!well) {
                ADD_FAILURE() << "replay " << i << ":\n" << o.err << "\n" << o.out;
            }
            expectCleanJvm(o);
        }
        EXPECT_EQ(same, kReplays);
    }
}

TEST_F(ClockPaced, NamesAClockCallThatLeavesTheRecording) {
    // The extra reading in the fifth step takes the place of the one before
    // its sleep, which then meets the recorded sleep; in real time the step
    // may have had no sleep (it took its 50 ms), and the next step's reading
    // of the sensors comes sooner.
    const std::regex expected[] = {
        std::regex(R"(replay: call \d+ at \d+\.\d\d s: the program sent Clock\.nanoTime\(\), )"
                   R"(the recording has Clock\.sleep\(\d+\))"),
        std::regex(
            R"(replay: call \d+ at \d+\.\d\d s: the program sent )"
            R"(Clock\.(nanoTime\(\)|sleep\(\d+\)), the recording has (Clock\.sleep\(\d+\)|N))"),
    };
    for (int clock = 0; clock < 2; ++clock) {
        SCOPED_TRACE(kClocks[clock]);
        const Outcome o = replayed(clock, "diverged", "max", {"REPLAY_CHANGE=clock"}).outcome;
        EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 3) << o.err;
        ASSERT_EQ(replayLines(o).size(), 1u) << o.err;
        EXPECT_TRUE(std::regex_match(replayLines(o)[0], expected[clock])) << replayLines(o)[0];
        expectCleanJvm(o);
    }
}

TEST_F(ClockPaced, ADeterministicRecordingTellsTheSimulatedTime) {
    // The follower runs two seconds of its clock, and a step more.
    constexpr double kAtLeast = 2.0, kAtMost = 2.2;
    for (int clock = 0; clock < 2; ++clock) {
        SCOPED_TRACE(kClocks[clock]);
        const bool simulated = clock == 0;
        const Recording r(files_[clock]);
        EXPECT_EQ(r.meta(format::kClockMetadata, format::kPublishTimeKey),
                  simulated ? format::kSimulatedTime : format::kMonotonicTime);
        const std::string& out = recorded_[clock].out;
        const int steps = std::stoi(out.substr(out.find("done after ") + 11));
        int readings = 0, sleeps = 0;
        for (const Message& m : r.messages()) {
            if (m.channel != format::kClockChannel) continue;
            const json c = json::parse(m.data.begin(), m.data.end());
            ++(c["clock"] == "sleep" ? sleeps : readings);
            EXPECT_TRUE(c["nanos"].is_number_integer()) << m.data;
        }
        // Two readings a step and the first; a sleep a step, unless (in real
        // time, on a busy machine) the step took all of its 50 ms.
        EXPECT_EQ(readings, 2 * steps + 1);
        if (simulated) {
            EXPECT_EQ(sleeps, steps);
        } else {
            EXPECT_LE(sleeps, steps);
        }

        int status = -1;
        const std::string info =
            commandOutput(std::string(TUVRA_RECORD_TOOL) + " info " + files_[clock], &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_NE(info.find("clock       " + std::to_string(readings) + " readings, " +
                            std::to_string(sleeps) + " sleeps\n"),
                  std::string::npos)
            << info;
        EXPECT_EQ(info.find(" s of simulated time (deterministic; ") != std::string::npos,
                  simulated)
            << info;
        const double duration = infoDuration(info);
        EXPECT_GE(duration, kAtLeast) << info;
        // Real time takes as long as it takes on a loaded machine.
        if (simulated) {
            EXPECT_LE(duration, kAtMost) << info;
        }

        // The viewer's timeline.
        jtuvra::recording::Readings states;
        states.update(r);
        ASSERT_FALSE(states.states().empty());
        EXPECT_NEAR(states.states().back().t - states.states().front().t, duration, 0.0015);

        // The export's times, and the clock's calls.
        const std::string dir = std::filesystem::absolute(std::string("export-") + kClocks[clock]);
        std::filesystem::remove_all(dir);
        const std::string exported = commandOutput(
            std::string(TUVRA_RECORD_TOOL) + " export " + files_[clock] + " " + dir, &status);
        ASSERT_EQ(status, 0) << exported;
        const std::vector<std::string> calls = lines(readFile(dir + "/clock.csv"));
        ASSERT_EQ(calls.size(), static_cast<size_t>(readings + sleeps) + 1);
        EXPECT_EQ(calls[0], "time_s,thread,call,clock,millis,nanos");
        EXPECT_TRUE(std::regex_match(calls.back(),
                                     std::regex(R"re(\d+\.\d{6},\d+,\d+,"(now|sleep)",\d*,\d+)re")))
            << calls.back();
        const std::vector<std::string> exchanges = lines(readFile(dir + "/exchanges.csv"));
        EXPECT_GE(std::stod(exchanges.back()), kAtLeast) << exchanges.back();

        // An independent reader reads the clock's channel too.
        const std::string listed = commandOutput(
            std::string("node ") + MCAP_CHECK + "/list-channels.js " + files_[clock], &status);
        ASSERT_EQ(status, 0) << listed;
        EXPECT_NE(listed.find("\n/clock json " + std::to_string(readings + sleeps) + "\n"),
                  std::string::npos)
            << listed;
        EXPECT_NE(listed.find("\ndone\n"), std::string::npos) << listed;
    }
    // At the recorded pace, a replay of the deterministic run takes its
    // simulated time, not the moment its recording took.
    const Launch paced = replayed(0, "paced", "recorded");
    EXPECT_TRUE(endedWell(paced.outcome)) << paced.outcome.err;
    EXPECT_GE(paced.seconds, kAtLeast);
}

// The capture times that a stream's frames carry are read by the library
// in the capture process: a replay gives the recorded ones.
TEST(StreamReplay, FramesKeepTheirRecordedCaptureTimes) {
    const std::string file = std::filesystem::absolute("stream-times.mcap");
    std::filesystem::remove(file);  // an earlier run's is kept, and this one would go beside it
    const Outcome recorded = launched("stream-times", "stream-times",
                                      {"--world", ARENA, "--clock", "realtime", "--record", file})
                                 .outcome;
    ASSERT_TRUE(endedWell(recorded)) << recorded.err;
    ASSERT_EQ(lines(recorded.out).size(), 3u) << recorded.out;
    for (int i = 0; i < 3; ++i) {
        const Outcome o =
            launched("stream-replay", "stream-times", {"--replay", file, "--replay-speed", "max"})
                .outcome;
        EXPECT_TRUE(endedWell(o)) << o.err;
        EXPECT_EQ(o.out, recorded.out);
        EXPECT_TRUE(replayLines(o).empty()) << o.err;
        expectCleanJvm(o);
    }
}

// A recording from before the clock was recorded (ApiProgram's "record" in
// deterministic time, TUVRA_RECORD_FRAMES=0), and its replay's output then.
TEST(OldRecording, ReplaysAndReadsAsBefore) {
    const Launch replay =
        launched("old", "record", {"--replay", OLD_RECORDING, "--replay-speed", "max"});
    const Outcome& o = replay.outcome;
    EXPECT_TRUE(endedWell(o)) << o.err;
    EXPECT_EQ(o.out, readFile(OLD_RECORDING_REPLAYED));
    EXPECT_EQ(replayLines(o),
              std::vector<std::string>{
                  "replay: 5 of the recording's 5 frames were recorded without their pixels "
                  "(TUVRA_RECORD_FRAMES=0); a grab or a stream that comes to one fails"});
    expectCleanJvm(o);

    int status = -1;
    const std::string info =
        commandOutput(std::string(TUVRA_RECORD_TOOL) + " info " + OLD_RECORDING, &status);
    EXPECT_EQ(status, 0) << info;
    for (const char* expected :
         {"duration    0.044 s\n", "exchanges   62 (D 21, H 20, N 20, version 1), 0 failed\n",
          "head calls  36\nframes      5, 0 with pixels\nthreads     2\n",
          "end         complete\ncuts        none\n"}) {
        EXPECT_NE(info.find(expected), std::string::npos) << expected << " in\n" << info;
    }
    EXPECT_EQ(info.find("clock "), std::string::npos) << info;

    const Recording r(OLD_RECORDING);
    jtuvra::recording::Readings states;
    states.update(r);
    ASSERT_FALSE(states.states().empty());
    EXPECT_NEAR(states.states().back().t - states.states().front().t, 0.044, 0.0006);
}

}  // namespace
