/*
 * Sends command lines to the robot over one link and turns its reply lines into acknowledgements,
 * numbers, flags and arrays. initialise opens the link; until then an exchange ends with kNoLink.
 * The value functions go through exchange, which takes linkMutex, writes, lets resync pick the
 * reply line and records the outcome before the lock is released. The mutex is not recursive, so
 * code that holds it must not call exchange or softwareVersion. Failures travel up as negative
 * statuses or empty optionals, with the reason in *why where one is asked for.
 */
#include "robot.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/board.h"
#include "base/replay_hooks.h"
#include "diagnostics/diagnostics.h"
#include "jtuvra/jtuvra.h"
#include "record/record.h"
#include "reply.h"
#include "resync.h"

// Null until initialise opens the device, and null again when a later open fails, so it is tested
// under linkMutex before it is used.
void* tuvra = nullptr;

// Only a replay's board defines it.
#pragma weak vurobot_replay_board_version

namespace jtuvra::robot {
namespace {

constexpr int kNoLink = -1;

// One exchange at a time: threads that wrote and read at once would take
// each other's replies. The lock also covers the handle and the resync state.
std::mutex linkMutex;
Resync resync;

// Products are formed in long long and may leave int's range: a raw 200000000 times 20 is
// 4000000000, which comes back as INT_MAX instead of wrapping.
int clampToInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

void explain(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
}

std::string commandName(const Command& c) { return std::string("robot command ") + c.letter; }

std::string failedExchange(const Command& c, int status) {
    return commandName(c) + ": the exchange failed (status " + std::to_string(status) + ")";
}

// The reply in quotes, in printable ASCII: Java shows it in a message.
std::string quoted(const char* reply) {
    std::string text = "\"";
    for (const char* p = reply; *p != '\0'; ++p) {
        const auto ch = static_cast<unsigned char>(*p);
        if (ch == '\r') {
            text += "\\r";
        } else if (ch == '\n') {
            text += "\\n";
        } else if (ch < 0x20 || ch >= 0x7f || ch == '"' || ch == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", ch);
            text += escaped;
        } else {
            text += static_cast<char>(ch);
        }
    }
    return text + "\"";
}

}  // namespace

// A failure of vb_init leaves an earlier handle in place, while a failed open replaces it with
// null.
int initialise() {
    std::lock_guard lock(linkMutex);
    if (vb_init(0, 0) < 0) return 1;
    tuvra = vnet_open(record::format::kRobotDevice, -1, 0, 0);
    record::opened(record::format::kRobotDevice, tuvra != nullptr);
    if (tuvra != nullptr && record::active()) {
        // The recording's header names the board: a replay's as its own
        // recording does, any other by asking it (the link is held, so the
        // query meets no other exchange).
        unsigned char v[4] = {0, 0, 0, 0};
        int status = 0;
        // The weak function's address is null when no replay board is linked in, and calling it
        // then would crash.
        if (vurobot_replay_board_version == nullptr) {
            status = tuv_getOSVersion(tuvra, &v[0], &v[1], &v[2], &v[3]);
            record::board(status, v);
        } else if (vurobot_replay_board_version(&status, v) == 0) {
            record::board(status, v);
        }
    }
    // Lines owed on the earlier handle do not come on this one.
    resync.forget();
    if (tuvra != nullptr) return 0;
    diagnostics::print("VNET open failed\r\n");
    return 1;
}

namespace {

// The caller holds linkMutex. With no link or a failed write it returns before resync is involved:
// no late reply is booked, and buffer stays unwritten, so the status has to be looked at before
// the text.
int exchangeLocked(const Command& c, int arg0, int arg1, char* buffer, int bufferBytes) {
    if (tuvra == nullptr) return kNoLink;
    int written;
    switch (c.argumentCount) {
        case 0: written = vnet_printf(tuvra, c.request); break;
        case 1: written = vnet_printf(tuvra, c.request, arg0); break;
        default: written = vnet_printf(tuvra, c.request, arg0, arg1); break;
    }
    if (written < 0) return written;
    // One exchange may read up to nine lines, eight read past and the one taken. The 10 is the
    // line feed that ends a line.
    return resync.readReply(replyLetter(c), buffer, bufferBytes, [](char* line, int maxLength) {
        return vnet_read_string(tuvra, line, maxLength, 10);
    });
}

}  // namespace

// Recorded while the lock is still held, so that the recording keeps the order in which the
// threads' exchanges took place, failed ones included.
int exchange(const Command& c, int arg0, int arg1, char* buffer, int bufferBytes) {
    std::lock_guard lock(linkMutex);
    const int status = exchangeLocked(c, arg0, arg1, buffer, bufferBytes);
    record::exchange(c.request, c.argumentCount, arg0, arg1, buffer, status);
    return status;
}

int acknowledge(char letter, int arg0, int arg1, std::string* why) {
    const Command& c = command(letter);
    char reply[kReplyBytes];
    const int status = exchange(c, arg0, arg1, reply, sizeof reply);
    if (status < 0) {
        explain(why, failedExchange(c, status));
        return status;
    }
    if (reply[0] == replyLetter(c)) return 1;
    explain(why, commandName(c) + ": not acknowledged, the reply was " + quoted(reply));
    return 0;
}

std::optional<int> readValue(char letter, int field, int arg0, std::string* why) {
    const Command& c = command(letter);
    char reply[kReplyBytes];
    const int status = exchange(c, arg0, 0, reply, sizeof reply);
    if (status < 0) {
        explain(why, failedExchange(c, status));
        return std::nullopt;
    }
    int fields[kMaxFields];
    // Fields are stored from the first on, so the wanted one is there only when the count exceeds
    // its index: field 2 needs a count of 3, and a mismatch after it does no harm.
    if (matchReply(reply, replyLetter(c), c.fieldCount, fields) <= field) {
        explain(why, commandName(c) + ": the reply " + quoted(reply) + " lacks field " +
                         std::to_string(field + 1));
        return std::nullopt;
    }
    return fields[field];
}

std::optional<int> scaledManagement(const Scale& scale, std::string* why) {
    const std::optional<int> raw = readValue('M', 0, scale.channel, why);
    if (!raw) return std::nullopt;
    // Multiplied before the division, so that digits are lost only once, towards zero: a raw 235
    // on kTemperature gives 235 * 1 / 10 = 23.
    return clampToInt(static_cast<long long>(*raw) * scale.multiplier / scale.divisor);
}

std::optional<int> batteryTimeLeft(std::string* why) {
    const std::optional<int> charge = readValue('S', 0, 0, why);
    // The current is read even when the charge failed, but then without why, so that the first
    // reason is not overwritten.
    const std::optional<int> current =
        scaledManagement(kConsumptionCurrent, charge ? why : nullptr);
    if (!charge || !current) return std::nullopt;
    if (*current == 0) {
        explain(why, "battery time left: the consumption current is 0");
        return std::nullopt;
    }
    return clampToInt(static_cast<long long>(*charge) * 60 / *current);
}

std::optional<bool> motorErrorFlag(int field, std::string* why) {
    const std::optional<int> flag = readValue('K', field, 0, why);
    if (!flag) return std::nullopt;
    return *flag == 1;
}

int motorError(int field) { return motorErrorFlag(field).value_or(false) ? 1 : 0; }

std::optional<std::string> softwareVersion(int* status) {
    unsigned char v[4] = {0, 0, 0, 0};
    {
        std::lock_guard lock(linkMutex);
        if (tuvra == nullptr) return std::nullopt;
        const int result = tuv_getOSVersion(tuvra, &v[0], &v[1], &v[2], &v[3]);
        record::version(result, v);
        if (status != nullptr) *status = result;
    }
    // Four values of 255 make 36 characters.
    char text[40];
    std::snprintf(text, sizeof text, "OS revision %u.%u Protocol %u.%u", unsigned{v[0]},
                  unsigned{v[1]}, unsigned{v[2]}, unsigned{v[3]});
    return std::string(text);
}

int readArray(char letter, int bufferBytes, int* fields, std::string* why) {
    const Command& c = command(letter);
    char reply[kArrayNativeReplyBytes];
    bufferBytes = std::min<int>(bufferBytes, sizeof reply);
    const int status = exchange(c, 0, 0, reply, bufferBytes);
    if (status < 0) {
        explain(why, failedExchange(c, status));
        return status;
    }
    const int matched = matchReply(reply, replyLetter(c), c.fieldCount, fields);
    if (matched < c.fieldCount) {
        explain(why, commandName(c) + ": the reply " + quoted(reply) + " holds " +
                         std::to_string(matched) + " of " + std::to_string(c.fieldCount) +
                         " values");
    }
    return matched;
}

void printFixed(double value) {
    // The largest double has 309 digits before the point.
    char text[320];
    // A sign, 309 digits, the point and 6 decimals make 317 characters, within the 319 offered, so
    // the last byte stays free for the terminator.
    const auto result =
        std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 6);
    *result.ptr = '\0';
    std::printf("%s\n", text);
    // A pipe's stdout holds its lines until exit: Java's would come first.
    std::fflush(stdout);
}

}  // namespace jtuvra::robot

namespace {

int* readBlock(char letter) {
    using namespace jtuvra::robot;
    // Zeroed, because fields past a partial match stay untouched and the whole block goes to the
    // caller: 3 matched fields are followed by zeros.
    int fields[kMaxFields] = {};
    if (readArray(letter, kArrayPlainReplyBytes, fields) <= 0) return nullptr;
    auto* block = static_cast<int*>(vb_alloc(sizeof fields));
    if (block == nullptr) return nullptr;
    std::memcpy(block, fields, sizeof fields);
    return block;
}

}  // namespace

int* readProximitySensors() { return readBlock('N'); }
int* readAmbientSensors() { return readBlock('O'); }
