// What jtuvra records inside the MCAP container (mcap.h), for the recorder
// and for every reader (tuvra-record, the replay board, the viewer): the
// channels and their schemas, a call's JSON keys, a frame's header, the
// metadata and where the recording's time starts. A key's text is the
// format: recordings made before must read as they did.
#ifndef JTUVRA_RECORD_FORMAT_H
#define JTUVRA_RECORD_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcap.h"

namespace jtuvra::record::format {

// One channel for each kind of call.
enum Channel : uint16_t {
    kExchangeChannel = 1,
    kHeadChannel = 2,
    kFrameChannel = 3,
    kClockChannel = 4,
};
inline constexpr const char* kExchangeTopic = "/robot/exchange";
inline constexpr const char* kHeadTopic = "/head/call";
inline constexpr const char* kFrameTopic = "/camera/frame";
inline constexpr const char* kClockTopic = "/clock";

inline constexpr const char* kFrameEncoding = "jtuvra.frame";
// The calls' channels carry JSON, described by a JSON Schema of these names;
// the frames' have no schema.
inline constexpr const char* kCallEncoding = "json";
inline constexpr const char* kCallSchemaEncoding = "jsonschema";
inline constexpr const char* kExchangeSchemaName = "jtuvra.Exchange";
inline constexpr const char* kHeadSchemaName = "jtuvra.HeadCall";
inline constexpr const char* kClockSchemaName = "jtuvra.ClockCall";
inline constexpr const char* kExchangeSchema =
    R"({"type":"object","properties":{"thread":{"type":"integer"},"call":{"type":"integer"},)"
    R"("command":{"type":"string"},"sent":{"type":"string"},"reply":{"type":["string","null"]},)"
    R"("status":{"type":"integer"},"values":{"type":"array"},"device":{"type":"string"},)"
    R"("ok":{"type":"boolean"}}})";
inline constexpr const char* kHeadSchema =
    R"({"type":"object","properties":{"thread":{"type":"integer"},"call":{"type":"integer"},)"
    R"("controller":{"type":"string"},"function":{"type":"string"},"args":{"type":"array"},)"
    R"("result":{"type":"integer"},"written":{"type":"array"},"ok":{"type":"boolean"}}})";
inline constexpr const char* kClockSchema =
    R"({"type":"object","properties":{"thread":{"type":"integer"},"call":{"type":"integer"},)"
    R"("clock":{"enum":["now","sleep"]},"millis":{"type":"integer"},"nanos":{"type":"integer"}}})";

// The recorder's channels, each with its schema (0: none), in the order it
// writes them; its schemas are written first, in the same order.
struct ChannelFormat {
    Channel id;
    uint16_t schema;
    const char* topic;
    const char* encoding;
    const char* schemaName;  // in kCallSchemaEncoding
    const char* schemaText;
};
inline constexpr ChannelFormat kChannels[] = {
    {kExchangeChannel, 1, kExchangeTopic, kCallEncoding, kExchangeSchemaName, kExchangeSchema},
    {kHeadChannel, 2, kHeadTopic, kCallEncoding, kHeadSchemaName, kHeadSchema},
    {kFrameChannel, 0, kFrameTopic, kFrameEncoding, nullptr, nullptr},
    {kClockChannel, 3, kClockTopic, kCallEncoding, kClockSchemaName, kClockSchema},
};

// A call's keys: each message of the calls' channels is one JSON object
// that begins with the thread and its call's number.
inline constexpr char kThread[] = "thread";  // the thread's id
inline constexpr char kCall[] = "call";      // 1, 2, ... thread by thread, frames too
// A robot exchange: the request's format (its letter: one character), the
// line sent and the reply (each byte one character), or null; the status.
inline constexpr char kCommand[] = "command";
inline constexpr char kSent[] = "sent";
inline constexpr char kReply[] = "reply";
inline constexpr char kStatus[] = "status";
inline constexpr char kValues[] = "values";  // the version query's four
// A device's open: the robot's (command kOpen) or a head controller's
// (function kOpen).
inline constexpr char kDevice[] = "device";
inline constexpr char kOk[] = "ok";
inline constexpr char kOpen[] = "open";
inline constexpr char kVersion[] = "version";  // the command of the version query
// A head-controller call.
inline constexpr char kController[] = "controller";  // kPan, kTilt or kOtherController
inline constexpr char kFunction[] = "function";
inline constexpr char kArgs[] = "args";  // after the controller's handle
inline constexpr char kResult[] = "result";
inline constexpr char kWritten[] = "written";  // through its pointers; only with some
inline constexpr char kPan[] = "pan";
inline constexpr char kTilt[] = "tilt";
inline constexpr char kOtherController[] = "other";
// The program's clock: a reading (kNow) or a sleep's wake-up (kSleep).
inline constexpr char kClock[] = "clock";
inline constexpr char kNow[] = "now";
inline constexpr char kSleep[] = "sleep";
inline constexpr char kMillis[] = "millis";
inline constexpr char kNanos[] = "nanos";

// The devices the robot and head modules open.
inline constexpr char kRobotDevice[] = "Tuvra:Robot";
inline constexpr char kPanDevice[] = "VuroMotorLE:PriMotor1";
inline constexpr char kTiltDevice[] = "VuroMotorLE:PriMotor2";

// Whether text nests no deeper than depth: brackets outside strings count,
// which in JSON that parses is exactly its nesting.
inline bool nestsAtMost(std::string_view text, int depth) {
    int level = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++level > depth) return false;
        } else if (c == ']' || c == '}') {
            --level;
        }
    }
    return true;
}

// Far deeper than any call the recorder writes: parsing and copying a value
// recurse as deep as it nests, and a damaged file may nest without end.
inline constexpr int kCallDepth = 32;

// A call's message decoded into Json (nlohmann::json: the reader's; the
// recorder parses nothing), or a discarded value when it is not JSON or
// nests deeper than kCallDepth.
template <typename Json>
Json decodeCall(std::string_view data) {
    if (!nestsAtMost(data, kCallDepth)) return Json(Json::value_t::discarded);
    return Json::parse(data.begin(), data.end(), nullptr, false);
}

// A frame's message: this header, then its pixels, red, green, blue a
// pixel, row by row (none when they were not kept). Little-endian.
enum Source : uint8_t { kGrab = 1, kStream = 2 };
struct FrameHeader {
    uint64_t call = 0;  // the thread's call number, as a call's kCall
    uint32_t thread = 0;
    uint16_t width = 0, height = 0;
    uint64_t sequence = 0;     // a stream's frame number; 0 for a grab
    int64_t captureNanos = 0;  // a stream's capture time; 0 for a grab
    uint8_t source = 0;        // a Source
    uint32_t pixelBytes = 0;
    // Decoded: the message holds the header and as many pixels as it says,
    // the whole frame's or none.
    bool valid = false;
};
inline constexpr size_t kFrameHeaderBytes = 40;

namespace detail {
inline void store(unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}
}  // namespace detail

// Writes h's kFrameHeaderBytes at out (its valid flag is not written).
inline void encodeFrameHeader(const FrameHeader& h, unsigned char* out) {
    using detail::store;
    store(out, h.call, 8);
    store(out + 8, h.thread, 4);
    store(out + 12, h.width, 2);
    store(out + 14, h.height, 2);
    store(out + 16, h.sequence, 8);
    store(out + 24, static_cast<uint64_t>(h.captureNanos), 8);
    out[32] = h.source;
    store(out + 33, 0, 3);  // reserved
    store(out + 36, h.pixelBytes, 4);
}

// The header of a frame's message of size bytes; not valid when it is too
// short for it or its pixels are not what the header says.
inline FrameHeader decodeFrameHeader(const void* data, size_t size) {
    FrameHeader h;
    if (size < kFrameHeaderBytes) return h;
    const auto* p = static_cast<const unsigned char*>(data);
    const auto load = mcap::le;
    h.call = load(p, 8);
    h.thread = static_cast<uint32_t>(load(p + 8, 4));
    h.width = static_cast<uint16_t>(load(p + 12, 2));
    h.height = static_cast<uint16_t>(load(p + 14, 2));
    h.sequence = load(p + 16, 8);
    h.captureNanos = static_cast<int64_t>(load(p + 24, 8));
    h.source = p[32];
    h.pixelBytes = static_cast<uint32_t>(load(p + 36, 4));
    h.valid = size == kFrameHeaderBytes + h.pixelBytes &&
              (h.pixelBytes == 0 || h.pixelBytes == uint32_t{h.width} * h.height * 3);
    return h;
}

// The metadata records. The library's: who recorded, and when.
inline constexpr const char* kLibraryMetadata = "jtuvra";
inline constexpr const char* kLibraryKey = "library";  // "jtuvra VERSION"
inline constexpr const char* kMachineKey = "machine";  // "pc" or "board"
inline constexpr const char* kStartKey = "start";      // UTC, to the millisecond
inline constexpr const char* kStartMonotonicKey = "start_monotonic_ns";
inline constexpr const char* kFramesEveryKey = "frames_every";  // TUVRA_RECORD_FRAMES
// The board's, once the robot's link is open: its version reply.
inline constexpr const char* kBoardMetadata = "board";
inline constexpr const char* kBoardVersionKey = "version";
// The version's text: its four values (OS major, minor, protocol major, minor).
inline constexpr char kBoardVersionText[] = "OS revision %u.%u Protocol %u.%u";
inline constexpr const char* kBoardStatusKey = "status";
// Which clock the messages' publish times are on: the simulated world's (a
// deterministic run, from the world's start) or, as their log times,
// CLOCK_MONOTONIC. A recording without it (before there was one) has them
// all on the monotonic clock.
inline constexpr const char* kClockMetadata = "clock";
inline constexpr const char* kPublishTimeKey = "publish_time";
inline constexpr const char* kSimulatedTime = "simulated";
inline constexpr const char* kMonotonicTime = "monotonic";
// The simulated time, in nanoseconds, as the recording started.
inline constexpr const char* kStartSimulatedKey = "start_simulated_ns";

// Where a recording's time starts, from its metadata: the world's time in a
// deterministic run (messages' publish times), else the machine's monotonic
// clock (their log times).
struct TimeOrigin {
    bool simulated = false;
    bool known = false;  // else the first message's time is the start
    int64_t nanos = 0;   // on the clock that simulated names
    // The recording machine's monotonic clock as it started, when known: a
    // log time's offset from the wall-clock start.
    bool monotonicKnown = false;
    uint64_t monotonicNanos = 0;
};

// meta(name, key): a metadata value, empty when there is none.
template <typename Meta>
TimeOrigin timeOrigin(Meta&& meta) {
    TimeOrigin t;
    t.simulated = std::string(meta(kClockMetadata, kPublishTimeKey)) == kSimulatedTime;
    const std::string monotonic = meta(kLibraryMetadata, kStartMonotonicKey);
    t.monotonicKnown = !monotonic.empty();
    t.monotonicNanos = std::strtoull(monotonic.c_str(), nullptr, 10);
    const std::string start =
        t.simulated ? std::string(meta(kClockMetadata, kStartSimulatedKey)) : monotonic;
    t.known = !start.empty();
    t.nanos = std::strtoll(start.c_str(), nullptr, 10);
    return t;
}

}  // namespace jtuvra::record::format

#endif
