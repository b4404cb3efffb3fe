// Recording a robot program: ApiProgram's "record" mode run in the arena
// with TUVRA_RECORD, then its recording read by our reader, by an
// independent MCAP reader under node, and by tuvra-record; cut and damaged
// copies; a full disk.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "java_program.h"
#include "reader.h"
#include "record/mcap.h"

namespace {

using namespace program;
using jtuvra::recording::Message;
using jtuvra::recording::Recording;
using jtuvra::recording::Unreadable;
namespace mcap = jtuvra::record::mcap;
using nlohmann::json;

std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int s = pclose(p);
    if (status != nullptr) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

json callOf(const Message& m) { return json::parse(m.data.begin(), m.data.end()); }

// The end of the chunk that holds m: each holds one message, last.
uint64_t chunkEnd(const Message& m) {
    return m.offset + mcap::kRecordPrefix + mcap::kMessageFields + m.data.size();
}

// Java's Arrays.hashCode of a recorded frame's pixels, packed as Java saw them.
int32_t javaHash(const Message& m) {
    const auto* rgb =
        reinterpret_cast<const unsigned char*>(m.data.data() + mcap::kFrameHeaderBytes);
    uint32_t hash = 1;
    for (size_t i = 0; i + 2 < m.data.size() - mcap::kFrameHeaderBytes; i += 3) {
        hash = 31 * hash + (uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
    }
    return static_cast<int32_t>(hash);
}

// One run of the program, recorded with every frame, shared by the tests.
using Recorded = RecordedRun;

TEST_F(Recorded, HoldsTheProgramsCallsInOrderThreadByThread) {
    const Outcome& o = *outcome_;
    ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.err;
    ASSERT_NE(o.out.find("done\n"), std::string::npos) << o.out;
    expectCleanJvm(o);
    const Recording r(file_);
    EXPECT_TRUE(r.complete());
    EXPECT_TRUE(r.problems().empty()) << r.problems().front().what;
    EXPECT_EQ(r.library(), "jtuvra " JTUVRA_VERSION);
    EXPECT_EQ(r.meta("jtuvra", "machine"), "pc");
    EXPECT_TRUE(std::regex_match(r.meta("jtuvra", "start"),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << r.meta("jtuvra", "start");
    EXPECT_EQ(r.meta("board", "version"), "OS revision 5.2 Protocol 1.0");

    // The board's log, without the recorder's own version query.
    std::vector<std::string> boardLines, boardHead;
    for (const std::string& line : o.boardCalls) {
        const std::string robot = "vnet_printf Tuvra:Robot ";
        if (line.rfind(robot, 0) == 0) boardLines.push_back(line.substr(robot.size()));
        if (line.rfind("vmot_", 0) == 0)
            boardHead.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
    }
    std::vector<std::string> sent, head;
    std::map<uint64_t, uint64_t> lastCall;  // by thread
    std::vector<int32_t> hashes;
    int streamFrames = 0;
    for (const Message& m : r.messages()) {
        uint64_t thread, call;
        if (m.channel == mcap::kFrameChannel) {
            ASSERT_EQ(m.data.size(), mcap::kFrameHeaderBytes + 352 * 288 * 3);
            call = 0;
            std::memcpy(&call, m.data.data(), 8);
            uint32_t t;
            std::memcpy(&t, m.data.data() + 8, 4);
            thread = t;
            hashes.push_back(javaHash(m));
            streamFrames += m.data[32] == mcap::kStream;
        } else {
            const json c = callOf(m);
            thread = c["thread"];
            call = c["call"];
            if (m.channel == mcap::kExchangeChannel && c.contains("sent")) {
                std::string line = jtuvra::recording::bytesOf(c["sent"]);
                ASSERT_GE(c["status"].get<int>(), 0) << m.data;
                const std::string reply = jtuvra::recording::bytesOf(c["reply"]);
                EXPECT_EQ(reply[0], line[0] - 'A' + 'a') << m.data;
                EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
                sent.push_back(line.substr(0, line.size() - 2));
            }
            if (m.channel == mcap::kHeadChannel && c["function"] != "open") {
                head.push_back(c["function"].get<std::string>() + " VuroMotorLE:PriMotor" +
                               (c["controller"] == "pan" ? "1" : "2"));
            }
        }
        // Each thread's calls are numbered 1, 2, ... in the order recorded.
        EXPECT_EQ(call, lastCall[thread] + 1) << m.data.substr(0, 200);
        lastCall[thread] = call;
    }
    EXPECT_EQ(sent, boardLines);
    EXPECT_EQ(head, boardHead);
    EXPECT_EQ(lastCall.size(), 2u);  // the main thread and the other
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "H"), 20);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "D,19,-19"), sent.end());
    // Every frame Java got, pixel for pixel.
    std::vector<int32_t> javaHashes;
    for (const std::string& line : lines(o.out)) {
        if (line.rfind("frame ", 0) == 0) javaHashes.push_back(std::stoi(line.substr(6)));
    }
    EXPECT_EQ(hashes, javaHashes);
    EXPECT_EQ(streamFrames, 3);
}

TEST_F(Recorded, AnIndependentReaderSeesTheSameChannelsAndCounts) {
    int status = -1;
    const std::string listed =
        run(std::string("node ") + MCAP_CHECK + "/list-channels.js " + file_, &status);
    ASSERT_EQ(status, 0) << listed << "(tools/setup.sh installs the reader's package)";
    const Recording r(file_);
    std::map<uint16_t, int> counts;
    for (const Message& m : r.messages()) ++counts[m.channel];
    std::string ours = "library " + r.library() + "\n";
    for (const auto& [id, channel] : r.channels()) {
        ours += channel.topic + " " + channel.encoding + " " + std::to_string(counts[id]) + "\n";
    }
    EXPECT_EQ(listed, ours + "done\n");
    EXPECT_EQ(r.channels().size(), 4u);
}

TEST_F(Recorded, TuvraRecordSaysWhatItHoldsAndExportsIt) {
    const Recording r(file_);
    int exchanges = 0, headCalls = 0;
    for (const Message& m : r.messages()) {
        if (m.channel == mcap::kFrameChannel) continue;
        const json c = callOf(m);
        exchanges += m.channel == mcap::kExchangeChannel && c["command"] != "open";
        headCalls += m.channel == mcap::kHeadChannel && c["function"] != "open";
    }
    int status = -1;
    const std::string info = run(std::string(TUVRA_RECORD_TOOL) + " info " + file_, &status);
    EXPECT_EQ(status, 0) << info;
    for (const std::string& expected :
         {"exchanges   " + std::to_string(exchanges) + " (", std::string(", 0 failed\n"),
          "head calls  " + std::to_string(headCalls) + "\n",
          std::string("frames      5, 5 with pixels\n"), std::string("threads     2\n"),
          std::string("board       OS revision 5.2 Protocol 1.0\n"),
          std::string("end         complete\ncuts        none\n")}) {
        EXPECT_NE(info.find(expected), std::string::npos) << expected << " in\n" << info;
    }

    const std::string dir = std::filesystem::absolute("export");
    std::filesystem::remove_all(dir);
    const std::string exported =
        run(std::string(TUVRA_RECORD_TOOL) + " export " + file_ + " " + dir, &status);
    ASSERT_EQ(status, 0) << exported;
    EXPECT_EQ(lines(readFile(dir + "/exchanges.csv")).size(),
              static_cast<size_t>(exchanges) + 2);  // header, open
    EXPECT_EQ(lines(readFile(dir + "/head.csv")).size(), static_cast<size_t>(headCalls) + 3);
    EXPECT_NE(readFile(dir + "/exchanges.csv").find(",\"D\",\"D,3,-3\\r\\n\",\"d\\r\\n\","),
              std::string::npos);
    EXPECT_EQ(lines(readFile(dir + "/frames.csv")).size(), 6u);
    // The last PNG holds the last frame's pixels exactly.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir + "/frame-000005.png").c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    const auto last =
        *std::find_if(r.messages().rbegin(), r.messages().rend(),
                      [](const Message& m) { return m.channel == mcap::kFrameChannel; });
    EXPECT_EQ(std::string(pixels.begin(), pixels.end()), last.data.substr(mcap::kFrameHeaderBytes));

    const std::string whole = readFile(file_);
    writeFile("half.mcap", whole.substr(0, whole.size() / 2));
    const std::string half = run(std::string(TUVRA_RECORD_TOOL) + " info half.mcap", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(half.find("end         cut\ncut         cut at offset "), std::string::npos) << half;

    writeFile("not.mcap", "hello, world\n");
    EXPECT_NE(run(std::string(TUVRA_RECORD_TOOL) + " info not.mcap", &status)
                  .find("tuvra-record: not.mcap: not an MCAP recording"),
              std::string::npos);
    EXPECT_EQ(status, 1);
}

// A recording with one frame's pixels in five, small enough to cut often.
class Cut : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string file = std::filesystem::absolute("cut.mcap");
        const Outcome o =
            runProgram("record", recordingEnvironment(file, {"TUVRA_RECORD_FRAMES=5"}));
        ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.err;
        bytes_ = new std::string(readFile(file));
    }
    static void TearDownTestSuite() { delete bytes_; }
    static std::string* bytes_;
};
std::string* Cut::bytes_ = nullptr;

TEST_F(Cut, AtEvery97thByteIsReadUpToTheCut) {
    const std::string& full = *bytes_;
    writeFile("whole.mcap", full);
    const Recording whole("whole.mcap");
    ASSERT_TRUE(whole.complete());
    int pixels = 0;
    for (const Message& m : whole.messages()) {
        pixels += m.channel == mcap::kFrameChannel && m.data.size() > mcap::kFrameHeaderBytes;
    }
    EXPECT_EQ(pixels, 1);
    for (size_t length = 0; length < full.size(); length += 97) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        if (length < mcap::kMagicBytes) {
            EXPECT_THROW(Recording("whole.mcap", length), Unreadable);
            continue;
        }
        const Recording piece("whole.mcap", length);
        EXPECT_FALSE(piece.complete());
        ASSERT_EQ(piece.problems().size(), 1u);
        const uint64_t at = piece.problems().front().offset;
        EXPECT_LE(at, length);
        EXPECT_EQ(
            piece.problems().front().what.rfind("cut at offset " + std::to_string(at) + ": ", 0),
            0u)
            << piece.problems().front().what;
        size_t kept = 0;
        while (kept < whole.messages().size() && chunkEnd(whole.messages()[kept]) <= length) ++kept;
        ASSERT_EQ(piece.messages().size(), kept);
        if (kept > 0) {
            EXPECT_EQ(piece.messages().back().data, whole.messages()[kept - 1].data);
        }
        // The cut lies after the last message kept, before the end of the next.
        if (kept > 0) {
            EXPECT_GE(at, chunkEnd(whole.messages()[kept - 1]));
        }
        if (kept < whole.messages().size()) {
            EXPECT_LT(at, chunkEnd(whole.messages()[kept]));
        }
    }
}

TEST_F(Cut, DamageIsNamedByOffsetAndTheRestKept) {
    writeFile("whole.mcap", *bytes_);
    const Recording whole("whole.mcap");
    const Message& victim = whole.messages()[10];
    const uint64_t chunk = victim.offset - mcap::kRecordPrefix - mcap::kChunkFields;
    struct Damage {
        const char* what;
        uint64_t at;  // the byte flipped
        const char* says;
    };
    for (const Damage& d : {Damage{"a byte of the message", victim.offset + 40,
                                   "the chunk's CRC does not match its records"},
                            Damage{"the chunk's length", chunk + 3, "the chunk record there needs"},
                            Damage{"the chunk's size field", chunk + mcap::kRecordPrefix + 16,
                                   "the chunk's length fields disagree"}}) {
        SCOPED_TRACE(d.what);
        std::string bytes = *bytes_;
        bytes[d.at] = static_cast<char>(bytes[d.at] ^ 0x5a);
        writeFile("damaged.mcap", bytes);
        const Recording damaged("damaged.mcap");
        ASSERT_EQ(damaged.problems().size(), 1u);
        const std::string& what = damaged.problems().front().what;
        EXPECT_EQ(damaged.problems().front().offset, chunk) << what;
        EXPECT_EQ(what.rfind("corrupt at offset " + std::to_string(chunk) + ": ", 0), 0u) << what;
        EXPECT_NE(what.find(d.says), std::string::npos) << what;
        EXPECT_NE(what.find("; read on at offset " + std::to_string(chunkEnd(victim))),
                  std::string::npos)
            << what;
        EXPECT_TRUE(damaged.complete());
        EXPECT_EQ(damaged.messages().size(), whole.messages().size() - 1);
    }
    std::string newer = *bytes_;
    newer[mcap::kVersionByte] = '1';
    writeFile("newer.mcap", newer);
    try {
        const Recording r("newer.mcap");
        ADD_FAILURE() << "a newer major version was read";
    } catch (const Unreadable& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "newer.mcap: MCAP major version 1 is newer than the version this reader reads (0)");
    }
}

TEST(FullDisk, LeavesTheProgramRunningAndSaysSoOnce) {
    struct Case {
        const char* what;
        std::string file;
        rlim_t limit;
        const char* reason;
    };
    for (const Case& c :
         {Case{"a full device", "/dev/full", RLIM_INFINITY, "No space left on device"},
          Case{"a file size limit", std::filesystem::absolute("limited.mcap"), 1000000,
               "File too large"}}) {
        SCOPED_TRACE(c.what);
        const Outcome o = runProgram("record", recordingEnvironment(c.file), 0, c.limit);
        ASSERT_TRUE(WIFEXITED(o.status)) << o.err;
        EXPECT_EQ(WEXITSTATUS(o.status), 0) << o.err;
        EXPECT_NE(o.out.find("done\n"), std::string::npos) << o.out;
        const std::string line = "jtuvra: the recording " + c.file + " stopped after ";
        const size_t at = o.err.find(line);
        ASSERT_NE(at, std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("jtuvra: ", at + 1), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(std::string(c.reason) + "; the program goes on unrecorded\n"),
                  std::string::npos)
            << o.err;
        expectCleanJvm(o);
    }
    // What reached the disk reads as a recording cut where the disk filled.
    const Recording r("limited.mcap");
    EXPECT_FALSE(r.complete());
    ASSERT_EQ(r.problems().size(), 1u);
    EXPECT_EQ(r.problems().front().what.rfind("cut at offset ", 0), 0u);
    EXPECT_GT(r.messages().size(), 50u);
}

}  // namespace
