#include "record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/sim_clock.h"
#include "base/unique_fd.h"
#include "capture/frame.h"
#include "format.h"
#include "mcap.h"
#include "mcap_index.h"
#include "mcap_writer.h"

#ifndef JTUVRA_VERSION
// Has to be a string literal, since it is joined to "jtuvra " by literal concatenation below.
#define JTUVRA_VERSION "unknown"
#endif

namespace jtuvra::record {
namespace {

using namespace mcap;
using namespace format;

int64_t monotonicNanos() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Only the simulated board defines it: on the board it stays null.
#pragma weak vurobot_sim_deterministic_micros

// The world's time in deterministic time, else -1: a lock-free read of a
// counter, cheap beside the record's write.
int64_t simulatedNanos() {
    if (vurobot_sim_deterministic_micros == nullptr) return -1;
    const int64_t micros = vurobot_sim_deterministic_micros();
    return micros < 0 ? -1 : micros * 1000;
}

// Cached: the system call would cost a recorded exchange a tenth of its time.
thread_local uint32_t cachedThreadId = 0;

uint32_t threadId() {
    // 0 can mark the cache as empty because no thread has that id.
    if (cachedThreadId == 0) cachedThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
    return cachedThreadId;
}

// Numbers this thread's calls, so that a replay can match them thread by thread.
thread_local uint64_t threadCalls = 0;

// A record under construction, with what jtuvra writes into its messages:
// JSON of the calls, written without a library's allocations.
class Bytes : public RecordBuffer {
public:
    void text(const char* s) { append(s, std::strlen(s)); }
    void number(long long v) {
        char* at = room(24);
        grown(static_cast<size_t>(std::to_chars(at, at + 24, v).ptr - at));
    }
    // A JSON string of n bytes, each byte one character (above 0x7f as \u00XX).
    void json(const char* s, size_t n) {
        static constexpr char kHex[] = "0123456789abcdef";
        char* const start = room(6 * n + 2);
        char* out = start;
        *out++ = '"';
        for (const char* end = s + n; s != end; ++s) {
            const auto ch = static_cast<unsigned char>(*s);
            if (ch >= 0x20 && ch < 0x7f && ch != '"' && ch != '\\') {
                *out++ = static_cast<char>(ch);
            } else if (ch == '"' || ch == '\\') {
                *out++ = '\\';
                *out++ = static_cast<char>(ch);
            } else if (ch == '\r' || ch == '\n') {
                *out++ = '\\';
                *out++ = ch == '\r' ? 'r' : 'n';
            } else {
                out[0] = '\\';
                out[1] = 'u';
                out[2] = '0';
                out[3] = '0';
                out[4] = kHex[ch >> 4];
                out[5] = kHex[ch & 0xf];
                out += 6;
            }
        }
        *out++ = '"';
        grown(static_cast<size_t>(out - start));
    }
    void json(const char* s) { json(s, std::strlen(s)); }
    // ,"key": before a value (the keys need no escapes; their lengths are
    // known as it compiles), or {"key": as the object's first.
    template <size_t N>
    void key(const char (&k)[N], char before = ',') {
        char* out = room(N + 3);
        out[0] = before;
        out[1] = '"';
        std::memcpy(out + 2, k, N - 1);
        out[N + 1] = '"';
        out[N + 2] = ':';
        grown(N + 3);
    }
    // A string value that needs no escapes.
    void plain(const char* s) {
        u8('"');
        text(s);
        u8('"');
    }
    // A call's JSON object up to its own fields: its thread and number.
    void callOf(uint32_t thread, uint64_t call) {
        key(kThread, '{');
        number(thread);
        key(kCall);
        number(static_cast<long long>(call));
    }
    void list(std::initializer_list<int> values) {
        u8('[');
        for (const int* v = values.begin(); v != values.end(); ++v) {
            if (v != values.begin()) u8(',');
            number(*v);
        }
        u8(']');
    }
};

class Recorder {
public:
    // Opens the file and writes its opening records; null, after a line on
    // standard error, when it cannot.
    static Recorder* open(const char* path, int framesEvery);

    // Every event: under the lock, a chunk of one message, written at once
    // so that a program killed meanwhile loses at most that record.
    template <typename Fill>
    void event(uint16_t channel, Fill&& fill) {
        const int64_t now = monotonicNanos();
        // The simulated time, when there is one, as the publish time.
        const int64_t simulated = simulatedNanos();
        const int64_t published = simulated >= 0 ? simulated : now;
        const uint64_t call = ++threadCalls;
        std::lock_guard lock(mutex_);
        if (fd_.get() < 0) return;
        Bytes& b = out_;
        b.clear();
        const size_t chunk = b.beginChunk(static_cast<uint64_t>(now), static_cast<uint64_t>(now));
        b.message(channel, ++sequences_[channel], static_cast<uint64_t>(now),
                  static_cast<uint64_t>(published), [&] { fill(b, threadId(), call); });
        b.endChunk(chunk);
        write(b);
        ++chunks_;
    }

    // Whether the next frame's pixels are kept.
    bool keepFrame() {
        // Relaxed is enough, since the count orders no other data. With framesEvery_ 3, frames 0,
        // 3 and 6 are kept; with 0, none are.
        const uint32_t n = frames_.fetch_add(1, std::memory_order_relaxed);
        return framesEvery_ > 0 && n % static_cast<uint32_t>(framesEvery_) == 0;
    }

    void metadata(const char* name,
                  std::initializer_list<std::pair<const char*, std::string>> pairs) {
        std::lock_guard lock(mutex_);
        if (fd_.get() < 0) return;
        RecordBuffer b;
        b.metadata(name, pairs);
        write(b);
    }

    // Closes the file with the summary that indexed readers need; a file
    // that cannot be indexed gets the plain closing records, which streaming
    // readers need, and `tuvra-record repair` can index it later.
    void finish() {
        std::lock_guard lock(mutex_);
        if (fd_.get() < 0) return;
        Indexed indexed;
        if (chunks_ <= kIndexedAtExit) {
            indexed = appendIndex(fd_.get(), written_);
        } else {
            indexed.why =
                std::to_string(chunks_) + " calls are more than are indexed as a program ends";
        }
        if (!indexed.ok) {
            std::fprintf(stderr,
                         "jtuvra: the recording %s is not indexed (%s); `tuvra-record repair` "
                         "indexes it\n",
                         path_.c_str(), indexed.why.c_str());
            std::fflush(stderr);
            if (::ftruncate(fd_.get(), static_cast<off_t>(written_)) == 0 &&
                ::lseek(fd_.get(), 0, SEEK_END) >= 0) {
                RecordBuffer b;
                b.closeWithoutSummary();
                write(b);
            }
        }
        fd_.reset();  // and with it the lock: the recording has ended
    }

private:
    Recorder(UniqueFd fd, std::string path, int framesEvery)
        : fd_(std::move(fd)), path_(std::move(path)), framesEvery_(framesEvery) {}

    void write(const RecordBuffer& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fail(n < 0 ? std::strerror(errno) : "nothing was written");
                return;
            }
            done += static_cast<size_t>(n);
        }
        written_ += bytes.size();
    }

    void fail(const char* why) {
        std::fprintf(stderr,
                     "jtuvra: the recording %s stopped after %llu bytes: %s; the program goes on "
                     "unrecorded\n",
                     path_.c_str(), static_cast<unsigned long long>(written_), why);
        std::fflush(stderr);
        fd_.reset();
    }

    std::mutex mutex_;
    UniqueFd fd_;
    std::string path_;
    int framesEvery_;
    // 32 bits: the soft-float board has no 64-bit atomics, and at 30 frames
    // a second they last four years.
    std::atomic<uint32_t> frames_{0};
    uint64_t written_ = 0;
    uint32_t sequences_[kClockChannel + 1] = {};
    // Indexing reads back every record's header: about a second a million
    // records on a PC, many more on a board, while the program ends.
    static constexpr uint64_t kIndexedAtExit = 1000000;
    uint64_t chunks_ = 0;
    Bytes out_;
};

// UTC in ISO 8601 form with milliseconds cut, not rounded: 5999999 ns ends in .005Z.
std::string wallClock() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    tm parts{};
    gmtime_r(&t.tv_sec, &parts);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + n, sizeof text - n, ".%03ldZ", t.tv_nsec / 1000000);
    return text;
}

void cannotRecord(const char* path, const char* why) {
    std::fprintf(stderr, "jtuvra: cannot record to %s: %s; the program goes on unrecorded\n", path,
                 why);
    std::fflush(stderr);
}

// What a name that is not a regular file is, for the refusal.
struct Kind {
    mode_t type;
    const char* name;
};
constexpr std::array<Kind, 6> kKinds = {{{S_IFLNK, "a symbolic link"},
                                         {S_IFDIR, "a directory"},
                                         {S_IFIFO, "a FIFO"},
                                         {S_IFCHR, "a character device"},
                                         {S_IFBLK, "a block device"},
                                         {S_IFSOCK, "a socket"}}};

const char* kindOf(mode_t mode) {
    for (const Kind& k : kKinds) {
        if ((mode & S_IFMT) == k.type) return k.name;
    }
    return "a file of an unknown kind";
}

// The nth name beside a recording that exists: run.mcap -> run.1.mcap, run -> run.1.
std::string besideName(const std::string& path, int n) {
    const size_t base = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= base) dot = path.size();  // none, or a hidden file's
    return path.substr(0, dot) + "." + std::to_string(n) + path.substr(dot);
}

// How many names beside an existing file are tried before giving up.
constexpr int kBesideNames = 999;

// A new file only: O_EXCL never truncates, never opens a FIFO or a device
// (whose open could hold the program as the library loads) and, with
// O_NOFOLLOW, never follows a link at the last component.
int createFile(const std::string& name) {
    // Read too: the summary at the end is made from what the file holds.
    return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                  0644);
}

// The recording's file, new, under path or, when a regular file has that
// name, the first free name beside it (named on standard error); none after
// the reason on standard error.
UniqueFd createRecording(const char* path, std::string& name) {
    name = path;
    UniqueFd fd(createFile(name));
    for (int n = 1; fd.get() < 0 && errno == EEXIST && n <= kBesideNames; ++n) {
        struct stat found {};
        if (n == 1 && ::lstat(path, &found) == 0 && !S_ISREG(found.st_mode)) {
            const std::string why = std::string(kindOf(found.st_mode)) + ", not a regular file";
            cannotRecord(path, why.c_str());
            return {};
        }
        name = besideName(path, n);
        fd.reset(createFile(name));
    }
    if (fd.get() < 0) {
        const std::string why = errno == EEXIST ? "it and the " + std::to_string(kBesideNames) +
                                                      " names beside it exist"
                                                : std::strerror(errno);
        cannotRecord(path, why.c_str());
        return {};
    }
    // Made by O_CREAT | O_EXCL, it is a regular file. (fcntl would need a
    // newer C library on the board.) O_NONBLOCK was for the open only: a
    // write that said EAGAIN would end the recording.
    ::ioctl(fd.get(), FIOCLEX);
    int blocking = 0;
    ::ioctl(fd.get(), FIONBIO, &blocking);
    // Held while the program records, so that a reader can tell a recording
    // still being written from a cut one. On a file just made only a reader
    // testing it could hold a lock; where none is kept (ENOLCK), the
    // recording goes on without.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    if (name != path) {
        std::fprintf(stderr, "jtuvra: %s exists and is kept; recording to %s\n", path,
                     name.c_str());
        std::fflush(stderr);
    }
    return fd;
}

Recorder* Recorder::open(const char* path, int framesEvery) {
    const int64_t started = monotonicNanos();
    const int64_t simulated = simulatedNanos();
    const std::string startedAt = wallClock();
    std::string name;
    UniqueFd fd = createRecording(path, name);
    if (fd.get() < 0) return nullptr;
    // Never destroyed: threads may still record while the program exits.
    auto* r = new Recorder(std::move(fd), name, framesEvery);
    RecordBuffer b;
    b.magic();
    b.header("", "jtuvra " JTUVRA_VERSION);  // no registered profile
    for (const ChannelFormat& c : kChannels) {
        if (c.schema != 0) b.schema(c.schema, c.schemaName, kCallSchemaEncoding, c.schemaText);
    }
    for (const ChannelFormat& c : kChannels) b.channel(c.id, c.schema, c.topic, c.encoding);
    {
        std::lock_guard lock(r->mutex_);
        r->write(b);
    }
#if defined(__arm__)
    const char* machine = "board";
#else
    const char* machine = "pc";
#endif
    r->metadata(kLibraryMetadata, {{kLibraryKey, "jtuvra " JTUVRA_VERSION},
                                   {kMachineKey, machine},
                                   {kStartKey, startedAt},
                                   {kStartMonotonicKey, std::to_string(started)},
                                   {kFramesEveryKey, std::to_string(framesEvery)}});
    // Which clock the publish times are on: the world's, when it runs in
    // deterministic time as the recording starts; the start on both clocks
    // taken at once.
    if (simulated < 0) {
        r->metadata(kClockMetadata, {{kPublishTimeKey, kMonotonicTime}});
    } else {
        r->metadata(kClockMetadata, {{kPublishTimeKey, kSimulatedTime},
                                     {kStartSimulatedKey, std::to_string(simulated)}});
    }
    return r;
}

int framesEvery() {
    const char* text = std::getenv("TUVRA_RECORD_FRAMES");
    if (text == nullptr || *text == '\0') return 1;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success.
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    // The end pointer catches trailing text such as 5x. 0 is accepted and means that no pixels are
    // kept.
    if (*end != '\0' || n < 0 || n > 1000000 || errno != 0) {
        std::fprintf(stderr,
                     "jtuvra: TUVRA_RECORD_FRAMES=%s is not a whole number from 0; every frame is "
                     "recorded\n",
                     text);
        return 1;
    }
    return static_cast<int>(n);
}

// Set once and not reset, even by finish. The release store in start pairs with the acquire loads,
// so a thread that sees the pointer also sees the finished Recorder.
std::atomic<Recorder*> current{nullptr};

// Opened as the library loads, before its first native call.
[[maybe_unused]] const bool startedAtLoad = [] {
    const char* path = std::getenv("TUVRA_RECORD");
    return path != nullptr && *path != '\0' && start(path, framesEvery());
}();

// The line that vnet_printf sent, as snprintf would write it into sent, and
// its length. The requests convert only %d, done here without printf's
// cost; any other conversion goes to snprintf.
size_t sentLine(char (&sent)[64], const char* format, int argumentCount, int arg0, int arg1) {
    const int args[2] = {arg0, arg1};
    int used = 0;
    size_t n = 0;
    // Stops one short of the array's end to leave room for the terminator. A,%d,%d with 5 and -3
    // gives A,5,-3 and returns 6.
    for (const char* f = format; *f != '\0' && n < sizeof sent - 1; ++f) {
        // With no arguments the format is copied as it stands, percent signs included.
        if (*f != '%' || argumentCount == 0) {
            sent[n++] = *f;
        } else if (f[1] == 'd' && used < argumentCount && used < 2) {
            char digits[12];
            const char* end = std::to_chars(digits, digits + sizeof digits, args[used++]).ptr;
            const size_t take = std::min(static_cast<size_t>(end - digits), sizeof sent - 1 - n);
            std::memcpy(sent + n, digits, take);
            n += take;
            // Steps onto the d, which the loop's own increment then passes.
            ++f;
        } else {
            // Formats the whole line afresh, overwriting what the loop has put into sent.
            const int made = argumentCount == 1
                                 ? std::snprintf(sent, sizeof sent, format, arg0)
                                 : std::snprintf(sent, sizeof sent, format, arg0, arg1);
            // snprintf returns the length it wanted, or a negative number on error; the result is
            // held between 0 and 63.
            return std::min(static_cast<size_t>(std::max(made, 0)), sizeof sent - 1);
        }
    }
    sent[n] = '\0';
    return n;
}

}  // namespace

bool start(const char* path, int framesEvery) {
    // Makes concurrent callers take turns, so that only one of them opens, and thereby empties,
    // the file.
    static std::mutex starting;
    std::lock_guard lock(starting);
    if (current.load(std::memory_order_acquire) != nullptr) return false;
    Recorder* r = Recorder::open(path, framesEvery);
    // current is still null here, so a later call may try again.
    if (r == nullptr) return false;
    std::atexit(finish);
    current.store(r, std::memory_order_release);
    return true;
}

bool active() { return current.load(std::memory_order_acquire) != nullptr; }

void opened(const char* device, bool ok) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    const bool robot = std::strcmp(device, kRobotDevice) == 0;
    recorder->event(robot ? kExchangeChannel : kHeadChannel,
                    [&](Bytes& b, uint32_t thread, uint64_t call) {
                        b.callOf(thread, call);
                        if (robot) {
                            b.key(kCommand);
                        } else {
                            b.key(kFunction);
                        }
                        b.plain(kOpen);
                        b.key(kDevice);
                        b.json(device);
                        b.key(kOk);
                        b.text(ok ? "true}" : "false}");
                    });
}

void board(int status, const unsigned char (&values)[4]) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    char text[64];
    std::snprintf(text, sizeof text, kBoardVersionText, unsigned{values[0]}, unsigned{values[1]},
                  unsigned{values[2]}, unsigned{values[3]});
    recorder->metadata(kBoardMetadata,
                       {{kBoardVersionKey, text}, {kBoardStatusKey, std::to_string(status)}});
}

void exchange(const char* format, int argumentCount, int arg0, int arg1, const char* reply,
              int status) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    char sent[64];
    const size_t sentBytes = sentLine(sent, format, argumentCount, arg0, arg1);
    recorder->event(kExchangeChannel, [&](Bytes& b, uint32_t thread, uint64_t call) {
        b.callOf(thread, call);
        b.key(kCommand);
        b.json(format, format[0] == '\0' ? 0 : 1);
        b.key(kSent);
        b.json(sent, sentBytes);
        b.key(kReply);
        if (status >= 0 && reply != nullptr) {
            b.json(reply);
        } else {
            b.text("null");
        }
        b.key(kStatus);
        b.number(status);
        b.u8('}');
    });
}

void version(int status, const unsigned char (&values)[4]) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    recorder->event(kExchangeChannel, [&](Bytes& b, uint32_t thread, uint64_t call) {
        b.callOf(thread, call);
        b.key(kCommand);
        b.plain(kVersion);
        b.key(kValues);
        b.list({values[0], values[1], values[2], values[3]});
        b.key(kStatus);
        b.number(status);
        b.u8('}');
    });
}

void head(const char* controller, const char* function, std::initializer_list<int> arguments,
          int result, std::initializer_list<int> written) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    recorder->event(kHeadChannel, [&](Bytes& b, uint32_t thread, uint64_t call) {
        b.callOf(thread, call);
        b.key(kController);
        b.plain(controller);
        b.key(kFunction);
        b.plain(function);
        b.key(kArgs);
        b.list(arguments);
        b.key(kResult);
        b.number(result);
        if (written.size() > 0) {
            b.key(kWritten);
            b.list(written);
        }
        b.u8('}');
    });
}

void frame(Source source, const int32_t* pixels, uint64_t sequence, int64_t captureNanos) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    const bool keep = recorder->keepFrame();
    recorder->event(kFrameChannel, [&](Bytes& b, uint32_t thread, uint64_t call) {
        FrameHeader h;
        h.call = call;
        h.thread = thread;
        h.width = capture::kWidth;
        h.height = capture::kHeight;
        h.sequence = sequence;
        h.captureNanos = captureNanos;
        h.source = source;
        h.pixelBytes = keep ? static_cast<uint32_t>(capture::kPixels) * 3 : 0;
        encodeFrameHeader(h, reinterpret_cast<unsigned char*>(b.room(kFrameHeaderBytes)));
        b.grown(kFrameHeaderBytes);
        if (!keep) return;
        auto* out = reinterpret_cast<unsigned char*>(b.room(h.pixelBytes));
        b.grown(h.pixelBytes);
        for (int i = 0; i < capture::kPixels; ++i, out += 3) {
            const auto p = static_cast<uint32_t>(pixels[i]);
            out[0] = static_cast<unsigned char>(p >> 16);
            out[1] = static_cast<unsigned char>(p >> 8);
            out[2] = static_cast<unsigned char>(p);
        }
    });
}

void clockNow(int64_t nanos) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    recorder->event(kClockChannel, [&](Bytes& b, uint32_t thread, uint64_t call) {
        b.callOf(thread, call);
        b.key(kClock);
        b.plain(kNow);
        b.key(kNanos);
        b.number(nanos);
        b.u8('}');
    });
}

void clockWoke(int64_t millis, int64_t nanos) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    recorder->event(kClockChannel, [&](Bytes& b, uint32_t thread, uint64_t call) {
        b.callOf(thread, call);
        b.key(kClock);
        b.plain(kSleep);
        b.key(kMillis);
        b.number(millis);
        b.key(kNanos);
        b.number(nanos);
        b.u8('}');
    });
}

void finish() {
    // The recorder is closed but not deleted, since another thread may have loaded the pointer
    // already; its later events find fd_ at -1 and return.
    if (Recorder* const recorder = current.load(std::memory_order_acquire)) recorder->finish();
}

}  // namespace jtuvra::record
