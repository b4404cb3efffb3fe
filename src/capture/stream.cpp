// The capture stream: the capture process and the reader's side of the ring.
#include "stream.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <system_error>

#include "base/sim_clock.h"
#include "base/stream_hooks.h"
#include "diagnostics/output.h"
#include "grab.h"
#include "record/record.h"

// Only a simulated camera defines them; on the robot they stay null.
#pragma weak jtuvra_capture_process_started
#pragma weak jtuvra_stream_frame_wanted
// Only the replay board defines it.
#pragma weak vurobot_sim_clock_recorded_capture

namespace jtuvra::capture {
namespace {

int64_t monotonicNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The capture process keeps the death signal the child process asked for:
// it is killed when the program ends, however it ends and even while it
// waits in a camera's request that never returns. The JVM's signal
// handlers must not act in it, and it must not keep the JVM's files and
// sockets open after the JVM closed them.
void becomeCaptureProcess(int keepFd) {
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP && signal != SIGPIPE) {
            std::signal(signal, SIG_DFL);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int fd = 3; fd < keepFd; ++fd) ::close(fd);
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, keepFd + 1, ~0U, 0) == 0) return;
#endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = keepFd + 1; fd < limit && fd < (1 << 16); ++fd) ::close(static_cast<int>(fd));
}

// One byte to the reader; false when the reader is gone. A full pipe means
// it is behind, and loses nothing.
bool notify(int fd, char what) {
    for (;;) {
        if (::write(fd, &what, 1) == 1) return true;
        if (errno == EAGAIN) return true;
        if (errno != EINTR) return false;
    }
}

enum Exit { kDone = 0, kNoCamera = 1, kCameraFailed = 2, kReaderGone = 3 };

// The grab's reason for the reader, after its lines: 'E', the text, a 0.
int failed(int framesFd, int code) {
    diagnostics::flushUnlessFull(diagnostics::kChildFlushWaitMs);
    const char* reason = lastFailure();
    notify(framesFd, 'E');
    for (const char* c = reason; *c != '\0'; ++c) notify(framesFd, *c);
    notify(framesFd, '\0');
    return code;
}

// Double buffering: while the program copies one capture frame, the driver
// fills the other. A driver with one frame gets it back at once.
int captureContinuously(FrameRing* ring, int framesFd) {
    diagnostics::takeOverOutputInChild();
    const int flags = ::fcntl(framesFd, F_GETFL);
    if (flags < 0 || ::fcntl(framesFd, F_SETFL, flags | O_NONBLOCK) != 0) return kReaderGone;
    if (jtuvra_capture_process_started != nullptr) jtuvra_capture_process_started();
    std::optional<Camera> camera = Camera::open();
    if (!camera) return failed(framesFd, kNoCamera);
    diagnostics::flushUnlessFull(diagnostics::kChildFlushWaitMs);
    if (!notify(framesFd, 'R')) return kReaderGone;
    const int buffers = camera->usableFrames();
    for (int f = 0; f < buffers; ++f) {
        if (!camera->capture(f)) return failed(framesFd, kCameraFailed);
    }
    uint64_t sequence = 0;
    uint32_t last = FrameRing::kSlots - 1;
    for (int f = 0;; f = (f + 1) % buffers) {
        if (!camera->sync(f)) return failed(framesFd, kCameraFailed);
        // A replay's frame keeps the time it was captured at when recorded.
        const int64_t recorded = vurobot_sim_clock_recorded_capture != nullptr
                                     ? vurobot_sim_clock_recorded_capture()
                                     : -1;
        const int64_t captured = recorded >= 0 ? recorded : monotonicNanos();
        const uint32_t slot = ring->slotToWrite(last);
        FrameRing::Slot& s = ring->slots[slot];
        s.sequence = ++sequence;
        s.captureNanos = captured;
        packFrame(camera->frame(f), s.pixels);
        ring->publish(slot);
        last = slot;
        if (!camera->capture(f)) return failed(framesFd, kCameraFailed);
        if (!notify(framesFd, 'f')) return kReaderGone;
    }
}

}  // namespace

uint32_t FrameRing::slotToWrite(uint32_t last) const {
    const uint32_t held = reading.load(std::memory_order_seq_cst);
    const uint32_t newestSlot = newest.load(std::memory_order_relaxed);
    for (uint32_t i = 1; i <= kSlots; ++i) {
        const uint32_t slot = (last + i) % kSlots;
        if (slot != held && slot != newestSlot) return slot;
    }
    return (last + 1) % kSlots;  // unreachable with more than two slots
}

// Holding is announced before the newest slot is read again: the writer,
// which publishes before it looks at what is held, then either sees the
// hold or has published a newer slot, which the second look finds.
uint32_t FrameRing::hold() {
    uint32_t slot = newest.load(std::memory_order_seq_cst);
    for (;;) {
        reading.store(slot, std::memory_order_seq_cst);
        const uint32_t again = newest.load(std::memory_order_seq_cst);
        if (again == slot) return slot;
        slot = again;
    }
}

// The pipe that ends a next() of another thread; pipe2() is newer than the
// board's kernel.
bool makeWakePipe(UniqueFd& read, UniqueFd& write) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    for (int fd : fds) {
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
    }
    const int flags = ::fcntl(fds[1], F_GETFL);
    return flags >= 0 && ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) == 0;
}

std::unique_ptr<FrameStream> FrameStream::open(int timeoutMs, std::string& failure) {
    CameraTurn turn{std::chrono::milliseconds(timeoutMs)};
    if (!turn.takeForStream()) {
        failure = lastFailure();
        return nullptr;
    }
    const Deadline deadline = turn.deadline();
    Mapping memory(sizeof(FrameRing), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1);
    if (!memory.ok()) {
        failure =
            std::string("no memory to share with the capture process: ") + std::strerror(errno);
        return nullptr;
    }
    UniqueFd wakeRead, wakeWrite;
    if (!makeWakePipe(wakeRead, wakeWrite)) {
        failure = std::string("cannot make the stream's pipe: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<FrameStream> stream(new FrameStream(std::move(turn), std::move(memory),
                                                        std::move(wakeRead), std::move(wakeWrite)));

    // Lines still buffered here would be printed a second time by the child.
    diagnostics::flushUnlessFull(0);
    if (!stream->startCapture()) {
        failure = std::string("cannot start the capture process: ") + std::strerror(errno);
        return nullptr;
    }
    // Ready is the first byte; a reason or the end first means the camera failed.
    char first = 0;
    switch (stream->child_->read(&first, 1, deadline)) {
        case ChildProcess::Read::kDone: break;
        case ChildProcess::Read::kEnded:
        case ChildProcess::Read::kWoken:  // nobody else has the stream yet
            failure = "the capture process ended without a word";
            return nullptr;
        case ChildProcess::Read::kTimedOut:
            failure = "the camera did not answer within " + std::to_string(timeoutMs) + " ms";
            return nullptr;
    }
    stream->take(first);
    if (first == 'R') return stream;
    while (stream->child_->read(&first, 1, deadline) == ChildProcess::Read::kDone) {
        stream->take(first);
    }
    failure = stream->failure();
    return nullptr;
}

FrameStream::FrameStream(CameraTurn turn, Mapping memory, UniqueFd wakeRead, UniqueFd wakeWrite)
    : turn_(std::move(turn)),
      memory_(std::move(memory)),
      ring_(new (memory_.bytes()) FrameRing),
      wakeRead_(std::move(wakeRead)),
      wakeWrite_(std::move(wakeWrite)) {
    ring_->newest = FrameRing::kNone;
    ring_->reading = FrameRing::kNone;
}

FrameStream::~FrameStream() { close(); }

bool FrameStream::startCapture() {
    FrameRing* ring = ring_;
    std::unique_lock lock(keeperMutex_);
    try {
        keeper_ = std::thread([this, ring] {
            std::unique_lock held(keeperMutex_);
            child_ = std::make_unique<ChildProcess>([ring](int framesFd) {
                becomeCaptureProcess(framesFd);
                return captureContinuously(ring, framesFd);
            });
            keeperWake_.notify_all();
            keeperWake_.wait(held, [this] { return keeperReleased_; });
        });
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return false;
    }
    keeperWake_.wait(lock, [this] { return child_ != nullptr; });
    if (!child_->started()) {
        errno = child_->startError();
        return false;
    }
    pid_ = child_->pid();
    return true;
}

// The capture process goes first, then its keeper, the ring it writes and
// the camera's turn. The pipe stays until the end: a second close may still write.
void FrameStream::close() {
    if (!closed_.exchange(true)) {
        const char wake = 0;
        (void)!::write(wakeWrite_.get(), &wake, 1);  // full: the reader is woken already
    }
    std::lock_guard lock(readMutex_);
    child_.reset();
    {
        std::lock_guard keeper(keeperMutex_);
        keeperReleased_ = true;
    }
    keeperWake_.notify_all();
    if (keeper_.joinable()) keeper_.join();
    memory_.reset();
    turn_.giveBack();
}

void FrameStream::take(char byte) {
    if (inReason_) {
        if (byte == '\0') {
            inReason_ = false;
        } else {
            reason_.append(byte);
        }
    } else if (byte == 'E') {
        inReason_ = true;
        reason_ = Failure(FetchFailure::kGrabFailed);
    }
}

std::string FrameStream::failure() const {
    return *reason_.text() == '\0' ? "the capture process ended without a reason" : reason_.text();
}

StreamStatus FrameStream::waitForNewer(int timeoutMs) {
    if (child_->ended()) return StreamStatus::kEnded;
    const Deadline deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // What the pipe holds now, and whether the process is still there.
        char byte;
        ChildProcess::Read read;
        while ((read = child_->read(&byte, 1, Clock::now(), wakeRead_.get())) ==
               ChildProcess::Read::kDone) {
            take(byte);
        }
        if (read == ChildProcess::Read::kWoken) return StreamStatus::kClosed;
        held_ = ring_->hold();
        if (held_ != FrameRing::kNone && ring_->slots[held_].sequence > lastSequence_) {
            return StreamStatus::kFrame;
        }
        ring_->release();
        if (read == ChildProcess::Read::kEnded) {
            child_->kill();
            return StreamStatus::kEnded;
        }
        if (jtuvra_stream_frame_wanted != nullptr) jtuvra_stream_frame_wanted(lastSequence_);
        switch (child_->read(&byte, 1, deadline, wakeRead_.get())) {
            case ChildProcess::Read::kWoken: return StreamStatus::kClosed;
            case ChildProcess::Read::kDone: take(byte); continue;
            case ChildProcess::Read::kEnded: continue;  // a last frame may be there
            case ChildProcess::Read::kTimedOut:
                child_->kill();
                reason_.set(FetchFailure::kTimedOut, "the camera sent no frame within %d ms",
                            timeoutMs);
                return StreamStatus::kTimedOut;
        }
    }
}

void FrameStream::recordGiven(const int32_t* pixels, const FrameInfo& info) {
    record::frame(record::Source::kStream, pixels, info.sequence, info.captureNanos);
}

FrameInfo FrameStream::given(const FrameRing::Slot& slot) {
    ++given_;
    lastSequence_ = slot.sequence;
    return {slot.sequence, slot.captureNanos, slot.sequence - given_};
}

}  // namespace jtuvra::capture
