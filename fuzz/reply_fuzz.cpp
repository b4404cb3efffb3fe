// Reply matching on lines of any bytes and any length, read into buffers of
// the sizes the natives use, against sscanf wherever sscanf is defined.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "robot/commands.h"
#include "robot/reply.h"

namespace {

using namespace jtuvra::robot;

// What the board library leaves in a buffer: at most size - 1 bytes, up to
// and with the line feed, then a zero.
size_t readLine(const uint8_t* data, size_t size, char* buffer, size_t bufferBytes) {
    size_t n = 0;
    while (n < size && n < bufferBytes - 1) {
        buffer[n] = static_cast<char>(data[n]);
        if (data[n++] == '\n') break;
    }
    buffer[n] = '\0';
    return n;
}

// sscanf's %d is undefined past int's range: only runs of up to 9 digits
// can be compared.
bool sscanfIsDefined(const char* line) {
    int run = 0;
    for (const char* p = line; *p != '\0'; ++p) {
        run = *p >= '0' && *p <= '9' ? run + 1 : 0;
        if (run > 9) return false;
    }
    return true;
}

std::string patternOf(const Command& c) {
    std::string pattern(1, replyLetter(c));
    for (int i = 0; i < c.fieldCount; ++i) pattern += ",%d";
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t bufferBytes :
         {size_t{kReplyBytes}, size_t{kArrayPlainReplyBytes}, size_t{kArrayNativeReplyBytes}}) {
        // Exactly the buffer's size, so that a read past it is caught.
        auto buffer = std::make_unique<char[]>(bufferBytes);
        readLine(data, size, buffer.get(), bufferBytes);
        for (const Command& c : kCommands) {
            if (c.fieldCount == 0) continue;
            int fields[kMaxFields];
            const int matched = matchReply(buffer.get(), replyLetter(c), c.fieldCount, fields);
            if (matched < 0 || matched > c.fieldCount) __builtin_trap();
            if (!sscanfIsDefined(buffer.get())) continue;
            int expected[kMaxFields];
            const std::string pattern = patternOf(c);
            int count =
                std::sscanf(buffer.get(), pattern.c_str(), &expected[0], &expected[1], &expected[2],
                            &expected[3], &expected[4], &expected[5], &expected[6], &expected[7],
                            &expected[8], &expected[9], &expected[10], &expected[11], &expected[12],
                            &expected[13], &expected[14], &expected[15]);
            if (count == EOF) count = 0;
            if (count != matched) __builtin_trap();
            if (std::memcmp(fields, expected, sizeof(int) * static_cast<size_t>(matched)) != 0) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
