#include "camera.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/v4l1.h"
#include "frame_tag.h"
#include "picture.h"
#include "shared64.h"

namespace vwebcam {
namespace {

using namespace jtuvra::v4l1;

// What tests and users choose, read from the environment at each open.
struct Settings {
    std::string picture;  // a PNG file; empty for the test pattern
    std::string scene;    // a PNG larger than a frame, seen through the head
    std::string failing;  // the stage that fails
    std::vector<int> offsets{0, static_cast<int>(kFrameBytes)};
    std::optional<int> memorySize;
    int captureResult = 0;
    std::string log;
    std::optional<uint32_t> tag;  // written into each frame
    std::string hanging;          // the call that never returns: open or sync
    // The sensor's pace: frames a second (0: no pace), the delay from the
    // start of capture to the first frame, and how many first frames are dark.
    double fps = 30;
    int startMs = 150;
    int darkFrames = 2;
};

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

Settings readSettings() {
    Settings s;
    s.picture = env("VWEBCAM_PICTURE");
    s.scene = env("VWEBCAM_SCENE");
    s.failing = env("VWEBCAM_FAIL");
    s.log = env("VWEBCAM_LOG");
    if (const std::string offsets = env("VWEBCAM_OFFSETS"); !offsets.empty()) {
        s.offsets.clear();
        const char* p = offsets.c_str();
        while (*p != '\0' && s.offsets.size() < 32) {
            char* end = nullptr;
            s.offsets.push_back(static_cast<int>(std::strtol(p, &end, 10)));
            p = *end == ',' ? end + 1 : end;
            if (end == p && *p != '\0') break;
        }
    }
    if (const std::string size = env("VWEBCAM_MEMORY_SIZE"); !size.empty()) {
        s.memorySize = std::atoi(size.c_str());
    }
    if (const std::string result = env("VWEBCAM_CAPTURE_RESULT"); !result.empty()) {
        s.captureResult = std::atoi(result.c_str());
    }
    if (const std::string fps = env("VWEBCAM_FPS"); !fps.empty()) {
        s.fps = std::max(0.0, std::strtod(fps.c_str(), nullptr));
    }
    if (const std::string start = env("VWEBCAM_START_MS"); !start.empty()) {
        s.startMs = std::max(0, std::atoi(start.c_str()));
    }
    if (const std::string dark = env("VWEBCAM_DARK_FRAMES"); !dark.empty()) {
        s.darkFrames = std::max(0, std::atoi(dark.c_str()));
    }
    if (const std::string tag = env("VWEBCAM_TAG"); !tag.empty()) {
        s.tag = static_cast<uint32_t>(std::strtoul(tag.c_str(), nullptr, 10));
    }
    s.hanging = env("VWEBCAM_HANG");
    return s;
}

using Clock = std::chrono::steady_clock;

// The sensor runs from the first capture request on: frame k is ready at
// start + k periods. A queued buffer takes the first frame that is ready
// after it was queued and that no other buffer took; frames that find no
// buffer are lost, as with a real driver. In a world's deterministic time
// the sensor keeps no pace on the wall clock: its start-up and its frames
// belong to simulated time, and every frame is ready at once.
struct Sensor {
    bool onWallClock = true;
    std::optional<Clock::time_point> start;
    long long nextFrame = 0;
    std::map<uint32_t, long long> queued;  // buffer -> sensor frame

    Clock::duration period(const Settings& s) const {
        if (!onWallClock || s.fps <= 0) return Clock::duration::zero();
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1 / s.fps));
    }
    void queue(uint32_t buffer, const Settings& s, Clock::time_point now) {
        if (!start) start = now + std::chrono::milliseconds(onWallClock ? s.startMs : 0);
        long long frame = nextFrame;
        const Clock::duration p = period(s);
        if (now > *start && p.count() > 0) {
            const long long elapsed = (now - *start) / p;
            frame = std::max(frame, *start + elapsed * p < now ? elapsed + 1 : elapsed);
        }
        queued[buffer] = frame;
        nextFrame = frame + 1;
    }
    Clock::time_point readyAt(long long frame, const Settings& s) const {
        return *start + frame * period(s);
    }
};

struct Camera {
    Settings settings;
    int size = 0;
    int channelQueries = 0;
    uint16_t norm = 1;
    video_picture picture{32768, 32768, 32768, 16384, 32768, 16, 3, 0};
    Sensor sensor;
    // A stream's capture process in deterministic time: its frames come
    // when the program asks for them (Pacer).
    bool paced = false;
    uint64_t synced = 0;
};

std::mutex mutex;
std::map<int, Camera> cameras;
constexpr int kMaxFd = 4096;
std::array<std::atomic<bool>, kMaxFd> owned{};

struct Mapping {
    void* address;
    size_t length;  // with the guard page
};
std::vector<Mapping> mappings;
std::atomic<int> mappingCount{0};
std::atomic<uint32_t> captures{0};

// Whether this process is a stream's capture process, as the stream says.
std::atomic<bool> capturing{false};

// A stream's frames in a world's deterministic time, shared by the program
// and its capture process. The capture process gives its n-th frame only
// once the program, waiting for a frame, has let the world move on to that
// frame's time and released it; the frame shows the world then, whatever
// the machine's pace. Made as the webcam loads, before any fork.
struct Pacer {
    std::atomic<uint32_t> active;         // the newest capture process is paced
    vushared::Shared64<int64_t> origin;   // simulated microseconds of the camera's first frame
    vushared::Shared64<int64_t> period;   // microseconds between frames; 0: as fast as asked
    vushared::Shared64<int64_t> frame;    // the camera's number of the last frame released
    vushared::Shared64<uint64_t> released;
};

Pacer& pacer() {
    static Pacer* p = [] {
        void* m =
            mmap(nullptr, sizeof(Pacer), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            std::perror("virtual webcam: shared memory");
            std::abort();
        }
        return new (m) Pacer{};
    }();
    return *p;
}

RealCalls calls{};

template <typename T>
T resolve(const char* name) {
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

std::shared_ptr<const Picture> decoded(const std::string& path, bool fit);

// A child forked while another thread held the mutex would wait for it
// forever: hold it across the fork, so that both sides start with it free.
// The picture is decoded here, in the parent, once: a grab's child then
// finds it ready, and allocates less in a copy of a threaded process, where
// an allocator lock may have been held at the fork.
void lockForFork() {
    const Settings s = readSettings();
    mutex.lock();
    if (!s.scene.empty()) {
        decoded(s.scene, false);
    } else if (!s.picture.empty()) {
        decoded(s.picture, true);
    }
}
void unlockAfterFork() { mutex.unlock(); }

__attribute__((constructor)) void registerForkHandlers() {
    pacer();
    pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);
}

// A camera that stopped answering: only a signal ends the call.
[[noreturn]] void hangForever() {
    for (;;) ::pause();
}

__attribute__((constructor)) void resolveRealCalls() {
    calls.open = resolve<decltype(calls.open)>("open");
    calls.openat = resolve<decltype(calls.openat)>("openat");
    calls.close = resolve<decltype(calls.close)>("close");
    calls.ioctl = resolve<decltype(calls.ioctl)>("ioctl");
    calls.mmap = resolve<decltype(calls.mmap)>("mmap");
    calls.munmap = resolve<decltype(calls.munmap)>("munmap");
}

// One line to the request log, which tests read from another process.
__attribute__((format(printf, 2, 3))) void log(const Settings& s, const char* format, ...) {
    if (s.log.empty()) return;
    char line[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0) return;
    length = std::min<int>(length, sizeof line - 2);
    line[length++] = '\n';
    const int fd = real().open(s.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, line, static_cast<size_t>(length));
    (void)written;
    real().close(fd);
}

int fail(int error) {
    errno = error;
    return -1;
}

// The simulated board in this process, when it is loaded; never loads it.
class SimulatedBoard {
public:
    SimulatedBoard() : handle_(dlopen("libvurobot.so", RTLD_NOW | RTLD_NOLOAD)) {}
    ~SimulatedBoard() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    template <typename T>
    T function(const char* name) const {
        return handle_ != nullptr ? reinterpret_cast<T>(dlsym(handle_, name)) : nullptr;
    }

private:
    void* handle_;
};

// Head counts of the simulated board in this process, when it is loaded.
bool headCounts(int& pan, int& tilt) {
    using HeadCounts = int (*)(int*, int*);
    const SimulatedBoard board;
    const auto query = board.function<HeadCounts>("vurobot_sim_head_counts");
    return query != nullptr && query(&pan, &tilt) == 0;
}

// The frame the simulated board's camera sees, when it has a world, or the
// replay board's recorded frame. Only when a world or a replay was asked
// for: the lookup takes the dynamic loader's lock, which another thread of
// the parent may have held at the fork.
std::optional<Picture> renderedFrame(bool streamed) {
    const bool replaying = !env("TUVRA_REPLAY").empty();
    if (env("TUVRA_WORLD").empty() && !replaying) return std::nullopt;
    // A replay gives a stream's frames apart from the grabs'.
    streamed = streamed || (replaying && capturing);
    using RenderFrame = int (*)(unsigned char*, size_t);
    const SimulatedBoard board;
    const auto renderFrame = board.function<RenderFrame>(
        streamed ? "vurobot_sim_render_stream_frame" : "vurobot_sim_render_frame");
    if (renderFrame == nullptr) return std::nullopt;
    Picture picture{kWidth, kHeight, std::vector<unsigned char>(kFrameBytes)};
    if (renderFrame(picture.bgr.data(), picture.bgr.size()) != 0) return std::nullopt;
    return picture;
}

// Decoding a PNG takes milliseconds: each file is decoded once, and again
// only when it changes. Fitted is applied once too, for pictures. Called
// with the camera mutex held, which guards the cache too.
std::shared_ptr<const Picture> decoded(const std::string& path, bool fit) {
    struct Entry {
        timespec modified;
        off_t size;
        bool fit;
        std::shared_ptr<const Picture> picture;
    };
    static std::map<std::string, Entry> cache;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return nullptr;
    auto it = cache.find(path);
    if (it != cache.end() && it->second.fit == fit && it->second.size == status.st_size &&
        it->second.modified.tv_sec == status.st_mtim.tv_sec &&
        it->second.modified.tv_nsec == status.st_mtim.tv_nsec) {
        return it->second.picture;
    }
    Picture picture;
    if (!readPng(path, picture)) return nullptr;
    auto shared = std::make_shared<const Picture>(fit ? fitted(picture) : std::move(picture));
    cache[path] = {status.st_mtim, status.st_size, fit, shared};
    return shared;
}

// Simulated microseconds when the simulated board runs a world in
// deterministic time, else -1; only when a world was asked for, as above.
int64_t deterministicMicros() {
    if (env("TUVRA_WORLD").empty()) return -1;
    using Micros = int64_t (*)();
    const SimulatedBoard board;
    const auto micros = board.function<Micros>("vurobot_sim_deterministic_micros");
    return micros != nullptr ? micros() : -1;
}

// The picture the camera shows now: the world's when there is one.
std::optional<Picture> currentPicture(const Settings& s, bool streamed) {
    if (std::optional<Picture> rendered = renderedFrame(streamed)) return rendered;
    if (!s.scene.empty()) {
        const std::shared_ptr<const Picture> scene = decoded(s.scene, false);
        if (!scene) return std::nullopt;
        // Pan counts grow to the left, tilt counts fall upward; one count
        // moves the view by about a pixel.
        int pan = 0;
        int tilt = 0;
        headCounts(pan, tilt);
        return window(*scene, scene->width / 2 - pan, scene->height / 2 + tilt);
    }
    if (s.picture.empty()) {
        static const Picture pattern = testPattern();
        return pattern;
    }
    const std::shared_ptr<const Picture> picture = decoded(s.picture, true);
    if (!picture) return std::nullopt;
    return *picture;
}

int capture(Camera& c, const video_mmap& m) {
    log(c.settings, "VIDIOCMCAPTURE frame=%u height=%d width=%d format=%u", m.frame, m.height,
        m.width, m.format);
    if (c.settings.failing == "capture") return fail(EIO);
    if (m.frame >= c.settings.offsets.size() || m.width != kWidth || m.height != kHeight ||
        m.format != kPaletteRgb24) {
        return fail(EINVAL);
    }
    c.sensor.queue(m.frame, c.settings, Clock::now());
    return c.settings.captureResult;
}

// Fills a synced buffer with the sensor's frame: dark while the sensor
// starts, else what the camera sees now.
int fill(int fd, Camera& c, uint32_t buffer, long long frame) {
    const int offset = c.settings.offsets[buffer];
    if (offset < 0 ||
        static_cast<long long>(offset) + static_cast<long long>(kFrameBytes) > c.size) {
        return 0;
    }
    if (frame < c.settings.darkFrames) {
        static const std::vector<unsigned char> dark(kFrameBytes, 0);
        return ::pwrite(fd, dark.data(), kFrameBytes, offset) < 0 ? -1 : 0;
    }
    std::optional<Picture> picture = currentPicture(c.settings, c.paced);
    if (!picture) return fail(EIO);
    if (c.settings.tag) {
        const FrameTag tag{*c.settings.tag, static_cast<uint32_t>(::getpid()),
                           static_cast<uint32_t>(::getppid()), ++captures};
        writeTags(picture->bgr.data(), tag);
    }
    return ::pwrite(fd, picture->bgr.data(), kFrameBytes, offset) < 0 ? -1 : 0;
}

int handle(Camera& c, uint32_t request, void* argument) {
    const Settings& s = c.settings;
    const auto failing = [&](const char* stage) { return s.failing == stage; };
    switch (request) {
        case VIDIOCGCAP: {
            log(s, "VIDIOCGCAP");
            if (failing("capability")) return fail(EINVAL);
            video_capability cap{};
            std::snprintf(cap.name, sizeof cap.name, "Virtual webcam");
            cap.type = 1;
            cap.channels = 1;
            cap.maxwidth = 640, cap.maxheight = 480, cap.minwidth = 176, cap.minheight = 144;
            std::memcpy(argument, &cap, sizeof cap);
            return 0;
        }
        case VIDIOCGCHAN: {
            video_channel ch;
            std::memcpy(&ch, argument, sizeof ch);
            log(s, "VIDIOCGCHAN channel=%d", ch.channel);
            const bool first = c.channelQueries++ == 0;
            if (failing(first ? "channel" : "channel2")) return fail(EINVAL);
            if (ch.channel != 0) return fail(EINVAL);
            std::snprintf(ch.name, sizeof ch.name, "SPCA561A");
            ch.tuners = 0, ch.flags = 0, ch.type = 2, ch.norm = c.norm;
            std::memcpy(argument, &ch, sizeof ch);
            return 0;
        }
        case VIDIOCSCHAN: {
            video_channel ch;
            std::memcpy(&ch, argument, sizeof ch);
            log(s, "VIDIOCSCHAN channel=%d norm=%u", ch.channel, ch.norm);
            if (failing("setchannel")) return fail(EINVAL);
            c.norm = ch.norm;
            return 0;
        }
        case SPCAGVIDIOPARAM: {
            log(s, "SPCAGVIDIOPARAM");
            if (failing("param")) return fail(EINVAL);
            const spca5xx_params p{{0, 0, 0, 0}, 1, 5, {15, 0}};
            std::memcpy(argument, &p, sizeof p);
            return 0;
        }
        case VIDIOCGPICT:
            log(s, "VIDIOCGPICT");
            if (failing("getpicture")) return fail(EINVAL);
            std::memcpy(argument, &c.picture, sizeof c.picture);
            return 0;
        case VIDIOCSPICT: {
            video_picture p;
            std::memcpy(&p, argument, sizeof p);
            log(s,
                "VIDIOCSPICT brightness=%u hue=%u colour=%u contrast=%u whiteness=%u depth=%u "
                "palette=%u",
                p.brightness, p.hue, p.colour, p.contrast, p.whiteness, p.depth, p.palette);
            if (failing("setpicture")) return fail(EINVAL);
            // Like a real driver, it keeps only what it can do.
            if (p.palette != kPaletteRgb24 || p.depth != 24) return fail(EINVAL);
            c.picture = p;
            c.picture.brightness = static_cast<uint16_t>(p.brightness & 0xff00);
            return 0;
        }
        case VIDIOCGMBUF: {
            log(s, "VIDIOCGMBUF");
            if (failing("mbuf")) return fail(EINVAL);
            video_mbuf mbuf{};
            mbuf.size = c.size;
            mbuf.frames = static_cast<int32_t>(s.offsets.size());
            for (size_t i = 0; i < s.offsets.size(); ++i) mbuf.offsets[i] = s.offsets[i];
            std::memcpy(argument, &mbuf, sizeof mbuf);
            return 0;
        }
        case VIDIOCMCAPTURE: {
            video_mmap m;
            std::memcpy(&m, argument, sizeof m);
            return capture(c, m);
        }
        case VIDIOCSYNC: return fail(EINVAL);  // cameraIoctl waits outside the lock
        default: log(s, "unknown request %#x", request); return fail(EINVAL);
    }
}

}  // namespace

const RealCalls& real() {
    if (calls.open == nullptr) resolveRealCalls();
    return calls;
}

bool isCameraPath(const char* path) {
    return path != nullptr && std::strcmp(path, "/dev/video0") == 0;
}

int openCamera(int flags) {
    Camera c;
    c.settings = readSettings();
    log(c.settings, "open flags=%#x", static_cast<unsigned>(flags));
    if (c.settings.hanging == "open") hangForever();
    if (c.settings.failing == "open") return fail(ENOENT);
    long long end = 0;
    for (int offset : c.settings.offsets) {
        end = std::max(end, static_cast<long long>(offset) + static_cast<long long>(kFrameBytes));
    }
    c.size = c.settings.memorySize.value_or(static_cast<int>(std::min<long long>(end, INT32_MAX)));
    const int64_t micros = deterministicMicros();
    c.sensor.onWallClock = micros < 0;
    if (capturing) {
        // The program is still waiting for the stream to open: the world
        // stands at the stream's start.
        Pacer& p = pacer();
        p.active = 0;
        if (micros >= 0) {
            c.paced = true;
            p.origin = micros + static_cast<int64_t>(c.settings.startMs) * 1000;
            p.period = c.settings.fps > 0 ? std::llround(1e6 / c.settings.fps) : 0;
            p.frame = -1;
            p.released = 0;
            p.active = 1;
        }
    }
    const int fd = memfd_create("vwebcam-capture", 0);
    if (fd < 0) return -1;
    if (fd >= kMaxFd || ::ftruncate(fd, std::max(c.size, 0)) != 0) {
        real().close(fd);
        return fail(EMFILE);
    }
    // Frames other than the one captured hold a pattern of their own, so that
    // copying the wrong one shows.
    constexpr int kMaxFilled = 16 << 20;
    std::vector<unsigned char> filler(static_cast<size_t>(std::clamp(c.size, 0, kMaxFilled)), 0x55);
    if (!filler.empty() && ::pwrite(fd, filler.data(), filler.size(), 0) < 0) {
        real().close(fd);
        return -1;
    }
    std::lock_guard lock(mutex);
    cameras[fd] = std::move(c);
    owned[static_cast<size_t>(fd)] = true;
    return fd;
}

bool isCamera(int fd) { return fd >= 0 && fd < kMaxFd && owned[static_cast<size_t>(fd)]; }

namespace {

// Waits until the program has released the n-th frame of a paced stream;
// false when the program has gone.
bool waitForRelease(uint64_t n) {
    const pid_t parent = ::getppid();
    auto pause = std::chrono::microseconds(20);
    while (pacer().released.load() < n) {
        if (::getppid() != parent) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(1));
    }
    return true;
}

// Waits for the buffer's frame without holding the lock, so that other
// calls go on meanwhile, then fills the buffer.
int sync(int fd, const int32_t* argument) {
    std::unique_lock lock(mutex);
    auto it = cameras.find(fd);
    if (it == cameras.end()) return fail(EBADF);
    int32_t buffer;
    std::memcpy(&buffer, argument, sizeof buffer);
    Camera& c = it->second;
    log(c.settings, "VIDIOCSYNC frame=%d", buffer);
    if (c.settings.failing == "sync") return fail(EIO);
    if (c.settings.hanging == "sync") {
        // Hangs without the mutex, which a fork elsewhere in the process needs.
        lock.unlock();
        hangForever();
    }
    const auto queued = c.sensor.queued.find(static_cast<uint32_t>(buffer));
    if (queued == c.sensor.queued.end()) return fail(EINVAL);
    long long frame = queued->second;
    c.sensor.queued.erase(queued);
    const Clock::time_point ready = c.sensor.readyAt(frame, c.settings);
    const bool paced = c.paced;
    const uint64_t n = ++c.synced;
    lock.unlock();
    if (paced) {
        if (!waitForRelease(n)) return fail(EIO);
        frame = pacer().frame;
    } else {
        std::this_thread::sleep_until(ready);
    }
    lock.lock();
    it = cameras.find(fd);
    if (it == cameras.end()) return fail(EBADF);
    return fill(fd, it->second, static_cast<uint32_t>(buffer), frame);
}

}  // namespace

int cameraIoctl(int fd, unsigned long request, void* argument) {
    std::unique_lock lock(mutex);
    auto it = cameras.find(fd);
    if (it == cameras.end()) return fail(EBADF);
    if (argument == nullptr) return fail(EFAULT);
    // The request arrives as unsigned long; the kernel reads 32 bits of it.
    if (static_cast<uint32_t>(request) == VIDIOCSYNC) {
        lock.unlock();
        return sync(fd, static_cast<const int32_t*>(argument));
    }
    return handle(it->second, static_cast<uint32_t>(request), argument);
}

void cameraClosed(int fd) {
    std::lock_guard lock(mutex);
    auto it = cameras.find(fd);
    if (it == cameras.end()) return;
    log(it->second.settings, "close");
    cameras.erase(it);
    owned[static_cast<size_t>(fd)] = false;
}

void* mapCamera(int fd, size_t length, int protection, int flags, off_t offset) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t mapped = (length + page - 1) / page * page;
    {
        std::lock_guard lock(mutex);
        auto it = cameras.find(fd);
        if (it != cameras.end()) {
            log(it->second.settings, "mmap length=%zu offset=%lld", length,
                static_cast<long long>(offset));
        }
    }
    void* base = real().mmap(nullptr, mapped + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return MAP_FAILED;
    if (real().mmap(base, length, protection, flags | MAP_FIXED, fd, offset) == MAP_FAILED) {
        const int error = errno;
        real().munmap(base, mapped + page);
        errno = error;
        return MAP_FAILED;
    }
    std::lock_guard lock(mutex);
    mappings.push_back({base, mapped + page});
    ++mappingCount;
    return base;
}

bool hasMappings() { return mappingCount.load() > 0; }

bool unmapCamera(void* address, size_t) {
    std::lock_guard lock(mutex);
    for (auto it = mappings.begin(); it != mappings.end(); ++it) {
        if (it->address != address) continue;
        real().munmap(it->address, it->length);
        mappings.erase(it);
        --mappingCount;
        // The log has no owner here: use the settings of the environment.
        log(readSettings(), "munmap");
        return true;
    }
    return false;
}

}  // namespace vwebcam

// What a frame stream of the library tells its camera (it looks these up
// weakly; on the robot nothing defines them).
extern "C" {

// In a stream's capture process, before it opens the camera.
__attribute__((visibility("default"))) void jtuvra_capture_process_started() {
    vwebcam::capturing = true;
}

// In the program, when the stream's next() finds no frame newer than its
// last, number lastSequence: in deterministic time the world moves on to the
// next frame's time, which the capture process may then give.
__attribute__((visibility("default"))) void jtuvra_stream_frame_wanted(uint64_t lastSequence) {
    vwebcam::Pacer& p = vwebcam::pacer();
    if (p.active.load() == 0 || p.released.load() > lastSequence) return;  // on its way
    using Wait = int64_t (*)(int64_t, int64_t, int64_t);
    static const Wait wait =
        vwebcam::SimulatedBoard().function<Wait>("vurobot_sim_wait_for_stream_frame");
    if (wait == nullptr) return;
    const int64_t frame = wait(p.origin.load(), p.period.load(), p.frame.load());
    if (frame < 0) return;
    p.frame = frame;
    p.released = lastSequence + 1;
}

}  // extern "C"
