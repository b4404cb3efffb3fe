// The frame hand-over: a grab in a child process, whose frame comes back
// through the shared segment into lastImage, and why a fetch gave no frame.
#ifndef JTUVRA_CAPTURE_HANDOVER_H
#define JTUVRA_CAPTURE_HANDOVER_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "child_process.h"
#include "timed_mutex.h"

namespace jtuvra::capture {

// Why the last fetch on the calling thread gave no frame.
enum class FetchFailure {
    kNone,
    kTimedOut,         // the deadline passed, waiting for another grab or for the camera
    kSegmentUnusable,  // the shared segment cannot be had or trusted
    kLockUnusable,     // the semaphore set that serialises programs cannot be had or trusted
    kForkFailed,
    kGrabFailed,   // the camera failed at a stage; the text is its message
    kOutOfMemory,  // no memory for the frame's copy, or the JVM made no array
};

FetchFailure lastFailureKind();
// A line of text saying why, without a line feed; "" after a frame.
const char* lastFailure();
void recordFailure(FetchFailure kind, const char* text);

// The frame a fetch brought, lastImage, held for this caller alone: no other
// hand-over in this process replaces it until this goes.
class FetchedFrame {
public:
    FetchedFrame() = default;
    FetchedFrame(std::unique_lock<TimedMutex> lock, const unsigned char* bytes)
        : lock_(std::move(lock)), bytes_(bytes) {}
    explicit operator bool() const { return bytes_ != nullptr; }
    const unsigned char* bytes() const { return bytes_; }

private:
    std::unique_lock<TimedMutex> lock_;
    const unsigned char* bytes_ = nullptr;
};

// The grab's deadline: 5 s, or TUVRA_GRAB_TIMEOUT_MS when that is a positive
// whole number of milliseconds (up to a day). A stream's opening has the same.
std::chrono::milliseconds grabTimeout();

// Grabs a frame in a child process within the grab's deadline (5 s, or
// TUVRA_GRAB_TIMEOUT_MS) and hands it over through the shared segment into
// lastImage. Hand-overs are serialised within the process and, by a
// semaphore of the segment's key, between processes.
FetchedFrame fetchFrame();

// The camera held for a capture stream. While it is held, hand-overs of this
// program give no frame at once, and other programs' hand-overs wait for it
// (up to their deadline), so that no grab meets the stream at the device.
class CameraClaim {
public:
    CameraClaim();
    CameraClaim(CameraClaim&& other) noexcept;
    CameraClaim& operator=(CameraClaim&&) = delete;
    ~CameraClaim();
    explicit operator bool() const { return turn_ != nullptr; }

private:
    friend CameraClaim claimCamera(Deadline deadline);
    struct Turn;
    std::unique_ptr<Turn> turn_;
};

// Waits until no hand-over is under way, here or in another program, and
// claims the camera; empty when the deadline passed first, a claim is held
// already, or the semaphore set cannot be used (after its line), with the
// reason in lastFailure().
CameraClaim claimCamera(Deadline deadline);
bool cameraClaimed();

// Sends this process's standard output and error nowhere: a capture child's,
// when the diagnostics are off.
void silence();

// Flushes standard output unless it is a pipe or socket with no room for
// waitMs: a reader that stopped reading must not stop a capture.
void flushUnlessFull(int waitMs);

// Why the last getImage on this thread gave null: the message it gave up
// with, without its line feed.
const char* lastGrabFailure();

}  // namespace jtuvra::capture

#endif
