// The System V objects of the segment's key (kSegmentKey): the segment that
// a grab's frame crosses, and the semaphore set that gives programs their
// turn at the camera. One made by another user, or one that others may
// use, could feed us false frames, watch the camera or block every grab:
// each is checked before use, and refused with its line.
#ifndef JTUVRA_CAPTURE_IPC_H
#define JTUVRA_CAPTURE_IPC_H

#include "deadline.h"

namespace jtuvra::capture {

// The segment, made if absent; -1 after its line when it cannot be used
// or trusted.
int usableSegment();
// The semaphore set, made if absent; -1 after its line likewise.
int usableSemaphore();

// An attachment of the segment, detached when it goes.
class Attachment {
public:
    Attachment(int segment, int flags);
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    bool ok() const { return address_ != reinterpret_cast<void*>(-1); }
    unsigned char* bytes() const { return static_cast<unsigned char*>(address_); }

private:
    void* address_;
};
// Refuses the segment after its line: it could not be attached (errno).
void refuseUnattached();

// This program's turn among all programs, on the semaphore set. Its one
// semaphore counts the programs that have their turn; SEM_UNDO gives the
// turn back when the holder dies, however it dies.
class ProgramTurn {
public:
    enum class Result { kTaken, kTimedOut, kFailed };

    ProgramTurn() = default;
    ProgramTurn(ProgramTurn&& other) noexcept;
    ProgramTurn& operator=(ProgramTurn&&) = delete;
    ~ProgramTurn() { giveBack(); }

    // Waits until no other program has its turn, then takes it; kFailed
    // after the refusal's line.
    Result take(int semaphore, Deadline deadline);
    void giveBack();

private:
    int semaphore_ = -1;
};

}  // namespace jtuvra::capture

#endif
