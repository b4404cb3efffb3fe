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

#include "base/board.h"
#include "base/sim_clock.h"
#include "base/unique_fd.h"
#include "capture/frame.h"
#include "jtuvra/jtuvra.h"
#include "mcap.h"
#include "mcap_index.h"

#ifndef JTUVRA_VERSION
#define JTUVRA_VERSION "unknown"
#endif

namespace jtuvra::record {
namespace {

using namespace mcap;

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
    if (cachedThreadId == 0) cachedThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
    return cachedThreadId;
}

// Numbers this thread's calls, so that a replay can match them thread by thread.
thread_local uint64_t threadCalls = 0;

// A record under construction: little-endian fields written into a buffer
// that grows as needed and is kept from record to record, so that a record
// costs no allocation and few bounds checks.
class Bytes {
public:
    const char* data() const { return data_.data(); }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }

    void u8(uint8_t v) { le(v, 1); }
    void u16(uint16_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void u64(uint64_t v) { le(v, 8); }
    void str(const char* s) { str(s, std::strlen(s)); }
    void str(const char* s, size_t n) {
        u32(static_cast<uint32_t>(n));
        append(s, n);
    }
    void text(const char* s) { append(s, std::strlen(s)); }
    void append(const char* s, size_t n) {
        std::memcpy(room(n), s, n);
        size_ += n;
    }
    void number(long long v) {
        char* at = room(24);
        size_ = static_cast<size_t>(std::to_chars(at, at + 24, v).ptr - data_.data());
    }
    // A JSON string of n bytes, each byte one character (above 0x7f as \u00XX).
    void json(const char* s, size_t n) {
        static constexpr char kHex[] = "0123456789abcdef";
        char* out = room(6 * n + 2);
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
        size_ = static_cast<size_t>(out - data_.data());
    }
    void json(const char* s) { json(s, std::strlen(s)); }
    // A call's JSON object up to its own fields: its thread and number.
    void callOf(uint32_t thread, uint64_t call) {
        text("{\"thread\":");
        number(thread);
        text(",\"call\":");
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
    // Room for n more bytes at the end, which the caller fills and then
    // counts with grown(n).
    char* room(size_t n) {
        if (n > data_.size() - size_) data_.resize(std::max(2 * data_.size(), size_ + n));
        return &data_[size_];
    }
    void grown(size_t n) { size_ += n; }
    void patch32(size_t at, uint32_t v) { put(at, v, 4); }
    void patch64(size_t at, uint64_t v) { put(at, v, 8); }

private:
    void le(uint64_t v, int bytes) {
        store(room(static_cast<size_t>(bytes)), v, bytes);
        size_ += static_cast<size_t>(bytes);
    }
    void put(size_t at, uint64_t v, int bytes) { store(&data_[at], v, bytes); }
    static void store(char* p, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
    std::string data_ = std::string(256, '\0');
    size_t size_ = 0;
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
        b.u8(kChunk);
        const size_t chunkLength = b.size();
        b.u64(0);
        b.u64(static_cast<uint64_t>(now));
        b.u64(static_cast<uint64_t>(now));
        const size_t sizes = b.size();
        b.u64(0);  // uncompressed size
        b.u32(0);  // its CRC
        b.str("");
        b.u64(0);  // the records' length
        const size_t records = b.size();
        b.u8(kMessage);
        const size_t messageLength = b.size();
        b.u64(0);
        b.u16(channel);
        b.u32(++sequences_[channel]);
        b.u64(static_cast<uint64_t>(now));
        b.u64(static_cast<uint64_t>(published));
        fill(b, threadId(), call);
        const size_t end = b.size();
        b.patch64(messageLength, end - messageLength - 8);
        b.patch64(sizes, end - records);
        b.patch32(sizes + 8, crc32(b.data() + records, end - records));
        b.patch64(records - 8, end - records);
        b.patch64(chunkLength, end - chunkLength - 8);
        write(b);
        ++chunks_;
    }

    // Whether the next frame's pixels are kept.
    bool keepFrame() {
        const uint32_t n = frames_.fetch_add(1, std::memory_order_relaxed);
        return framesEvery_ > 0 && n % static_cast<uint32_t>(framesEvery_) == 0;
    }

    void metadata(const char* name,
                  std::initializer_list<std::pair<const char*, std::string>> pairs) {
        std::lock_guard lock(mutex_);
        if (fd_.get() < 0) return;
        Bytes b;
        b.u8(kMetadata);
        b.u64(0);
        b.str(name);
        Bytes map;
        for (const auto& [key, value] : pairs) {
            map.str(key);
            map.str(value.data(), value.size());
        }
        b.str(map.data(), map.size());
        b.patch64(1, b.size() - kRecordPrefix);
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
                Bytes b;
                b.u8(kDataEnd);
                b.u64(4);
                b.u32(0);  // no CRC of the data section: the chunks carry theirs
                b.u8(kFooter);
                b.u64(20);
                b.u64(0);  // no summary section
                b.u64(0);
                b.u32(0);
                b.append(reinterpret_cast<const char*>(kMagic), kMagicBytes);
                write(b);
            }
        }
        fd_.reset();  // and with it the lock: the recording has ended
    }

private:
    Recorder(UniqueFd fd, std::string path, int framesEvery)
        : fd_(std::move(fd)), path_(std::move(path)), framesEvery_(framesEvery) {}

    void write(const Bytes& bytes) {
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
    const std::string startedAt = wallClock();
    std::string name;
    UniqueFd fd = createRecording(path, name);
    if (fd.get() < 0) return nullptr;
    // Never destroyed: threads may still record while the program exits.
    auto* r = new Recorder(std::move(fd), name, framesEvery);
    Bytes b;
    b.append(reinterpret_cast<const char*>(kMagic), kMagicBytes);
    b.u8(kHeader);
    b.u64(0);
    b.str("");  // no registered profile
    b.str("jtuvra " JTUVRA_VERSION);
    b.patch64(kMagicBytes + 1, b.size() - kMagicBytes - kRecordPrefix);
    struct Schema {
        uint16_t id;
        const char* name;
        const char* text;
    };
    for (const Schema& s :
         {Schema{1, kExchangeSchemaName, kExchangeSchema}, Schema{2, kHeadSchemaName, kHeadSchema},
          Schema{3, kClockSchemaName, kClockSchema}}) {
        const size_t start = b.size();
        b.u8(kSchema);
        b.u64(0);
        b.u16(s.id);
        b.str(s.name);
        b.str(kCallSchemaEncoding);
        b.str(s.text);
        b.patch64(start + 1, b.size() - start - kRecordPrefix);
    }
    struct Channel {
        uint16_t id;
        uint16_t schema;
        const char* topic;
        const char* encoding;
    };
    for (const Channel& c : {Channel{kExchangeChannel, 1, kExchangeTopic, kCallEncoding},
                             Channel{kHeadChannel, 2, kHeadTopic, kCallEncoding},
                             Channel{kFrameChannel, 0, kFrameTopic, kFrameEncoding},
                             Channel{kClockChannel, 3, kClockTopic, kCallEncoding}}) {
        const size_t start = b.size();
        b.u8(kChannel);
        b.u64(0);
        b.u16(c.id);
        b.u16(c.schema);
        b.str(c.topic);
        b.str(c.encoding);
        b.u32(0);  // no metadata
        b.patch64(start + 1, b.size() - start - kRecordPrefix);
    }
    {
        std::lock_guard lock(r->mutex_);
        r->write(b);
    }
#if defined(__arm__)
    const char* machine = "board";
#else
    const char* machine = "pc";
#endif
    r->metadata("jtuvra", {{"library", "jtuvra " JTUVRA_VERSION},
                           {"machine", machine},
                           {"start", startedAt},
                           {"start_monotonic_ns", std::to_string(started)},
                           {"frames_every", std::to_string(framesEvery)}});
    return r;
}

int framesEvery() {
    const char* text = std::getenv("TUVRA_RECORD_FRAMES");
    if (text == nullptr || *text == '\0') return 1;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (*end != '\0' || n < 0 || n > 1000000 || errno != 0) {
        std::fprintf(stderr,
                     "jtuvra: TUVRA_RECORD_FRAMES=%s is not a whole number from 0; every frame is "
                     "recorded\n",
                     text);
        return 1;
    }
    return static_cast<int>(n);
}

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
    for (const char* f = format; *f != '\0' && n < sizeof sent - 1; ++f) {
        if (*f != '%' || argumentCount == 0) {
            sent[n++] = *f;
        } else if (f[1] == 'd' && used < argumentCount && used < 2) {
            char digits[12];
            const char* end = std::to_chars(digits, digits + sizeof digits, args[used++]).ptr;
            const size_t take = std::min(static_cast<size_t>(end - digits), sizeof sent - 1 - n);
            std::memcpy(sent + n, digits, take);
            n += take;
            ++f;
        } else {
            const int made = argumentCount == 1
                                 ? std::snprintf(sent, sizeof sent, format, arg0)
                                 : std::snprintf(sent, sizeof sent, format, arg0, arg1);
            return std::min(static_cast<size_t>(std::max(made, 0)), sizeof sent - 1);
        }
    }
    sent[n] = '\0';
    return n;
}

const char* controllerName(void* handle) {
    if (handle == panMotor) return "pan";
    if (handle == tiltMotor) return "tilt";
    return "other";
}

// Which clock the publish times are on: the world's, when it runs in
// deterministic time as the recording starts.
void clockMetadata(Recorder& r) {
    const int64_t simulated = simulatedNanos();
    if (simulated < 0) {
        r.metadata(kClockMetadata, {{kPublishTimeKey, kMonotonicTime}});
    } else {
        r.metadata(kClockMetadata, {{kPublishTimeKey, kSimulatedTime},
                                    {kStartSimulatedKey, std::to_string(simulated)}});
    }
}

}  // namespace

bool start(const char* path, int framesEvery) {
    static std::mutex starting;
    std::lock_guard lock(starting);
    if (current.load(std::memory_order_acquire) != nullptr) return false;
    Recorder* r = Recorder::open(path, framesEvery);
    if (r == nullptr) return false;
    clockMetadata(*r);
    std::atexit(finish);
    current.store(r, std::memory_order_release);
    return true;
}

bool active() { return current.load(std::memory_order_acquire) != nullptr; }

void opened(const char* device, bool ok) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    const bool robot = std::strcmp(device, "Tuvra:Robot") == 0;
    recorder->event(robot ? kExchangeChannel : kHeadChannel, [&](Bytes& b, uint32_t thread,
                                                                 uint64_t call) {
        b.callOf(thread, call);
        b.text(robot ? ",\"command\":\"open\",\"device\":" : ",\"function\":\"open\",\"device\":");
        b.json(device);
        b.text(ok ? ",\"ok\":true}" : ",\"ok\":false}");
    });
    if (!robot || !ok) return;
    // The caller holds the link: the query cannot meet another exchange.
    unsigned char v[4] = {0, 0, 0, 0};
    const int status = tuv_getOSVersion(tuvra, &v[0], &v[1], &v[2], &v[3]);
    char text[64];
    std::snprintf(text, sizeof text, "OS revision %u.%u Protocol %u.%u", unsigned{v[0]},
                  unsigned{v[1]}, unsigned{v[2]}, unsigned{v[3]});
    recorder->metadata("board", {{"version", text}, {"status", std::to_string(status)}});
}

void exchange(const char* format, int argumentCount, int arg0, int arg1, const char* reply,
              int status) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    char sent[64];
    const size_t sentBytes = sentLine(sent, format, argumentCount, arg0, arg1);
    recorder->event(kExchangeChannel, [&](Bytes& b, uint32_t thread, uint64_t call) {
        b.callOf(thread, call);
        b.text(",\"command\":");
        b.json(format, format[0] == '\0' ? 0 : 1);
        b.text(",\"sent\":");
        b.json(sent, sentBytes);
        b.text(",\"reply\":");
        if (status >= 0 && reply != nullptr) {
            b.json(reply);
        } else {
            b.text("null");
        }
        b.text(",\"status\":");
        b.number(status);
        b.text("}");
    });
}

void version(int status, const unsigned char (&values)[4]) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    recorder->event(kExchangeChannel, [&](Bytes& b, uint32_t thread, uint64_t call) {
        b.callOf(thread, call);
        b.text(",\"command\":\"version\",\"values\":");
        b.list({values[0], values[1], values[2], values[3]});
        b.text(",\"status\":");
        b.number(status);
        b.text("}");
    });
}

void head(void* controller, const char* function, std::initializer_list<int> arguments, int result,
          std::initializer_list<int> written) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    recorder->event(kHeadChannel, [&](Bytes& b, uint32_t thread, uint64_t call) {
        b.callOf(thread, call);
        b.text(",\"controller\":\"");
        b.text(controllerName(controller));
        b.text("\",\"function\":\"");
        b.text(function);
        b.text("\",\"args\":");
        b.list(arguments);
        b.text(",\"result\":");
        b.number(result);
        if (written.size() > 0) {
            b.text(",\"written\":");
            b.list(written);
        }
        b.text("}");
    });
}

void frame(Source source, const int32_t* pixels, uint64_t sequence, int64_t captureNanos) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    const bool keep = recorder->keepFrame();
    recorder->event(kFrameChannel, [&](Bytes& b, uint32_t thread, uint64_t call) {
        const uint32_t bytes = keep ? static_cast<uint32_t>(capture::kPixels) * 3 : 0;
        b.u64(call);
        b.u32(thread);
        b.u16(capture::kWidth);
        b.u16(capture::kHeight);
        b.u64(sequence);
        b.u64(static_cast<uint64_t>(captureNanos));
        b.u8(static_cast<uint8_t>(source));
        b.u8(0);
        b.u16(0);
        b.u32(bytes);
        if (!keep) return;
        auto* out = reinterpret_cast<unsigned char*>(b.room(bytes));
        b.grown(bytes);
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
        b.text(",\"clock\":\"now\",\"nanos\":");
        b.number(nanos);
        b.text("}");
    });
}

void clockWoke(int64_t millis, int64_t nanos) {
    Recorder* const recorder = current.load(std::memory_order_acquire);
    if (recorder == nullptr) return;
    recorder->event(kClockChannel, [&](Bytes& b, uint32_t thread, uint64_t call) {
        b.callOf(thread, call);
        b.text(",\"clock\":\"sleep\",\"millis\":");
        b.number(millis);
        b.text(",\"nanos\":");
        b.number(nanos);
        b.text("}");
    });
}

void finish() {
    if (Recorder* const recorder = current.load(std::memory_order_acquire)) recorder->finish();
}

}  // namespace jtuvra::record
