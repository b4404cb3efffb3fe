// The recording's format as its writer and its readers share it: a frame's
// header decoded as encoded, and refused when its message does not hold what
// it says; a call refused when it is not JSON or nests too deep; where a
// recording's time starts, from each kind of metadata a recording has had.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record/format.h"

namespace {

namespace format = jtuvra::record::format;

// Fills the whole message with 'x' before the header is written over its start, so a header byte
// the encoder skipped would stay 'x'. The count of pixel bytes is given apart from h.pixelBytes,
// which lets a test build a message that contradicts its own header.
std::string encoded(const format::FrameHeader& h, size_t pixels) {
    std::string bytes(format::kFrameHeaderBytes + pixels, 'x');
    format::encodeFrameHeader(h, reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

TEST(RecordingFormat, AFrameHeaderDecodesAsEncoded) {
    format::FrameHeader h;
    // The eight bytes all differ, so a swapped or lost byte changes the decoded value. The
    // thread's top bit is set and the capture time is negative, which shows a wrong sign
    // extension.
    h.call = 0x0102030405060708;
    h.thread = 0xfedcba98;
    h.width = 352;
    h.height = 288;
    h.sequence = UINT64_MAX;
    h.captureNanos = -5;
    h.source = format::kStream;
    // Must be width times height times three, here 304128, or the decoded header would not be
    // valid.
    h.pixelBytes = 352 * 288 * 3;
    const std::string bytes = encoded(h, h.pixelBytes);
    // The message began as all 'x', so zeros at bytes 33 to 35 can only come from the encoder.
    EXPECT_EQ(bytes.substr(33, 3), std::string(3, '\0'));  // reserved
    const format::FrameHeader d = format::decodeFrameHeader(bytes.data(), bytes.size());
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.call, h.call);
    EXPECT_EQ(d.thread, h.thread);
    EXPECT_EQ(d.width, h.width);
    EXPECT_EQ(d.height, h.height);
    EXPECT_EQ(d.sequence, h.sequence);
    EXPECT_EQ(d.captureNanos, h.captureNanos);
    EXPECT_EQ(d.source, h.source);
    EXPECT_EQ(d.pixelBytes, h.pixelBytes);
}

TEST(RecordingFormat, AFrameIsValidOnlyWithThePixelsItsHeaderSays) {
    struct Case {
        const char* name;
        uint16_t width, height;
        // What the header claims, which may differ from what follows it.
        uint32_t pixelBytes;
        size_t held;  // the pixels' bytes the message holds
        bool valid;
    };
    // A frame of 4 by 2 at three bytes a pixel needs 24 bytes. A header that says 0 is valid too,
    // but 12 is refused even when exactly 12 follow, since claim and message agree with each other
    // and not with the size.
    const std::vector<Case> cases = {
        {"whole", 4, 2, 24, 24, true},
        {"not kept", 4, 2, 0, 0, true},
        {"one short", 4, 2, 24, 23, false},
        {"one more", 4, 2, 24, 25, false},
        {"not the frame's size", 4, 2, 12, 12, false},
        {"pixels without a size", 0, 0, 3, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        format::FrameHeader h;
        h.width = c.width;
        h.height = c.height;
        h.pixelBytes = c.pixelBytes;
        const std::string bytes = encoded(h, c.held);
        EXPECT_EQ(format::decodeFrameHeader(bytes.data(), bytes.size()).valid, c.valid);
    }
    // Too short for the header: nothing read from it.
    const std::string bytes = encoded(format::FrameHeader{}, 0);
    // Both ends of the lengths that are too short. The buffer itself holds a whole header, so only
    // the length passed in can cause the refusal.
    for (size_t n : {size_t{0}, format::kFrameHeaderBytes - 1}) {
        EXPECT_FALSE(format::decodeFrameHeader(bytes.data(), n).valid);
    }
}

TEST(RecordingFormat, ACallIsDecodedOnlyWhenItIsShallowJson) {
    using nlohmann::json;
    // One level past the limit, and below it a text exactly at the limit: together they fix
    // kCallDepth as the deepest nesting still accepted.
    const std::string deep =
        std::string(format::kCallDepth + 1, '[') + "1" + std::string(format::kCallDepth + 1, ']');
    const std::string deepest =
        std::string(format::kCallDepth, '[') + "1" + std::string(format::kCallDepth, ']');
    EXPECT_TRUE(format::decodeCall<json>(R"({"thread":1,"call":2})").is_object());
    EXPECT_TRUE(format::decodeCall<json>(deepest).is_array());
    EXPECT_TRUE(format::decodeCall<json>(deep).is_discarded());
    // JSON cut off in the middle gives a discarded value like the too deep one, not an exception.
    EXPECT_TRUE(format::decodeCall<json>("{\"thread\":").is_discarded());
    // Brackets in a string, escaped quotes too, nest nothing.
    const std::string inString = R"({"sent":")" + deep + R"(\"[[["})";
    // Outside its string the text nests one level only, though the string holds more brackets than
    // kCallDepth allows.
    EXPECT_TRUE(format::decodeCall<json>(inString).is_object());
}

TEST(RecordingFormat, TheTimeStartsWhereTheMetadataSays) {
    using Meta = std::map<std::string, std::map<std::string, std::string>>;
    struct Case {
        const char* name;
        Meta meta;
        bool simulated, known;
        // Compared only when known is true; monotonic likewise depends on monotonicKnown.
        int64_t nanos;
        bool monotonicKnown;
        uint64_t monotonic;
    };
    // Both starts are present: the simulated 250 is the origin, and the monotonic 9000 is still
    // reported beside it.
    const Meta deterministic = {
        {"clock", {{"publish_time", "simulated"}, {"start_simulated_ns", "250"}}},
        {"jtuvra", {{"start_monotonic_ns", "9000"}}}};
    const Meta monotonic = {{"clock", {{"publish_time", "monotonic"}}},
                            {"jtuvra", {{"start_monotonic_ns", "9000"}}}};
    const Meta noClock = {{"jtuvra", {{"start_monotonic_ns", "9000"}}}};
    // A simulated clock without its start leaves the origin unknown. The monotonic 9 must not
    // stand in for it, as it counts on another clock.
    const Meta noStart = {{"clock", {{"publish_time", "simulated"}}},
                          {"jtuvra", {{"start_monotonic_ns", "9"}}}};
    const std::vector<Case> cases = {
        {"deterministic", deterministic, true, true, 250, true, 9000},
        {"monotonic", monotonic, false, true, 9000, true, 9000},
        // Before the clock was recorded: the monotonic clock's.
        {"no clock", noClock, false, true, 9000, true, 9000},
        {"nothing", {}, false, false, 0, false, 0},
        {"simulated without its start", noStart, true, false, 0, true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The origin is read through a lookup by metadata name and key. A missing name and a
        // missing key both give an empty string, so the reader cannot tell them apart.
        const format::TimeOrigin t =
            format::timeOrigin([&c](const char* name, const char* key) -> std::string {
                const auto found = c.meta.find(name);
                if (found == c.meta.end()) return "";
                const auto value = found->second.find(key);
                return value != found->second.end() ? value->second : "";
            });
        EXPECT_EQ(t.simulated, c.simulated);
        EXPECT_EQ(t.known, c.known);
        if (c.known) {
            EXPECT_EQ(t.nanos, c.nanos);
        }
        EXPECT_EQ(t.monotonicKnown, c.monotonicKnown);
        if (c.monotonicKnown) {
            EXPECT_EQ(t.monotonicNanos, c.monotonic);
        }
    }
}

}  // namespace
