// Who has the camera, and why a taker cannot have it. The camera is one
// device, and a grab that met another grab or a stream at it would spoil
// both: in this program one single grab at a time, and none while a stream
// holds the camera; on the machine one program at a time (ProgramTurn).
// The single grab and the stream both take this turn; neither knows the
// other.
#ifndef JTUVRA_CAPTURE_CAMERA_TURN_H
#define JTUVRA_CAPTURE_CAMERA_TURN_H

#include <chrono>
#include <mutex>

#include "deadline.h"
#include "ipc.h"
#include "timed_mutex.h"

namespace jtuvra::capture {

// The grab's deadline: 5 s, or TUVRA_GRAB_TIMEOUT_MS when that is a positive
// whole number of milliseconds (up to a day). A stream's opening has the same.
std::chrono::milliseconds grabTimeout();

class CameraTurn {
public:
    CameraTurn() = default;  // holds nothing
    // A turn whose waits end timeout from now.
    explicit CameraTurn(std::chrono::milliseconds timeout);
    CameraTurn(CameraTurn&& other) noexcept;
    CameraTurn& operator=(CameraTurn&&) = delete;
    ~CameraTurn() { giveBack(); }

    // A grab takes the turn in three steps, in this order, and holds it until
    // it goes; the hand-over does its own part in between (it frees the frame
    // copy after the first step and checks the segment before the last).
    // Each step is false, with the reason recorded for the calling thread,
    // when the camera is not to be had.
    // 1. Waits for the end of this program's grab under way, if any.
    bool waitForThisProgram();
    // 2. Whether the camera is free in this program: no stream has it.
    bool freeHere() const;
    // 3. Waits for the end of other programs' grabs and streams.
    bool waitForOtherPrograms();
    // Other programs may have their turn again once the grab's frame is
    // copied out; this program's stays until the turn goes.
    void letOtherProgramsIn();

    // A stream takes the three steps at once and then holds the camera:
    // this program's grabs are refused at once (step 2), and other
    // programs' wait, until the turn is given back.
    bool takeForStream();

    void giveBack();
    Deadline deadline() const { return deadline_; }
    // Whether a stream of this program has the camera.
    static bool heldByStream();

private:
    // Tells the grab or the stream whom its wait was for.
    bool timedOut(const char* grabWaitedFor, const char* streamWaitedFor) const;

    std::chrono::milliseconds timeout_{0};
    Deadline deadline_{};
    bool forStream_ = false;
    std::unique_lock<TimedMutex> thisProgram_;
    ProgramTurn otherPrograms_;
    bool heldForStream_ = false;
};

}  // namespace jtuvra::capture

#endif
