// Recordings written by the library's recorder (the fixture writer) as the
// viewer and tuvra-record read them: the readings after each call, a file
// read while it grows, the viewer serving one that is appended to, and the
// export's CSV and PNG files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "hostile_recording.h"
#include "process.h"
#include "reader.h"
#include "readings.h"
#include "record/format.h"
#include "record/mcap.h"
#include "recording_view.h"
#include "recordings.h"

namespace {

using jtuvra::recording::Readings;
using jtuvra::recording::Recording;
using jtuvra::recording::State;
using nlohmann::json;
using testview::TempDir;
namespace mcap = jtuvra::record::mcap;
namespace format = jtuvra::record::format;

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The state after the first call whose line begins so, from step on.
const State& after(const std::vector<State>& states, const std::string& call, size_t from = 0) {
    for (size_t i = from; i < states.size(); ++i)
        if (states[i].call.rfind(call, 0) == 0) return states[i];
    ADD_FAILURE() << "no call " << call;
    return states.front();
}

size_t index(const std::vector<State>& states, const std::string& call) {
    return &after(states, call) - states.data();
}

class Recorded : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        file_ = testview::writeRecording(*dir_, "run.mcap");
    }
    static void TearDownTestSuite() { delete dir_; }
    static TempDir* dir_;
    static std::string file_;
};
TempDir* Recorded::dir_ = nullptr;
std::string Recorded::file_;

TEST_F(Recorded, EachCallsReplyBecomesTheReadingsThatFollowIt) {
    const Recording r(file_);
    ASSERT_TRUE(r.complete());
    Readings readings(jtuvra::recording::Wheels{1000.0, 0.25, 0.001});
    readings.update(r);
    const auto& s = readings.states();
    ASSERT_EQ(s.size(), r.messages().size());

    const State& e5 = after(s, "E -> e,5,10");
    EXPECT_EQ(e5.measured, (std::array<int, 2>{5, 10}));
    EXPECT_EQ(e5.commanded, (std::array<int, 2>{25, 35}));
    EXPECT_EQ(e5.updated, jtuvra::recording::kMeasured);
    // Step 2's N failed: the readings of step 1 stand.
    const State& failed = after(s, "N failed");
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.updated, 0u);
    EXPECT_EQ((*failed.proximity)[0], 101);
    EXPECT_EQ(after(s, "K -> k,0,0,1").motorErrors, (std::array<int, 2>{1, 0}));
    const State& m3 = after(s, "M,3 -> m,33");
    EXPECT_EQ(m3.management[3], 33);
    EXPECT_EQ(m3.management[4], 42);  // step 2's, until step 3's comes
    EXPECT_EQ(after(s, "pan vmot_GetMeasure 1 = 183").panCounts, 183);
    EXPECT_FALSE(s.back().tiltCounts);
    EXPECT_EQ(s.back().charge, 79);
    EXPECT_EQ(s.back().longRange, (std::array<int, 4>{300, 301, 302, 303}));
    // The latest frame with pixels: step 8's.
    EXPECT_EQ(s.back().frame,
              static_cast<long>(after(s, "grab 352x288", index(s, "E -> e,8")).message));

    // Before the first positions, the path follows the speeds: step 0's E
    // moved it at the speeds commanded just before.
    const State& e0 = after(s, "E -> e,0,0");
    const double since = e0.t - s[e0.message - 1].t;
    EXPECT_NEAR(e0.x, 0.025 * since, 1e-9);
    EXPECT_NEAR(e0.heading, 0.01 * since / 0.25, 1e-9);
    EXPECT_EQ(e0.updated, jtuvra::recording::kMeasured | jtuvra::recording::kPath);
    // Then the wheels' counts, 100 and 120 a step further each, 1000 a
    // metre and 0.25 m apart: 0.08 rad a step on an arc of 0.11 m a step,
    // and nothing between positions.
    const State& h11 = after(s, "H -> h,1100,1320");
    EXPECT_NEAR(h11.heading - e0.heading, 11 * 0.02 / 0.25, 1e-12);
    EXPECT_EQ(after(s, "E -> e,11,22").heading, s[h11.message - 1].heading);
    const double radius = 0.11 / 0.08;
    EXPECT_NEAR(h11.x, radius * std::sin(h11.heading), 1e-3);
    EXPECT_NEAR(h11.y, radius * (1 - std::cos(h11.heading)), 1e-3);
    EXPECT_EQ(h11.updated, jtuvra::recording::kPosition | jtuvra::recording::kPath);
}

// A file read while it is written, cut at every 997th byte: what a follower
// has read is what a fresh reader of the same bytes reads, up to the last
// whole record, with the cut named at its end.
TEST_F(Recorded, AFollowerReadsAGrowingFileUpToItsLastWholeRecord) {
    const std::string whole = readFile(file_);
    const std::string growing = dir_->operator/("growing.mcap");
    writeFile(growing, whole.substr(0, mcap::kMagicBytes + 40));
    Recording follower(growing);
    for (size_t cut = 997; cut < whole.size() + 997; cut += 997) {
        const size_t size = std::min(cut, whole.size());
        testview::appendFile(growing, whole.substr(follower.size(), size - follower.size()));
        follower.follow();
        const Recording fresh(growing);
        ASSERT_EQ(follower.size(), size);
        ASSERT_EQ(follower.messages().size(), fresh.messages().size()) << "at " << size;
        ASSERT_EQ(follower.problems().size(), fresh.problems().size()) << "at " << size;
        if (!fresh.problems().empty()) {
            ASSERT_EQ(follower.problems().back().what, fresh.problems().back().what);
            EXPECT_EQ(follower.problems().back().what.rfind("cut at offset ", 0), 0u);
        }
        for (size_t i = 0; i < fresh.messages().size(); ++i)
            ASSERT_EQ(follower.messages()[i].data, fresh.messages()[i].data);
    }
    EXPECT_TRUE(follower.complete());
    EXPECT_TRUE(follower.problems().empty()) << follower.problems().front().what;
    EXPECT_EQ(follower.follow(), Recording::Change::kNone);
}

// A follower of a file that is cut, written anew in place (of the same size:
// only its bytes differ), replaced by rename, emptied and begun again: each
// time read from the start, as a fresh reader reads it.
TEST_F(Recorded, AFollowerReadsAFileWrittenAnewFromItsStart) {
    using Change = Recording::Change;
    const std::string path = dir_->operator/("rewritten.mcap");
    const std::string whole = readFile(file_);
    // Another run's recording of the same length: its start told otherwise.
    // (Two runs' recordings may differ in length: their thread ids are
    // written in decimal.)
    std::string mirrored = whole;
    const size_t start = whole.find("start_monotonic_ns");
    ASSERT_NE(start, std::string::npos);
    char& digit = mirrored[start + std::strlen("start_monotonic_ns") + 4];
    digit = digit == '1' ? '2' : '1';
    writeFile(path, whole);
    Recording follower(path);
    ASSERT_TRUE(follower.complete());
    const struct {
        const char* change;
        std::function<void()> make;
        Change expected;
    } kChanges[] = {
        {"cut", [&] { ASSERT_EQ(truncate(path.c_str(), 5000), 0); }, Change::kReplaced},
        // Its start as read before: it only grew.
        {"written again as it was", [&] { writeFile(path, whole); }, Change::kGrew},
        {"written anew in place, as long", [&] { writeFile(path, mirrored); }, Change::kReplaced},
        {"left alone", [] {}, Change::kNone},
        {"replaced by rename",
         [&] {
             writeFile(path + ".new", whole);
             ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
         },
         Change::kReplaced},
        {"emptied", [&] { writeFile(path, ""); }, Change::kReplaced},
        {"begun again", [&] { writeFile(path, whole.substr(0, 6000)); }, Change::kGrew},
        {"grown", [&] { writeFile(path, whole); }, Change::kGrew},
    };
    for (const auto& c : kChanges) {
        SCOPED_TRACE(c.change);
        c.make();
        EXPECT_EQ(follower.follow(), c.expected);
        if (readFile(path).size() < mcap::kMagicBytes) {
            EXPECT_EQ(follower.size(), 0u);
            EXPECT_TRUE(follower.messages().empty());
            continue;
        }
        const Recording fresh(path);
        ASSERT_EQ(follower.size(), fresh.size());
        ASSERT_EQ(follower.messages().size(), fresh.messages().size());
        for (size_t i = 0; i < fresh.messages().size(); ++i)
            ASSERT_EQ(follower.messages()[i].data, fresh.messages()[i].data);
        ASSERT_EQ(follower.problems().size(), fresh.problems().size());
        EXPECT_EQ(follower.complete(), fresh.complete());
        EXPECT_EQ(follower.meta("jtuvra", "start"), fresh.meta("jtuvra", "start"));
    }
}

// A recording cut at its end is still being written while its program holds
// it locked (as the recorder does), and cut for good once the lock is gone.
TEST_F(Recorded, ACutRecordingIsStillBeingWrittenWhileItsProgramHoldsIt) {
    const std::string path = dir_->operator/("live.mcap");
    const std::string whole = readFile(file_);
    writeFile(path, hostile::withoutClosing(whole));
    const int writer = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    Recording follower(path);
    ASSERT_FALSE(follower.problems().empty());
    EXPECT_NE(follower.problems().back().what.find("still being written"), std::string::npos)
        << follower.problems().back().what;
    ::close(writer);  // the program is gone, its file as it left it
    EXPECT_EQ(follower.follow(), Recording::Change::kNone);
    ASSERT_FALSE(follower.problems().empty());
    EXPECT_NE(follower.problems().back().what.find("its program did not end normally"),
              std::string::npos)
        << follower.problems().back().what;
    EXPECT_EQ(follower.problems().size(), Recording(path).problems().size());
}

// Where the guard lets a recording map its file (tuvra-view, tuvra-record):
// a file cut under the mapping reads as zeros where it was cut, never raises
// SIGBUS, and the next follow() reads what is left. In a child, so that the
// guard stays out of the other tests.
TEST_F(Recorded, AMappedRecordingCutUnderItReadsAsZerosNotABusError) {
    const std::string path = dir_->operator/("mapped.mcap");
    const std::string whole = readFile(file_);
    writeFile(path, whole);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        jtuvra::recording::guardMappedReads();
        Recording mapped(path);
        if (readFile("/proc/self/maps").find(path) == std::string::npos) _exit(13);  // copied
        const size_t before = mapped.messages().size();
        if (truncate(path.c_str(), 1000) != 0) _exit(10);
        uint64_t sum = 0;
        for (const auto& m : mapped.messages())
            for (const char c : m.data) sum += static_cast<unsigned char>(c);
        // Every byte past the cut, its page's zeros; the calls before the cut
        // as they were.
        if (mapped.follow() != Recording::Change::kReplaced) _exit(11);
        const Recording fresh(path);
        if (mapped.messages().size() != fresh.messages().size() ||
            mapped.messages().size() >= before) {
            _exit(12);
        }
        std::printf("read %llu\n", static_cast<unsigned long long>(sum));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

httplib::Result get(httplib::Client& c, const std::string& path) {
    httplib::Result r = c.Get(path.c_str());
    EXPECT_TRUE(r) << path;
    return r;
}

json recordings(httplib::Client& c) {
    httplib::Result r = get(c, "/api/recordings");
    return r ? json::parse(r->body) : json();
}

// Waits (far beyond its need) until the viewer has read steps calls.
json waitForSteps(httplib::Client& c, size_t steps) {
    json all;
    for (int i = 0; i < 600; ++i) {
        all = recordings(c);
        if (all.is_array() && all[0]["steps"] == steps) return all;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "still not " << steps << " steps: " << all;
    return all;
}

TEST_F(Recorded, TheViewerFollowsAFileThatIsAppendedToWhileItServes) {
    const std::string whole = readFile(file_);
    const Recording full(file_);
    const std::string growing = dir_->operator/("served.mcap");
    // Cut inside the first frame's chunk.
    size_t firstFrame = 0;
    while (full.messages()[firstFrame].channel != format::kFrameChannel) ++firstFrame;
    const uint64_t chunk =
        full.messages()[firstFrame].offset - mcap::kRecordPrefix - mcap::kChunkFields;
    const size_t cut = chunk + 1000;
    writeFile(growing, whole.substr(0, cut));

    Process viewer({TUVRA_VIEW, "--port", "0", growing});
    const auto port = testview::viewerPort(viewer);
    ASSERT_TRUE(port);
    httplib::Client c("127.0.0.1", std::stoi(*port));
    json all = waitForSteps(c, firstFrame);
    EXPECT_EQ(all[0]["complete"], false);
    EXPECT_EQ(all[0]["problems"][0].get<std::string>().rfind(
                  "cut at offset " + std::to_string(chunk) + ": the chunk record there needs ", 0),
              0u)
        << all;
    EXPECT_EQ(get(c, "/api/recording/frame.png?m=" + std::to_string(firstFrame))->status, 404);

    // The rest in three pieces, one of them a few bytes.
    for (const size_t to : {cut + 5, whole.size() / 2, whole.size()}) {
        testview::appendFile(growing,
                             whole.substr(readFile(growing).size(), to - readFile(growing).size()));
    }
    all = waitForSteps(c, full.messages().size());
    EXPECT_EQ(all[0]["complete"], true);
    EXPECT_TRUE(all[0]["problems"].empty()) << all;
    EXPECT_EQ(all[0]["machine"], "pc");
    EXPECT_EQ(all[0]["board"], "OS revision 5.2 Protocol 1.0");

    // The last frame, its spots found and marked.
    const json last = json::parse(
        get(c, "/api/recording/state?i=" + std::to_string(full.messages().size() - 1))->body);
    httplib::Result frame = get(c, "/api/recording/frame.png?m=" + last["frame"].dump());
    ASSERT_EQ(frame->status, 200);
    EXPECT_EQ(frame->get_header_value("X-Red-Spot"), "90,94");
    EXPECT_EQ(frame->get_header_value("X-Green-Spot"), "264,214");
    const testview::Picture picture = testview::readPng(frame->body);
    ASSERT_EQ(picture.width, 352u);
    const auto pixel = [&](int x, int y) { return picture.pixel(x, y); };
    EXPECT_EQ(pixel(5, 5), 0x404040);      // unmarked
    EXPECT_NE(pixel(80, 100), 0xe01010);   // the red square, tinted
    EXPECT_NE(pixel(255, 205), 0x10e010);  // the green one
    EXPECT_EQ(get(c, "/api/recording/state?r=1&i=0")->status, 404);
}

// What is not a recording, among recordings, ends the viewer before it
// serves, with the file and the reason.
TEST_F(Recorded, TheViewerRefusesWhatIsNoRecording) {
    std::string newer = readFile(file_);
    newer[mcap::kVersionByte] = '1';
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } kCases[] = {
        {"text.mcap", "hello, world, this is no recording\n", "text.mcap: not an MCAP recording"},
        {"newer.mcap", newer, "newer.mcap: MCAP major version 1 is newer than the version"},
    };
    for (const auto& c : kCases) {
        writeFile(dir_->operator/(c.name), c.bytes);
        Process viewer({TUVRA_VIEW, "--port", "0", file_, dir_->operator/(c.name)});
        const std::string out = viewer.rest();
        EXPECT_EQ(viewer.wait(), 1) << c.name;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

// What tuvra-record info says of a recording that ended normally and of one
// whose program was killed.
TEST_F(Recorded, TuvraRecordInfoSaysWhatARecordingHolds) {
    const std::string killed =
        testview::writeRecording(*dir_, "killed.mcap", {"5", "--unfinished"});
    const struct {
        std::string file;
        std::vector<std::string> lines;
    } kCases[] = {
        {file_,
         {"recorded    by jtuvra ", " on the pc, started 20",
          "board       OS revision 5.2 Protocol 1.0\n",
          "exchanges   168 (D 12, E 12, H 12, K 12, M 72, N 12, O 11, S 12, V 12, version 1), 1 "
          "failed\n",
          "head calls  24\n", "frames      3, 3 with pixels\n", "threads     1\n",
          "end         complete\ncuts        none\n"}},
        {killed,
         {"exchanges   70 (D 5, E 5, H 5, K 5, M 30, N 5, O 4, S 5, V 5, version 1), 1 failed\n",
          "frames      2, 2 with pixels\n",
          "end         cut\ncut         cut at offset " + std::to_string(readFile(killed).size()) +
              ": the recording ends without its footer"}},
    };
    for (const auto& c : kCases) {
        Process info({TUVRA_RECORD_TOOL, "info", c.file});
        const std::string out = info.rest();
        EXPECT_EQ(info.wait(), 0) << out;
        for (const std::string& line : c.lines)
            EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
        const double duration = std::stod(out.substr(out.find("duration    ") + 12));
        EXPECT_GT(duration, 0);
        EXPECT_LT(duration, 60);
    }
}

TEST_F(Recorded, TuvraRecordExportsTheReadingsAsCsvAndTheFramesAsPng) {
    const std::string out = dir_->operator/("export");
    Process exporter({TUVRA_RECORD_TOOL, "export", file_, out});
    const std::string said = exporter.rest();
    ASSERT_EQ(exporter.wait(), 0) << said;
    EXPECT_NE(said.find("readings.csv and 3 PNG files"), std::string::npos) << said;

    const std::vector<std::string> rows = readLines(out + "/readings.csv");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].substr(0, 58), "time_s,call,commanded_left,commanded_right,measured_left,m");
    // One row a call that read or set something: per step D, E, H, N, O,
    // V, S, six M, K and two head calls; step 2 without its failed N or O.
    EXPECT_EQ(rows.size(), 1 + 12 * 16 - 2);
    const auto row = [&](const std::string& call) {
        for (const std::string& r : rows)
            if (r.find(",\"" + call + "\",") != std::string::npos) return r;
        ADD_FAILURE() << "no row for " << call;
        return std::string();
    };
    const std::string e5 = row("E -> e,5,10");
    EXPECT_EQ(e5.substr(e5.find("\",") + 2, 23), "25,35,5,10,400,480,104,");
    const std::string k3 = row("K -> k,0,0,1,0,0,0");
    // The left motor's error, and the pan's counts of step 2 (step 3's come after).
    EXPECT_EQ(k3.substr(k3.size() - 9), ",1,0,122,");
    const std::string first = rows[1];
    // 53 fields after the call, all but the command still unknown.
    EXPECT_EQ(first.substr(first.find("\",") + 2), "20,30" + std::string(51, ','));

    // The last frame's PNG, read back: its pixels as recorded.
    const testview::Picture picture = testview::readPng(out + "/frame-000003.png", true);
    ASSERT_EQ(picture.width, 352u);
    ASSERT_EQ(picture.height, 288u);
    const auto pixel = [&](int x, int y) { return picture.pixel(x, y); };
    EXPECT_EQ(pixel(0, 0), 0x404040);
    EXPECT_EQ(pixel(76, 80), 0xe01010);  // step 8's red square's corner
    EXPECT_EQ(pixel(75, 80), 0x404040);
    EXPECT_EQ(pixel(279, 229), 0x10e010);
}

// What the viewer shows of a recording: its status, its series and the
// state after each call.
std::string shown(const std::string& path) {
    vuview::RecordingView view(path, "recording");
    EXPECT_EQ(view.poll(), "");
    vuview::SeriesRequest whole;
    whole.to = 1e9;
    std::string text = view.status().dump() + "\n" + view.series(whole) + "\n";
    for (size_t i = 0; const auto state = view.state(i); ++i) text += state->dump() + "\n";
    return text;
}

// A recording made before the clock was recorded (see the replay's test of
// it): tuvra-record exports it and the viewer shows it as they did then.
TEST(OldRecording, ExportsAndShowsAsBefore) {
    TempDir dir;
    const std::string out = dir / "export";
    Process exporter({TUVRA_RECORD_TOOL, "export", OLD_RECORDING, out});
    const std::string said = exporter.rest();
    ASSERT_EQ(exporter.wait(), 0) << said;
    for (const char* name :
         {"exchanges.csv", "head.csv", "frames.csv", "clock.csv", "readings.csv"}) {
        EXPECT_EQ(readFile(out + "/" + name),
                  readFile(std::string(OLD_RECORDING_EXPORT) + "/" + name))
            << name;
    }
    EXPECT_EQ(shown(OLD_RECORDING), readFile(OLD_RECORDING_SHOWN));
}

// What the viewer says of a file after reading it afresh, as a viewer
// started now would say it.
json freshStatus(const std::string& path) {
    vuview::RecordingView fresh(path, path);
    EXPECT_EQ(fresh.poll(), "");
    return fresh.status();
}

// Waits (far beyond its need) until the viewer says of its one recording
// what a fresh reading says, asking for a frame, the series and a state
// meanwhile: whatever the file became, each is answered.
void waitForFresh(httplib::Client& c, const std::string& path, long frame) {
    const json fresh = freshStatus(path);
    json all;
    for (int i = 0; i < 600; ++i) {
        for (const std::string& request :
             {"/api/recording/frame.png?m=" + std::to_string(frame),
              std::string("/api/recording/series"), std::string("/api/recording/state?i=3")}) {
            ASSERT_TRUE(c.Get(request.c_str())) << request << ": the viewer is gone";
        }
        all = recordings(c);
        if (all.is_array() && all[0] == fresh) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the viewer says " << all << ", a fresh reading " << fresh;
}

// A file the viewer shows cut under it, written anew in place or replaced
// by another: each time read again from its start, as a fresh viewer reads
// it, also once it had ended normally; never read past its end.
TEST_F(Recorded, TheViewerReadsAFileCutOrWrittenAnewFromItsStart) {
    const std::string viewed = dir_->operator/("viewed.mcap");
    const std::string killed = testview::writeRecording(*dir_, "short.mcap", {"5", "--unfinished"});
    const std::string mirrored =
        testview::writeRecording(*dir_, "mirrored.mcap", {"9", "--mirrored"});
    writeFile(viewed, readFile(killed));
    Process viewer({TUVRA_VIEW, "--port", "0", viewed});
    const auto port = testview::viewerPort(viewer);
    ASSERT_TRUE(port);
    httplib::Client c("127.0.0.1", std::stoi(*port));
    waitForFresh(c, viewed, 0);

    // The frame the page would show at the last call, if any.
    const auto lastFrame = [&] {
        const long steps = recordings(c)[0]["steps"].get<long>();
        httplib::Result r = get(c, "/api/recording/state?i=" + std::to_string(steps - 1));
        return r && r->status == 200 ? json::parse(r->body)["frame"].get<long>() : 0L;
    };
    const auto inPlace = [&](const std::string& from) { writeFile(viewed, readFile(from)); };
    const struct {
        const char* change;
        std::function<void()> make;
    } kChanges[] = {
        // Another run records to the file: longer, and complete.
        {"a cut recording written anew in place", [&] { inPlace(file_); }},
        {"cut to 1000 bytes", [&] { ASSERT_EQ(truncate(viewed.c_str(), 1000), 0); }},
        {"written anew in place again", [&] { inPlace(mirrored); }},
        {"a complete recording replaced by rename",
         [&] {
             writeFile(viewed + ".new", readFile(file_));
             ASSERT_EQ(std::rename((viewed + ".new").c_str(), viewed.c_str()), 0);
         }},
        {"cut inside its first frame", [&] { ASSERT_EQ(truncate(viewed.c_str(), 300000), 0); }},
    };
    for (const auto& change : kChanges) {
        SCOPED_TRACE(change.change);
        const long frame = lastFrame();
        change.make();
        waitForFresh(c, viewed, frame);
    }
    EXPECT_EQ(viewer.wait(std::chrono::seconds(0)), -1) << "the viewer ended";
}

// Files made hostile, as tuvra-record and the viewer read them: a call
// nested without end reads as unreadable; channels numbered by another
// writer read as the recorder's, by their topics; channels that say they
// are other than the recorder's are refused, with the channel and why.
TEST_F(Recorded, HostileFilesReadAsFarAsTheyHoldOrAreRefused) {
    const Recording full(file_);
    Readings readings;
    readings.update(full);
    const std::string open = hostile::withoutClosing(readFile(file_));
    const uint64_t after = full.messages().back().logTime + 1;
    const std::string deep = hostile::deepCall(100000);
    // What tuvra-record says of it and writes, but for its name and size.
    const auto said = [](const std::string& file) {
        Process info({TUVRA_RECORD_TOOL, "info", file});
        std::string out = info.rest();
        out.erase(0, out.find('\n'));
        EXPECT_EQ(info.wait(), 0) << out;
        return out;
    };
    const auto exported = [](const std::string& dir) {
        std::string all;
        for (const char* csv : {"exchanges", "head", "frames", "readings"})
            all += readFile(dir + "/" + csv + ".csv");
        return all;
    };
    const std::string original = said(file_);
    Process exporter({TUVRA_RECORD_TOOL, "export", file_, file_ + ".d"});
    ASSERT_EQ(exporter.wait(), 0);
    struct Case {
        std::string name;
        std::string fault;  // renumber.js's ("-": none); empty: the bytes below
        std::string bytes;
        std::string refusal;  // empty: read
        std::string info;     // a line tuvra-record info says of it
        std::string lastCall;
    };
    const Case kCases[] = {
        {"deep-exchange.mcap", "",
         open + hostile::messageRecord(format::kExchangeChannel, after, deep), "",
         "unreadable  1 messages\n", "an unreadable call"},
        {"deep-head.mcap", "", open + hostile::messageRecord(format::kHeadChannel, after, deep), "",
         "unreadable  1 messages\n", "an unreadable call"},
        {"foreign.mcap", "-", "", "", "other       1 messages on topics not the calls'\n",
         readings.states().back().call},
        {"encoding.mcap", "exchange-encoding", "",
         "channel 2 (/robot/exchange) has the message encoding \"cbor\", not \"json\" as libjtuvra "
         "records it",
         "", ""},
        {"schema.mcap", "exchange-schema", "",
         "channel 2 (/robot/exchange) has the schema \"jtuvra.HeadCall\" (jsonschema), not "
         "\"jtuvra.Exchange\" (jsonschema) as libjtuvra records it",
         "", ""},
        {"frame-schema.mcap", "frame-schema", "",
         "channel 0 (/camera/frame) has the schema \"sensor.Image\" (protobuf), not none as "
         "libjtuvra records it",
         "", ""},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const std::string path = dir_->operator/(k.name);
        if (k.fault.empty()) {
            writeFile(path, k.bytes);
        } else {
            ASSERT_TRUE(
                hostile::renumbered(MCAP_CHECK, file_, path, k.fault == "-" ? "" : k.fault));
        }
        const std::string dir = path + ".d";
        if (!k.refusal.empty()) {
            for (const std::vector<std::string>& argv :
                 {std::vector<std::string>{TUVRA_RECORD_TOOL, "info", path},
                  {TUVRA_RECORD_TOOL, "export", path, dir},
                  {TUVRA_VIEW, "--port", "0", path}}) {
                Process p(argv);
                const std::string out = p.rest();
                EXPECT_EQ(p.wait(), 1) << argv[1] << ": " << out;
                EXPECT_NE(out.find(path + ": " + k.refusal), std::string::npos) << out;
            }
            continue;
        }
        const std::string info = said(path);
        EXPECT_NE(info.find(k.info), std::string::npos) << info;
        Process exporting({TUVRA_RECORD_TOOL, "export", path, dir});
        EXPECT_EQ(exporting.wait(), 0) << exporting.rest();
        if (k.fault == "-") {
            // Read as the recorder's own file is, with the other topic's apart.
            std::string same = info;
            same.erase(same.find(k.info), k.info.size());
            EXPECT_EQ(same, original);
            EXPECT_EQ(exported(dir), exported(file_ + ".d"));
        } else {
            EXPECT_NE(info.find("end         cut\n"), std::string::npos) << info;
        }
        Process viewer({TUVRA_VIEW, "--port", "0", path});
        const auto port = testview::viewerPort(viewer);
        ASSERT_TRUE(port) << viewer.rest();
        httplib::Client c("127.0.0.1", std::stoi(*port));
        const size_t steps = full.messages().size() + 1;
        waitForSteps(c, steps);
        const json last =
            json::parse(get(c, "/api/recording/state?i=" + std::to_string(steps - 1))->body);
        EXPECT_EQ(last["call"], k.lastCall);
        ASSERT_TRUE(c.Get("/api/recording/series"));
    }
}

// Standard input from a producer that would write far more than the viewer
// takes: input that is refused ends the viewer, with why; a recording
// followed by more than the limit is kept up to the limit. Either way the
// viewer stops reading, and the producer is cut off (by SIGPIPE: 141).
TEST_F(Recorded, TheViewerStopsReadingStandardInputItRefusesOrThatPassesItsLimit) {
    const std::string producer = "{ cat " + std::string(file_) +
                                 " /dev/zero | head -c 1000000000; echo \"producer $?\" >&2; } | ";
    const std::string refused = "{ head -c 1000000000 /dev/zero; echo \"producer $?\" >&2; } | ";
    const std::string view = std::string(TUVRA_VIEW) + " --port 0 ";
    const std::vector<std::string> tmp = {"TMPDIR=" + dir_->path()};
    {
        Process viewer({"sh", "-c", refused + view + "-"}, tmp, true);
        EXPECT_EQ(viewer.wait(std::chrono::seconds(120)), 1);
        const std::string out = viewer.rest();
        EXPECT_NE(out.find("tuvra-view: standard input: not an MCAP recording"), std::string::npos)
            << out;
        EXPECT_NE(out.find("producer 141"), std::string::npos) << out;
    }
    {
        constexpr uint64_t kLimit = 1 << 20;
        Process viewer({"sh", "-c", producer + view + "--input-limit 1M -"}, tmp, true);
        // Its address, the limit passed and the producer's end, in any order.
        const std::string limited = "standard input passed its limit of " + std::to_string(kLimit) +
                                    " bytes \\(--input-limit\\); the rest is not read";
        std::set<std::string> said;
        std::string port;
        for (int i = 0; i < 3; ++i) {
            const auto line =
                viewer.waitFor("(" + limited + "|http://127\\.0\\.0\\.1:\\d+/|producer \\d+)",
                               std::chrono::seconds(120));
            ASSERT_TRUE(line) << "said only " << testing::PrintToString(said);
            if (line->rfind("http://", 0) == 0) {
                port = line->substr(17, line->size() - 18);
                said.insert("address");
            } else {
                said.insert(*line);
            }
        }
        EXPECT_EQ(said, (std::set<std::string>{"address", "producer 141",
                                               "standard input passed its limit of 1048576 "
                                               "bytes (--input-limit); the rest is not read"}));
        httplib::Client c("127.0.0.1", std::stoi(port));
        const json all = waitForSteps(c, Recording(file_).messages().size());
        EXPECT_EQ(all[0]["bytes"], kLimit);
        EXPECT_EQ(all[0]["name"], "standard input");
    }
    {
        // Just as long as the limit: whole.
        const std::string exact = std::to_string(readFile(file_).size());
        Process viewer(
            {"sh", "-c", "cat " + file_ + " | " + view + "--input-limit " + exact + " -"}, tmp,
            true);
        const auto port = testview::viewerPort(viewer);
        ASSERT_TRUE(port);
        httplib::Client c("127.0.0.1", std::stoi(*port));
        const json all = waitForSteps(c, Recording(file_).messages().size());
        EXPECT_EQ(all[0]["complete"], true) << all;
    }
    for (const char* limit : {"0", "1T", "12Q", "-1", ""}) {
        Process viewer({TUVRA_VIEW, "--input-limit", limit, "-"});
        EXPECT_EQ(viewer.wait(), 2) << limit;
    }
}

}  // namespace
