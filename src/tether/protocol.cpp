/*
 * Turns messages into frames and back, byte by byte, so the host's own byte order never matters.
 * encode lays out a whole frame; on the receiving side FrameReader cuts the stream into headers
 * and payloads, and decodePayload splits a payload into integers and bytes. decodeRequest builds
 * on that and holds the result against the call's entry in kCalls. A request it refuses comes back
 * as a value with the reason, and refusalOf can make such a reason into the error frame's message.
 */
#include "protocol.h"

#include <climits>
#include <cstring>

namespace jtuvra::tether {
namespace {

void putLittle(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

// Starts at the last byte, the highest: 0x34 0x12 gives 0x12, then 0x1234.
uint64_t little(const unsigned char* p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

Request refused(Refusal refusal, std::string why) {
    Request r;
    r.refusal = refusal;
    r.why = std::move(why);
    return r;
}

}  // namespace

std::string encode(const Message& m) {
    std::string out;
    // The length leaves the header out but counts the count field: two integers and 3 bytes make 4
    // + 16 + 3 = 23, in a frame of 35.
    const size_t payload = 4 + 8 * m.integers.size() + m.bytes.size();
    out.reserve(kHeaderBytes + payload);
    putLittle(out, payload, 4);
    putLittle(out, m.type, 2);
    putLittle(out, 0, 2);
    putLittle(out, m.id, 4);
    putLittle(out, m.integers.size(), 4);
    // The cast keeps the bit pattern, so -1 travels as eight 0xff bytes and decodePayload's cast
    // back restores it.
    for (const int64_t v : m.integers) putLittle(out, static_cast<uint64_t>(v), 8);
    out += m.bytes;
    return out;
}

Header decodeHeader(const unsigned char* bytes) {
    Header h;
    h.length = static_cast<uint32_t>(little(bytes, 4));
    h.type = static_cast<uint16_t>(little(bytes + 4, 2));
    h.flags = static_cast<uint16_t>(little(bytes + 6, 2));
    h.id = static_cast<uint32_t>(little(bytes + 8, 4));
    return h;
}

FrameReader::State FrameReader::next(Header& header, std::string& payload) {
    if (pending() < kHeaderBytes) return State::kNeedMore;
    const auto* start = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
    const Header h = decodeHeader(start);
    // Judged from the header alone, before any wait for the payload. Nothing is taken, so further
    // calls give kTooLong again.
    if (h.length > maxPayload_) return State::kTooLong;
    if (pending() < kHeaderBytes + h.length) return State::kNeedMore;
    header = h;
    payload.assign(buffer_, start_ + kHeaderBytes, h.length);
    start_ += kHeaderBytes + h.length;
    // Taken frames leave the buffer now and then, not at every frame.
    if (start_ > 65536 || start_ == buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return State::kFrame;
}

std::optional<Message> decodePayload(const Header& header, std::string_view payload) {
    if (payload.size() < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
    const uint64_t count = little(p, 4);
    // A count of 2 needs at least 20 bytes; whatever follows them is the message's bytes, not an
    // error.
    if (count > kMaxIntegers || payload.size() < 4 + 8 * count) return std::nullopt;
    Message m;
    m.type = header.type;
    m.id = header.id;
    for (uint64_t i = 0; i < count; ++i) {
        m.integers.push_back(static_cast<int64_t>(little(p + 4 + 8 * i, 8)));
    }
    m.bytes.assign(payload.substr(4 + 8 * count));
    return m;
}

Request decodeRequest(const Header& header, std::string_view payload) {
    const Call* call = callOf(header.type);
    if (call == nullptr) {
        return refused(Refusal::kUnknownCall, "no call of type " + std::to_string(header.type));
    }
    const std::string name = call->name;
    if (header.flags != 0) return refused(Refusal::kMalformed, name + ": flags are not 0");
    std::optional<Message> m = decodePayload(header, payload);
    if (!m) return refused(Refusal::kMalformed, name + ": the payload is cut short");
    if (m->integers.size() != call->integers) {
        return refused(Refusal::kMalformed, name + " takes " + std::to_string(call->integers) +
                                                " integers, not " +
                                                std::to_string(m->integers.size()));
    }
    if (m->bytes.size() > call->maxBytes) {
        return refused(Refusal::kMalformed, name + " takes at most " +
                                                std::to_string(call->maxBytes) + " bytes, not " +
                                                std::to_string(m->bytes.size()));
    }
    // C code reading the text would stop at such a byte and lose the rest.
    if (std::memchr(m->bytes.data(), '\0', m->bytes.size()) != nullptr) {
        return refused(Refusal::kBadArgument, name + ": a zero byte inside its text");
    }
    // The other calls keep their full 64 bits; here 2147483648 is already refused.
    if (call->ints) {
        for (const int64_t v : m->integers) {
            if (v < INT_MIN || v > INT_MAX) {
                return refused(Refusal::kBadArgument,
                               name + ": " + std::to_string(v) + " is beyond an int");
            }
        }
    }
    // refusal keeps its default kMalformed even in an accepted request, so test call, not refusal.
    Request r;
    r.call = call;
    r.message = std::move(*m);
    return r;
}

Message refusalOf(uint32_t id, Refusal refusal, std::string why) {
    Message m;
    m.type = static_cast<uint16_t>(Type::kError);
    m.id = id;
    m.integers = {static_cast<int64_t>(refusal)};
    m.bytes = std::move(why);
    return m;
}

}  // namespace jtuvra::tether
