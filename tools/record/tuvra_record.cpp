// tuvra-record: what a recording holds, and its calls and frames as CSV and
// PNG files.
#include <png.h>

#include <algorithm>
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

#include "reader.h"
#include "record/mcap.h"

namespace {

using jtuvra::recording::bytesOf;
using jtuvra::recording::Message;
using jtuvra::recording::Recording;
namespace mcap = jtuvra::record::mcap;
using nlohmann::json;

// Opens one recording and either prints a summary of it or writes its messages out as CSV rows and
// PNG pictures. main checks the arguments, builds the Recording and hands it to info or exportTo,
// which go through its messages in the order they are held. The channel decides how a message is
// decoded: the frame channel carries a binary header with optional pixels after it, the others
// JSON objects. Messages that do not decode are passed over rather than ending the run, and the
// reader's problems are printed while the exit status stays 0.
const char* const kUsage =
    "Usage: tuvra-record info FILE\n"
    "       tuvra-record export FILE DIR\n"
    "Reads a recording that libjtuvra wrote (TUVRA_RECORD=FILE, tuvra-run --record FILE).\n"
    "  info    prints what it holds: its duration, the calls by kind, the frames, and\n"
    "          where it was cut or is corrupt, by offset\n"
    "  export  writes DIR/exchanges.csv, DIR/head.csv, DIR/frames.csv and a PNG of\n"
    "          each recorded frame (DIR/frame-NNNNNN.png)\n"
    "  --help  prints this\n";

// The frame message's header, as the library writes it.
struct FrameHeader {
    uint64_t call;
    uint32_t thread;
    uint16_t width, height;
    uint64_t sequence;
    int64_t captureNanos;
    uint8_t source;
    uint32_t pixelBytes;
    // False when the payload's length and its header disagree; the fields above may be filled in
    // even then, so test this first.
    bool valid;
};

// Builds the number from the last byte down, as the lowest byte comes first: 34 12 (hex) gives
// 0x12, then 0x1234. The cast to unsigned char keeps a byte of 0x80 or more from being
// sign-extended over the higher bits. The caller must have checked that the bytes are there, and
// at most 8 fit.
uint64_t le(const char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}

FrameHeader frameHeader(const Message& m) {
    FrameHeader h{};
    // Too short to hold a header: everything stays zero and valid stays false.
    if (m.data.size() < mcap::kFrameHeaderBytes) return h;
    const char* p = m.data.data();
    h.call = le(p, 8);
    h.thread = static_cast<uint32_t>(le(p + 8, 4));
    h.width = static_cast<uint16_t>(le(p + 12, 2));
    h.height = static_cast<uint16_t>(le(p + 14, 2));
    h.sequence = le(p + 16, 8);
    h.captureNanos = static_cast<int64_t>(le(p + 24, 8));
    h.source = static_cast<uint8_t>(p[32]);
    h.pixelBytes = static_cast<uint32_t>(le(p + 36, 4));
    // The payload must end exactly where the pixels do. No pixels at all is valid, a frame
    // recorded by its header alone; otherwise there are three bytes a pixel, so 640 by 480 needs
    // 921600.
    h.valid = m.data.size() == mcap::kFrameHeaderBytes + h.pixelBytes &&
              (h.pixelBytes == 0 || h.pixelBytes == uint32_t{h.width} * h.height * 3);
    return h;
}

// JSON of a call; a message that is not is reported and counted apart.
json callOf(const Message& m) { return json::parse(m.data.begin(), m.data.end(), nullptr, false); }

// Seconds since the recording's start, or since its first message when the metadata names no
// start. With a start of 2000000000, a logTime of 3500000000 gives 1.5.
double seconds(const Recording& r, uint64_t logTime) {
    const std::string start = r.meta("jtuvra", "start_monotonic_ns");
    uint64_t origin = start.empty() ? 0 : std::stoull(start);
    if (start.empty() && !r.messages().empty()) origin = r.messages().front().logTime;
    // Converted before subtracting, so a message logged before the origin comes out negative
    // instead of wrapping around.
    return (static_cast<double>(logTime) - static_cast<double>(origin)) / 1e9;
}

int info(const Recording& r, const std::string& path) {
    std::map<std::string, int> byCommand;
    int exchanges = 0, failed = 0, headCalls = 0, frames = 0, withPixels = 0, unreadable = 0;
    std::set<uint64_t> threads;
    for (const Message& m : r.messages()) {
        if (m.channel == mcap::kFrameChannel) {
            const FrameHeader h = frameHeader(m);
            if (!h.valid) {
                ++unreadable;
                continue;
            }
            ++frames;
            withPixels += h.pixelBytes > 0;
            // Frames and calls share this set, so a thread that does both counts once.
            threads.insert(h.thread);
            continue;
        }
        const json call = callOf(m);
        if (!call.is_object()) {
            ++unreadable;
            continue;
        }
        threads.insert(call.value("thread", 0ULL));
        if (m.channel == mcap::kExchangeChannel) {
            const std::string command = call.value("command", "");
            // Opening the device is no exchange, but its thread has been counted by now.
            if (command == "open") continue;
            ++exchanges;
            ++byCommand[command];
            // A negative status marks a failure; a missing one counts as 0, a success.
            failed += call.value("status", 0) < 0;
        } else if (m.channel == mcap::kHeadChannel && call.value("function", "") != "open") {
            ++headCalls;
        }
    }
    std::printf("file        %s (%llu bytes)\n", path.c_str(),
                static_cast<unsigned long long>(r.size()));
    std::printf("recorded    by %s on the %s, started %s\n", r.library().c_str(),
                r.meta("jtuvra", "machine").c_str(), r.meta("jtuvra", "start").c_str());
    const std::string board = r.meta("board", "version");
    std::printf("board       %s\n", board.empty() ? "(no version reply)" : board.c_str());
    double duration = 0;
    if (!r.messages().empty()) {
        // Takes the smallest and largest times rather than the first and last message, so the
        // order in the file does not matter. A single message gives 0.
        uint64_t first = UINT64_MAX, last = 0;
        for (const Message& m : r.messages()) {
            first = std::min(first, m.logTime);
            last = std::max(last, m.logTime);
        }
        duration = static_cast<double>(last - first) / 1e9;
    }
    std::printf("duration    %.3f s\n", duration);
    std::string commands;
    // The map keeps the commands sorted by name, so the list reads the same for the same counts.
    for (const auto& [command, count] : byCommand) {
        commands += (commands.empty() ? "" : ", ") + command + " " + std::to_string(count);
    }
    std::printf("exchanges   %d%s%s%s, %d failed\n", exchanges, commands.empty() ? "" : " (",
                commands.c_str(), commands.empty() ? "" : ")", failed);
    std::printf("head calls  %d\n", headCalls);
    std::printf("frames      %d, %d with pixels\n", frames, withPixels);
    std::printf("threads     %zu\n", threads.size());
    if (unreadable > 0) std::printf("unreadable  %d messages\n", unreadable);
    std::printf("end         %s\n", r.complete() ? "complete" : "cut");
    if (r.problems().empty()) std::printf("cuts        none\n");
    for (const auto& p : r.problems()) std::printf("cut         %s\n", p.what.c_str());
    return 0;
}

// A CSV field: the line's bytes with \r and \n written out, quoted.
std::string csv(const std::string& text) {
    // Writing line ends as backslash sequences keeps each row on one line of the file, and a quote
    // inside is doubled: a"b becomes "a""b".
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"') {
            out += "\"\"";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Joins an array's elements with spaces: [1,2,3] gives 1 2 3. Strings keep their JSON quotes, and
// anything but an array gives an empty text.
std::string list(const json& values) {
    std::string out;
    if (!values.is_array()) return out;
    for (const json& v : values) out += (out.empty() ? "" : " ") + v.dump();
    return out;
}

// Needs width * height * 3 bytes at rgb, which a valid header with pixels vouches for. The row
// stride of 0 tells libpng that the rows lie packed without gaps.
bool writePng(const std::string& path, const FrameHeader& h, const char* rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = h.width;
    image.height = h.height;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb, 0, nullptr) != 0;
}

int exportTo(const Recording& r, const std::string& dir) {
    std::error_code error;
    // A folder that exists already is no error, and the files in it are written over.
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "tuvra-record: cannot make %s: %s\n", dir.c_str(),
                     error.message().c_str());
        return 1;
    }
    std::ofstream exchanges(dir + "/exchanges.csv"), head(dir + "/head.csv"),
        frames(dir + "/frames.csv");
    exchanges << "time_s,thread,call,command,sent,reply,status\n";
    head << "time_s,thread,call,controller,function,args,result,written\n";
    frames << "time_s,thread,call,source,sequence,capture_ns,png\n";
    int pictures = 0;
    char time[32];
    for (const Message& m : r.messages()) {
        std::snprintf(time, sizeof time, "%.6f", seconds(r, m.logTime));
        if (m.channel == mcap::kFrameChannel) {
            const FrameHeader h = frameHeader(m);
            if (!h.valid) continue;
            std::string png;
            // A frame without pixels still gets its row, with the png column empty, and uses up no
            // picture number. The names therefore count pictures from 1, not rows.
            if (h.pixelBytes > 0) {
                char name[32];
                std::snprintf(name, sizeof name, "frame-%06d.png", ++pictures);
                png = name;
                if (!writePng(dir + "/" + png, h, m.data.data() + mcap::kFrameHeaderBytes)) {
                    std::fprintf(stderr, "tuvra-record: cannot write %s/%s\n", dir.c_str(), name);
                    return 1;
                }
            }
            frames << time << ',' << h.thread << ',' << h.call << ','
                   << (h.source == mcap::kStream ? "stream" : "grab") << ',' << h.sequence << ','
                   << h.captureNanos << ',' << png << '\n';
            continue;
        }
        const json call = callOf(m);
        if (!call.is_object()) continue;
        const std::string prefix = std::string(time) + ',' +
                                   std::to_string(call.value("thread", 0ULL)) + ',' +
                                   std::to_string(call.value("call", 0ULL)) + ',';
        if (m.channel == mcap::kExchangeChannel) {
            const std::string command = call.value("command", "");
            std::string sent = bytesOf(call.value("sent", ""));
            // The type is checked first because value() with a string default throws when the key
            // holds something else, such as null.
            std::string reply = call.contains("reply") && call["reply"].is_string()
                                    ? bytesOf(call["reply"].get<std::string>())
                                    : "";
            // For this command the reply column shows the parsed values instead of the reply's
            // text.
            if (command == "version") reply = list(call.value("values", json::array()));
            // An open has no line sent or received, so its row carries the device and whether it
            // opened.
            if (command == "open") {
                sent = call.value("device", "");
                reply = call.value("ok", false) ? "ok" : "failed";
            }
            exchanges << prefix << csv(command) << ',' << csv(sent) << ',' << csv(reply) << ','
                      << call.value("status", 0) << '\n';
        } else if (m.channel == mcap::kHeadChannel) {
            const std::string function = call.value("function", "");
            // An open names its device in the controller column when it has no controller, and its
            // result is made from ok: 0 when it opened, 1 when not.
            head << prefix << call.value("controller", call.value("device", "")) << ',' << function
                 << ',' << csv(list(call.value("args", json::array()))) << ','
                 << (function == "open" ? (call.value("ok", false) ? 0 : 1)
                                        : call.value("result", 0))
                 << ',' << csv(list(call.value("written", json::array()))) << '\n';
        }
    }
    for (const auto& p : r.problems()) std::fprintf(stderr, "tuvra-record: %s\n", p.what.c_str());
    std::printf("wrote %s: exchanges.csv, head.csv, frames.csv and %d PNG files\n", dir.c_str(),
                pictures);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool isInfo = argc == 3 && std::strcmp(argv[1], "info") == 0;
    const bool isExport = argc == 4 && std::strcmp(argv[1], "export") == 0;
    if (!isInfo && !isExport) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        // Throws Unreadable when nothing can be read; damage further in arrives through problems()
        // instead. The recording must outlive the call below, as the messages' data only views its
        // bytes.
        const Recording r(argv[2]);
        return isInfo ? info(r, argv[2]) : exportTo(r, argv[3]);
    } catch (const jtuvra::recording::Unreadable& e) {
        std::fprintf(stderr, "tuvra-record: %s\n", e.what());
        return 1;
    }
}
