// The tethered board's wire format, for both of its sides: the forwarding
// board library on the PC and jtuvra-serve on the robot, which speak it on
// the server's standard input and output (through ssh). A frame is a header
// of kHeaderBytes, little-endian:
//   u32 payload length, u16 type, u16 flags (0), u32 request id
// and a payload: u32 count, count signed 64-bit integers, then bytes (a
// line, a device's name, a frame's pixels). Every call of the board's
// header that the PC forwards is one request type of kCalls; the server
// answers each request with one kReply or one kError of the same id.
#ifndef JTUVRA_TETHER_PROTOCOL_H
#define JTUVRA_TETHER_PROTOCOL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/frame_size.h"

namespace jtuvra::tether {

// Both sides say it in kHello; a server of another version is refused.
inline constexpr int64_t kVersion = 1;

inline constexpr size_t kHeaderBytes = 12;
// A request holds a few numbers and at most a line or a device's name; a
// longer length ends the session, as the stream cannot be trusted after it.
inline constexpr uint32_t kMaxRequestPayload = 4096;
// A reply holds at most a frame's pixels and a few numbers.
inline constexpr uint32_t kMaxReplyPayload = static_cast<uint32_t>(kFrameBytes) + 256;
// The most integers a payload may count.
inline constexpr uint32_t kMaxIntegers = 8;

enum class Type : uint16_t {
    kHello = 1,
    kInit,
    kOpen,
    kPrintf,
    kReadString,
    kOsVersion,
    kSetMode,
    kSetSampleTime,
    kSetMargin,
    kSetBlockedTime,
    kSetOptions,
    kSetSpeedProfile,
    kResetError,
    kConfigurePID,
    kSetLimits,
    kSetPoint,
    kGetMeasure,
    kSearchLimits,
    kGetStatus,
    // The simulated board's calls: a robot's board has none of them, and the
    // server says so (kAbsent); a simulated board behind a server answers.
    kClockMicros,
    kClockSleep,
    kDeterministicMicros,
    kWaitForStreamFrame,
    kHeadCounts,
    // The camera: a single grab, and a stream's next frame.
    kGrab,
    kStreamFrame,
    kReply = 0x100,
    kError = 0x101,
};

// Why the server refused a request or could not answer it (kError's integer).
enum class Refusal : int64_t {
    kUnknownCall = 1,  // a type it does not know, or a reply sent to it
    kMalformed,        // a count, a length or the flags unlike the call's
    kBadHandle,        // no handle of that number was opened
    kBadArgument,      // out of an int's range, a length beyond the call's
    kAbsent,           // the robot's board has no such call
    kFailed,           // the camera gave no frame; the text says why
    kTooLong,          // a length beyond kMaxRequestPayload: the session ends
    kVersion,          // the PC speaks another version
};

// What each request carries: its integers (the first a handle when handle),
// whether the integers are plain ints of the board's header (else 64-bit),
// the most bytes after them, and the integers of its reply.
struct Call {
    Type type;
    const char* name;
    uint8_t integers;
    bool handle;
    bool ints;
    uint16_t maxBytes;
    uint8_t replyIntegers;
};

// Lines and names are short; a reply line's buffer is at most this.
inline constexpr uint16_t kMaxLineBytes = 1024;
inline constexpr int64_t kMaxReadLength = kMaxLineBytes - 1;

inline constexpr std::array kCalls = {
    Call{Type::kHello, "hello", 1, false, false, 0, 1},
    Call{Type::kInit, "vb_init", 2, false, true, 0, 1},
    Call{Type::kOpen, "vnet_open", 3, false, true, 255, 1},
    Call{Type::kPrintf, "vnet_printf", 1, true, true, kMaxLineBytes, 1},
    Call{Type::kReadString, "vnet_read_string", 3, true, true, 0, 1},
    Call{Type::kOsVersion, "tuv_getOSVersion", 1, true, true, 0, 5},
    Call{Type::kSetMode, "vmot_SetMode", 2, true, true, 0, 1},
    Call{Type::kSetSampleTime, "vmot_SetSampleTime", 2, true, true, 0, 1},
    Call{Type::kSetMargin, "vmot_SetMargin", 2, true, true, 0, 1},
    Call{Type::kSetBlockedTime, "vmot_SetBlockedTime", 2, true, true, 0, 1},
    Call{Type::kSetOptions, "vmot_SetOptions", 3, true, true, 0, 1},
    Call{Type::kSetSpeedProfile, "vmot_SetSpeedProfile", 3, true, true, 0, 1},
    Call{Type::kResetError, "vmot_ResetError", 1, true, true, 0, 1},
    Call{Type::kConfigurePID, "vmot_ConfigurePID", 5, true, true, 0, 1},
    Call{Type::kSetLimits, "vmot_SetLimits", 4, true, true, 0, 1},
    Call{Type::kSetPoint, "vmot_SetPoint", 3, true, true, 0, 1},
    Call{Type::kGetMeasure, "vmot_GetMeasure", 2, true, true, 0, 1},
    Call{Type::kSearchLimits, "vmot_SearchLimits", 4, true, true, 0, 3},
    Call{Type::kGetStatus, "vmot_GetStatus", 1, true, true, 0, 3},
    Call{Type::kClockMicros, "vurobot_sim_clock_micros", 0, false, false, 0, 1},
    Call{Type::kClockSleep, "vurobot_sim_clock_sleep", 1, false, false, 0, 1},
    Call{Type::kDeterministicMicros, "vurobot_sim_deterministic_micros", 0, false, false, 0, 1},
    Call{Type::kWaitForStreamFrame, "vurobot_sim_wait_for_stream_frame", 3, false, false, 0, 1},
    Call{Type::kHeadCounts, "vurobot_sim_head_counts", 0, false, false, 0, 3},
    Call{Type::kGrab, "grab", 0, false, false, 0, 1},
    Call{Type::kStreamFrame, "stream frame", 0, false, false, 0, 1},
};
static_assert(kCalls.size() == static_cast<size_t>(Type::kStreamFrame));
static_assert(kHeaderBytes + 4 + 8 * kMaxIntegers + kMaxLineBytes <= kMaxRequestPayload);

// The call of that type, or null.
constexpr const Call* callOf(uint16_t type) {
    for (const Call& c : kCalls) {
        if (static_cast<uint16_t>(c.type) == type) return &c;
    }
    return nullptr;
}
static_assert(callOf(static_cast<uint16_t>(Type::kGrab))->replyIntegers == 1);
static_assert(callOf(0) == nullptr && callOf(static_cast<uint16_t>(Type::kReply)) == nullptr);

struct Header {
    uint32_t length = 0;
    uint16_t type = 0;
    uint16_t flags = 0;
    uint32_t id = 0;
};

// One decoded frame: its integers and the bytes after them.
struct Message {
    uint16_t type = 0;
    uint32_t id = 0;
    std::vector<int64_t> integers;
    std::string bytes;
};

// A request of the call type, its id left for the link to give.
inline Message request(Type type, std::vector<int64_t> integers, std::string bytes = {}) {
    Message m;
    m.type = static_cast<uint16_t>(type);
    m.integers = std::move(integers);
    m.bytes = std::move(bytes);
    return m;
}

// The whole frame of a message, header and payload.
std::string encode(const Message& m);
Header decodeHeader(const unsigned char* bytes);

// The frames of a byte stream as they arrive: push what was read, then take
// each whole frame. A length beyond the most a frame of this direction may
// hold makes the stream unusable from there on.
class FrameReader {
public:
    explicit FrameReader(uint32_t maxPayload) : maxPayload_(maxPayload) {}
    void push(const char* bytes, size_t size) { buffer_.append(bytes, size); }
    enum class State { kFrame, kNeedMore, kTooLong };
    // kFrame: header and payload hold the next frame.
    State next(Header& header, std::string& payload);
    // Bytes pushed but not yet taken, as a frame's start.
    size_t pending() const { return buffer_.size() - start_; }

private:
    uint32_t maxPayload_;
    std::string buffer_;
    size_t start_ = 0;
};

// A payload's integers and bytes, or null when its count is beyond
// kMaxIntegers or its integers are cut short.
std::optional<Message> decodePayload(const Header& header, std::string_view payload);

// A request as the server takes it: its call, or why it is refused.
struct Request {
    const Call* call = nullptr;  // null: refused
    Message message;
    Refusal refusal = Refusal::kMalformed;
    std::string why;
};
Request decodeRequest(const Header& header, std::string_view payload);

// The error reply to a request of that id.
Message refusalOf(uint32_t id, Refusal refusal, std::string why);

}  // namespace jtuvra::tether

#endif
