// jtuvra-serve's frame decoder and answers on a stream of any bytes, as its
// standard input would bring them, with the simulated board behind it: each
// whole frame is answered with a reply or an error of its id, never more
// than a reply may hold; a length beyond a request's ends the stream. The
// same bytes read as replies, as the PC's side reads the server's.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serve/server.h"
#include "tether/protocol.h"

namespace {

using namespace jtuvra::tether;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    {
        jtuvra::serve::Server server;
        FrameReader reader(kMaxRequestPayload);
        // In pieces, as reads of a pipe may give it.
        for (size_t at = 0; at < size;) {
            const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 64);
            reader.push(bytes + at, piece);
            at += piece;
            Header header;
            std::string payload;
            FrameReader::State state;
            while ((state = reader.next(header, payload)) == FrameReader::State::kFrame) {
                check(payload.size() == header.length && header.length <= kMaxRequestPayload);
                // The camera is the machine's: not for a fuzzer.
                const Request request = decodeRequest(header, payload);
                if (request.call != nullptr && (request.call->type == Type::kGrab ||
                                                request.call->type == Type::kStreamFrame)) {
                    continue;
                }
                const Message answer = server.answer(header, payload);
                check(answer.id == header.id);
                check(answer.type == static_cast<uint16_t>(Type::kReply) ||
                      answer.type == static_cast<uint16_t>(Type::kError));
                check(request.call != nullptr ||
                      answer.type == static_cast<uint16_t>(Type::kError));
                check(encode(answer).size() <= kHeaderBytes + kMaxReplyPayload);
            }
            if (state == FrameReader::State::kTooLong) break;
        }
    }
    FrameReader replies(kMaxReplyPayload);
    replies.push(bytes, size);
    Header header;
    std::string payload;
    while (replies.next(header, payload) == FrameReader::State::kFrame) {
        if (const auto m = decodePayload(header, payload)) {
            check(m->integers.size() <= kMaxIntegers && m->bytes.size() < payload.size());
            // What decodes encodes to the same payload.
            check(encode(*m).substr(kHeaderBytes) == payload);
        }
    }
    return 0;
}
