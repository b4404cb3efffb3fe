/*
 * Arbitrates the camera with two locks taken in a fixed order: a timed mutex between this
 * program's threads, then a semaphore shared with other programs. A grab keeps the mutex until its
 * turn ends; a stream drops it once streamHasCamera is set, and that flag then turns grabs away
 * without a wait. Both waits of a turn share the one deadline set at its construction.
 */
#include "camera_turn.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "failure.h"

namespace jtuvra::capture {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDefaultTimeout{5000};
constexpr long kLongestTimeoutMs = 24L * 3600 * 1000;

// This program's turn: a grab holds it from its first step until its frame
// is packed, a stream only while it takes the camera.
TimedMutex thisProgramsTurn;
// Written under thisProgramsTurn.
std::atomic<bool> streamHasCamera{false};

}  // namespace

milliseconds grabTimeout() {
    const char* text = std::getenv("TUVRA_GRAB_TIMEOUT_MS");
    if (text == nullptr) return kDefaultTimeout;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // "250ms" stops at the m and an empty text at its start, so both give the default; strtol
    // clamps an overflow to LONG_MAX or LONG_MIN, which the range check rejects.
    if (end == text || *end != '\0' || value <= 0 || value > kLongestTimeoutMs) {
        return kDefaultTimeout;
    }
    return milliseconds{value};
}

CameraTurn::CameraTurn(milliseconds timeout)
    : timeout_(timeout), deadline_(Clock::now() + timeout) {}

// The moved-from turn must lose heldForStream_, or its destructor would clear streamHasCamera
// while the new turn has the camera.
CameraTurn::CameraTurn(CameraTurn&& other) noexcept
    : timeout_(other.timeout_),
      deadline_(other.deadline_),
      forStream_(other.forStream_),
      thisProgram_(std::move(other.thisProgram_)),
      otherPrograms_(std::move(other.otherPrograms_)),
      heldForStream_(std::exchange(other.heldForStream_, false)) {}

bool CameraTurn::timedOut(const char* grabWaitedFor, const char* streamWaitedFor) const {
    if (forStream_) {
        recordFailure(FetchFailure::kTimedOut, "%s did not end in time", streamWaitedFor);
    } else {
        grabTimedOut(timeout_, grabWaitedFor);
    }
    return false;
}

bool CameraTurn::waitForThisProgram() {
    thisProgram_ = std::unique_lock(thisProgramsTurn, deadline_);
    return thisProgram_.owns_lock() ||
           timedOut("another grab of this program", "a grab of this program");
}

bool CameraTurn::freeHere() const {
    if (!streamHasCamera) return true;
    recordFailure(FetchFailure::kGrabFailed, "a frame stream of this program has the camera");
    return false;
}

bool CameraTurn::waitForOtherPrograms() {
    const int semaphore = usableSemaphore();
    if (semaphore < 0) return false;
    switch (otherPrograms_.take(semaphore, deadline_)) {
        case ProgramTurn::Result::kTaken: return true;
        case ProgramTurn::Result::kFailed: return false;
        case ProgramTurn::Result::kTimedOut: break;
    }
    return timedOut("another program's grab", "another program's grab");
}

void CameraTurn::letOtherProgramsIn() { otherPrograms_.giveBack(); }

bool CameraTurn::takeForStream() {
    forStream_ = true;
    // The flag is read only under the mutex, and the first step that fails skips the rest.
    heldForStream_ = waitForThisProgram() && freeHere() && waitForOtherPrograms();
    if (heldForStream_) streamHasCamera = true;
    // Unlocked after the flag is set, so the next grab to get the mutex sees it.
    if (thisProgram_.owns_lock()) thisProgram_.unlock();
    return heldForStream_;
}

void CameraTurn::giveBack() {
    if (heldForStream_) {
        // Under the mutex, no grab can see the flag cleared before the semaphore is given back.
        std::lock_guard lock(thisProgramsTurn);
        streamHasCamera = false;
        otherPrograms_.giveBack();
        heldForStream_ = false;
        return;
    }
    otherPrograms_.giveBack();
    if (thisProgram_.owns_lock()) thisProgram_.unlock();
}

// Read without the mutex, so the answer may be outdated on return.
bool CameraTurn::heldByStream() { return streamHasCamera; }

}  // namespace jtuvra::capture
