// A capture stream: one capture process that keeps the camera open and
// captures continuously, and a ring of frames in memory it shares with us.
#ifndef JTUVRA_CAPTURE_STREAM_H
#define JTUVRA_CAPTURE_STREAM_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/mapping.h"
#include "base/unique_fd.h"
#include "camera_turn.h"
#include "child_process.h"
#include "failure.h"
#include "frame.h"

namespace jtuvra::capture {

struct FrameInfo {
    uint64_t sequence;     // 1 for the stream's first frame, one more for each
    int64_t captureNanos;  // CLOCK_MONOTONIC when the driver gave the frame
    uint64_t dropped;      // frames of this stream that no next() gave out
};

enum class StreamStatus {
    kFrame,
    kTimedOut,  // no frame within the deadline: the capture process was killed
    kEnded,     // the capture process has ended: the camera failed
    kClosed,    // close() came first, or ended the wait
};

// The frames pass through a shared anonymous mapping made before the fork:
// nothing with a name, nothing another program can open. The capture
// process writes the slots in turn, never the one the reader holds nor the
// newest; the reader takes the newest.
struct FrameRing {
    static constexpr uint32_t kSlots = 4;
    static constexpr uint32_t kNone = kSlots;
    struct Slot {
        uint64_t sequence;
        int64_t captureNanos;
        int32_t pixels[kPixels];
    };
    std::atomic<uint32_t> newest;
    std::atomic<uint32_t> reading;
    Slot slots[kSlots];

    // The capture process's side: the slot to write next after `last`.
    uint32_t slotToWrite(uint32_t last) const;
    void publish(uint32_t slot) { newest.store(slot, std::memory_order_seq_cst); }
    // The reader's side: holds the newest slot (kNone before the first frame)
    // until release().
    uint32_t hold();
    void release() { reading.store(kNone, std::memory_order_release); }
};
// Shared between processes, the ring's words must need no lock. ARMv5 has
// no atomic instructions, so the compiler calls them only sometimes
// lock-free: its loads and stores there are plain ones with calls to
// libgcc's barrier (the kernel's __kuser_memory_barrier helper), which need
// no lock either and work across processes.
#if !(defined(__arm__) && defined(__linux__) && __GCC_ATOMIC_INT_LOCK_FREE == 1)
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the ring is shared between processes");
#endif

class FrameStream {
public:
    // Forks the capture process, which opens and configures the camera with
    // the grab's requests and messages, and waits until it is ready. Null,
    // with the reason in failure, when a stream is open already, or the
    // camera failed or did not answer within timeoutMs (the process is then
    // killed and reaped).
    static std::unique_ptr<FrameStream> open(int timeoutMs, std::string& failure);
    // Closes the stream.
    ~FrameStream();
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    // Waits at most timeoutMs for a frame newer than the last one given,
    // then calls use(pixels, info) with the newest while it holds it, and
    // records it as the frame the program was handed. Readers of several
    // threads take turns.
    template <typename Use>
    StreamStatus next(int timeoutMs, Use&& use) {
        std::lock_guard lock(readMutex_);
        if (closed_) return StreamStatus::kClosed;
        const StreamStatus status = waitForNewer(timeoutMs);
        if (status != StreamStatus::kFrame) return status;
        const FrameRing::Slot& slot = ring_->slots[held_];
        const auto* pixels = static_cast<const int32_t*>(slot.pixels);
        const FrameInfo info = given(slot);
        use(pixels, info);
        recordGiven(pixels, info);
        ring_->release();
        return status;
    }

    // From any thread: a next() waiting in another thread returns kClosed
    // at once; then ends the capture process, unmaps the ring and gives the
    // camera back. Again does nothing.
    void close();

    // Why the stream ended: the failing stage's message, as the grab gives it.
    std::string failure() const;

    pid_t process() const { return pid_; }
    const void* ringAddress() const { return ring_; }

private:
    FrameStream(CameraTurn turn, Mapping memory, UniqueFd wakeRead, UniqueFd wakeWrite);
    // Forks the capture process from keeper_; false, with errno, when it
    // could not be started.
    bool startCapture();
    StreamStatus waitForNewer(int timeoutMs);
    FrameInfo given(const FrameRing::Slot& slot);
    static void recordGiven(const int32_t* pixels, const FrameInfo& info);
    // Takes a byte of the pipe: a frame's, or one of the reason the
    // capture process gives before it ends.
    void take(char byte);

    CameraTurn turn_;
    Mapping memory_;
    FrameRing* ring_;
    // Writes a byte for every frame to its pipe; end of file when it ends.
    std::unique_ptr<ChildProcess> child_;
    pid_t pid_ = -1;
    // The kernel kills the capture process when the thread that forked it
    // ends: this one, which lives until the process is reaped. The thread
    // that opened the stream may end long before.
    std::thread keeper_;
    std::mutex keeperMutex_;
    std::condition_variable keeperWake_;
    bool keeperReleased_ = false;
    // Held by next(); close() writes a byte to wakeWrite_ first, which
    // ends its wait, and is never read: a later wait ends at once too.
    std::mutex readMutex_;
    std::atomic<bool> closed_{false};
    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
    uint32_t held_ = FrameRing::kNone;
    bool inReason_ = false;
    Failure reason_;
    uint64_t lastSequence_ = 0;
    uint64_t given_ = 0;
};

// Whether a stream of this process has the camera; the single grab gives
// no frame meanwhile.
inline bool streamOpen() { return CameraTurn::heldByStream(); }

}  // namespace jtuvra::capture

#endif
