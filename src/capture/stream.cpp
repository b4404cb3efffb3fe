// The capture stream: the capture process and the reader's side of the ring.
#include "stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <new>
#include <optional>

#include "grab.h"

namespace jtuvra::capture {
namespace {

std::atomic<bool> anyStreamOpen{false};

using Clock = std::chrono::steady_clock;

int64_t monotonicNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The capture process starts as a copy of the JVM's calling thread: the
// JVM's signal handlers and mask must not act in it. SIGPIPE keeps its
// default action on purpose: when our process is gone, so is the read end
// of the frame pipe, and the next frame's byte ends the capture process.
void becomeCaptureProcess(int keepFd) {
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // It lives as long as the stream: it must not keep the JVM's files and
    // sockets open after the JVM closed them.
    for (int fd = 3; fd < keepFd; ++fd) ::close(fd);
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, keepFd + 1, ~0U, 0) == 0) return;
#endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = keepFd + 1; fd < limit && fd < (1 << 16); ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void end(int code) {
    std::fflush(stdout);
    ::_exit(code);
}

// One byte to the reader; a full pipe means it is behind, and loses nothing.
void notify(int fd, char what) {
    while (::write(fd, &what, 1) < 0 && errno == EINTR) {
    }
}

// Double buffering: while the program copies one capture frame, the driver
// fills the other. A driver with one frame gets it back at once.
[[noreturn]] void captureContinuously(FrameRing* ring, int framesFd) {
    std::optional<Camera> camera = Camera::open();
    std::fflush(stdout);
    if (!camera) end(1);
    notify(framesFd, 'R');
    const int buffers = camera->usableFrames();
    for (int f = 0; f < buffers; ++f) {
        if (!camera->capture(f)) end(2);
    }
    uint64_t sequence = 0;
    uint32_t last = FrameRing::kSlots - 1;
    for (int f = 0;; f = (f + 1) % buffers) {
        if (!camera->sync(f)) end(3);
        const int64_t captured = monotonicNanos();
        const uint32_t slot = ring->slotToWrite(last);
        FrameRing::Slot& s = ring->slots[slot];
        s.sequence = ++sequence;
        s.captureNanos = captured;
        packFrame(camera->frame(f), s.pixels);
        ring->publish(slot);
        last = slot;
        if (!camera->capture(f)) end(2);
        notify(framesFd, 'f');
    }
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Reads what the pipe holds: false at end of file, when no writer is left.
bool drain(int fd) {
    char bytes[64];
    for (;;) {
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n > 0) continue;
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return true;  // EAGAIN: empty for now
    }
}

// Waits for the pipe to be readable; false when the deadline passed.
bool waitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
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

std::unique_ptr<FrameStream> FrameStream::open(int timeoutMs) {
    bool expected = false;
    if (!anyStreamOpen.compare_exchange_strong(expected, true)) return nullptr;
    struct Claim {
        bool kept = false;
        ~Claim() {
            if (!kept) anyStreamOpen = false;
        }
    } claim;

    Mapping memory(sizeof(FrameRing), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1);
    if (!memory.ok()) return nullptr;
    auto* ring = new (memory.bytes()) FrameRing;
    ring->newest = FrameRing::kNone;
    ring->reading = FrameRing::kNone;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    if (!setNonBlocking(fds[0]) || !setNonBlocking(fds[1])) return nullptr;

    // Lines still buffered here would be printed a second time by the child.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        becomeCaptureProcess(writeEnd.get());
        captureContinuously(ring, writeEnd.get());
    }
    if (child < 0) return nullptr;
    writeEnd.reset();
    claim.kept = true;
    std::unique_ptr<FrameStream> stream(
        new FrameStream(std::move(memory), std::move(readEnd), child));

    // Ready is the first byte; end of file first means the camera failed.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        char first = 0;
        const ssize_t n = ::read(stream->frames_.get(), &first, 1);
        if (n == 1) return stream;
        if (n == 0) return nullptr;
        if (errno == EINTR) continue;
        if (errno != EAGAIN || !waitReadable(stream->frames_.get(), deadline)) return nullptr;
    }
}

FrameStream::FrameStream(Mapping memory, UniqueFd frames, pid_t child)
    : memory_(std::move(memory)),
      ring_(reinterpret_cast<FrameRing*>(memory_.bytes())),
      frames_(std::move(frames)),
      child_(child) {}

FrameStream::~FrameStream() {
    end();
    anyStreamOpen = false;
}

void FrameStream::end() {
    if (child_ <= 0) return;
    // A process that closed its end of the pipe has ended by itself; where
    // SIGCHLD is ignored it is reaped already and its id may be reused.
    pollfd p{frames_.get(), POLLIN, 0};
    const bool hungUp = ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
    if (!hungUp) ::kill(child_, SIGKILL);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
}

StreamStatus FrameStream::waitForNewer(int timeoutMs) {
    if (child_ <= 0) return StreamStatus::kEnded;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const bool writing = drain(frames_.get());
        held_ = ring_->hold();
        if (held_ != FrameRing::kNone && ring_->slots[held_].sequence > lastSequence_) {
            return StreamStatus::kFrame;
        }
        ring_->release();
        if (!writing) {
            end();
            return StreamStatus::kEnded;
        }
        if (!waitReadable(frames_.get(), deadline)) {
            end();
            return StreamStatus::kTimedOut;
        }
    }
}

FrameInfo FrameStream::given(const FrameRing::Slot& slot) {
    ++given_;
    lastSequence_ = slot.sequence;
    return {slot.sequence, slot.captureNanos, slot.sequence - given_};
}

bool streamOpen() { return anyStreamOpen.load(); }

}  // namespace jtuvra::capture
