// Why the camera gave no frame: one type for the single grab, the stream
// and the camera's turn, and the calling thread's last one.
#ifndef JTUVRA_CAPTURE_FAILURE_H
#define JTUVRA_CAPTURE_FAILURE_H

#include <chrono>
#include <cstdarg>

namespace jtuvra::capture {

enum class FetchFailure {
    kNone,
    kTimedOut,         // the deadline passed, waiting for another grab or for the camera
    kSegmentUnusable,  // the shared segment cannot be had or trusted
    kLockUnusable,     // the semaphore set that serialises programs cannot be had or trusted
    kForkFailed,
    kGrabFailed,   // the camera failed at a stage, or a stream has it; the text says which
    kOutOfMemory,  // no memory for the frame's copy, or the JVM made no array
};

// A kind and a line of text without its line feed. The text has room of its
// own: a child forked from a program of many threads records one without
// allocating.
class Failure {
public:
    Failure() = default;
    explicit Failure(FetchFailure kind) : kind_(kind) {}
    FetchFailure kind() const { return kind_; }
    const char* text() const { return text_; }
    __attribute__((format(printf, 3, 4))) void set(FetchFailure kind, const char* format, ...);
    void vset(FetchFailure kind, const char* format, va_list args);
    // Adds a character to the text while there is room.
    void append(char c);

private:
    FetchFailure kind_ = FetchFailure::kNone;
    char text_[256] = {};
};

// The calling thread's last failure: kNone and "" after a frame.
FetchFailure lastFailureKind();
const char* lastFailure();
void clearFailure();
__attribute__((format(printf, 2, 3))) void recordFailure(FetchFailure kind, const char* format,
                                                         ...);
// Records it, and prints its line when the diagnostics are on.
__attribute__((format(printf, 2, 3))) void refuse(FetchFailure kind, const char* format, ...);
// A grab's wait that reached its deadline: prints "grab timed out after N
// ms" when the diagnostics are on, and records "timed out after N ms
// waiting for <waitingFor>".
void grabTimedOut(std::chrono::milliseconds timeout, const char* waitingFor);

}  // namespace jtuvra::capture

#endif
