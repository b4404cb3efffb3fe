// The replay board: a libvurobot.so that answers every call of the board's
// header with what a recording (TUVRA_REPLAY) holds, and gives the virtual
// webcam the recorded frames through the calls it makes of the simulated
// board. Calls are matched thread by thread: the program's threads take the
// recording's threads in the order of their first calls.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/board.h"
#include "base/frame_size.h"
#include "base/replay_hooks.h"
#include "base/sim_clock.h"
#include "board/board_camera.h"
#include "reader.h"
#include "readings.h"
#include "record/format.h"
#include "recording_time.h"

namespace {

using nlohmann::json;
namespace format = jtuvra::record::format;
using jtuvra::recording::bytesOf;

constexpr int kFail = -1;
constexpr int kDivergedStatus = 3;
using jtuvra::kFrameBytes;

int64_t monotonicNanos() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// One recorded board call, with what the program must send to match it.
struct Call {
    uint64_t number;  // the recording thread's call number
    int64_t at;       // nanoseconds from the recording's start
    std::string line;
    json j;
};

struct Frame {
    int64_t at;
    uint64_t sequence;
    std::string_view pixels;  // red, green, blue; empty when not kept
    int64_t captureNanos;     // a stream's frame's, on the recording machine's clock
};

struct Replay {
    bool maxSpeed = false;
    // The recording holds the program's clock, which the replay then answers.
    bool clock = false;
    bool stopOnDivergence = true;
    int64_t start = 0;  // this process's monotonic time at load
    pid_t loader = 0;   // not the processes that grabs fork
    std::unique_ptr<jtuvra::recording::Recording> recording;
    std::vector<std::vector<Call>> threads;  // by their first call
    std::vector<Frame> grabs;
    std::vector<std::vector<Frame>> streams;
    std::mutex mutex;
    std::map<long, size_t> threadOf;  // the program's thread id: index into threads
    std::vector<size_t> next;         // per recording thread
};

// Shared with the processes that grabs and streams fork, which render the
// frames: their counts must reach the program.
struct Shared {
    std::atomic<uint64_t> grabs;
    std::atomic<uint64_t> streams;
    std::atomic<int> diverged;
};

Replay* replay = nullptr;
Shared* shared = nullptr;

[[noreturn]] void refuse(const std::string& why) {
    std::fprintf(stderr, "replay: %s\n", why.c_str());
    std::fflush(stderr);
    _exit(2);
}

// A recorded call as the program would make it: the line it sends, the
// device it opens, the controller call with its arguments.
std::string lineOf(const json& j) {
    if (j.contains(format::kClock)) {
        if (j[format::kClock] != format::kSleep) return "Clock.nanoTime()";
        return "Clock.sleep(" + std::to_string(j.value(format::kMillis, 0LL)) + ")";
    }
    if (j.contains(format::kDevice)) return "open " + j[format::kDevice].get<std::string>();
    if (j.value(format::kCommand, "") == format::kVersion) return "version query";
    if (j.contains(format::kSent)) {
        std::string sent = bytesOf(j[format::kSent].get<std::string>());
        while (!sent.empty() && (sent.back() == '\n' || sent.back() == '\r')) sent.pop_back();
        return sent;
    }
    std::string line =
        j.value(format::kController, "") + " " + j.value(format::kFunction, "") + "(";
    for (size_t i = 0; i < j.value(format::kArgs, json::array()).size(); ++i) {
        line += (i > 0 ? "," : "") + std::to_string(j[format::kArgs][i].get<int>());
    }
    return line + ")";
}

// Whether a recorded call holds its fields in the types that the answers
// read: what a damaged or foreign file has otherwise is refused at load.
bool wellFormed(const json& j) {
    if (!j.is_object() || !j.value(format::kThread, json()).is_number_unsigned() ||
        !j.value(format::kCall, json()).is_number_unsigned()) {
        return false;
    }
    const auto is = [&j](const char* key, bool (json::*test)() const) {
        const auto v = j.find(key);
        return v == j.end() || ((*v).*test)();
    };
    const auto integers = [&j](const char* key) {
        const auto v = j.find(key);
        if (v == j.end()) return true;
        if (!v->is_array()) return false;
        for (const json& e : *v) {
            if (!e.is_number_integer()) return false;
        }
        return true;
    };
    const auto reply = j.find(format::kReply);
    return is(format::kDevice, &json::is_string) && is(format::kSent, &json::is_string) &&
           is(format::kCommand, &json::is_string) && is(format::kController, &json::is_string) &&
           is(format::kFunction, &json::is_string) && is(format::kOk, &json::is_boolean) &&
           is(format::kClock, &json::is_string) && is(format::kMillis, &json::is_number_integer) &&
           is(format::kNanos, &json::is_number_integer) &&
           is(format::kStatus, &json::is_number_integer) &&
           is(format::kResult, &json::is_number_integer) &&
           (reply == j.end() || reply->is_string() || reply->is_null()) &&
           integers(format::kArgs) && integers(format::kWritten) && integers(format::kValues);
}

// Whether the setting name asks for its other value; unset or empty is the
// usual one, and anything else is refused.
bool otherSetting(const char* name, const char* usual, const char* other) {
    const char* value = std::getenv(name);
    const std::string text = value != nullptr ? value : "";
    if (text.empty() || text == usual) return false;
    if (text == other) return true;
    refuse(std::string(name) + "=" + text + " is neither " + usual + " nor " + other);
}

void load() {
    const char* path = std::getenv("TUVRA_REPLAY");
    if (path == nullptr || *path == '\0') refuse("TUVRA_REPLAY names no recording to replay");
    auto* r = new Replay;  // never destroyed: threads may call while the program exits
    r->maxSpeed = otherSetting("TUVRA_REPLAY_SPEED", "recorded", "max");
    r->stopOnDivergence = !otherSetting("TUVRA_REPLAY_DIVERGE", "stop", "continue");
    try {
        r->recording = std::make_unique<jtuvra::recording::Recording>(path);
    } catch (const jtuvra::recording::Unreadable& e) {
        refuse(std::string("cannot replay: ") + e.what());
    }
    const auto& recording = *r->recording;
    for (const auto& p : recording.problems()) {
        std::fprintf(stderr, "replay: %s: %s; replaying what it holds\n", path, p.what.c_str());
    }
    // Paced on the simulated world's time for a deterministic run.
    const jtuvra::recording::RecordingTime time(recording);
    std::map<uint64_t, size_t> indexOf;  // the recording's thread id: index
    uint64_t lastSequence = UINT64_MAX;
    for (const auto& m : recording.messages()) {
        const int64_t at = time.nanosOf(m);
        // Another writer's topics hold no board call.
        if (m.kind == jtuvra::recording::Kind::kOther) continue;
        if (m.kind == jtuvra::recording::Kind::kFrame) {
            // The header as the reader decodes it; a frame whose pixels are
            // not the camera's whole frame is served as one without them.
            const jtuvra::recording::FrameHeader h = jtuvra::recording::frameHeader(m);
            if (m.data.size() < format::kFrameHeaderBytes) continue;
            Frame f{at, h.sequence, {}, h.captureNanos};
            if (h.valid && h.pixelBytes == kFrameBytes) {
                f.pixels = m.data.substr(format::kFrameHeaderBytes, h.pixelBytes);
            }
            if (h.source == format::kGrab) {
                r->grabs.push_back(f);
            } else {
                // Each stream numbers its frames from 1.
                if (r->streams.empty() || f.sequence <= lastSequence) r->streams.emplace_back();
                r->streams.back().push_back(f);
                lastSequence = f.sequence;
            }
            continue;
        }
        json j = jtuvra::recording::callOf(m);
        if (!wellFormed(j)) {
            refuse(std::string("cannot replay ") + path + ": the call at offset " +
                   std::to_string(m.offset) + " is malformed");
        }
        const auto thread = j[format::kThread].get<uint64_t>();
        const auto found = indexOf.emplace(thread, r->threads.size());
        if (found.second) r->threads.emplace_back();
        auto& calls = r->threads[found.first->second];
        const auto number = j[format::kCall].get<uint64_t>();
        r->clock = r->clock || j.contains(format::kClock);
        calls.push_back({number, at, lineOf(j), std::move(j)});
    }
    r->next.assign(r->threads.size(), 0);
    // Said here: the processes that would need them may have no standard error.
    size_t bare = 0;
    size_t all = 0;
    const auto count = [&](const std::vector<Frame>& frames) {
        all += frames.size();
        for (const Frame& f : frames) bare += f.pixels.empty() ? 1 : 0;
    };
    count(r->grabs);
    for (const auto& stream : r->streams) count(stream);
    if (bare > 0) {
        std::fprintf(stderr,
                     "replay: %zu of the recording's %zu frames were recorded without their "
                     "pixels (TUVRA_RECORD_FRAMES=%s); a grab or a stream that comes to one "
                     "fails\n",
                     bare, all,
                     recording.meta(format::kLibraryMetadata, format::kFramesEveryKey).c_str());
    }
    void* m =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) refuse(std::string("shared memory: ") + std::strerror(errno));
    shared = new (m) Shared{};
    r->start = monotonicNanos();
    r->loader = ::getpid();
    replay = r;
}

__attribute__((constructor)) void loadAtStart() { load(); }

// Waits until the recorded offset from the start has passed here too.
void waitFor(int64_t at) {
    if (replay->maxSpeed) return;
    const int64_t until = replay->start + at;
    timespec t{static_cast<time_t>(until / 1000000000), static_cast<long>(until % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// Says once where the program left the recording; stops it unless told to
// go on.
void diverged(const std::string& where, const std::string& sent, const std::string& recorded) {
    if (shared->diverged.exchange(1) == 0) {
        std::fprintf(stderr, "replay: %s: the program sent %s, the recording has %s\n",
                     where.c_str(), sent.c_str(), recorded.c_str());
        std::fflush(stderr);
    }
    if (replay->stopOnDivergence) _exit(kDivergedStatus);
}

std::string callAt(uint64_t number, int64_t at) {
    char text[64];
    std::snprintf(text, sizeof text, "call %llu at %.2f s", static_cast<unsigned long long>(number),
                  static_cast<double>(at) / 1e9);
    return text;
}

// A program that ends before its recording did left it too: the first
// recorded call it did not make, in order of the recording's threads.
__attribute__((destructor)) void checkAtEnd() {
    if (replay == nullptr || replay->loader != ::getpid() || shared->diverged.load() != 0) return;
    std::unique_lock lock(replay->mutex);
    for (size_t t = 0; t < replay->threads.size(); ++t) {
        if (replay->next[t] >= replay->threads[t].size()) continue;
        const Call& call = replay->threads[t][replay->next[t]];
        lock.unlock();
        diverged(callAt(call.number, call.at), "nothing more (it ended)", call.line);
        return;
    }
}

// This thread's next recorded call when the program's call (line) matches
// it, else null after saying so. The wait for its time comes after.
const Call* take(const std::string& line) {
    std::unique_lock lock(replay->mutex);
    const long tid = syscall(SYS_gettid);
    auto found = replay->threadOf.find(tid);
    if (found == replay->threadOf.end()) {
        found = replay->threadOf.emplace(tid, replay->threadOf.size()).first;
    }
    const size_t thread = found->second;
    if (thread >= replay->threads.size()) {
        lock.unlock();
        diverged(callAt(1, monotonicNanos() - replay->start), line,
                 "no call there (it has " + std::to_string(replay->threads.size()) +
                     " threads calling the board)");
        return nullptr;
    }
    const auto& calls = replay->threads[thread];
    size_t& next = replay->next[thread];
    if (next >= calls.size()) {
        const uint64_t number = calls.empty() ? 1 : calls.back().number + 1;
        lock.unlock();
        diverged(callAt(number, monotonicNanos() - replay->start), line, "no call there");
        return nullptr;
    }
    const Call& call = calls[next++];
    lock.unlock();
    if (call.line != line) {
        diverged(callAt(call.number, call.at), line, call.line);
        return nullptr;
    }
    waitFor(call.at);
    return &call;
}

// The exchange that this thread's last line began: its reply comes next.
thread_local const Call* exchange = nullptr;

char robot;
char pan;
char tilt;
char other;

const char* controllerOf(VnetHandle h) {
    if (h == &pan) return format::kPan;
    if (h == &tilt) return format::kTilt;
    return format::kOtherController;
}

const Call* headCall(VnetHandle h, const char* function, std::initializer_list<int> args) {
    std::string line = std::string(controllerOf(h)) + " " + function + "(";
    for (const int* a = args.begin(); a != args.end(); ++a) {
        line += (a != args.begin() ? "," : "") + std::to_string(*a);
    }
    return take(line + ")");
}

int headResult(VnetHandle h, const char* function, std::initializer_list<int> args) {
    const Call* c = headCall(h, function, args);
    return c != nullptr ? c->j.value(format::kResult, kFail) : kFail;
}

int written(const Call& c, size_t i) {
    const json& w = c.j.value(format::kWritten, json::array());
    return i < w.size() && w[i].is_number_integer() ? w[i].get<int>() : 0;
}

// A recorded frame, as the webcam wants it: blue, green, red.
int giveFrame(const Frame* f, const std::string& which, unsigned char* bgr, size_t size) {
    if (f == nullptr) {
        std::fprintf(stderr, "replay: %s is not in the recording\n", which.c_str());
        return kFail;
    }
    if (f->pixels.empty()) {
        std::fprintf(stderr,
                     "replay: %s at %.2f s was recorded without its pixels "
                     "(TUVRA_RECORD_FRAMES kept only some or none)\n",
                     which.c_str(), static_cast<double>(f->at) / 1e9);
        return kFail;
    }
    if (size < kFrameBytes) return kFail;
    const auto* rgb = reinterpret_cast<const unsigned char*>(f->pixels.data());
    for (size_t i = 0; i < kFrameBytes; i += 3) {
        bgr[i] = rgb[i + 2];
        bgr[i + 1] = rgb[i + 1];
        bgr[i + 2] = rgb[i];
    }
    return 0;
}

}  // namespace

extern "C" {

int vb_init(int, int) { return 0; }

void* vb_alloc(int size) { return size < 0 ? nullptr : std::malloc(static_cast<size_t>(size)); }

VnetHandle vnet_open(const char* name, int, int, int) {
    const std::string device = name != nullptr ? name : "";
    const Call* c = take("open " + device);
    if (c == nullptr || !c->j.value(format::kOk, false)) return nullptr;
    if (device == format::kRobotDevice) return &robot;
    if (device == format::kPanDevice) return &pan;
    if (device == format::kTiltDevice) return &tilt;
    return &other;
}

int vnet_printf(VnetHandle, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) return kFail;
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    exchange = take(text);
    return exchange != nullptr ? length : kFail;
}

int vnet_read_string(VnetHandle, char* buffer, int maxLength, int) {
    const Call* c = exchange;
    if (c == nullptr || maxLength < 0) return kFail;
    const int status = c->j.value(format::kStatus, kFail);
    const auto recorded = c->j.find(format::kReply);
    if (status < 0) return status;
    if (recorded == c->j.end() || !recorded->is_string()) return kFail;
    const std::string reply = bytesOf(recorded->get<std::string>());
    const size_t n = std::min(reply.size(), static_cast<size_t>(maxLength));
    std::memcpy(buffer, reply.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int tuv_getOSVersion(VnetHandle, unsigned char* osMajor, unsigned char* osMinor,
                     unsigned char* protocolMajor, unsigned char* protocolMinor) {
    const Call* c = take("version query");
    if (c == nullptr) return kFail;
    const json& v = c->j.value(format::kValues, json::array());
    unsigned char* out[4] = {osMajor, osMinor, protocolMajor, protocolMinor};
    for (size_t i = 0; i < 4; ++i) {
        if (out[i] != nullptr && i < v.size() && v[i].is_number_unsigned()) {
            *out[i] = static_cast<unsigned char>(v[i].get<unsigned>());
        }
    }
    return c->j.value(format::kStatus, kFail);
}

int vmot_SetMode(VnetHandle h, int mode) { return headResult(h, "vmot_SetMode", {mode}); }
int vmot_SetSampleTime(VnetHandle h, int value) {
    return headResult(h, "vmot_SetSampleTime", {value});
}
int vmot_SetMargin(VnetHandle h, int value) { return headResult(h, "vmot_SetMargin", {value}); }
int vmot_SetBlockedTime(VnetHandle h, int value) {
    return headResult(h, "vmot_SetBlockedTime", {value});
}
int vmot_SetOptions(VnetHandle h, int value1, int value2) {
    return headResult(h, "vmot_SetOptions", {value1, value2});
}
int vmot_SetSpeedProfile(VnetHandle h, int value1, int value2) {
    return headResult(h, "vmot_SetSpeedProfile", {value1, value2});
}
int vmot_ResetError(VnetHandle h) { return headResult(h, "vmot_ResetError", {}); }
int vmot_ConfigurePID(VnetHandle h, int code, int p, int i, int d) {
    return headResult(h, "vmot_ConfigurePID", {code, p, i, d});
}
int vmot_SetLimits(VnetHandle h, int code, int lower, int upper) {
    return headResult(h, "vmot_SetLimits", {code, lower, upper});
}
int vmot_SetPoint(VnetHandle h, int code, int target) {
    return headResult(h, "vmot_SetPoint", {code, target});
}
int vmot_GetMeasure(VnetHandle h, int code) { return headResult(h, "vmot_GetMeasure", {code}); }

int vmot_SearchLimits(VnetHandle h, int arg1, int arg2, int* first, int* second, int timeout) {
    const Call* c = headCall(h, "vmot_SearchLimits", {arg1, arg2, timeout});
    if (c == nullptr) return kFail;
    if (first != nullptr) *first = written(*c, 0);
    if (second != nullptr) *second = written(*c, 1);
    return c->j.value(format::kResult, kFail);
}

int vmot_GetStatus(VnetHandle h, unsigned char* first, unsigned char* second) {
    const Call* c = headCall(h, "vmot_GetStatus", {});
    if (c == nullptr) return kFail;
    if (first != nullptr) *first = static_cast<unsigned char>(written(*c, 0));
    if (second != nullptr) *second = static_cast<unsigned char>(written(*c, 1));
    return c->j.value(format::kResult, kFail);
}

// The program's clock (tuvra.Clock), when the recording holds it: each
// reading and each sleep's wake-up is the thread's next recorded call, at
// its time, and gives the recorded time; a sleep takes no time of its own.
// A recording without it leaves the program the machine's clock.
__attribute__((visibility("default"))) int vurobot_sim_clock_sleep(int64_t) {
    return replay->clock ? 0 : -1;
}

__attribute__((visibility("default"))) int64_t vurobot_sim_clock_recorded_now(void) {
    if (!replay->clock) return -1;
    const Call* c = take("Clock.nanoTime()");
    return c != nullptr ? c->j.value(format::kNanos, int64_t{-1}) : -1;
}

__attribute__((visibility("default"))) int64_t vurobot_sim_clock_recorded_wake(int64_t millis) {
    if (!replay->clock) return -1;
    const Call* c = take("Clock.sleep(" + std::to_string(millis) + ")");
    return c != nullptr ? c->j.value(format::kNanos, int64_t{-1}) : -1;
}

// The virtual webcam's calls of a simulated board, in the process that
// captures, which a grab or a stream forks: each such process takes the
// next recorded grab (at its time) or stream. A stream's capture number k
// gets the first frame recorded with a sequence of k or more, the frame the
// program received next.
__attribute__((visibility("default"))) int vurobot_sim_render_frame(unsigned char* bgr,
                                                                    size_t size) {
    static pid_t owner = 0;
    static uint64_t grab = 0;
    if (owner != ::getpid()) {
        owner = ::getpid();
        grab = shared->grabs.fetch_add(1);
        if (grab < replay->grabs.size()) waitFor(replay->grabs[grab].at);
    }
    const Frame* f = grab < replay->grabs.size() ? &replay->grabs[grab] : nullptr;
    return giveFrame(f, "grab " + std::to_string(grab + 1), bgr, size);
}

// The stream frame this capture process gave last, whose recorded capture
// time the library stamps it with.
const Frame* lastStreamFrame = nullptr;

__attribute__((visibility("default"))) int vurobot_sim_render_stream_frame(unsigned char* bgr,
                                                                           size_t size) {
    static pid_t owner = 0;
    static uint64_t stream = 0;
    static uint64_t captures = 0;
    if (owner != ::getpid()) {
        owner = ::getpid();
        stream = shared->streams.fetch_add(1);
        captures = 0;
    }
    ++captures;
    const Frame* f = nullptr;
    if (stream < replay->streams.size()) {
        for (const Frame& candidate : replay->streams[stream]) {
            f = &candidate;
            if (candidate.sequence >= captures) break;
        }
    }
    const int given = giveFrame(
        f, "stream " + std::to_string(stream + 1) + "'s frame " + std::to_string(captures), bgr,
        size);
    lastStreamFrame = given == 0 ? f : nullptr;
    return given;
}

__attribute__((visibility("default"))) int vurobot_replay_board_version(int* status,
                                                                        unsigned char* values) {
    const auto& r = *replay->recording;
    const std::string text = r.meta(format::kBoardMetadata, format::kBoardVersionKey);
    const std::string said = r.meta(format::kBoardMetadata, format::kBoardStatusKey);
    unsigned v[4] = {0, 0, 0, 0};
    char end = '\0';
    // What the recorder wrote, and nothing after it.
    if (std::sscanf(text.c_str(), (std::string(format::kBoardVersionText) + "%c").c_str(), &v[0],
                    &v[1], &v[2], &v[3], &end) != 4 ||
        std::any_of(v, v + 4, [](unsigned x) { return x > 255; })) {
        return 1;
    }
    for (int i = 0; i < 4; ++i) values[i] = static_cast<unsigned char>(v[i]);
    *status = static_cast<int>(std::strtol(said.c_str(), nullptr, 10));
    return 0;
}

__attribute__((visibility("default"))) int64_t vurobot_sim_clock_recorded_capture(void) {
    return lastStreamFrame != nullptr ? lastStreamFrame->captureNanos : -1;
}

}  // extern "C"
