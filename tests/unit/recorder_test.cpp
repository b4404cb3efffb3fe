// The recorder's records read back by the recordings' reader: every byte of
// a line and a reply, whatever the byte; each request as the board library
// formats it; head calls; a frame's header and pixels. Its file: never one
// that was there (a FIFO, a link, an earlier recording), and locked while it
// is written, by two processes at once too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "processes.h"
#include "reader.h"
#include "record/format.h"
#include "record/record.h"

namespace {

using namespace jtuvra;
namespace format = record::format;
using nlohmann::json;

// One call as handed to the recorder. The status is the reply's length, or negative when the call
// failed and there is no reply.
struct Exchange {
    const char* format;
    int argumentCount;
    int arg0, arg1;
    std::string reply;
    int status;
};

// Every byte but NUL, which ends a reply.
std::string everyByte() {
    std::string s;
    for (int c = 1; c < 256; ++c) s.push_back(static_cast<char>(c));
    return s;
}

// The line as the board library's printf-like call sends it.
std::string sentBy(const Exchange& e) {
    // The size matters: snprintf keeps 63 characters and the NUL, so the format of 70 x's below
    // comes out as 63 x's, without its number or line end.
    char line[64];
    switch (e.argumentCount) {
        // Without arguments the text is sent as it stands and not used as a format, so a percent
        // sign in it would stay as written.
        case 0: std::snprintf(line, sizeof line, "%s", e.format); break;
        case 1: std::snprintf(line, sizeof line, e.format, e.arg0); break;
        default: std::snprintf(line, sizeof line, e.format, e.arg0, e.arg1); break;
    }
    return line;
}

json callOf(const recording::Message& m) { return json::parse(m.data.begin(), m.data.end()); }

TEST(Recorder, WritesEachCallAsItsReaderReadsIt) {
    const std::string file = testing::TempDir() + "recorder.mcap";
    std::filesystem::remove(file);  // an earlier run's, which would be kept
    ASSERT_TRUE(record::start(file.c_str(), 1));
    const std::string longFormat = std::string(70, 'x') + ",%d\r\n";
    const std::vector<Exchange> exchanges = {
        {"D,%d,%d\r\n", 2, 10, -10, "d\r\n", 3},
        {"D,%d,%d\r\n", 2, INT_MIN, INT_MAX, "d\r\n", 3},
        {"B\r\n", 0, 0, 0, "b,5,2,1,0\r\n", 11},
        {"M,%d\r\n", 1, 7, 0, everyByte(), 255},
        {"N,%d\r\n", 1, 1, 0, "", -2},  // failed: no reply
        {"Q,%d%%,%d\r\n", 2, 50, 3, "q\r\n", 3},
        {longFormat.c_str(), 1, 123456789, 0, "x\r\n", 3},  // a line cut as printf cuts it
    };
    for (const Exchange& e : exchanges) {
        record::exchange(e.format, e.argumentCount, e.arg0, e.arg1, e.reply.c_str(), e.status);
    }
    record::head("other", "vmot_SetPoint", {1, -61}, 0);
    record::head("other", "vmot_GetStatus", {}, -4, {INT_MIN, 77});
    record::clockNow(INT64_MAX);
    record::clockWoke(30, 1250000000);
    std::vector<int32_t> pixels(size_t{352} * 288);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<int32_t>(i * 2654435761u & 0xffffff);
    }
    record::frame(record::Source::kStream, pixels.data(), 9, 123456789012);
    record::finish();

    const recording::Recording r(file);
    EXPECT_TRUE(r.complete());
    ASSERT_TRUE(r.problems().empty()) << r.problems().front().what;
    ASSERT_EQ(r.messages().size(), exchanges.size() + 5);
    // No world in deterministic time: every time is the monotonic clock's.
    EXPECT_EQ(r.meta(format::kClockMetadata, format::kPublishTimeKey), format::kMonotonicTime);
    for (const recording::Message& m : r.messages()) EXPECT_EQ(m.publishTime, m.logTime);
    uint64_t call = 0;
    for (size_t i = 0; i < exchanges.size(); ++i) {
        const Exchange& e = exchanges[i];
        SCOPED_TRACE(sentBy(e));
        const recording::Message& m = r.messages()[i];
        EXPECT_EQ(m.channel, format::kExchangeChannel);
        const json c = callOf(m);
        EXPECT_EQ(c["call"], ++call);
        EXPECT_EQ(c["command"], std::string(1, e.format[0]));
        EXPECT_EQ(recording::bytesOf(c["sent"]), sentBy(e));
        if (e.status >= 0) {
            EXPECT_EQ(recording::bytesOf(c["reply"]), e.reply);
        } else {
            EXPECT_TRUE(c["reply"].is_null()) << m.data;
        }
        EXPECT_EQ(c["status"], e.status);
    }
    const json setPoint = callOf(r.messages()[exchanges.size()]);
    EXPECT_EQ(setPoint["function"], "vmot_SetPoint");
    EXPECT_EQ(setPoint["args"], json({1, -61}));
    EXPECT_EQ(setPoint["result"], 0);
    EXPECT_FALSE(setPoint.contains("written"));
    const json status = callOf(r.messages()[exchanges.size() + 1]);
    EXPECT_EQ(status["args"], json::array());
    EXPECT_EQ(status["result"], -4);
    EXPECT_EQ(status["written"], json({INT_MIN, 77}));
    EXPECT_EQ(status["call"], call + 2);
    const json now = callOf(r.messages()[exchanges.size() + 2]);
    EXPECT_EQ(r.messages()[exchanges.size() + 2].channel, format::kClockChannel);
    EXPECT_EQ(now, json({{"thread", status["thread"]},
                         {"call", call + 3},
                         {"clock", "now"},
                         {"nanos", INT64_MAX}}));
    const json woke = callOf(r.messages()[exchanges.size() + 3]);
    EXPECT_EQ(woke, json({{"thread", status["thread"]},
                          {"call", call + 4},
                          {"clock", "sleep"},
                          {"millis", 30},
                          {"nanos", 1250000000}}));

    const recording::Message& frame = r.messages().back();
    EXPECT_EQ(frame.channel, format::kFrameChannel);
    ASSERT_EQ(frame.data.size(), format::kFrameHeaderBytes + pixels.size() * 3);
    const auto* h = reinterpret_cast<const unsigned char*>(frame.data.data());
    const auto le = [h](size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | h[at + i];
        return v;
    };
    EXPECT_EQ(le(0, 8), call + 5);
    EXPECT_EQ(le(12, 2), 352u);
    EXPECT_EQ(le(14, 2), 288u);
    EXPECT_EQ(le(16, 8), 9u);
    EXPECT_EQ(le(24, 8), 123456789012u);
    EXPECT_EQ(h[32], format::kStream);
    EXPECT_EQ(le(36, 4), pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint64_t rgb = le(format::kFrameHeaderBytes + 3 * i, 3);
        // Little-endian read of red, green, blue gives 0xBBGGRR.
        const auto p = static_cast<uint32_t>(pixels[i]);
        ASSERT_EQ(rgb, (p & 0xff) << 16 | (p & 0xff00) | p >> 16) << "pixel " << i;
    }
}

// Longer than any open or recording below takes on a loaded machine: a
// process still running then was held (as a FIFO's open holds it).
constexpr auto kDeadline = std::chrono::seconds(60);
constexpr int kExchanges = 2000;

// The recording writer, a process of its own (a process starts one
// recording): it has started recording once opened(), goes on when let go,
// and ends with status 0, or 1 when it recorded nothing. Its standard error
// goes to a file.
class RecordingProcess {
public:
    RecordingProcess(const std::string& path, const std::string& errFile)
        : err_(errFile),
          process_({RECORDING_WRITER, path, std::to_string(kExchanges)}, startOf(errFile)) {}

    // Whether it has opened its recording, or given up, within the deadline.
    bool opened() { return process_.writesWithin(kDeadline); }
    void go() { process_.closeInput(); }
    // Its exit status once let go; -1 when it was killed or still ran at the deadline.
    int status() {
        go();
        process_.wait(kDeadline);
        const int ended = process_.waitStatus();
        return ended != -1 && WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    }
    void kill9() { process_.signal(SIGKILL); }
    std::string err() const { return readFile(err_); }

private:
    static Start startOf(const std::string& errFile) {
        Start start;
        start.errorFile = errFile;
        start.input = true;
        return start;
    }

    std::string err_;
    Process process_;
};

// A folder of the test's own, empty.
std::string freshFolder(const std::string& name) {
    const std::string dir = testing::TempDir() + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a process holds path's lock: a recording still being written.
bool beingWritten(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
    return fd.get() >= 0 && flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Whether path holds a whole recording of kExchanges exchanges.
void expectWhole(const std::string& path) {
    const recording::Recording r(path);
    EXPECT_TRUE(r.complete()) << path;
    EXPECT_EQ(r.messages().size(), static_cast<size_t>(kExchanges)) << path;
}

TEST(RecordingFile, NeverTakesANameThatIsThereAndNeverBlocks) {
    const std::string earlier = "an earlier recording's bytes\n";
    struct Case {
        const char* what;
        const char* name;  // in the case's folder, unless absolute
        std::function<void(const std::string& dir, const std::string& path)> make;
        const char* recordedTo;  // in the case's folder; null: refused
        const char* says;        // why, when refused
    };
    const Case cases[] = {
        {"a new name", "run.mcap", [](auto&, auto&) {}, "run.mcap", nullptr},
        {"a FIFO", "run.mcap", [](auto&, auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         nullptr, "a FIFO, not a regular file"},
        {"a directory", "run.mcap", [](auto&, auto& p) { std::filesystem::create_directory(p); },
         nullptr, "a directory, not a regular file"},
        {"a link to a recording", "run.mcap",
         [&](auto& d, auto& p) {
             writeFile(d + "/target.mcap", earlier);
             std::filesystem::create_symlink("target.mcap", p);
         },
         nullptr, "a symbolic link, not a regular file"},
        {"a link to nothing", "run.mcap",
         [](auto&, auto& p) { std::filesystem::create_symlink("target.mcap", p); }, nullptr,
         "a symbolic link, not a regular file"},
        {"a device", "/dev/null", [](auto&, auto&) {}, nullptr,
         "a character device, not a regular file"},
        {"a missing folder", "no/run.mcap", [](auto&, auto&) {}, nullptr,
         "No such file or directory"},
        {"an earlier recording", "run.mcap", [&](auto&, auto& p) { writeFile(p, earlier); },
         "run.1.mcap", nullptr},
        {"two earlier recordings", "run.mcap",
         [&](auto& d, auto& p) {
             writeFile(p, earlier);
             writeFile(d + "/run.1.mcap", earlier);
         },
         "run.2.mcap", nullptr},
        {"a name without a suffix", "run", [&](auto&, auto& p) { writeFile(p, earlier); }, "run.1",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = freshFolder("opening");
        const std::string path = c.name[0] == '/' ? c.name : dir + "/" + c.name;
        c.make(dir, path);
        const std::vector<std::string> was = namesIn(dir);
        RecordingProcess p(path, testing::TempDir() + "opening.err");
        ASSERT_TRUE(p.opened()) << "still opening after " << kDeadline.count() << " s";
        ASSERT_EQ(p.status(), c.recordedTo != nullptr ? 0 : 1) << p.err();
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename();
            if ((c.recordedTo == nullptr || name != c.recordedTo) && !entry.is_symlink() &&
                entry.is_regular_file()) {
                EXPECT_EQ(readFile(entry.path()), earlier) << name << " changed";
            }
        }
        if (c.recordedTo == nullptr) {
            EXPECT_EQ(p.err(), "jtuvra: cannot record to " + path + ": " + c.says +
                                   "; the program goes on unrecorded\n");
            EXPECT_EQ(namesIn(dir), was) << "a file was made";
            continue;
        }
        const std::string to = dir + "/" + c.recordedTo;
        expectWhole(to);
        EXPECT_EQ(p.err(), to == path ? std::string()
                                      : "jtuvra: " + path + " exists and is kept; recording to " +
                                            to + "\n");
    }
}

TEST(RecordingFile, TwoAtOnceGetTwoFilesLockedWhileWritten) {
    const std::string dir = freshFolder("two");
    const std::string path = dir + "/run.mcap", beside = dir + "/run.1.mcap";
    RecordingProcess first(path, dir + "/first.err"), second(path, dir + "/second.err");
    ASSERT_TRUE(first.opened() && second.opened());
    EXPECT_TRUE(beingWritten(path));
    EXPECT_TRUE(beingWritten(beside));
    ASSERT_EQ(first.status(), 0) << first.err();
    ASSERT_EQ(second.status(), 0) << second.err();
    EXPECT_EQ(first.err() + second.err(),
              "jtuvra: " + path + " exists and is kept; recording to " + beside + "\n");
    for (const std::string& file : {path, beside}) {
        expectWhole(file);
        EXPECT_FALSE(beingWritten(file)) << file;
    }

    // A program killed while it records leaves a recording cut, unlocked.
    const std::string killed = dir + "/killed.mcap";
    RecordingProcess third(killed, dir + "/third.err");
    ASSERT_TRUE(third.opened());
    EXPECT_TRUE(beingWritten(killed));
    third.kill9();
    EXPECT_EQ(third.status(), -1);
    EXPECT_FALSE(beingWritten(killed));
    EXPECT_FALSE(recording::Recording(killed).complete());
}

}  // namespace
