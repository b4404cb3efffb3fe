// The robot's command protocol: one request line, one reply line.
#ifndef JTUVRA_ROBOT_COMMANDS_H
#define JTUVRA_ROBOT_COMMANDS_H

#include <cstddef>

namespace jtuvra::robot {

enum class ReplyKind { kAcknowledgement, kValue, kArray };

struct Command {
    char letter;
    const char* request;  // vnet_printf format
    int argumentCount;
    int fieldCount;  // decimal fields after the reply letter
    ReplyKind kind;
};

// Each command once: the library's requests and the simulated board's
// replies both follow this table.
inline constexpr Command kCommands[] = {
    {'D', "D,%d,%d\r\n", 2, 0, ReplyKind::kAcknowledgement},
    {'E', "E\r\n", 0, 2, ReplyKind::kValue},
    {'C', "C,%d,%d\r\n", 2, 0, ReplyKind::kAcknowledgement},
    {'H', "H\r\n", 0, 2, ReplyKind::kValue},
    {'L', "L,%d,%d\r\n", 2, 0, ReplyKind::kAcknowledgement},
    {'I', "I,%d\r\n", 1, 1, ReplyKind::kValue},
    {'Y', "Y,%d\r\n", 1, 1, ReplyKind::kValue},
    {'Q', "Q,%d,%d\r\n", 2, 0, ReplyKind::kAcknowledgement},
    {'S', "S\r\n", 0, 1, ReplyKind::kValue},
    {'M', "M,%d\r\n", 1, 1, ReplyKind::kValue},
    {'K', "K\r\n", 0, 6, ReplyKind::kValue},
    {'N', "N\r\n", 0, 16, ReplyKind::kArray},
    {'O', "O\r\n", 0, 16, ReplyKind::kArray},
    {'V', "V\r\n", 0, 4, ReplyKind::kArray},
};

// The command of this letter, or null.
constexpr const Command* findCommand(char letter) {
    for (const Command& c : kCommands) {
        if (c.letter == letter) return &c;
    }
    return nullptr;
}

constexpr const Command& command(char letter) {
    for (const Command& c : kCommands) {
        if (c.letter == letter) return c;
    }
    // Not reached for the letters above; in a constant expression an unknown
    // letter fails to compile.
    throw "unknown command letter";
}

// The most fields any reply has: the size of a buffer for any of them.
constexpr int mostFields() {
    int most = 0;
    for (const Command& c : kCommands) most = c.fieldCount > most ? c.fieldCount : most;
    return most;
}
inline constexpr int kMaxFields = mostFields();

// The reply begins with the command letter in lower case.
constexpr char replyLetter(const Command& c) { return static_cast<char>(c.letter - 'A' + 'a'); }

static_assert(command('N').fieldCount == kMaxFields);
static_assert(replyLetter(command('D')) == 'd');

// Reply buffers: bytes, of which vnet_read_string may fill all but one.
inline constexpr int kReplyBytes = 32;
inline constexpr int kArrayNativeReplyBytes = 256;
inline constexpr int kArrayPlainReplyBytes = 128;

}  // namespace jtuvra::robot

#endif
