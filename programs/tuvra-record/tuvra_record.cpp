// tuvra-record: what a recording holds, and its calls and frames as CSV and
// PNG files.
#include <fcntl.h>
#include <png.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "mcap_export.h"
#include "reader.h"
#include "readings.h"
#include "record/format.h"
#include "record/mcap.h"
#include "record/mcap_index.h"
#include "recording_time.h"

namespace {

using jtuvra::recording::bytesOf;
using jtuvra::recording::FrameHeader;
using jtuvra::recording::frameHeader;
using jtuvra::recording::Message;
using jtuvra::recording::Recording;
using jtuvra::recording::RecordingTime;
namespace mcap = jtuvra::record::mcap;
namespace format = jtuvra::record::format;
using nlohmann::json;

// Printed on stdout for --help and on stderr for a wrong command line. The forms listed must stay
// in step with the argument counts that main() tests.
const char* const kUsage =
    "Usage: tuvra-record info FILE\n"
    "       tuvra-record export FILE DIR\n"
    "       tuvra-record export FILE --mcap OUT\n"
    "       tuvra-record repair FILE\n"
    "Reads a recording that libjtuvra wrote (TUVRA_RECORD=FILE, tuvra-run --record FILE).\n"
    "  info    prints what it holds: its duration, the calls by kind, the frames, and\n"
    "          where it was cut or is corrupt, by offset\n"
    "  export  writes DIR/exchanges.csv, DIR/head.csv, DIR/frames.csv, the program's\n"
    "          clock in DIR/clock.csv, the readings after each call in DIR/readings.csv,\n"
    "          and a PNG of each recorded frame (DIR/frame-NNNNNN.png)\n"
    "  --mcap  writes instead a new MCAP file OUT for tools of robot logs: the readings\n"
    "          as numbers on channels of their own, the frames as foxglove.RawImage, their\n"
    "          spots as foxglove.ImageAnnotations, the raw calls, wall-clock log times,\n"
    "          indexed\n"
    "  repair  indexes a recording whose program did not end normally, in place: drops a\n"
    "          last record cut short, then adds the closing records and the summary that\n"
    "          indexed readers need\n"
    "Times are the simulated world's for a run in deterministic time, else the\n"
    "recording machine's monotonic clock's.\n"
    "  --help  prints this\n";

using jtuvra::recording::callOf;
using jtuvra::recording::Kind;

// Tallies the messages in one pass, finds the time range in a second and prints. A cut or corrupt
// recording still gives 0, because reporting the damage is part of the job.
int info(const Recording& r, const std::string& path) {
    std::map<std::string, int> byCommand;
    int exchanges = 0, failed = 0, headCalls = 0, frames = 0, withPixels = 0, unreadable = 0,
        other = 0;
    int readings = 0, sleeps = 0;
    std::set<uint64_t> threads;
    for (const Message& m : r.messages()) {
        if (m.kind == Kind::kOther) {
            ++other;
            continue;
        }
        if (m.kind == Kind::kFrame) {
            // Frames carry a binary header instead of JSON, so they are dealt with before
            // callOf().
            const FrameHeader h = frameHeader(m);
            if (!h.valid) {
                ++unreadable;
                continue;
            }
            ++frames;
            // Adds 1 or 0: a frame may be recorded with its header alone.
            withPixels += h.pixelBytes > 0;
            threads.insert(h.thread);
            continue;
        }
        const json call = callOf(m);
        // Covers a payload that is not a JSON object; the field lookups below would throw on it.
        if (!call.is_object()) {
            ++unreadable;
            continue;
        }
        // A missing field falls back to the default, but one of another type throws a json
        // exception, which main() reports. Frames and calls share this set, so a thread that did
        // both counts once.
        threads.insert(call.value(format::kThread, 0ULL));
        if (m.kind == Kind::kExchange) {
            const std::string command = call.value(format::kCommand, "");
            // Opening the device is not counted as an exchange, though its thread is. exportTo()
            // does give it a row, so exchanges.csv can have more rows than the number printed
            // here.
            if (command == format::kOpen) continue;
            ++exchanges;
            ++byCommand[command];
            // A negative status is a failure; a missing one reads as 0 and counts as success.
            failed += call.value(format::kStatus, 0) < 0;
        } else if (m.kind == Kind::kHead && call.value(format::kFunction, "") != format::kOpen) {
            ++headCalls;
        } else if (m.kind == Kind::kClock) {
            // The conditional picks the counter itself, and the increment then applies to that
            // one.
            ++(call.value(format::kClock, "") == format::kSleep ? sleeps : readings);
        }
    }
    std::printf("file        %s (%llu bytes)\n", path.c_str(),
                static_cast<unsigned long long>(r.size()));
    std::printf("recorded    by %s on the %s, started %s\n", r.library().c_str(),
                r.meta(format::kLibraryMetadata, format::kMachineKey).c_str(),
                r.meta(format::kLibraryMetadata, format::kStartKey).c_str());
    const std::string board = r.meta(format::kBoardMetadata, format::kBoardVersionKey);
    std::printf("board       %s\n", board.empty() ? "(no version reply)" : board.c_str());
    // From the first call to the last, on the recording's clock and, for a
    // run in simulated time, on the machine's too.
    const RecordingTime time(r);
    double duration = 0, machine = 0;
    // Without messages the extremes would never be replaced and the subtraction would make no
    // sense, so both durations stay 0.
    if (!r.messages().empty()) {
        int64_t first = INT64_MAX, last = INT64_MIN;
        uint64_t firstLog = UINT64_MAX, lastLog = 0;
        for (const Message& m : r.messages()) {
            // Takes the smallest and largest times instead of the first and last message, so the
            // result does not depend on the order in the file. Messages on other topics and
            // unreadable ones count too.
            first = std::min(first, time.nanosOf(m));
            last = std::max(last, time.nanosOf(m));
            firstLog = std::min(firstLog, m.logTime);
            lastLog = std::max(lastLog, m.logTime);
        }
        // Converted before the subtraction, so that signed times far apart cannot overflow. The
        // log times below are subtracted as integers, which is exact and cannot wrap since the
        // last is not below the first.
        duration = (static_cast<double>(last) - static_cast<double>(first)) / 1e9;
        machine = static_cast<double>(lastLog - firstLog) / 1e9;
    }
    if (time.simulated()) {
        std::printf("duration    %.3f s of simulated time (deterministic; %.3f s on the machine)\n",
                    duration, machine);
    } else {
        std::printf("duration    %.3f s\n", duration);
    }
    std::string commands;
    // The map is sorted, so the commands come out by name, each with its count and parted by
    // commas.
    for (const auto& [command, count] : byCommand) {
        commands += (commands.empty() ? "" : ", ") + command + " " + std::to_string(count);
    }
    std::printf("exchanges   %d%s%s%s, %d failed\n", exchanges, commands.empty() ? "" : " (",
                commands.c_str(), commands.empty() ? "" : ")", failed);
    std::printf("head calls  %d\n", headCalls);
    if (readings + sleeps > 0)
        std::printf("clock       %d readings, %d sleeps\n", readings, sleeps);
    std::printf("frames      %d, %d with pixels\n", frames, withPixels);
    std::printf("threads     %zu\n", threads.size());
    if (unreadable > 0) std::printf("unreadable  %d messages\n", unreadable);
    if (other > 0) std::printf("other       %d messages on topics not the calls'\n", other);
    // The end and the cuts are reported separately, each from its own source in the recording.
    std::printf("end         %s\n", r.complete() ? "complete" : "cut");
    if (r.problems().empty()) std::printf("cuts        none\n");
    for (const auto& p : r.problems()) std::printf("cut         %s\n", p.what.c_str());
    return 0;
}

// A CSV field: the line's bytes with \r and \n written out, quoted.
std::string csv(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Written as backslash and letter so that a row stays on one line of the file.
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"') {
            // A quote inside a quoted CSV field is doubled, or it would end the field.
            out += "\"\"";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Joins the elements with spaces: [1,2,3] becomes "1 2 3", and anything but an array an empty
// string. String elements keep their JSON quotes, so the result has to go through csv() before it
// is written.
std::string list(const json& values) {
    std::string out;
    if (!values.is_array()) return out;
    for (const json& v : values) out += (out.empty() ? "" : " ") + v.dump();
    return out;
}

// An absent value becomes an empty cell, which keeps it apart from a reading of 0.
template <class T>
std::string field(const std::optional<T>& v) {
    return v ? std::to_string(*v) : "";
}

// Puts a comma before each value, so it can only follow a cell already on the line. An absent
// array still writes its N commas, which keeps the later columns in place: for N = 2 that is ",,",
// against ",3,4" for 3 and 4.
template <size_t N>
void fields(std::ostream& out, const std::optional<std::array<int, N>>& values) {
    for (size_t i = 0; i < N; ++i) out << ',' << (values ? std::to_string((*values)[i]) : "");
}

// What the robot read and was told, after each call that gave some of it:
// every quantity as it stood then (empty until the first reading).
void writeReadings(std::ostream& out, const Recording& r) {
    // The header is written by hand in the order of the row code below; a column added to one must
    // be added at the same place in the other.
    out << "time_s,call,commanded_left,commanded_right,measured_left,measured_right,"
           "position_left,position_right";
    // The counts here and below must equal the sizes of the arrays in State, since fields() takes
    // its number of cells from the type.
    for (const char* array : {"proximity", "ambient"})
        for (int i = 0; i < 16; ++i) out << ',' << array << '_' << i;
    for (int i = 0; i < 4; ++i) out << ",long_range_" << i;
    out << ",charge";
    for (int i = 0; i < 6; ++i) out << ",management_" << i;
    out << ",motor_error_left,motor_error_right,pan_counts,tilt_counts\n";
    jtuvra::recording::Readings readings;
    readings.update(r);
    char time[32];
    for (const jtuvra::recording::State& s : readings.states()) {
        // Skips states in which nothing but a frame arrived, or nothing at all. A state with both
        // a frame and a charge keeps the charge bit after the mask and gets its row.
        if ((s.updated & ~jtuvra::recording::kFrame) == 0) continue;
        std::snprintf(time, sizeof time, "%.6f", s.t);
        out << time << ',' << csv(s.call);
        fields(out, s.commanded);
        fields(out, s.measured);
        fields(out, s.position);
        fields(out, s.proximity);
        fields(out, s.ambient);
        fields(out, s.longRange);
        out << ',' << field(s.charge);
        for (const auto& m : s.management) out << ',' << field(m);
        fields(out, s.motorErrors);
        out << ',' << field(s.panCounts) << ',' << field(s.tiltCounts) << '\n';
    }
}

// Uses libpng's simplified interface, which wants the structure zeroed and its version set before
// the call. rgb must hold 3 * width * height bytes. The stride of 0 tells libpng that the rows
// follow each other without gaps.
bool writePng(const std::string& path, const FrameHeader& h, const char* rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = h.width;
    image.height = h.height;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb, 0, nullptr) != 0;
}

// Writes into an existing directory too, replacing files of the same names. It stops at the first
// picture that fails and leaves what was written until then.
int exportTo(const Recording& r, const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "tuvra-record: cannot make %s: %s\n", dir.c_str(),
                     error.message().c_str());
        return 1;
    }
    // A failed open is not tested here: the stream stays in its failed state, ignores the writes
    // and is caught by the flush at the end.
    std::ofstream exchanges(dir + "/exchanges.csv"), head(dir + "/head.csv"),
        frames(dir + "/frames.csv"), clockCalls(dir + "/clock.csv");
    exchanges << "time_s,thread,call,command,sent,reply,status\n";
    head << "time_s,thread,call,controller,function,args,result,written\n";
    frames << "time_s,thread,call,source,sequence,capture_ns,png\n";
    clockCalls << "time_s,thread,call,clock,millis,nanos\n";
    const RecordingTime recordingTime(r);
    int pictures = 0;
    char time[32];
    for (const Message& m : r.messages()) {
        std::snprintf(time, sizeof time, "%.6f", recordingTime.secondsOf(m));
        if (m.kind == Kind::kOther) continue;
        if (m.kind == Kind::kFrame) {
            const FrameHeader h = frameHeader(m);
            if (!h.valid) continue;
            std::string png;
            if (h.pixelBytes > 0) {
                char name[32];
                // Counts only frames with pixels, from 1, so the number is not the frame's
                // sequence: the third picture is frame-000003.png. The png column links a row to
                // its file and stays empty for a frame without pixels.
                std::snprintf(name, sizeof name, "frame-%06d.png", ++pictures);
                png = name;
                // The pixels follow the fixed-size header inside the same message.
                if (!writePng(dir + "/" + png, h, m.data.data() + format::kFrameHeaderBytes)) {
                    std::fprintf(stderr, "tuvra-record: cannot write %s/%s\n", dir.c_str(), name);
                    return 1;
                }
            }
            frames << time << ',' << h.thread << ',' << h.call << ','
                   << (h.source == format::kStream ? "stream" : "grab") << ',' << h.sequence << ','
                   << h.captureNanos << ',' << png << '\n';
            continue;
        }
        const json call = callOf(m);
        if (!call.is_object()) continue;
        // The first three columns are the same in exchanges.csv, head.csv and clock.csv, so a call
        // can be matched across them.
        const std::string prefix = std::string(time) + ',' +
                                   std::to_string(call.value(format::kThread, 0ULL)) + ',' +
                                   std::to_string(call.value(format::kCall, 0ULL)) + ',';
        if (m.kind == Kind::kExchange) {
            const std::string command = call.value(format::kCommand, "");
            std::string sent = bytesOf(call.value(format::kSent, ""));
            // Tested first because a reply may be missing or of another type, such as null, and
            // value() would throw on the latter.
            std::string reply = call.contains(format::kReply) && call[format::kReply].is_string()
                                    ? bytesOf(call[format::kReply].get<std::string>())
                                    : "";
            // For this command the reply column shows the decoded values, parted by spaces,
            // instead of the reply's bytes.
            if (command == format::kVersion)
                reply = list(call.value(format::kValues, json::array()));
            // An open has no bytes to show, so its row carries the device under "sent" and the
            // outcome under "reply".
            if (command == format::kOpen) {
                sent = call.value(format::kDevice, "");
                reply = call.value(format::kOk, false) ? "ok" : "failed";
            }
            exchanges << prefix << csv(command) << ',' << csv(sent) << ',' << csv(reply) << ','
                      << call.value(format::kStatus, 0) << '\n';
        } else if (m.kind == Kind::kHead) {
            const std::string function = call.value(format::kFunction, "");
            // The controller column falls back to the device when the call names no controller. An
            // open has no result of its own and gets 0 for success and 1 for failure; other
            // functions show the recorded result.
            head << prefix << call.value(format::kController, call.value(format::kDevice, ""))
                 << ',' << function << ',' << csv(list(call.value(format::kArgs, json::array())))
                 << ','
                 << (function == format::kOpen ? (call.value(format::kOk, false) ? 0 : 1)
                                               : call.value(format::kResult, 0))
                 << ',' << csv(list(call.value(format::kWritten, json::array()))) << '\n';
        } else if (m.kind == Kind::kClock) {
            const std::string kind = call.value(format::kClock, "");
            // Only a sleep has a length, so the millis cell stays empty for a reading of the
            // clock.
            clockCalls << prefix << csv(kind) << ','
                       << (kind == format::kSleep ? std::to_string(call.value(format::kMillis, 0LL))
                                                  : "")
                       << ',' << call.value(format::kNanos, 0LL) << '\n';
        }
    }
    std::ofstream readings(dir + "/readings.csv");
    writeReadings(readings, r);
    // The streams buffer, so a full disk may show only when they are flushed. This also catches
    // the files that could not be opened.
    if (!exchanges.flush() || !head.flush() || !frames.flush() || !clockCalls.flush() ||
        !readings.flush()) {
        std::fprintf(stderr, "tuvra-record: cannot write the CSV files in %s\n", dir.c_str());
        return 1;
    }
    // Damage in the recording is a warning here: what could be read has been exported, and the
    // result is still 0.
    for (const auto& p : r.problems()) std::fprintf(stderr, "tuvra-record: %s\n", p.what.c_str());
    std::printf(
        "wrote %s: exchanges.csv, head.csv, frames.csv, clock.csv, readings.csv and %d PNG files\n",
        dir.c_str(), pictures);
    return 0;
}

// Prints the recording's problems only once the export has succeeded; they go to stderr and do not
// change the exit status.
int writeMcap(const Recording& r, const std::string& out) {
    const jtuvra::recording::Exported e = jtuvra::recording::exportMcap(r, out);
    if (!e.ok) {
        std::fprintf(stderr, "tuvra-record: %s\n", e.why.c_str());
        return 1;
    }
    for (const auto& p : r.problems()) std::fprintf(stderr, "tuvra-record: %s\n", p.what.c_str());
    std::printf("wrote %s: %llu messages, %llu frames\n", out.c_str(),
                static_cast<unsigned long long>(e.messages),
                static_cast<unsigned long long>(e.frames));
    return 0;
}

// Works in a fixed order: open, check, lock, find the end of the data, cut there, append the
// index. The refusals before the cut leave the file as it was.
int repair(const std::string& path) {
    // Returns the exit status, so that each check can report and leave in one statement.
    const auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "tuvra-record: cannot repair %s: %s\n", path.c_str(), why.c_str());
        return 1;
    };
    // Never through a link, never waiting on a FIFO's writer.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(std::strerror(errno));
    // Closes the descriptor on every way out, which also gives up the lock taken below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks about the open descriptor, not the path, so the answer holds for the very file that is
    // changed. It also turns away a FIFO, which the non-blocking open lets through.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse("not a regular file");
    // The recorder holds its file locked while it writes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for
        // the recording program to end.
        return refuse(errno == EWOULDBLOCK ? "its program is still recording to it"
                                           : std::strerror(errno));
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    const mcap::DataSection d = mcap::findDataEnd(fd, size, true);
    if (!d.ok) return refuse(d.why);
    // Leaves the file untouched and counts as success, so a second repair changes nothing.
    if (d.indexed) {
        std::printf("%s is indexed already\n", path.c_str());
        return 0;
    }
    // Must come before the index is appended: the new records start at d.end, and bytes left from
    // the cut record could otherwise remain behind them.
    if (::ftruncate(fd, static_cast<off_t>(d.end)) != 0) return refuse(std::strerror(errno));
    const mcap::Indexed indexed = mcap::appendIndex(fd, d.end);
    if (!indexed.ok) return refuse(indexed.why);
    std::printf("repaired %s: %llu messages in %llu chunks indexed", path.c_str(),
                static_cast<unsigned long long>(indexed.messages),
                static_cast<unsigned long long>(indexed.chunks));
    if (d.cut) {
        // Of 1000 bytes with the data ending at 940, this reports 60 dropped.
        std::printf("; its last %llu bytes, a record cut short, were dropped",
                    static_cast<unsigned long long>(size - d.end));
    }
    std::printf("\n");
    return 0;
}

}  // namespace

// Returns 0 for success, 1 for a recording or output that failed, and 2 for a command line that
// fits none of the forms.
int main(int argc, char** argv) {
    // Recordings are mapped, not copied: a file cut under them reads as zeros.
    jtuvra::recording::guardMappedReads();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Each form has its own argument count, program name included: 3 for info and repair, 4 for
    // export to a directory and 5 for export with --mcap.
    const bool isInfo = argc == 3 && std::strcmp(argv[1], "info") == 0;
    const bool isExport = argc == 4 && std::strcmp(argv[1], "export") == 0;
    const bool isMcap =
        argc == 5 && std::strcmp(argv[1], "export") == 0 && std::strcmp(argv[3], "--mcap") == 0;
    // Handled before a Recording is made, because repair opens the file itself for writing and may
    // shorten it, which must not happen under a mapping.
    if (argc == 3 && std::strcmp(argv[1], "repair") == 0) return repair(argv[2]);
    if (!isInfo && !isExport && !isMcap) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        // Inside the try because the file is read from here on: an unreadable one and a call with
        // a field of the wrong type both end in a message and status 1.
        const Recording r(argv[2]);
        if (isMcap) return writeMcap(r, argv[4]);
        return isInfo ? info(r, argv[2]) : exportTo(r, argv[3]);
    } catch (const jtuvra::recording::Unreadable& e) {
        std::fprintf(stderr, "tuvra-record: %s\n", e.what());
        return 1;
    } catch (const nlohmann::json::exception& e) {
        // A field of another kind than the recorder writes.
        std::fprintf(stderr, "tuvra-record: %s: a call is not as libjtuvra records it: %s\n",
                     argv[2], e.what());
        return 1;
    }
}
