// Replaying a recording into the unmodified program: ApiProgram's "record"
// mode recorded in the arena, then run by tuvra-run --replay against the
// replay board, unchanged and changed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "hostile_recording.h"
#include "java_program.h"
#include "reader.h"
#include "record/format.h"
#include "recording_time.h"

namespace {

using namespace program;
using jtuvra::recording::Recording;
namespace format = jtuvra::record::format;
using nlohmann::json;

// The program under tuvra-run with these options before java's.
Outcome replayed(const std::vector<std::string>& options, std::vector<std::string> env = {}) {
    std::vector<std::string> launcher = {TUVRA_RUN};
    launcher.insert(launcher.end(), options.begin(), options.end());
    env.push_back("TUVRA_DIAGNOSTICS=off");
    return runProgram("record", env, 0, RLIM_INFINITY, launcher);
}

std::string escaped(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.()\\[\]*+?^$|{}])"), "\\$&");
}

// The replay's own lines on standard error.
std::vector<std::string> replayLines(const Outcome& o) {
    std::vector<std::string> found;
    for (const std::string& line : lines(o.err)) {
        if (line.rfind("replay: ", 0) == 0) found.push_back(line);
    }
    return found;
}

using Replay = RecordedRun;

// The recorded exchange that sent this line, as the replay names it: at
// its time in the recording (the simulated world's in deterministic time).
std::string callNamed(const std::string& file, const std::string& sent) {
    const Recording r(file);
    const jtuvra::recording::RecordingTime time(r);
    for (const auto& m : r.messages()) {
        if (m.channel != format::kExchangeChannel) continue;
        const json j = json::parse(m.data.begin(), m.data.end());
        if (j.value("sent", "") != sent) continue;
        char text[64];
        std::snprintf(text, sizeof text, "call %llu at %.2f s",
                      static_cast<unsigned long long>(j["call"].get<uint64_t>()),
                      time.secondsOf(m));
        return text;
    }
    return "no such call";
}

TEST_F(Replay, TheProgramComputesWhatItDidAtEitherSpeed) {
    ASSERT_TRUE(WIFEXITED(outcome_->status) && WEXITSTATUS(outcome_->status) == 0) << outcome_->err;
    ASSERT_NE(outcome_->out.find("done\n"), std::string::npos);
    const Recording r(file_);
    const double seconds = jtuvra::recording::secondsOf(r, r.messages().back());
    for (const std::string speed : {"recorded", "max"}) {
        SCOPED_TRACE(speed);
        const auto started = std::chrono::steady_clock::now();
        const Outcome o = replayed({"--replay", file_, "--replay-speed", speed});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.err;
        // The frames' hashes, the head's angle and the version included; the
        // board's calls in the recorded order, none left over, or the
        // replay would have said where.
        EXPECT_EQ(o.out, outcome_->out);
        EXPECT_TRUE(replayLines(o).empty()) << o.err;
        expectCleanJvm(o);
        // As recorded, the last call waits for its time.
        if (speed == "recorded") {
            EXPECT_GE(took.count(), seconds);
        }
    }
}

TEST_F(Replay, NamesTheFirstCallThatLeavesTheRecording) {
    // The changed speed: the eighth D of the main thread. More calls: the
    // second thread's 21st, after its 20 recorded reads of H; fewer: its
    // 20th, found missing as the program ends.
    struct Case {
        std::string change;
        std::string expected;  // a regular expression of the whole line
        bool ends;             // the program reaches its end before the replay sees it
    };
    const std::string speed = callNamed(file_, "D,7,-7\r\n");
    const std::vector<Case> cases = {
        {"speed",
         escaped("replay: " + speed + ": the program sent D,8,-7, the recording has D,7,-7"),
         false},
        {"more",
         R"(replay: call 21 at \d+\.\d\d s: the program sent H, the recording has no call there)",
         false},
        {"fewer",
         R"(replay: call 20 at \d+\.\d\d s: the program sent nothing more \(it ended\), the recording has H)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const std::regex expected(c.expected);
        const Outcome stopped =
            replayed({"--replay", file_, "--replay-speed", "max"}, {"REPLAY_CHANGE=" + c.change});
        EXPECT_TRUE(WIFEXITED(stopped.status) && WEXITSTATUS(stopped.status) == 3) << stopped.err;
        ASSERT_EQ(replayLines(stopped).size(), 1u) << stopped.err;
        EXPECT_TRUE(std::regex_match(replayLines(stopped)[0], expected))
            << replayLines(stopped)[0] << "\n"
            << c.expected;
        EXPECT_EQ(stopped.out.find("done\n") != std::string::npos, c.ends);
        expectCleanJvm(stopped);

        // Going on, the divergent call fails; said once all the same.
        const Outcome went =
            replayed({"--replay", file_, "--replay-speed", "max", "--replay-diverge", "continue"},
                     {"REPLAY_CHANGE=" + c.change});
        ASSERT_EQ(replayLines(went).size(), 1u) << went.err;
        EXPECT_TRUE(std::regex_match(replayLines(went)[0], expected)) << replayLines(went)[0];
        if (c.change != "speed") {
            EXPECT_NE(went.out.find("done\n"), std::string::npos) << went.err;
        }
        expectCleanJvm(went);
    }
}

TEST_F(Replay, SaysWhichFramesWereRecordedWithoutPixels) {
    const std::string file = std::filesystem::absolute("no-frames.mcap");
    const Outcome o = runProgram("record", recordingEnvironment(file, {"TUVRA_RECORD_FRAMES=0"}));
    ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.err;
    const Outcome r = replayed({"--replay", file, "--replay-speed", "max"});
    const std::vector<std::string> said = replayLines(r);
    ASSERT_FALSE(said.empty()) << r.err;
    EXPECT_EQ(said[0],
              "replay: 5 of the recording's 5 frames were recorded without their pixels "
              "(TUVRA_RECORD_FRAMES=0); a grab or a stream that comes to one fails");
    // The program's grabs and stream still end: it goes on to its end.
    EXPECT_NE(r.out.find("done\n"), std::string::npos) << r.err;
    expectCleanJvm(r);
}

// Each recorded thread's calls in order, the threads in the order of their
// first calls, without what differs from run to run (the threads' ids, the
// times): the calls' JSON, a frame's header and its pixels.
std::vector<std::vector<std::string>> callsByThread(const Recording& r) {
    std::map<uint64_t, size_t> index;
    std::vector<std::vector<std::string>> threads;
    for (const auto& m : r.messages()) {
        uint64_t thread = 0;
        std::string text;
        if (m.kind == jtuvra::recording::Kind::kFrame) {
            format::FrameHeader h = format::decodeFrameHeader(m.data.data(), m.data.size());
            thread = h.thread;
            text = "frame " + std::to_string(h.call) + " " + std::to_string(h.source) + " " +
                   std::to_string(h.sequence) + " " + std::to_string(h.captureNanos) + " " +
                   std::to_string(h.pixelBytes) + " " +
                   std::to_string(
                       std::hash<std::string_view>()(m.data.substr(format::kFrameHeaderBytes)));
        } else {
            json j = json::parse(m.data.begin(), m.data.end());
            thread = j[format::kThread].get<uint64_t>();
            j.erase(format::kThread);
            text = j.dump();
        }
        const auto found = index.emplace(thread, threads.size());
        if (found.second) threads.emplace_back();
        threads[found.first->second].push_back(text);
    }
    return threads;
}

// A replay recorded: its recording holds the original's calls, frames and
// board, and replays as the original does.
TEST_F(Replay, ARecordingOfTheReplayHoldsTheOriginalsCalls) {
    ASSERT_TRUE(WIFEXITED(outcome_->status) && WEXITSTATUS(outcome_->status) == 0) << outcome_->err;
    const std::string again = std::filesystem::absolute("replayed.mcap");
    std::filesystem::remove(again);
    const Outcome o = replayed({"--replay", file_, "--replay-speed", "max", "--record", again});
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.err;
    EXPECT_EQ(o.out, outcome_->out);
    EXPECT_TRUE(replayLines(o).empty()) << o.err;
    expectCleanJvm(o);

    const Recording original(file_), recorded(again);
    EXPECT_TRUE(recorded.complete());
    EXPECT_TRUE(recorded.problems().empty());
    EXPECT_EQ(recorded.meta(format::kBoardMetadata, format::kBoardVersionKey),
              original.meta(format::kBoardMetadata, format::kBoardVersionKey));
    EXPECT_EQ(recorded.meta(format::kBoardMetadata, format::kBoardStatusKey),
              original.meta(format::kBoardMetadata, format::kBoardStatusKey));
    EXPECT_EQ(recorded.messages().size(), original.messages().size());
    EXPECT_EQ(callsByThread(recorded), callsByThread(original));

    // And it replays as the original.
    const Outcome twice = replayed({"--replay", again, "--replay-speed", "max"});
    EXPECT_TRUE(WIFEXITED(twice.status) && WEXITSTATUS(twice.status) == 0) << twice.err;
    EXPECT_EQ(twice.out, outcome_->out);
    EXPECT_TRUE(replayLines(twice).empty()) << twice.err;
}

TEST(ReplayLauncher, RefusesWhatItCannotReplay) {
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"--replay", "missing.mcap"}, "tuvra-run: cannot read the recording missing.mcap"},
    };
    for (const Case& c : cases) {
        const Outcome o = replayed(c.options);
        EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 1);
        EXPECT_NE(o.err.find(c.expected), std::string::npos) << o.err;
    }
    std::ofstream("not.mcap") << "not a recording";
    const Outcome o = replayed({"--replay", "not.mcap"});
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 2);
    EXPECT_NE(o.err.find("replay: cannot replay: not.mcap: not an MCAP recording"),
              std::string::npos)
        << o.err;
}

// The recording made hostile: written again by another writer, which
// numbers the channels otherwise, it replays as it did; channels that say
// they are other than the recorder's, and a call nested without end, are
// refused before the program starts, with where and why.
TEST_F(Replay, TakesChannelsByTopicAndRefusesWhatIsNotTheRecorders) {
    ASSERT_TRUE(WIFEXITED(outcome_->status) && WEXITSTATUS(outcome_->status) == 0) << outcome_->err;
    const std::string foreign = std::filesystem::absolute("foreign.mcap");
    ASSERT_TRUE(hostile::renumbered(MCAP_CHECK, file_, foreign));
    const Outcome o = replayed({"--replay", foreign, "--replay-speed", "max"});
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.err;
    EXPECT_EQ(o.out, outcome_->out);
    EXPECT_TRUE(replayLines(o).empty()) << o.err;
    expectCleanJvm(o);

    const Recording r(file_);
    const std::string open = hostile::withoutClosing(readFile(file_));
    const auto deep = [&](uint16_t channel) {
        return hostile::messageRecord(channel, r.messages().back().logTime,
                                      hostile::deepCall(100000));
    };
    struct Case {
        std::string name;
        std::string fault;  // renumber.js's; empty: the bytes
        std::string bytes;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"deep-exchange.mcap", "", open + deep(format::kExchangeChannel),
         "the call at offset " + std::to_string(open.size()) + " is malformed"},
        {"deep-head.mcap", "", open + deep(format::kHeadChannel),
         "the call at offset " + std::to_string(open.size()) + " is malformed"},
        {"encoding.mcap", "exchange-encoding", "",
         "channel 2 (/robot/exchange) has the message encoding \"cbor\", not \"json\""},
        {"schema.mcap", "exchange-schema", "",
         "channel 2 (/robot/exchange) has the schema \"jtuvra.HeadCall\" (jsonschema), not "
         "\"jtuvra.Exchange\" (jsonschema)"},
        {"frame-schema.mcap", "frame-schema", "",
         "channel 0 (/camera/frame) has the schema \"sensor.Image\" (protobuf), not none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::filesystem::absolute(c.name);
        if (c.fault.empty()) {
            std::ofstream(file, std::ios::binary) << c.bytes;
        } else {
            ASSERT_TRUE(hostile::renumbered(MCAP_CHECK, file_, file, c.fault));
        }
        const Outcome refused = replayed({"--replay", file, "--replay-speed", "max"});
        EXPECT_TRUE(WIFEXITED(refused.status) && WEXITSTATUS(refused.status) == 2) << refused.err;
        EXPECT_NE(refused.err.find(file + ": " + c.said), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out.find("done\n"), std::string::npos);
    }
}

}  // namespace
