#include "timing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "base/stream_hooks.h"
#include "board_link.h"
#include "shared64.h"

namespace vwebcam {

Clock::duration Sensor::period(const Settings& s) const {
    if (!onWallClock || s.fps <= 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / s.fps));
}

void Sensor::queue(uint32_t buffer, const Settings& s, Clock::time_point now) {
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

Clock::time_point Sensor::readyAt(long long frame, const Settings& s) const {
    return *start + frame * period(s);
}

namespace {

std::atomic<bool> capturingProcess{false};

// A stream's frames in a world's deterministic time, shared by the program
// and its capture process. The capture process gives its n-th frame only
// once the program, waiting for a frame, has let the world move on to that
// frame's time and released it; the frame shows the world then, whatever
// the machine's pace. Made as the webcam loads, before any fork.
struct Pacer {
    std::atomic<uint32_t> active;        // the newest capture process is paced
    vushared::Shared64<int64_t> origin;  // simulated microseconds of the camera's first frame
    vushared::Shared64<int64_t> period;  // microseconds between frames; 0: as fast as asked
    vushared::Shared64<int64_t> frame;   // the camera's number of the last frame released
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

}  // namespace

bool capturing() { return capturingProcess; }

void preparePacing() { pacer(); }

bool startPacing(const Settings& s, int64_t micros) {
    if (!capturingProcess) return false;
    // The program is still waiting for the stream to open: the world stands
    // at the stream's start.
    Pacer& p = pacer();
    p.active = 0;
    if (micros < 0) return false;
    p.origin = micros + static_cast<int64_t>(s.startMs) * 1000;
    p.period = s.fps > 0 ? std::llround(1e6 / s.fps) : 0;
    p.frame = -1;
    p.released = 0;
    p.active = 1;
    return true;
}

long long waitForRelease(uint64_t n) {
    const pid_t parent = ::getppid();
    auto pause = std::chrono::microseconds(20);
    while (pacer().released.load() < n) {
        if (::getppid() != parent) return -1;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(1));
    }
    return pacer().frame;
}

}  // namespace vwebcam

// What a frame stream of the library tells its camera.
extern "C" {

// In a stream's capture process, before it opens the camera.
__attribute__((visibility("default"))) void jtuvra_capture_process_started(void) {
    vwebcam::capturingProcess = true;
}

// In the program, when the stream's next() finds no frame newer than its
// last, number lastSequence: in deterministic time the world moves on to the
// next frame's time, which the capture process may then give.
__attribute__((visibility("default"))) void jtuvra_stream_frame_wanted(uint64_t lastSequence) {
    vwebcam::Pacer& p = vwebcam::pacer();
    if (p.active.load() == 0 || p.released.load() > lastSequence) return;  // on its way
    const int64_t frame =
        vwebcam::waitForStreamFrame(p.origin.load(), p.period.load(), p.frame.load());
    if (frame < 0) return;
    p.frame = frame;
    p.released = lastSequence + 1;
}

}  // extern "C"
