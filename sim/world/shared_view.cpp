/*
 * Keeps one block of memory shared between a process and the children it forks, through which one
 * side publishes the world's poses and others read them. The poses go through a sequence lock:
 * publish makes the counter odd, writes the numbers and makes it even again, while read copies
 * them and keeps the copy only if the counter stayed even and unchanged. Readers therefore never
 * hold up the writer. The loaded flag, the frame counters and the last hash lie outside that
 * protocol and are accessed singly.
 */
#include "shared_view.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "shared64.h"

namespace vuworld::shared {
namespace {

// A view as plain numbers: robot pose, pan, tilt, then each movable's pose.
// then each robot's pose in a world of several.
constexpr size_t kViewNumbers = 5 + 3 * kMaxMovables;
constexpr size_t kRobotNumbers = 3 * kMaxRobots;

using vushared::Shared64;

// The sequence is even at rest and odd during a write; it covers the counts, self and both pose
// arrays.
struct State {
    std::atomic<uint32_t> sequence;
    std::atomic<uint32_t> loaded;
    std::atomic<int32_t> movableCount;
    Shared64<double> view[kViewNumbers];
    std::atomic<int32_t> robotCount;
    std::atomic<int32_t> self;
    Shared64<double> robots[kRobotNumbers];
    Shared64<uint64_t> frames;
    Shared64<uint64_t> streamedFrames;
    Shared64<uint64_t> lastFrameHash;
};

// The mapping is anonymous, so only processes forked after this call share it. The sequence starts
// at 0, which is even, so a read before the first publish succeeds.
State* map() {
    void* p =
        mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("simulated world: shared view");
        std::abort();
    }
    return new (p) State{};  // never unmapped: children may outlive this process's use
}

State& state() {
    static State* s = map();
    return *s;
}

// Made as the library loads, before the process can fork.
__attribute__((constructor)) void makeEarly() { state(); }

}  // namespace

void setLoaded(bool loaded) { state().loaded.store(loaded ? 1 : 0); }
bool loaded() { return state().loaded.load() != 0; }

// The sequence is loaded and then stored, not raised in one atomic step, so two publishers must
// not overlap.
void publish(const View& v) {
    State& s = state();
    const uint32_t seq = s.sequence.load(std::memory_order_relaxed);
    s.sequence.store(seq + 1, std::memory_order_relaxed);
    // Keeps the odd sequence ahead of the relaxed stores below: a reader that picks up any new
    // number will also find the sequence changed.
    std::atomic_thread_fence(std::memory_order_release);
    s.view[0].store(v.robot.x, std::memory_order_relaxed);
    s.view[1].store(v.robot.y, std::memory_order_relaxed);
    s.view[2].store(v.robot.heading, std::memory_order_relaxed);
    s.view[3].store(v.panDegrees, std::memory_order_relaxed);
    s.view[4].store(v.tiltDegrees, std::memory_order_relaxed);
    s.movableCount.store(v.movableCount, std::memory_order_relaxed);
    // Movable i takes three slots after the five fixed ones: movable 2 fills slots 11, 12 and 13.
    for (size_t i = 0; i < static_cast<size_t>(v.movableCount); ++i) {
        s.view[5 + 3 * i].store(v.movables[i].x, std::memory_order_relaxed);
        s.view[6 + 3 * i].store(v.movables[i].y, std::memory_order_relaxed);
        s.view[7 + 3 * i].store(v.movables[i].heading, std::memory_order_relaxed);
    }
    const size_t robots = static_cast<size_t>(std::clamp(v.robotCount, 0, int{kMaxRobots}));
    s.robotCount.store(static_cast<int32_t>(robots), std::memory_order_relaxed);
    s.self.store(v.self, std::memory_order_relaxed);
    for (size_t i = 0; i < robots; ++i) {
        s.robots[3 * i].store(v.robots[i].x, std::memory_order_relaxed);
        s.robots[3 * i + 1].store(v.robots[i].y, std::memory_order_relaxed);
        s.robots[3 * i + 2].store(v.robots[i].heading, std::memory_order_relaxed);
    }
    // Release order makes the numbers visible before the even value: a publish that found 6 writes
    // under 7 and leaves 8.
    s.sequence.store(seq + 2, std::memory_order_release);
}

View read() {
    State& s = state();
    View v;
    // Bounded, in case the writer died in the middle of a write.
    for (int attempt = 0; attempt < (1 << 20); ++attempt) {
        const uint32_t before = s.sequence.load(std::memory_order_acquire);
        if (before & 1) continue;  // a write is under way
        v.robot = {s.view[0].load(std::memory_order_relaxed),
                   s.view[1].load(std::memory_order_relaxed),
                   s.view[2].load(std::memory_order_relaxed)};
        v.panDegrees = s.view[3].load(std::memory_order_relaxed);
        v.tiltDegrees = s.view[4].load(std::memory_order_relaxed);
        const int32_t n = s.movableCount.load(std::memory_order_relaxed);
        // The count is used before the sequence is checked again, so it is clamped here to keep
        // the indices within the arrays.
        v.movableCount = n < 0 ? 0 : (n > kMaxMovables ? kMaxMovables : n);
        for (size_t i = 0; i < static_cast<size_t>(v.movableCount); ++i) {
            v.movables[i] = {s.view[5 + 3 * i].load(std::memory_order_relaxed),
                             s.view[6 + 3 * i].load(std::memory_order_relaxed),
                             s.view[7 + 3 * i].load(std::memory_order_relaxed)};
        }
        const int32_t robots = s.robotCount.load(std::memory_order_relaxed);
        v.robotCount = std::clamp(robots, 0, int32_t{kMaxRobots});
        v.self = s.self.load(std::memory_order_relaxed);
        for (size_t i = 0; i < static_cast<size_t>(v.robotCount); ++i) {
            v.robots[i] = {s.robots[3 * i].load(std::memory_order_relaxed),
                           s.robots[3 * i + 1].load(std::memory_order_relaxed),
                           s.robots[3 * i + 2].load(std::memory_order_relaxed)};
        }
        // Keeps the relaxed loads above ahead of the second look at the sequence; if that finds 8
        // where before was 6, the copy may mix two views and is taken again.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s.sequence.load(std::memory_order_relaxed) == before) return v;
    }
    return v;
}

// A frame raises just one of the two counters, but either kind replaces the last hash.
void frameRendered(uint64_t hash, bool streamed) {
    State& s = state();
    s.lastFrameHash.store(hash);
    (streamed ? s.streamedFrames : s.frames).fetch_add(1);
}

uint64_t frames() { return state().frames.load(); }
uint64_t streamedFrames() { return state().streamedFrames.load(); }
uint64_t lastFrameHash() { return state().lastFrameHash.load(); }

}  // namespace vuworld::shared
