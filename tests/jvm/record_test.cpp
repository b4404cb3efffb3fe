// Recording a robot program: ApiProgram's "record" mode run in the arena
// with TUVRA_RECORD, then its recording read by our reader, by an
// independent MCAP reader under node, and by tuvra-record; cut and damaged
// copies; a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "java_program.h"
#include "processes.h"
#include "reader.h"
#include "record/format.h"
#include "record/mcap.h"

namespace {

using namespace program;
using jtuvra::recording::Message;
using jtuvra::recording::Recording;
using jtuvra::recording::Unreadable;
namespace mcap = jtuvra::record::mcap;
namespace format = jtuvra::record::format;
using nlohmann::json;

// Opens the file truncated, so a test may write the same name again for its next case. The stream
// is a temporary and closes at the end of the statement, so the bytes are out before a reader or
// the tool opens the path.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// For messages whose data is JSON. A frame message starts with a binary header instead and
// json::parse would throw on it, so callers check the channel first.
json callOf(const Message& m) { return json::parse(m.data.begin(), m.data.end()); }

// The end of the chunk that holds m: each holds one message, last.
uint64_t chunkEnd(const Message& m) {
    // m.offset is where the message's own record begins, so its prefix, its fixed fields and its
    // data are added in turn. As nothing follows the message in its chunk, the sum is also where
    // the next record starts.
    return m.offset + mcap::kRecordPrefix + mcap::kMessageFields + m.data.size();
}

// Java's Arrays.hashCode of a recorded frame's pixels, packed as Java saw them.
int32_t javaHash(const Message& m) {
    const auto* rgb =
        reinterpret_cast<const unsigned char*>(m.data.data() + format::kFrameHeaderBytes);
    // Unsigned, because Java's int arithmetic wraps where signed overflow in C++ is undefined.
    // From the seed of 1, a single pixel 1,2,3 packs to 66051 and gives 31 + 66051 = 66082.
    uint32_t hash = 1;
    // The subtraction is unsigned too: data shorter than the frame header would wrap to a huge
    // bound. The caller asserts the frame's full size before it hashes.
    for (size_t i = 0; i + 2 < m.data.size() - format::kFrameHeaderBytes; i += 3) {
        hash = 31 * hash + (uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
    }
    return static_cast<int32_t>(hash);
}

// One run of the program, recorded with every frame, shared by the tests.
using Recorded = RecordedRun;

// Compares the recording with two other witnesses of the same run: the simulated board's log for
// the lines and head calls, and the program's own output for the frames' hashes.
TEST_F(Recorded, HoldsTheProgramsCallsInOrderThreadByThread) {
    const Outcome& o = *outcome_;
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first. A program
    // that did not start leaves the status at -1, whose low seven bits are 127 and not 0, so it
    // fails here as well.
    ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.err;
    ASSERT_NE(o.out.find("done\n"), std::string::npos) << o.out;
    expectCleanJvm(o);
    const Recording r(file_);
    EXPECT_TRUE(r.complete());
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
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
        // The prefix is cut off, which leaves the bare command: "vnet_printf Tuvra:Robot D,19,-19"
        // becomes "D,19,-19". Lines with neither this prefix nor "vmot_" are ignored.
        const std::string robot = "vnet_printf Tuvra:Robot ";
        if (line.rfind(robot, 0) == 0) boardLines.push_back(line.substr(robot.size()));
        // Keeps the first two words, the function and the motor's name, and drops the arguments
        // after the second space. Without a second space, find gives npos and the whole line is
        // kept.
        if (line.rfind("vmot_", 0) == 0)
            boardHead.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
    }
    std::vector<std::string> sent, head;
    std::map<uint64_t, uint64_t> lastCall;  // by thread
    std::vector<int32_t> hashes;
    int streamFrames = 0;
    for (const Message& m : r.messages()) {
        uint64_t thread, call;
        if (m.channel == format::kFrameChannel) {
            // Must come before the copies below, which read at fixed offsets. The pixels are 352 *
            // 288 * 3 = 304128 bytes, after the header.
            ASSERT_EQ(m.data.size(), format::kFrameHeaderBytes + 352 * 288 * 3);
            call = 0;
            // The header holds the call's number in its first 8 bytes and the thread in the 4
            // after them. They are copied out with memcpy since the string's bytes carry no
            // alignment for wider integers.
            std::memcpy(&call, m.data.data(), 8);
            uint32_t t;
            std::memcpy(&t, m.data.data() + 8, 4);
            thread = t;
            hashes.push_back(javaHash(m));
            streamFrames += m.data[32] == format::kStream;
        } else {
            const json c = callOf(m);
            thread = c["thread"];
            call = c["call"];
            // An exchange without "sent" has no line to compare with the board's log, but its
            // number still counts in its thread's sequence below.
            if (m.channel == format::kExchangeChannel && c.contains("sent")) {
                std::string line = jtuvra::recording::bytesOf(c["sent"]);
                // Checked before the reply is used: the next lines take its first character and
                // compare it with the command.
                ASSERT_GE(c["status"].get<int>(), 0) << m.data;
                const std::string reply = jtuvra::recording::bytesOf(c["reply"]);
                // A reply starts with the command's letter in lower case: for 'D', 68 - 65 + 97 =
                // 100, which is 'd'.
                EXPECT_EQ(reply[0], line[0] - 'A' + 'a') << m.data;
                EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
                // The line end is dropped because lines() has already taken it off the board's
                // log.
                sent.push_back(line.substr(0, line.size() - 2));
            }
            // Builds the same two words that were kept from the board's log. Opening a controller
            // is recorded but left out of the comparison, and a controller other than "pan" is
            // taken as motor 2.
            if (m.channel == format::kHeadChannel && c["function"] != "open") {
                head.push_back(c["function"].get<std::string>() + " VuroMotorLE:PriMotor" +
                               (c["controller"] == "pan" ? "1" : "2"));
            }
        }
        // Each thread's calls are numbered 1, 2, ... in the order recorded.
        EXPECT_EQ(call, lastCall[thread] + 1) << m.data.substr(0, 200);
        // Stores the number seen, not the one expected, so a single gap fails once and does not
        // make the rest of the thread fail after it. A new thread's entry starts at 0, which makes
        // 1 the first number allowed.
        lastCall[thread] = call;
    }
    // The lists are compared whole, across both threads, so the recorded order has to be the order
    // in which the lines reached the board, besides being right within each thread.
    EXPECT_EQ(sent, boardLines);
    EXPECT_EQ(head, boardHead);
    EXPECT_EQ(lastCall.size(), 2u);  // the main thread and the other
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "H"), 20);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "D,19,-19"), sent.end());
    // Every frame Java got, pixel for pixel.
    std::vector<int32_t> javaHashes;
    for (const std::string& line : lines(o.out)) {
        // The hash follows the six characters of "frame " and may be negative, as Java prints a
        // signed int. That is why javaHash converts its result to int32_t.
        if (line.rfind("frame ", 0) == 0) javaHashes.push_back(std::stoi(line.substr(6)));
    }
    EXPECT_EQ(hashes, javaHashes);
    EXPECT_EQ(streamFrames, 3);
}

// Builds from our reader the listing that the node script should print and compares the two as
// text, so the channels' order, topics, encodings and message counts must all agree.
TEST_F(Recorded, AnIndependentReaderSeesTheSameChannelsAndCounts) {
    int status = -1;
    const std::string listed =
        commandOutput(std::string("node ") + MCAP_CHECK + "/list-channels.js " + file_, &status);
    ASSERT_EQ(status, 0) << listed << "(tools/setup.sh installs the reader's package)";
    const Recording r(file_);
    std::map<uint16_t, int> counts;
    for (const Message& m : r.messages()) ++counts[m.channel];
    std::string ours = "library " + r.library() + "\n";
    for (const auto& [id, channel] : r.channels()) {
        // counts[id] yields 0 for a channel that is declared but has no message, so such a channel
        // is still listed.
        ours += channel.topic + " " + channel.encoding + " " + std::to_string(counts[id]) + "\n";
    }
    EXPECT_EQ(listed, ours + "done\n");
    // The comparison above would also hold if both readers missed the same channel; the fixed
    // number rules that out.
    EXPECT_EQ(r.channels().size(), 4u);
}

// The counts our reader gives, as check-indexed.js lists them.
std::string channelLines(const Recording& r) {
    std::map<uint16_t, int> counts;
    for (const Message& m : r.messages()) ++counts[m.channel];
    std::string out;
    for (const auto& [id, channel] : r.channels()) {
        // The three channels of JSON calls have schemas of their own; what is left, the frames, is
        // listed as "(none)". The text must match the script's output to the character, as callers
        // search for it as one block.
        const char* schema = id == format::kExchangeChannel ? format::kExchangeSchemaName
                             : id == format::kHeadChannel   ? format::kHeadSchemaName
                             : id == format::kClockChannel  ? format::kClockSchemaName
                                                            : "(none)";
        out += channel.topic + " " + schema + " " + std::to_string(counts[id]) + "\n";
    }
    return out;
}

// The extra arguments are appended as they are, so they have to begin with a space, as in "
// --image-pixels file". The script's exit status comes back through status.
std::string checkIndexed(const std::string& file, int* status, const std::string& more = "") {
    return commandOutput(std::string("node ") + MCAP_CHECK + "/check-indexed.js " + file + more,
                         status);
}

// Tools that seek open a finished recording through its summary, and read
// every call through its index.
TEST_F(Recorded, AnIndexedReaderOpensItAndEachCallFitsItsSchema) {
    int status = -1;
    const std::string checked = checkIndexed(file_, &status);
    ASSERT_EQ(status, 0) << checked << "(tools/setup.sh installs the reader's packages)";
    const Recording r(file_);
    // The same number appears twice because each message is written in a chunk of its own.
    EXPECT_NE(checked.find("statistics " + std::to_string(r.messages().size()) + " messages " +
                           std::to_string(r.messages().size()) + " chunks\n"),
              std::string::npos)
        << checked;
    EXPECT_NE(checked.find("metadata jtuvra clock board\n"), std::string::npos) << checked;
    EXPECT_NE(checked.find(channelLines(r)), std::string::npos) << checked;
    // The line breaks on both sides make this match a whole line; a bare "valid" would also be
    // found inside "invalid".
    EXPECT_NE(checked.find("\nvalid\n"), std::string::npos) << checked;
}

// The export for tools of robot logs: the readings as numbers, the frames as
// images of their standard schema, wall-clock times, indexed.
TEST_F(Recorded, ExportsAnIndexedFileOfDecodedReadingsAndImages) {
    const Recording r(file_);
    const std::string out = std::filesystem::absolute("viewer-ready.mcap");
    // The export refuses an existing file, as the end of this test shows, so one left by an
    // earlier run has to go first.
    std::filesystem::remove(out);
    int status = -1;
    const std::string exported = commandOutput(
        std::string(TUVRA_RECORD_TOOL) + " export " + file_ + " --mcap " + out, &status);
    ASSERT_EQ(status, 0) << exported;
    const std::string pixels = std::filesystem::absolute("first-image.bin");
    const std::string checked = checkIndexed(out, &status, " --image-pixels " + pixels);
    ASSERT_EQ(status, 0) << checked;
    EXPECT_NE(checked.find("\nvalid\n"), std::string::npos) << checked;
    int exchanges = 0, headCalls = 0, frames = 0, proximity = 0;
    const Message* firstFrame = nullptr;
    for (const Message& m : r.messages()) {
        exchanges += m.channel == format::kExchangeChannel;
        headCalls += m.channel == format::kHeadChannel;
        // The channel test comes first, so frames goes up only for frame messages, and the pointer
        // is taken when the count was still 0. It points into r's messages and is good as long as
        // r lives.
        if (m.channel == format::kFrameChannel && frames++ == 0) firstFrame = &m;
        if (m.channel == format::kExchangeChannel && callOf(m).value("command", "") == "N")
            ++proximity;
    }
    // Besides the calls themselves, the export derives topics: one proximity reading for each "N"
    // exchange, and one image and one set of spots for each frame.
    for (const std::string& line :
         {"/robot/exchange jtuvra.Exchange " + std::to_string(exchanges) + "\n",
          "/head/call jtuvra.HeadCall " + std::to_string(headCalls) + "\n",
          "/robot/proximity jtuvra.SensorArray " + std::to_string(proximity) + "\n",
          "/camera/image foxglove.RawImage " + std::to_string(frames) + "\n",
          "/camera/spots foxglove.ImageAnnotations " + std::to_string(frames) + "\n"}) {
        EXPECT_NE(checked.find(line), std::string::npos) << line << " in\n" << checked;
    }
    // The image holds the frame's pixels exactly.
    ASSERT_NE(firstFrame, nullptr);
    EXPECT_EQ(readFile(pixels), firstFrame->data.substr(format::kFrameHeaderBytes));
    // Log times on the wall clock: the recording's start, to the second.
    std::tm start{};
    // The format stops at whole seconds, so strptime leaves the milliseconds and the "Z" unread.
    // timegm then takes the fields as UTC; mktime would shift them by the machine's time zone.
    ASSERT_NE(strptime(r.meta("jtuvra", "start").c_str(), "%Y-%m-%dT%H:%M:%S", &start), nullptr);
    const long startSeconds = static_cast<long>(timegm(&start));
    const size_t at = checked.find("\nfirst ");
    ASSERT_NE(at, std::string::npos) << checked;
    // "\nfirst " is seven characters, so the number starts at at + 7 and stol stops at the first
    // character after it. A difference of up to 60 seconds passes.
    EXPECT_NEAR(std::stol(checked.substr(at + 7)), startSeconds, 60) << checked;
    // An existing file is never overwritten.
    const std::string again = commandOutput(
        std::string(TUVRA_RECORD_TOOL) + " export " + file_ + " --mcap " + out, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(again.find("cannot write " + out + ": File exists"), std::string::npos) << again;
}

// The layout shipped for the log viewer names only topics and fields that an
// export holds.
TEST_F(Recorded, TheShippedLayoutShowsWhatTheExportHolds) {
    // A file of its own, so that this test can run alone or in any order with the other export
    // test.
    const std::string out = std::filesystem::absolute("for-layout.mcap");
    std::filesystem::remove(out);
    int status = -1;
    commandOutput(std::string(TUVRA_RECORD_TOOL) + " export " + file_ + " --mcap " + out, &status);
    ASSERT_EQ(status, 0);
    const std::string checked = commandOutput(
        std::string("node ") + MCAP_CHECK + "/check-layout.js " + FOXGLOVE_LAYOUT + " " + out,
        &status);
    EXPECT_EQ(status, 0) << checked;
    EXPECT_NE(checked.find("layout shows"), std::string::npos) << checked;
}

TEST_F(Recorded, TuvraRecordSaysWhatItHoldsAndExportsIt) {
    const Recording r(file_);
    int exchanges = 0, headCalls = 0;
    for (const Message& m : r.messages()) {
        if (m.channel == format::kFrameChannel) continue;
        const json c = callOf(m);
        // The calls that open the board or a controller are left out, as info does not count them.
        // The CSV files do list them, hence the additions to the line counts below.
        exchanges += m.channel == format::kExchangeChannel && c["command"] != "open";
        headCalls += m.channel == format::kHeadChannel && c["function"] != "open";
    }
    int status = -1;
    const std::string info =
        commandOutput(std::string(TUVRA_RECORD_TOOL) + " info " + file_, &status);
    EXPECT_EQ(status, 0) << info;
    // Searched piece by piece because what follows the opening bracket on the exchanges line is
    // not fixed here; ", 0 failed" is looked for on its own.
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
        commandOutput(std::string(TUVRA_RECORD_TOOL) + " export " + file_ + " " + dir, &status);
    ASSERT_EQ(status, 0) << exported;
    EXPECT_EQ(lines(readFile(dir + "/exchanges.csv")).size(),
              static_cast<size_t>(exchanges) + 2);  // header, open
    // One line more than for the exchanges: the header and two calls that open a controller.
    EXPECT_EQ(lines(readFile(dir + "/head.csv")).size(), static_cast<size_t>(headCalls) + 3);
    // The doubled backslashes mean that the CSV spells a line end as the characters \r\n. A real
    // line break inside a field would split the row and upset the line counts above.
    EXPECT_NE(readFile(dir + "/exchanges.csv").find(",\"D\",\"D,3,-3\\r\\n\",\"d\\r\\n\","),
              std::string::npos);
    EXPECT_EQ(lines(readFile(dir + "/frames.csv")).size(), 6u);
    // The last PNG holds the last frame's pixels exactly.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Reads just the PNG's header and fills in its width and height. The format has to be set
    // after this and before the size is computed: at three bytes a pixel, 352 by 288 needs 304128
    // bytes.
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir + "/frame-000005.png").c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 packs the rows without padding, which is the recording's own layout, so
    // the buffers can be compared as they are.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    const auto last =
        *std::find_if(r.messages().rbegin(), r.messages().rend(),
                      [](const Message& m) { return m.channel == format::kFrameChannel; });
    EXPECT_EQ(std::string(pixels.begin(), pixels.end()),
              last.data.substr(format::kFrameHeaderBytes));

    const std::string whole = readFile(file_);
    // Half a recording is still one: info exits with 0 and reports the cut, whereas a file that is
    // no recording, below, makes it exit with 1.
    writeFile("half.mcap", whole.substr(0, whole.size() / 2));
    const std::string half =
        commandOutput(std::string(TUVRA_RECORD_TOOL) + " info half.mcap", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(half.find("end         cut\ncut         cut at offset "), std::string::npos) << half;

    writeFile("not.mcap", "hello, world\n");
    EXPECT_NE(commandOutput(std::string(TUVRA_RECORD_TOOL) + " info not.mcap", &status)
                  .find("tuvra-record: not.mcap: not an MCAP recording"),
              std::string::npos);
    EXPECT_EQ(status, 1);
}

// A recording with one frame's pixels in five, small enough to cut often.
class Cut : public ::testing::Test {
protected:
    // Runs the program once and keeps the recording in memory. The tests write their own copies
    // from it, so cutting or damaging one does not reach the others.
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
        // A frame recorded without its pixels consists of the header alone. The run has five
        // frames and keeps the pixels of one in five, so one frame is longer.
        pixels += m.channel == format::kFrameChannel && m.data.size() > format::kFrameHeaderBytes;
    }
    EXPECT_EQ(pixels, 1);
    // 97 leaves 1 when divided by 8, so successive cuts fall at shifting alignments and not at one
    // place in the records. The full length is excluded, so complete() has to be false for each
    // piece.
    for (size_t length = 0; length < full.size(); length += 97) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        // Without the whole magic nothing shows that this is MCAP, so the reader throws. With the
        // format's 8 bytes this concerns length 0 alone, as the next length is 97.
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
        // Kept are the messages whose chunks end at or before the cut. With chunks ending at 500,
        // 900 and 1300 and a cut at 970, two are kept, and the offset named must be at least 900,
        // below 1300 and no more than 970.
        ASSERT_EQ(piece.messages().size(), kept);
        if (kept > 0) {
            EXPECT_EQ(piece.messages().back().data, whole.messages()[kept - 1].data);
        }
        // The cut lies after the last message kept, before the end of the next.
        if (kept > 0) {
            EXPECT_GE(at, chunkEnd(whole.messages()[kept - 1]));
        }
        // When the cut falls after the last message, in the closing records, there is no next
        // chunk to bound the offset; the check against length still does.
        if (kept < whole.messages().size()) {
            EXPECT_LT(at, chunkEnd(whole.messages()[kept]));
        }
    }
}

TEST_F(Cut, DamageIsNamedByOffsetAndTheRestKept) {
    writeFile("whole.mcap", *bytes_);
    const Recording whole("whole.mcap");
    const Message& victim = whole.messages()[10];
    // Steps back over the chunk's fixed fields and its record prefix. This gives the chunk's start
    // only if the message is the first record inside it, which has to be true of the message
    // chosen.
    const uint64_t chunk = victim.offset - mcap::kRecordPrefix - mcap::kChunkFields;
    struct Damage {
        const char* what;
        uint64_t at;  // the byte flipped
        const char* says;
    };
    // The offsets hit three layers: the message's content, which only the CRC can tell; the third
    // byte of the chunk record's length, right after its opcode; and the uncompressed size, which
    // follows two 8-byte times in the chunk.
    for (const Damage& d : {Damage{"a byte of the message", victim.offset + 40,
                                   "the chunk's CRC does not match its records"},
                            Damage{"the chunk's length", chunk + 3, "the chunk record there needs"},
                            Damage{"the chunk's size field", chunk + mcap::kRecordPrefix + 16,
                                   "the chunk's length fields disagree"}}) {
        SCOPED_TRACE(d.what);
        std::string bytes = *bytes_;
        // XOR with a value other than zero changes the byte whatever it held, so the damage is
        // real in each case.
        bytes[d.at] = static_cast<char>(bytes[d.at] ^ 0x5a);
        writeFile("damaged.mcap", bytes);
        const Recording damaged("damaged.mcap");
        ASSERT_EQ(damaged.problems().size(), 1u);
        const std::string& what = damaged.problems().front().what;
        EXPECT_EQ(damaged.problems().front().offset, chunk) << what;
        EXPECT_EQ(what.rfind("corrupt at offset " + std::to_string(chunk) + ": ", 0), 0u) << what;
        EXPECT_NE(what.find(d.says), std::string::npos) << what;
        // Reading must resume right behind the damaged chunk, even when its own length is what was
        // damaged. Hence just one message is lost and the file still counts as complete.
        EXPECT_NE(what.find("; read on at offset " + std::to_string(chunkEnd(victim))),
                  std::string::npos)
            << what;
        EXPECT_TRUE(damaged.complete());
        EXPECT_EQ(damaged.messages().size(), whole.messages().size() - 1);
    }
    std::string newer = *bytes_;
    newer[mcap::kVersionByte] = '1';
    writeFile("newer.mcap", newer);
    // Caught by hand, not with EXPECT_THROW, so that the text can be compared in full, with the
    // file's name and both version numbers.
    try {
        const Recording r("newer.mcap");
        ADD_FAILURE() << "a newer major version was read";
    } catch (const Unreadable& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "newer.mcap: MCAP major version 1 is newer than the version this reader reads (0)");
    }
}

// A recording whose program did not end normally, repaired: every whole
// call it holds is indexed, and it then reads as a finished one.
TEST_F(Cut, RepairIndexesEveryWholeCallOfACutRecording) {
    const std::string& full = *bytes_;
    writeFile("whole.mcap", full);
    const Recording whole("whole.mcap");
    const Message& middle = whole.messages()[whole.messages().size() / 2];
    // Where its summary begins: just after the data end, the footer says.
    uint64_t summary = 0;
    // The file ends in 8 bytes of magic, and before them are the footer's 20 bytes of content,
    // which begin with the summary's offset. The field therefore lies 28 bytes before the end.
    std::memcpy(&summary, full.data() + full.size() - 8 - 20, 8);
    // The data end record is a prefix and a 4-byte CRC, 13 bytes in all: with a summary at 10000
    // it begins at 9987.
    const uint64_t dataEnd = summary - mcap::kRecordPrefix - 4;
    // The message indexes follow the last chunk.
    const uint64_t lastChunkEnd = chunkEnd(whole.messages().back());
    // An older recording, closed without a summary.
    std::string unindexed = full.substr(0, lastChunkEnd);
    // The lengths 13 and 9 are needed because the literals hold zero bytes, at the first of which
    // a plain C string would end. Together these lines add a data end record, a footer whose zero
    // offset means no summary, and the closing magic.
    unindexed += std::string("\x0f\x04\0\0\0\0\0\0\0\0\0\0\0", 13);
    unindexed += std::string("\x02\x14\0\0\0\0\0\0\0", 9) + std::string(20, '\0');
    unindexed += std::string(reinterpret_cast<const char*>(mcap::kMagic), mcap::kMagicBytes);
    struct Case {
        const char* what;
        std::string bytes;
        const char* says;
    };
    // The first case stops five bytes into a message record, so that call is not whole and is
    // dropped. The others end at a record's boundary and lose no call.
    for (const Case& c :
         {Case{"cut inside a chunk", full.substr(0, middle.offset + 5), "were dropped"},
          Case{"cut after a whole chunk", full.substr(0, chunkEnd(middle)), "indexed\n"},
          Case{"killed before its closing records", full.substr(0, lastChunkEnd), "indexed\n"},
          Case{"killed while it indexed", full.substr(0, dataEnd), "indexed\n"},
          Case{"closed by an older version, without a summary", unindexed, "indexed\n"}}) {
        SCOPED_TRACE(c.what);
        writeFile("repaired.mcap", c.bytes);
        // Read before the tool rewrites the file: its messages are what the repaired one has to
        // hold, no more and no fewer.
        const Recording before("repaired.mcap");
        int status = -1;
        const std::string said =
            commandOutput(std::string(TUVRA_RECORD_TOOL) + " repair repaired.mcap", &status);
        ASSERT_EQ(status, 0) << said;
        EXPECT_NE(said.find("repaired repaired.mcap: " + std::to_string(before.messages().size()) +
                            " messages"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        const Recording after("repaired.mcap");
        EXPECT_TRUE(after.complete());
        EXPECT_TRUE(after.problems().empty()) << after.problems().front().what;
        ASSERT_EQ(after.messages().size(), before.messages().size());
        EXPECT_EQ(after.messages().back().data, before.messages().back().data);
        const std::string checked = checkIndexed("repaired.mcap", &status);
        EXPECT_EQ(status, 0) << checked;
        // Adding "first " requires that line to come straight after the channel list, so a further
        // channel listed at the end would fail.
        EXPECT_NE(checked.find(channelLines(after) + "first "), std::string::npos) << checked;
        // Once is enough.
        EXPECT_EQ(commandOutput(std::string(TUVRA_RECORD_TOOL) + " repair repaired.mcap", &status),
                  "repaired.mcap is indexed already\n");
        EXPECT_EQ(status, 0);
    }
}

// What repair must not touch: it names why, and leaves the file as it was.
TEST_F(Cut, RepairRefusesWhatIsNotACutRecording) {
    writeFile("whole.mcap", *bytes_);
    const Recording whole("whole.mcap");
    std::string damaged = bytes_->substr(0, bytes_->size() / 2);
    // Cut and damaged at once. The flipped byte has to lie in the half that is kept; repair then
    // meets a corrupt chunk before it reaches the cut, and refuses.
    damaged[whole.messages()[10].offset + 40] ^= 0x5a;
    writeFile("damaged.mcap", damaged);
    writeFile("text.mcap", "hello, world\n");
    // An ordinary cut recording that repair would otherwise accept, so the lock taken below is
    // what makes it refuse.
    writeFile("held.mcap", bytes_->substr(0, bytes_->size() / 2));
    // Creating a link or a FIFO fails where the name already exists, so leftovers of an earlier
    // run are removed.
    std::filesystem::remove("link.mcap");
    std::filesystem::create_symlink("held.mcap", "link.mcap");
    std::filesystem::remove("fifo.mcap");
    ASSERT_EQ(mkfifo("fifo.mcap", 0600), 0);
    // A program still recording holds its file locked.
    const int held = ::open("held.mcap", O_RDONLY | O_CLOEXEC);
    // The lock belongs to this open file and lasts until it is closed, after the loop. O_CLOEXEC
    // keeps the tool from inheriting the descriptor, and the tool's own open of the file then
    // meets the lock.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c :
         {Case{"damaged.mcap", "corrupt at offset "}, Case{"text.mcap", "not an MCAP file"},
          Case{"held.mcap", "its program is still recording to it"},
          Case{"link.mcap", "Too many levels of symbolic links"},
          Case{"fifo.mcap", "not a regular file"}}) {
        SCOPED_TRACE(c.file);
        // Opening a FIFO to read would wait for a writer, so its content is not read. The link is
        // followed here, so its case checks that the target is unchanged.
        const std::string before = std::filesystem::is_regular_file(c.file) ? readFile(c.file) : "";
        int status = -1;
        const std::string said =
            commandOutput(std::string(TUVRA_RECORD_TOOL) + " repair " + c.file, &status);
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find(std::string("tuvra-record: cannot repair ") + c.file + ": " + c.says),
                  std::string::npos)
            << said;
        if (!before.empty()) {
            EXPECT_EQ(readFile(c.file), before);
        }
    }
    ::close(held);
}

TEST(FullDisk, LeavesTheProgramRunningAndSaysSoOnce) {
    struct Case {
        const char* what;
        std::string file;
        rlim_t limit;
        std::string says;
        const char* reason;
    };
    const std::string limited = std::filesystem::absolute("limited.mcap");
    // The limit is far below the whole recording: five frames with pixels need over 1.5 million
    // bytes, and at most three fit into 1000000. The device is turned down before recording
    // starts, the limited file only once a write fails.
    for (const Case& c :
         {Case{"a full device, which is no file", "/dev/full", RLIM_INFINITY,
               "jtuvra: cannot record to /dev/full: ", "a character device, not a regular file"},
          Case{"a file size limit", limited, 1000000,
               "jtuvra: the recording " + limited + " stopped after ", "File too large"}}) {
        SCOPED_TRACE(c.what);
        const Outcome o = runProgram("record", recordingEnvironment(c.file), 0, c.limit);
        ASSERT_TRUE(WIFEXITED(o.status)) << o.err;
        EXPECT_EQ(WEXITSTATUS(o.status), 0) << o.err;
        EXPECT_NE(o.out.find("done\n"), std::string::npos) << o.out;
        const std::string& line = c.says;
        const size_t at = o.err.find(line);
        ASSERT_NE(at, std::string::npos) << o.err;
        // Looks for another message from the library after the first, which is how "once" is
        // checked: a recorder that complained at each later call would fail here.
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

// Far beyond a recorded run's few seconds: a program still running then was
// held as its library loaded.
constexpr auto kRunDeadline = std::chrono::seconds(120);

// The "record" mode run in each environment at once; a program that has not
// ended by the deadline is killed (status -1).
std::vector<Outcome> runTogether(const std::vector<std::vector<std::string>>& environments) {
    std::vector<std::unique_ptr<Process>> started;
    std::vector<std::string> errs;
    for (size_t i = 0; i < environments.size(); ++i) {
        errs.push_back(std::filesystem::absolute("stderr-together-" + std::to_string(i)));
        // All are started before the first is waited for, so that they overlap. Each has an error
        // file of its own, as programs in the same mode would otherwise share a name.
        started.push_back(startProgram("record", environments[i], errs.back()));
    }
    // One point in time for all, not a span for each: if the first takes 5 seconds, the second has
    // 115 left.
    const auto end = std::chrono::steady_clock::now() + kRunDeadline;
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < started.size(); ++i) {
        Process& p = *started[i];
        Outcome o;
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(
            end - std::chrono::steady_clock::now());
        if (!p.started() || !p.readToEnd(left)) {
            ADD_FAILURE() << "still running after " << kRunDeadline.count() << " s";
            p.signal(SIGKILL);
        }
        o.out = p.output();
        p.closeOutput();
        // A program that did not start has no status to collect and keeps the -1 it began with.
        if (p.started()) {
            p.wait(kUnbounded);
            o.status = p.waitStatus();
        }
        o.err = readFile(errs[i]);
        outcomes.push_back(o);
    }
    return outcomes;
}

// How many exchanges a whole recording holds.
size_t exchangesIn(const std::string& file) {
    // Counts the calls that open the board too, unlike the test of info. That does no harm where
    // the counts are only compared with one another.
    const Recording r(file);
    EXPECT_TRUE(r.complete()) << file;
    return static_cast<size_t>(
        std::count_if(r.messages().begin(), r.messages().end(),
                      [](const Message& m) { return m.channel == format::kExchangeChannel; }));
}

void expectRanThrough(const Outcome& o) {
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.err;
    EXPECT_NE(o.out.find("done\n"), std::string::npos) << o.out;
    expectCleanJvm(o);
}

TEST(RecordingFile, AFifoHoldsNoProgram) {
    const std::string fifo = std::filesystem::absolute("fifo.mcap");
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO to write normally waits for a reader, and here there is none. runTogether has
    // a deadline, while runProgram would wait up to 24 hours for a program held that way.
    const Outcome o = runTogether({recordingEnvironment(fifo)}).front();
    expectRanThrough(o);
    EXPECT_NE(o.err.find("jtuvra: cannot record to " + fifo +
                         ": a FIFO, not a regular file; the program goes on unrecorded\n"),
              std::string::npos)
        << o.err;
    std::filesystem::remove(fifo);
}

TEST(RecordingFile, ProgramsOfOneNameEachRecordWholeAndKeepTheOthers) {
    const std::string file = std::filesystem::absolute("shared.mcap");
    const std::string second = std::filesystem::absolute("shared.1.mcap");
    const std::string third = std::filesystem::absolute("shared.2.mcap");
    // The first name is not in this list because recordingEnvironment removes it.
    for (const std::string& f : {second, third}) std::filesystem::remove(f);
    // Made once and used for the later run as well: calling recordingEnvironment again would
    // delete the very recording that run must keep.
    const std::vector<std::string> environment = recordingEnvironment(file);
    const std::vector<Outcome> together = runTogether({environment, environment});
    const std::string beside = " exists and is kept; recording to ";
    std::string told;
    for (const Outcome& o : together) {
        expectRanThrough(o);
        // Takes the error output from the library's first message to its end, or nothing if there
        // is none, since min turns npos into the size.
        told += o.err.substr(std::min(o.err.find("jtuvra: "), o.err.size()));
    }
    // Which program gets the plain name is a race, so both outputs are joined: together they must
    // hold one message, from whichever came second.
    EXPECT_EQ(told, "jtuvra: " + file + beside + second + "\n");
    const size_t exchanges = exchangesIn(file);
    // Two empty recordings would also agree with each other, so the count has to be real before it
    // is compared.
    EXPECT_GT(exchanges, 20u);
    EXPECT_EQ(exchangesIn(second), exchanges);

    // A later run keeps both, byte for byte.
    const std::string first = readFile(file), other = readFile(second);
    // Both names are now taken, so this run has to pass over the numbered one as well and record
    // to the third.
    const Outcome later = runTogether({environment}).front();
    expectRanThrough(later);
    EXPECT_NE(later.err.find("jtuvra: " + file + beside + third + "\n"), std::string::npos)
        << later.err;
    EXPECT_EQ(readFile(file), first);
    EXPECT_EQ(readFile(second), other);
    EXPECT_EQ(exchangesIn(third), exchanges);
}

}  // namespace
