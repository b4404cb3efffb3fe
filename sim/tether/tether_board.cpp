// The tethered board: a libvurobot.so that forwards every call of the
// board's header, and the camera's frames that the virtual webcam asks of a
// simulated board, to jtuvra-serve on the robot (TUVRA_TETHER=ssh:HOST, or
// exec:COMMAND for a server started here). The program's own process calls
// through the link; the processes that grabs and streams fork ask the
// program's process, through a socket of its own, to call for them: the
// link's state lives in the program's memory, and a forked copy may find
// it in the middle of another thread's call.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/board.h"
#include "base/sim_clock.h"
#include "base/unique_fd.h"
#include "board/board_camera.h"
#include "link.h"
#include "tether/protocol.h"

namespace {

using jtuvra::UniqueFd;
using jtuvra::tether::Message;
using jtuvra::tether::Type;
using std::chrono::milliseconds;
using vurobot_tether::Link;

constexpr int kFail = -1;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Each call's deadline: generous, as the robot's own calls wait for its bus
// (TUVRA_TETHER_TIMEOUT_MS, default 10 s); the first, which waits for ssh to
// log in too, gets three times as long.
milliseconds callTimeout() {
    static const milliseconds timeout = [] {
        const std::string text = env("TUVRA_TETHER_TIMEOUT_MS");
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (!text.empty() && *end == '\0' && value > 0 && value <= 3600000) {
            return milliseconds(value);
        }
        if (!text.empty()) {
            std::fprintf(stderr,
                         "tether: TUVRA_TETHER_TIMEOUT_MS=%s is no count of milliseconds "
                         "(1 to 3600000); 10000 it is\n",
                         text.c_str());
        }
        return milliseconds(10000);
    }();
    return timeout;
}

// The server's command: ssh:HOST runs it through ssh (TUVRA_TETHER_SSH, the
// ssh command and its options, split at spaces; TUVRA_TETHER_SERVE, the
// server's command on the robot), exec:COMMAND runs COMMAND here.
std::vector<std::string> serverCommand(std::string& why) {
    const std::string tether = env("TUVRA_TETHER");
    const auto words = [](const std::string& text) {
        std::vector<std::string> out;
        size_t at = 0;
        while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
            const size_t end = text.find(' ', at);
            out.push_back(text.substr(at, end == std::string::npos ? end : end - at));
            at = end;
        }
        return out;
    };
    if (tether.rfind("exec:", 0) == 0 && tether.size() > 5) return {tether.substr(5)};
    // A host that begins with "-" would be an option of ssh.
    if (tether.rfind("ssh:", 0) == 0 && tether.size() > 4 && tether[4] != '-') {
        const std::string ssh = env("TUVRA_TETHER_SSH");
        // No prompt: the link is a child in a group of its own, with no
        // terminal to ask on; a key or an agent logs in.
        std::vector<std::string> argv = words(ssh.empty() ? "ssh -T -o BatchMode=yes" : ssh);
        argv.push_back(tether.substr(4));
        const std::string serve = env("TUVRA_TETHER_SERVE");
        argv.push_back(serve.empty() ? "jtuvra-serve" : serve);
        return argv;
    }
    why = "TUVRA_TETHER=" + tether + " names no robot (ssh:HOST or exec:COMMAND)";
    return {};
}

// The link, started at the first call; never destroyed, as threads may call
// while the program exits. Its end closes the socket, and the server stops
// the body.
Link* link() {
    static Link* const started = [] {
        std::string why;
        const std::vector<std::string> argv = serverCommand(why);
        auto* l = new Link(argv);
        if (argv.empty()) return l;
        Message hello;
        hello.type = static_cast<uint16_t>(Type::kHello);
        hello.integers = {jtuvra::tether::kVersion};
        const std::optional<Message> answer = l->call(hello, 3 * callTimeout());
        if (answer && answer->type != static_cast<uint16_t>(Type::kReply)) {
            std::fprintf(stderr, "tether: the robot refused the link: %s\n", answer->bytes.c_str());
            l->finish(milliseconds(0));
        }
        return l;
    }();
    return started;
}

std::atomic<bool> saidDead{false};

// The reply's integers (at least count of them), or null after saying why
// the call failed.
std::optional<Message> forward(const Message& request, milliseconds timeout) {
    Link* l = link();
    std::optional<Message> reply = l->call(request, timeout);
    const jtuvra::tether::Call* call = jtuvra::tether::callOf(request.type);
    if (!reply) {
        if (!saidDead.exchange(true)) {
            std::fprintf(stderr, "tether: %s; the board's calls fail from here on\n",
                         l->why().c_str());
        }
        return std::nullopt;
    }
    if (reply->type == static_cast<uint16_t>(Type::kError)) {
        const bool absent =
            !reply->integers.empty() &&
            reply->integers[0] == static_cast<int64_t>(jtuvra::tether::Refusal::kAbsent);
        if (!absent) std::fprintf(stderr, "tether: the robot refused %s\n", reply->bytes.c_str());
        return std::nullopt;
    }
    if (reply->type != static_cast<uint16_t>(Type::kReply) ||
        reply->integers.size() < call->replyIntegers) {
        std::fprintf(stderr, "tether: the robot's answer to %s is malformed\n", call->name);
        return std::nullopt;
    }
    return reply;
}

// The program's process; the processes it forks call through it.
pid_t owner = 0;
char relayName[64];

// A forked process's call: through the relay, one connection for each.
std::optional<Message> relayed(const Message& request, milliseconds timeout) {
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (fd.get() < 0) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(relayName + 1) + 1;
    std::memcpy(address.sun_path, relayName, length);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length)) != 0) {
        return std::nullopt;
    }
    const std::string bytes = jtuvra::tether::encode(request);
    if (::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
        return std::nullopt;
    }
    jtuvra::tether::FrameReader reader(jtuvra::tether::kMaxReplyPayload);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<char> chunk(65536);
    jtuvra::tether::Header header;
    std::string payload;
    for (;;) {
        const auto state = reader.next(header, payload);
        if (state == jtuvra::tether::FrameReader::State::kFrame) {
            if (header.type != static_cast<uint16_t>(Type::kReply)) return std::nullopt;
            return jtuvra::tether::decodePayload(header, payload);
        }
        if (state == jtuvra::tether::FrameReader::State::kTooLong) return std::nullopt;
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n <= 0) return std::nullopt;
        reader.push(chunk.data(), static_cast<size_t>(n));
    }
}

// The relay, in the program's process: each connection is one request.
void relay(int listening) {
    for (;;) {
        const UniqueFd connection(::accept(listening, nullptr, nullptr));
        const int fd = connection.get();
        if (fd < 0) {
            // Out of descriptors, say: not a loop that spins.
            std::this_thread::sleep_for(milliseconds(10));
            continue;
        }
        jtuvra::tether::FrameReader reader(jtuvra::tether::kMaxRequestPayload);
        jtuvra::tether::Header header;
        std::string payload;
        char chunk[4096];
        bool whole = false;
        for (;;) {
            const auto state = reader.next(header, payload);
            if (state != jtuvra::tether::FrameReader::State::kNeedMore) {
                whole = state == jtuvra::tether::FrameReader::State::kFrame;
                break;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            reader.push(chunk, static_cast<size_t>(n));
        }
        const jtuvra::tether::Request request =
            whole ? jtuvra::tether::decodeRequest(header, payload) : jtuvra::tether::Request{};
        if (request.call != nullptr) {
            std::optional<Message> reply = forward(request.message, callTimeout());
            Message answer =
                reply ? std::move(*reply)
                      : jtuvra::tether::refusalOf(0, jtuvra::tether::Refusal::kFailed, "no answer");
            const std::string bytes = jtuvra::tether::encode(answer);
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n =
                    ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
        }
    }
}

__attribute__((constructor)) void startRelay() {
    owner = ::getpid();
    std::snprintf(relayName + 1, sizeof relayName - 1, "jtuvra-tether-%ld",
                  static_cast<long>(owner));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return;
    // Not for the programs the JVM starts (ssh among them).
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(relayName + 1) + 1;
    std::memcpy(address.sun_path, relayName, length);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length)) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    std::thread(relay, fd).detach();
}

// One call, from whichever process makes it.
std::optional<Message> call(Type type, std::vector<int64_t> integers, std::string bytes = {},
                            milliseconds timeout = callTimeout()) {
    const Message request = jtuvra::tether::request(type, std::move(integers), std::move(bytes));
    if (::getpid() == owner) return forward(request, timeout);
    // Long enough for the program's process to start the link first.
    std::optional<Message> reply =
        relayed(request, 3 * callTimeout() + timeout + milliseconds(1000));
    const size_t needed = jtuvra::tether::callOf(request.type)->replyIntegers;
    if (!reply || reply->integers.size() < needed) return std::nullopt;
    return reply;
}

// The first integer of the reply, or the failure value.
int64_t result(Type type, std::vector<int64_t> integers, int64_t failure = kFail) {
    const std::optional<Message> reply = call(type, std::move(integers));
    return reply ? reply->integers[0] : failure;
}

// The handles are addresses in this table; the server numbers them from 1.
constexpr size_t kMaxHandles = 16;
char handles[kMaxHandles];

int64_t numberOf(VnetHandle h) {
    const auto* p = static_cast<const char*>(h);
    if (p < handles || p >= handles + kMaxHandles) return 0;
    return p - handles + 1;
}

int motor(Type type, VnetHandle h, std::vector<int64_t> args) {
    const int64_t number = numberOf(h);
    if (number == 0) return kFail;
    args.insert(args.begin(), number);
    return static_cast<int>(result(type, std::move(args)));
}

int frame(Type type, unsigned char* bgr, size_t size) {
    if (bgr == nullptr || size < jtuvra::kFrameBytes) return kFail;
    const std::optional<Message> reply = call(type, {});
    if (!reply || reply->integers[0] != 0 || reply->bytes.size() != jtuvra::kFrameBytes) {
        return kFail;
    }
    std::memcpy(bgr, reply->bytes.data(), jtuvra::kFrameBytes);
    return 0;
}

}  // namespace

#define EXPORTED __attribute__((visibility("default")))

extern "C" {

EXPORTED int vb_init(int arg1, int arg2) {
    return static_cast<int>(result(Type::kInit, {arg1, arg2}));
}

// A block of the program's own memory: it is never shown to the board.
EXPORTED void* vb_alloc(int size) {
    return size < 0 ? nullptr : std::malloc(static_cast<size_t>(size));
}

EXPORTED VnetHandle vnet_open(const char* name, int arg1, int arg2, int arg3) {
    const std::string device = name != nullptr ? name : "";
    if (device.size() > 255) return nullptr;
    const std::optional<Message> reply = call(Type::kOpen, {arg1, arg2, arg3}, device);
    if (!reply) return nullptr;
    const int64_t number = reply->integers[0];
    if (number < 1 || number > static_cast<int64_t>(kMaxHandles)) return nullptr;
    return &handles[number - 1];
}

EXPORTED int vnet_printf(VnetHandle h, const char* format, ...) {
    const int64_t number = numberOf(h);
    if (number == 0 || format == nullptr) return kFail;
    char line[jtuvra::tether::kMaxLineBytes + 1];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0 || length > jtuvra::tether::kMaxLineBytes) return kFail;
    const std::optional<Message> reply =
        call(Type::kPrintf, {number}, std::string(line, static_cast<size_t>(length)));
    return reply ? static_cast<int>(reply->integers[0]) : kFail;
}

EXPORTED int vnet_read_string(VnetHandle h, char* buffer, int maxLength, int terminator) {
    const int64_t number = numberOf(h);
    if (number == 0 || buffer == nullptr || maxLength < 0 ||
        maxLength > jtuvra::tether::kMaxReadLength) {
        return kFail;
    }
    const std::optional<Message> reply = call(Type::kReadString, {number, maxLength, terminator});
    if (!reply) return kFail;
    const int64_t status = reply->integers[0];
    if (status < 0) return static_cast<int>(std::max<int64_t>(status, INT_MIN));
    const size_t n = std::min(reply->bytes.size(), static_cast<size_t>(maxLength));
    std::memcpy(buffer, reply->bytes.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(std::min<int64_t>(status, maxLength));
}

EXPORTED int tuv_getOSVersion(VnetHandle h, unsigned char* osMajor, unsigned char* osMinor,
                              unsigned char* protocolMajor, unsigned char* protocolMinor) {
    const int64_t number = numberOf(h);
    if (number == 0) return kFail;
    const std::optional<Message> reply = call(Type::kOsVersion, {number});
    if (!reply) return kFail;
    unsigned char* out[] = {osMajor, osMinor, protocolMajor, protocolMinor};
    for (size_t i = 0; i < 4; ++i) {
        if (out[i] != nullptr) *out[i] = static_cast<unsigned char>(reply->integers[i + 1]);
    }
    return static_cast<int>(reply->integers[0]);
}

EXPORTED int vmot_SetMode(VnetHandle h, int mode) { return motor(Type::kSetMode, h, {mode}); }
EXPORTED int vmot_SetSampleTime(VnetHandle h, int value) {
    return motor(Type::kSetSampleTime, h, {value});
}
EXPORTED int vmot_SetMargin(VnetHandle h, int value) { return motor(Type::kSetMargin, h, {value}); }
EXPORTED int vmot_SetBlockedTime(VnetHandle h, int value) {
    return motor(Type::kSetBlockedTime, h, {value});
}
EXPORTED int vmot_SetOptions(VnetHandle h, int value1, int value2) {
    return motor(Type::kSetOptions, h, {value1, value2});
}
EXPORTED int vmot_SetSpeedProfile(VnetHandle h, int value1, int value2) {
    return motor(Type::kSetSpeedProfile, h, {value1, value2});
}
EXPORTED int vmot_ResetError(VnetHandle h) { return motor(Type::kResetError, h, {}); }
EXPORTED int vmot_ConfigurePID(VnetHandle h, int code, int p, int i, int d) {
    return motor(Type::kConfigurePID, h, {code, p, i, d});
}
EXPORTED int vmot_SetLimits(VnetHandle h, int code, int lower, int upper) {
    return motor(Type::kSetLimits, h, {code, lower, upper});
}
EXPORTED int vmot_SetPoint(VnetHandle h, int code, int target) {
    return motor(Type::kSetPoint, h, {code, target});
}
EXPORTED int vmot_GetMeasure(VnetHandle h, int code) { return motor(Type::kGetMeasure, h, {code}); }

// The search waits on the robot up to its own timeout (milliseconds, if
// the board's unit were larger the deadline still allows for it) beyond the
// usual deadline.
EXPORTED int vmot_SearchLimits(VnetHandle h, int arg1, int arg2, int* first, int* second,
                               int timeout) {
    const int64_t number = numberOf(h);
    if (number == 0) return kFail;
    const std::optional<Message> reply =
        call(Type::kSearchLimits, {number, arg1, arg2, timeout}, {},
             callTimeout() + milliseconds(std::max(timeout, 0)));
    if (!reply) return kFail;
    if (first != nullptr) *first = static_cast<int>(reply->integers[1]);
    if (second != nullptr) *second = static_cast<int>(reply->integers[2]);
    return static_cast<int>(reply->integers[0]);
}

EXPORTED int vmot_GetStatus(VnetHandle h, unsigned char* first, unsigned char* second) {
    const int64_t number = numberOf(h);
    if (number == 0) return kFail;
    const std::optional<Message> reply = call(Type::kGetStatus, {number});
    if (!reply) return kFail;
    if (first != nullptr) *first = static_cast<unsigned char>(reply->integers[1]);
    if (second != nullptr) *second = static_cast<unsigned char>(reply->integers[2]);
    return static_cast<int>(reply->integers[0]);
}

// A simulated board behind the server answers these; a robot says it has
// none of them, and each gives its "none" value.
EXPORTED int64_t vurobot_sim_clock_micros(void) { return result(Type::kClockMicros, {}); }
EXPORTED int vurobot_sim_clock_sleep(int64_t micros) {
    return static_cast<int>(result(Type::kClockSleep, {micros}));
}
EXPORTED int64_t vurobot_sim_deterministic_micros(void) {
    return result(Type::kDeterministicMicros, {});
}
EXPORTED int64_t vurobot_sim_wait_for_stream_frame(int64_t origin, int64_t period, int64_t last) {
    return result(Type::kWaitForStreamFrame, {origin, period, last});
}
EXPORTED int vurobot_sim_head_counts(int* pan, int* tilt) {
    const std::optional<Message> reply = call(Type::kHeadCounts, {});
    if (!reply || reply->integers[0] != 0) return kFail;
    if (pan != nullptr) *pan = static_cast<int>(reply->integers[1]);
    if (tilt != nullptr) *tilt = static_cast<int>(reply->integers[2]);
    return 0;
}

EXPORTED int vurobot_sim_render_frame(unsigned char* bgr, size_t bytes) {
    return frame(Type::kGrab, bgr, bytes);
}
EXPORTED int vurobot_sim_render_stream_frame(unsigned char* bgr, size_t bytes) {
    return frame(Type::kStreamFrame, bgr, bytes);
}

}  // extern "C"
