// The frame hand-over: the grab runs in a child process, which passes the
// frame back through a System V shared-memory segment. One hand-over at a
// time in the process (a mutex, which also guards lastImage) and on the
// machine (a semaphore of the segment's key, released by the system when
// its holder dies), so that nobody copies out another grab's frame.
#include "handover.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "child_process.h"
#include "diagnostics/diagnostics.h"
#include "frame.h"
#include "jtuvra/jtuvra.h"

unsigned char* lastImage = nullptr;

int redPart(int pixel) { return (pixel & 0xff0000) >> 16; }
int greenPart(int pixel) { return (pixel & 0xff00) >> 8; }
int bluePart(int pixel) { return pixel & 0xff; }

namespace jtuvra::capture {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDefaultTimeout{5000};
constexpr long kLongestTimeoutMs = 24L * 3600 * 1000;
// How long the child waits for a full standard output to take its lines
// before it drops them: a reader that stopped must not stop the grab.
constexpr int kChildFlushWaitMs = 50;

constexpr auto kKeyShown = static_cast<unsigned>(kSegmentKey);
constexpr const char* kSegmentName = "shared memory segment";
constexpr const char* kSemaphoreName = "semaphore set";

thread_local FetchFailure failureKind = FetchFailure::kNone;
thread_local char failureText[256];

TimedMutex handOverMutex;

// A capture stream of this program has the camera; written under handOverMutex.
std::atomic<bool> claimedForStream{false};

// Prints the line and records it as the reason for no frame.
__attribute__((format(printf, 2, 3))) void refuse(FetchFailure kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(failureText, sizeof failureText, format, args);
    va_end(args);
    failureKind = kind;
    if (diagnostics::enabled()) std::printf("%s\n", failureText);
    flushUnlessFull(0);
}

void timedOut(milliseconds timeout, const char* waitingFor) {
    if (diagnostics::enabled()) {
        std::printf("grab timed out after %lld ms\n", static_cast<long long>(timeout.count()));
    }
    flushUnlessFull(0);
    std::snprintf(failureText, sizeof failureText, "timed out after %lld ms waiting for %s",
                  static_cast<long long>(timeout.count()), waitingFor);
    failureKind = FetchFailure::kTimedOut;
}

class Attachment {
public:
    Attachment(int id, int flags) : address_(::shmat(id, nullptr, flags)) {}
    ~Attachment() {
        if (ok()) ::shmdt(address_);
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    bool ok() const { return address_ != reinterpret_cast<void*>(-1); }
    unsigned char* bytes() const { return static_cast<unsigned char*>(address_); }

private:
    void* address_;
};

// One made by another user, or one that others may use, could feed us false
// frames, watch the camera or block every grab: refuse it, and say why.
bool trusted(FetchFailure kind, const char* what, const ipc_perm& perm) {
    if (perm.uid != ::geteuid()) {
        refuse(kind, "%s 0x%x belongs to another user (uid %u)", what, kKeyShown,
               static_cast<unsigned>(perm.uid));
        return false;
    }
    if ((perm.mode & 077) != 0) {
        refuse(kind, "%s 0x%x is open to group or others (mode %03o)", what, kKeyShown,
               static_cast<unsigned>(perm.mode & 0777));
        return false;
    }
    return true;
}

// Refuses an object that could not be had; error is errno of the creating call.
void unavailable(FetchFailure kind, const char* what, int error, int statError) {
    if (error == EACCES || statError == EACCES) {
        refuse(kind, "%s 0x%x belongs to another user", what, kSegmentKey);
    } else {
        refuse(kind, "%s 0x%x cannot be used: %s", what, kKeyShown, std::strerror(error));
    }
}

// The segment, made if absent; -1 after its line when it cannot be trusted.
int usableSegment() {
    int id = ::shmget(kKeyShown, kFrameBytes, IPC_CREAT | 0600);
    const int error = id < 0 ? errno : 0;
    if (id < 0) id = ::shmget(kKeyShown, 0, 0);  // one that is there: too small, or not ours
    shmid_ds status{};
    if (id < 0 || ::shmctl(id, IPC_STAT, &status) != 0) {
        unavailable(FetchFailure::kSegmentUnusable, kSegmentName, error, id < 0 ? 0 : errno);
        return -1;
    }
    if (status.shm_segsz < kFrameBytes) {
        refuse(FetchFailure::kSegmentUnusable, "%s 0x%x is too small (%zu bytes)", kSegmentName,
               kKeyShown, static_cast<size_t>(status.shm_segsz));
        return -1;
    }
    if (!trusted(FetchFailure::kSegmentUnusable, kSegmentName, status.shm_perm)) return -1;
    if (error != 0) {
        unavailable(FetchFailure::kSegmentUnusable, kSegmentName, error, 0);
        return -1;
    }
    return id;
}

union SemaphoreArgument {
    int value;
    semid_ds* status;
    unsigned short* values;
};

// The semaphore set of the key, made if absent. Its one semaphore counts the
// programs inside a hand-over: a new set's 0 means free, with nothing to
// initialise and so no race with its maker.
int usableSemaphore() {
    int id = ::semget(kKeyShown, 1, IPC_CREAT | 0600);
    const int error = id < 0 ? errno : 0;
    if (id < 0) id = ::semget(kKeyShown, 0, 0);
    semid_ds status{};
    SemaphoreArgument argument{};
    argument.status = &status;
    if (id < 0 || ::semctl(id, 0, IPC_STAT, argument) != 0) {
        unavailable(FetchFailure::kLockUnusable, kSemaphoreName, error, id < 0 ? 0 : errno);
        return -1;
    }
    if (!trusted(FetchFailure::kLockUnusable, kSemaphoreName, status.sem_perm)) return -1;
    if (error != 0) {
        unavailable(FetchFailure::kLockUnusable, kSemaphoreName, error, 0);
        return -1;
    }
    return id;
}

// This program's turn at the hand-over among all programs. SEM_UNDO gives
// the turn back when the holder dies, however it dies.
class ProgramTurn {
public:
    enum class Result { kTaken, kTimedOut, kFailed };

    Result take(int id, Deadline deadline) {
        sembuf waitAndTake[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
        for (;;) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return Result::kTimedOut;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            timespec wait{static_cast<time_t>(seconds.count()),
                          static_cast<long>((left - seconds).count())};
            if (::semtimedop(id, waitAndTake, 2, &wait) == 0) {
                id_ = id;
                return Result::kTaken;
            }
            if (errno != EINTR && errno != EAGAIN) return Result::kFailed;
        }
    }
    ~ProgramTurn() {
        if (id_ < 0) return;
        sembuf giveBack{0, -1, SEM_UNDO | IPC_NOWAIT};
        ::semop(id_, &giveBack, 1);
    }

private:
    int id_ = -1;
};

// What the child reports: one write, which a pipe delivers whole.
struct ChildReport {
    int32_t delivered;
    char message[200];
};
static_assert(sizeof(ChildReport) <= PIPE_BUF);

int grabIntoSegment(int id, int resultFd) {
    // Lines the parent could not flush are the parent's to print, not ours.
    __fpurge(stdout);
    if (!diagnostics::enabled()) silence();
    ChildReport report{};
    if (unsigned char* frame = getImage()) {
        Attachment segment(id, 0);
        if (segment.ok()) {
            std::memcpy(segment.bytes(), frame, kFrameBytes);
            report.delivered = 1;
        } else {
            std::snprintf(report.message, sizeof report.message,
                          "cannot attach the shared memory segment: %s", std::strerror(errno));
        }
        // The frame is not freed: a free here can wait for ever on an
        // allocator lock that another thread held at the fork (not every
        // allocator resets its locks in the child). It goes with the process.
    } else {
        std::snprintf(report.message, sizeof report.message, "%s", lastGrabFailure());
    }
    // Report first: the parent must not wait for lines that nobody reads.
    (void)!::write(resultFd, &report, sizeof report);
    flushUnlessFull(kChildFlushWaitMs);
    return report.delivered != 0 ? 0 : 1;
}

// Runs the grab in a child; true when it put a frame into the segment.
bool grabInChild(int segment, Deadline deadline, milliseconds timeout) {
    // Lines still buffered here would be printed a second time by the child.
    flushUnlessFull(0);
    ChildProcess child([segment](int resultFd) { return grabIntoSegment(segment, resultFd); });
    if (!child.started()) {
        std::snprintf(failureText, sizeof failureText, "cannot start the grab's process: %s",
                      std::strerror(child.startError()));
        failureKind = FetchFailure::kForkFailed;
        return false;
    }
    ChildReport report{};
    switch (child.read(&report, sizeof report, deadline)) {
        case ChildProcess::Read::kDone: break;
        case ChildProcess::Read::kTimedOut:
            child.kill();
            timedOut(timeout, "the camera");
            return false;
        case ChildProcess::Read::kEnded:
        case ChildProcess::Read::kWoken:  // not asked for here
            child.kill();
            recordFailure(FetchFailure::kGrabFailed, "the grab's process ended without a report");
            return false;
    }
    // A child that cannot finish its lines is ended; its frame is whole.
    if (!child.waitForExit(deadline)) child.kill();
    report.message[sizeof report.message - 1] = '\0';
    if (report.delivered == 0) {
        recordFailure(FetchFailure::kGrabFailed, report.message);
        return false;
    }
    return true;
}

}  // namespace

milliseconds grabTimeout() {
    const char* text = std::getenv("TUVRA_GRAB_TIMEOUT_MS");
    if (text == nullptr) return kDefaultTimeout;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0 || value > kLongestTimeoutMs) {
        return kDefaultTimeout;
    }
    return milliseconds{value};
}

void silence() {
    const int nowhere = ::open("/dev/null", O_WRONLY);
    if (nowhere < 0) return;
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(nowhere, STDERR_FILENO);
    ::close(nowhere);
}

// At most a buffer of a pipe's size is pending, which a pipe that polls
// writable takes without blocking.
void flushUnlessFull(int waitMs) {
    if (__fpending(stdout) == 0) return;
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, waitMs) == 1 && (out.revents & POLLOUT) != 0) std::fflush(stdout);
}

struct CameraClaim::Turn {
    ProgramTurn program;
};

CameraClaim::CameraClaim() = default;
CameraClaim::CameraClaim(CameraClaim&& other) noexcept = default;

CameraClaim::~CameraClaim() {
    if (!turn_) return;
    std::lock_guard lock(handOverMutex);
    claimedForStream = false;
    turn_.reset();
}

CameraClaim claimCamera(Deadline deadline) {
    CameraClaim claim;
    recordFailure(FetchFailure::kNone, "");
    std::unique_lock lock(handOverMutex, deadline);
    if (!lock.owns_lock()) {
        recordFailure(FetchFailure::kTimedOut, "a grab of this program did not end in time");
        return claim;
    }
    if (claimedForStream) {
        recordFailure(FetchFailure::kGrabFailed, "a frame stream of this program has the camera");
        return claim;
    }
    const int semaphore = usableSemaphore();
    if (semaphore < 0) return claim;
    auto turn = std::make_unique<CameraClaim::Turn>();
    switch (turn->program.take(semaphore, deadline)) {
        case ProgramTurn::Result::kTaken: break;
        case ProgramTurn::Result::kTimedOut:
            recordFailure(FetchFailure::kTimedOut, "another program's grab did not end in time");
            return claim;
        case ProgramTurn::Result::kFailed:
            refuse(FetchFailure::kLockUnusable, "%s 0x%x cannot be used: %s", kSemaphoreName,
                   kKeyShown, std::strerror(errno));
            return claim;
    }
    claimedForStream = true;
    claim.turn_ = std::move(turn);
    return claim;
}

bool cameraClaimed() { return claimedForStream; }

FetchFailure lastFailureKind() { return failureKind; }
const char* lastFailure() { return failureText; }
void recordFailure(FetchFailure kind, const char* text) {
    failureKind = kind;
    std::snprintf(failureText, sizeof failureText, "%s", text);
}

void packFrame(const unsigned char* frame, int32_t* pixels) {
    for (size_t i = 0; i < static_cast<size_t>(kPixels); ++i) {
        const unsigned char* p = frame + 3 * i;
        pixels[i] = static_cast<int32_t>(p[2] << 16 | p[1] << 8 | p[0]);
    }
}

FetchedFrame fetchFrame() {
    const milliseconds timeout = grabTimeout();
    const Deadline deadline = Clock::now() + timeout;
    recordFailure(FetchFailure::kNone, "");
    std::unique_lock lock(handOverMutex, deadline);
    if (!lock.owns_lock()) {
        timedOut(timeout, "another grab of this program");
        return {};
    }
    std::free(lastImage);
    lastImage = nullptr;
    // The camera is one device: while a stream has it, no grab of its own.
    if (claimedForStream) {
        recordFailure(FetchFailure::kGrabFailed, "a frame stream of this program has the camera");
        return {};
    }

    const int segment = usableSegment();
    if (segment < 0) return {};
    const int semaphore = usableSemaphore();
    if (semaphore < 0) return {};
    ProgramTurn turn;
    switch (turn.take(semaphore, deadline)) {
        case ProgramTurn::Result::kTaken: break;
        case ProgramTurn::Result::kTimedOut: timedOut(timeout, "another program's grab"); return {};
        case ProgramTurn::Result::kFailed:
            refuse(FetchFailure::kLockUnusable, "%s 0x%x cannot be used: %s", kSemaphoreName,
                   kKeyShown, std::strerror(errno));
            return {};
    }
    if (!grabInChild(segment, deadline, timeout)) return {};

    Attachment attached(segment, SHM_RDONLY);
    if (!attached.ok()) {
        refuse(FetchFailure::kSegmentUnusable, "%s 0x%x cannot be attached: %s", kSegmentName,
               kKeyShown, std::strerror(errno));
        return {};
    }
    auto* image = static_cast<unsigned char*>(std::malloc(kFrameBytes));
    if (image == nullptr) {
        recordFailure(FetchFailure::kOutOfMemory, "no memory for the frame's copy");
        return {};
    }
    std::memcpy(image, attached.bytes(), kFrameBytes);
    lastImage = image;
    return FetchedFrame(std::move(lock), lastImage);
}

}  // namespace jtuvra::capture
