#include "robot.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "jtuvra/board.h"
#include "jtuvra/jtuvra.h"
#include "reply.h"
#include "resync.h"

void* tuvra = nullptr;

namespace jtuvra::robot {
namespace {

constexpr int kNoLink = -1;

// One exchange at a time: threads that wrote and read at once would take
// each other's replies. The lock also covers the handle and the resync state.
std::mutex linkMutex;
Resync resync;

int clampToInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

int initialise() {
    std::lock_guard lock(linkMutex);
    if (vb_init(0, 0) < 0) return 1;
    tuvra = vnet_open("Tuvra:Robot", -1, 0, 0);
    // Lines owed on the earlier handle do not come on this one.
    resync.forget();
    if (tuvra != nullptr) return 0;
    std::printf("VNET open failed\r\n");
    return 1;
}

int exchange(const Command& c, int arg0, int arg1, char* buffer, int bufferBytes) {
    std::lock_guard lock(linkMutex);
    if (tuvra == nullptr) return kNoLink;
    int written;
    switch (c.argumentCount) {
        case 0: written = vnet_printf(tuvra, c.request); break;
        case 1: written = vnet_printf(tuvra, c.request, arg0); break;
        default: written = vnet_printf(tuvra, c.request, arg0, arg1); break;
    }
    if (written < 0) return written;
    return resync.readReply(replyLetter(c), buffer, bufferBytes, [](char* line, int maxLength) {
        return vnet_read_string(tuvra, line, maxLength, 10);
    });
}

int acknowledge(char letter, int arg0, int arg1) {
    const Command& c = command(letter);
    char reply[kReplyBytes];
    const int status = exchange(c, arg0, arg1, reply, sizeof reply);
    if (status < 0) return status;
    return reply[0] == replyLetter(c) ? 1 : 0;
}

std::optional<int> readValue(char letter, int field, int arg0) {
    const Command& c = command(letter);
    char reply[kReplyBytes];
    if (exchange(c, arg0, 0, reply, sizeof reply) < 0) return std::nullopt;
    int fields[kMaxFields];
    if (matchReply(reply, replyLetter(c), c.fieldCount, fields) <= field) return std::nullopt;
    return fields[field];
}

std::optional<int> scaledManagement(const Scale& scale) {
    const std::optional<int> raw = readValue('M', 0, scale.channel);
    if (!raw) return std::nullopt;
    return clampToInt(static_cast<long long>(*raw) * scale.multiplier / scale.divisor);
}

std::optional<int> batteryTimeLeft() {
    const std::optional<int> charge = readValue('S', 0);
    const std::optional<int> current = scaledManagement(kConsumptionCurrent);
    if (!charge || !current || *current == 0) return std::nullopt;
    return clampToInt(static_cast<long long>(*charge) * 60 / *current);
}

int motorError(int field) { return readValue('K', field) == 1 ? 1 : 0; }

std::optional<std::string> softwareVersion() {
    unsigned char v[4] = {0, 0, 0, 0};
    {
        std::lock_guard lock(linkMutex);
        if (tuvra == nullptr) return std::nullopt;
        tuv_getOSVersion(tuvra, &v[0], &v[1], &v[2], &v[3]);
    }
    // Four values of 255 make 36 characters.
    char text[40];
    std::snprintf(text, sizeof text, "OS revision %u.%u Protocol %u.%u", unsigned{v[0]},
                  unsigned{v[1]}, unsigned{v[2]}, unsigned{v[3]});
    return std::string(text);
}

int readArray(char letter, int bufferBytes, int* fields) {
    const Command& c = command(letter);
    char reply[kArrayNativeReplyBytes];
    bufferBytes = std::min<int>(bufferBytes, sizeof reply);
    const int status = exchange(c, 0, 0, reply, bufferBytes);
    if (status < 0) return status;
    return matchReply(reply, replyLetter(c), c.fieldCount, fields);
}

void printFixed(double value) {
    // The largest double has 309 digits before the point.
    char text[320];
    const auto result =
        std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 6);
    *result.ptr = '\0';
    std::printf("%s\n", text);
}

}  // namespace jtuvra::robot

namespace {

int* readBlock(char letter) {
    using namespace jtuvra::robot;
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
