/*
 * Finds or makes two kernel objects under one key and decides whether they may be used. The
 * segment's id then goes to an Attachment, the semaphore's to ProgramTurn, which holds the turn
 * until giveBack or its destructor. Neither object is removed here, so both outlast the process
 * and the next program finds them.
 */
#include "ipc.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "failure.h"
#include "frame.h"

namespace jtuvra::capture {
namespace {

constexpr auto kKeyShown = static_cast<unsigned>(kSegmentKey);
constexpr const char* kSegmentName = "shared memory segment";
constexpr const char* kSemaphoreName = "semaphore set";

bool trusted(FetchFailure kind, const char* what, const ipc_perm& perm) {
    if (perm.uid != ::geteuid()) {
        refuse(kind, "%s 0x%x belongs to another user (uid %u)", what, kKeyShown,
               static_cast<unsigned>(perm.uid));
        return false;
    }
    // Mode 0600 leaves nothing under the mask and passes; 0640 leaves 040 and is refused, even
    // when the owner is right.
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
        refuse(kind, "%s 0x%x belongs to another user", what, kKeyShown);
    } else {
        refuse(kind, "%s 0x%x cannot be used: %s", what, kKeyShown, std::strerror(error));
    }
}

union SemaphoreArgument {
    int value;
    semid_ds* status;
    unsigned short* values;
};

}  // namespace

int usableSegment() {
    int id = ::shmget(kSegmentKey, kFrameBytes, IPC_CREAT | 0600);
    // Kept from the creating call, because the lookup and the status call below may overwrite
    // errno.
    const int error = id < 0 ? errno : 0;
    if (id < 0) id = ::shmget(kSegmentKey, 0, 0);  // one that is there: too small, or not ours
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
    // The lookup only serves to find a more exact reason. Its id is never returned, even when
    // size, owner and mode pass: the creating call's error still refuses it.
    if (error != 0) {
        unavailable(FetchFailure::kSegmentUnusable, kSegmentName, error, 0);
        return -1;
    }
    return id;
}

// A new set's semaphore is 0, which means free: nothing to initialise, and
// so no race with its maker.
int usableSemaphore() {
    int id = ::semget(kSegmentKey, 1, IPC_CREAT | 0600);
    const int error = id < 0 ? errno : 0;
    if (id < 0) id = ::semget(kSegmentKey, 0, 0);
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

Attachment::Attachment(int segment, int flags) : address_(::shmat(segment, nullptr, flags)) {}

Attachment::~Attachment() {
    if (ok()) ::shmdt(address_);
}

void refuseUnattached() {
    refuse(FetchFailure::kSegmentUnusable, "%s 0x%x cannot be attached: %s", kSegmentName,
           kKeyShown, std::strerror(errno));
}

// The source is left at -1, so its destructor gives nothing back and the turn is returned once.
ProgramTurn::ProgramTurn(ProgramTurn&& other) noexcept
    : semaphore_(std::exchange(other.semaphore_, -1)) {}

ProgramTurn::Result ProgramTurn::take(int semaphore, Deadline deadline) {
    // The kernel does both steps as one: wait for 0, then add 1. Two waiting programs therefore
    // cannot both see 0 and go in.
    sembuf waitAndTake[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return Result::kTimedOut;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        // 2.5 s left becomes 2 s and 500000000 ns; the rest is the clock's own tick count, which
        // must be nanoseconds.
        timespec wait{static_cast<time_t>(seconds.count()),
                      static_cast<long>((left - seconds).count())};
        if (::semtimedop(semaphore, waitAndTake, 2, &wait) == 0) {
            semaphore_ = semaphore;
            return Result::kTaken;
        }
        // A signal or the kernel's timeout leads back to the deadline test, which measures the
        // time left anew.
        if (errno != EINTR && errno != EAGAIN) {
            refuse(FetchFailure::kLockUnusable, "%s 0x%x cannot be used: %s", kSemaphoreName,
                   kKeyShown, std::strerror(errno));
            return Result::kFailed;
        }
    }
}

void ProgramTurn::giveBack() {
    if (semaphore_ < 0) return;
    // Undo here cancels the adjustment from take, so the exit of the process does not subtract
    // again; IPC_NOWAIT returns at once if the count is already 0.
    sembuf release{0, -1, SEM_UNDO | IPC_NOWAIT};
    ::semop(std::exchange(semaphore_, -1), &release, 1);
}

}  // namespace jtuvra::capture
