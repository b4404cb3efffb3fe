// The virtual webcam's device: its calls (open, ioctl, mmap, close), the
// camera each descriptor holds and its capture memory.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_link.h"
#include "camera.h"
#include "capture/v4l1.h"
#include "content.h"
#include "faults.h"
#include "picture.h"
#include "settings.h"
#include "timing.h"

namespace vwebcam {
namespace {

using namespace jtuvra::v4l1;

// The state behind one open descriptor, guarded by mutex. The settings are a copy made at open, so
// a later change of the environment does not reach a camera already open.
struct Camera {
    Settings settings;
    int size = 0;
    // Tells the first VIDIOCGCHAN from later ones, which fail under a separate stage name.
    int channelQueries = 0;
    uint16_t norm = 1;
    // What VIDIOCGPICT reports until an accepted VIDIOCSPICT replaces it; capture checks the
    // format of its own request instead.
    video_picture picture{32768, 32768, 32768, 16384, 32768, 16, 3, 0};
    Sensor sensor;
    // A stream's capture process in deterministic time: its frames come
    // when the program asks for them (timing.h).
    bool paced = false;
    // Syncs that found their buffer queued; waitForRelease takes it as the number of the frame to
    // wait for, counting from 1.
    uint64_t synced = 0;
};

std::mutex mutex;
std::map<int, Camera> cameras;
constexpr int kMaxFd = 4096;
// Mirrors the keys of cameras, so that the shims can test a descriptor without taking the mutex.
// It changes only together with the map, under the mutex.
std::array<std::atomic<bool>, kMaxFd> owned{};

struct Mapping {
    void* address;
    size_t length;  // with the guard page
};
std::vector<Mapping> mappings;
// The size of mappings, readable without the mutex.
std::atomic<int> mappingCount{0};

// Starts as null pointers, which is how real() sees that nothing has been resolved yet.
RealCalls calls{};

// RTLD_NEXT searches the libraries after this one, so the result is libc's function and not the
// shim of the same name, which would call itself.
template <typename T>
T resolve(const char* name) {
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

// A child forked while another thread held the mutex would wait for it
// forever: hold it across the fork, so that both sides start with it free.
// The picture is decoded here, in the parent, once: a grab's child then
// finds it ready, and allocates less in a copy of a threaded process, where
// an allocator lock may have been held at the fork.
void lockForFork() {
    const Settings s = readSettings();
    // Taken before decodeAhead, since the mutex guards the decoded pictures too. The handlers that
    // run after the fork release it, once in the parent and once in the child.
    mutex.lock();
    decodeAhead(s);
}
void unlockAfterFork() { mutex.unlock(); }

__attribute__((constructor)) void registerForkHandlers() {
    // The pacing memory is a shared mapping: it must exist before a fork for parent and child to
    // see the same pages.
    preparePacing();
    pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);
}

__attribute__((constructor)) void resolveRealCalls() {
    calls.open = resolve<decltype(calls.open)>("open");
    calls.openat = resolve<decltype(calls.openat)>("openat");
    calls.close = resolve<decltype(calls.close)>("close");
    calls.ioctl = resolve<decltype(calls.ioctl)>("ioctl");
    calls.mmap = resolve<decltype(calls.mmap)>("mmap");
    calls.munmap = resolve<decltype(calls.munmap)>("munmap");
}

// Only queues the buffer; its pixels are written later, in sync. A captureResult other than 0 is
// returned although the buffer has been queued.
int capture(Camera& c, const video_mmap& m) {
    log(c.settings, "VIDIOCMCAPTURE frame=%u height=%d width=%d format=%u", m.frame, m.height,
        m.width, m.format);
    if (fails(c.settings, "capture")) return fail(EIO);
    // Only numbers below offsets.size() enter the queue, which is why sync may index offsets with
    // a queued number unchecked.
    if (m.frame >= c.settings.offsets.size() || m.width != kWidth || m.height != kHeight ||
        m.format != kPaletteRgb24) {
        return fail(EINVAL);
    }
    c.sensor.queue(m.frame, c.settings, Clock::now());
    return c.settings.captureResult;
}

// Runs with the mutex held by cameraIoctl. Requests are logged before an injected fault is tried,
// so a failed one still shows in the log. Structures are copied in and out with memcpy, which asks
// no alignment of the caller's pointer.
int handle(Camera& c, uint32_t request, void* argument) {
    const Settings& s = c.settings;
    const auto failing = [&](const char* stage) { return fails(s, stage); };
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
            // Failed queries count too: with "channel" the first query fails and the second can
            // succeed, with "channel2" the first succeeds and all later ones fail.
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
            // Brightness keeps its high byte only: 33000 (0x80e8) reads back as 32768 (0x8000), so
            // a program has to accept a value near the one it set.
            c.picture.brightness = static_cast<uint16_t>(p.brightness & 0xff00);
            return 0;
        }
        case VIDIOCGMBUF: {
            log(s, "VIDIOCGMBUF");
            if (failing("mbuf")) return fail(EINVAL);
            video_mbuf mbuf{};
            mbuf.size = c.size;
            mbuf.frames = static_cast<int32_t>(s.offsets.size());
            // readSettings stops at 32 offsets, which bounds this loop.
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
    // A shim can be called before the constructor below has run, for instance by the mmap in
    // preparePacing, so the pointers are also resolved on demand.
    if (calls.open == nullptr) resolveRealCalls();
    return calls;
}

bool isCameraPath(const char* path) {
    return path != nullptr && std::strcmp(path, "/dev/video0") == 0;
}

// The descriptor is a memfd, so the kernel itself can map it and write to it. Injected faults come
// first, before there is anything to release, and the camera is entered in the map last, once it
// is complete.
int openCamera(int flags) {
    Camera c;
    c.settings = readSettings();
    log(c.settings, "open flags=%#x", static_cast<unsigned>(flags));
    if (hangs(c.settings, "open")) hangForever();
    if (fails(c.settings, "open")) return fail(ENOENT);
    // The memory ends where the furthest buffer ends, whatever the order of the offsets. It is
    // computed in 64 bits and then capped, because size is an int; a memorySize from the settings
    // overrides it.
    long long end = 0;
    for (int offset : c.settings.offsets) {
        end = std::max(end, static_cast<long long>(offset) + static_cast<long long>(kFrameBytes));
    }
    c.size = c.settings.memorySize.value_or(static_cast<int>(std::min<long long>(end, INT32_MAX)));
    const int64_t micros = deterministicMicros();
    // A negative time means that no deterministic clock is in force, so the sensor follows the
    // wall clock.
    c.sensor.onWallClock = micros < 0;
    c.paced = startPacing(c.settings, micros);
    const int fd = memfd_create("vwebcam-capture", 0);
    if (fd < 0) return -1;
    // A descriptor past the end of owned could not be recognised later, so it is refused. A
    // negative size gives an empty file.
    if (fd >= kMaxFd || ::ftruncate(fd, std::max(c.size, 0)) != 0) {
        real().close(fd);
        return fail(EMFILE);
    }
    // Frames other than the one captured hold a pattern of their own, so that
    // copying the wrong one shows.
    constexpr int kMaxFilled = 16 << 20;
    // At most 16 MiB are filled; the rest of a larger memory reads as the zeros ftruncate left.
    std::vector<unsigned char> filler(static_cast<size_t>(std::clamp(c.size, 0, kMaxFilled)), 0x55);
    if (!filler.empty() && ::pwrite(fd, filler.data(), filler.size(), 0) < 0) {
        real().close(fd);
        return -1;
    }
    // Until here the other calls do not know the descriptor, so they cannot reach a half-built
    // camera.
    std::lock_guard lock(mutex);
    cameras[fd] = std::move(c);
    owned[static_cast<size_t>(fd)] = true;
    return fd;
}

// The range test comes first because anonymous mappings pass -1 here.
bool isCamera(int fd) { return fd >= 0 && fd < kMaxFd && owned[static_cast<size_t>(fd)]; }

namespace {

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
    if (fails(c.settings, "sync")) return fail(EIO);
    if (hangs(c.settings, "sync")) {
        // Hangs without the mutex, which a fork elsewhere in the process needs.
        lock.unlock();
        hangForever();
    }
    // A negative buffer turns into a large unsigned number (-1 becomes 4294967295) that was never
    // queued, and so ends as EINVAL.
    const auto queued = c.sensor.queued.find(static_cast<uint32_t>(buffer));
    if (queued == c.sensor.queued.end()) return fail(EINVAL);
    long long frame = queued->second;
    // Removed before the wait: a second sync of the same buffer fails until it is captured again.
    c.sensor.queued.erase(queued);
    // Everything the wait needs is copied now, since another thread may close the camera, and
    // destroy c, once the lock is released.
    const Clock::time_point ready = c.sensor.readyAt(frame, c.settings);
    const bool paced = c.paced;
    const uint64_t n = ++c.synced;
    lock.unlock();
    if (paced) {
        // The number released replaces the queued one, so the choice of a dark frame follows the
        // paced count. It is negative when the parent process has gone.
        frame = waitForRelease(n);
        if (frame < 0) return fail(EIO);
    } else {
        std::this_thread::sleep_until(ready);
    }
    lock.lock();
    // Looked up afresh, because the old iterator and c are no longer valid if the camera was
    // closed during the wait.
    it = cameras.find(fd);
    if (it == cameras.end()) return fail(EBADF);
    const Camera& filled = it->second;
    return fillBuffer(fd, filled.settings, filled.size,
                      filled.settings.offsets[static_cast<uint32_t>(buffer)], frame, filled.paced);
}

}  // namespace

int cameraIoctl(int fd, unsigned long request, void* argument) {
    std::unique_lock lock(mutex);
    auto it = cameras.find(fd);
    if (it == cameras.end()) return fail(EBADF);
    if (argument == nullptr) return fail(EFAULT);
    // The request arrives as unsigned long; the kernel reads 32 bits of it.
    if (static_cast<uint32_t>(request) == VIDIOCSYNC) {
        // sync locks the mutex itself, and a std::mutex locked twice by one thread would deadlock.
        lock.unlock();
        return sync(fd, static_cast<const int32_t*>(argument));
    }
    return handle(it->second, static_cast<uint32_t>(request), argument);
}

// Forgets the camera but leaves its mappings, which outlive the descriptor as they do with a real
// mmap. A descriptor not in the map is ignored.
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
    // Rounded up to whole pages: with pages of 4096, a length of 5000 gives 8192, and the
    // reservation below takes 12288 with the guard page.
    const size_t mapped = (length + page - 1) / page * page;
    {
        std::lock_guard lock(mutex);
        auto it = cameras.find(fd);
        if (it != cameras.end()) {
            log(it->second.settings, "mmap length=%zu offset=%lld", length,
                static_cast<long long>(offset));
        }
    }
    // The whole range is reserved as inaccessible first, which secures the page after the memory.
    // The second mmap then covers all but that page; MAP_FIXED replaces only pages reserved here.
    void* base = real().mmap(nullptr, mapped + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return MAP_FAILED;
    if (real().mmap(base, length, protection, flags | MAP_FIXED, fd, offset) == MAP_FAILED) {
        // munmap may change errno, and the caller needs the reason the mapping failed.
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

// Matches only the address mapCamera returned. The caller's length is ignored, since it does not
// know of the guard page; the recorded length removes both.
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
