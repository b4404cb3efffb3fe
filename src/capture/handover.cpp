// The frame hand-over: the grab runs in a child process, which passes the
// frame back through a System V shared-memory segment. The camera's turn
// keeps one hand-over at a time in the process (and so guards lastImage)
// and on the machine, so that nobody copies out another grab's frame.
#include "handover.h"

#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "child_process.h"
#include "diagnostics/output.h"
#include "frame.h"
#include "ipc.h"
#include "jtuvra/jtuvra.h"
#include "record/record.h"

namespace jtuvra::capture {
namespace {

using std::chrono::milliseconds;

// What the child reports: one write, which a pipe delivers whole.
struct ChildReport {
    int32_t delivered;
    char message[200];
};
static_assert(sizeof(ChildReport) <= PIPE_BUF);

int grabIntoSegment(int id, int resultFd) {
    diagnostics::takeOverOutputInChild();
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
        std::snprintf(report.message, sizeof report.message, "%s", lastFailure());
    }
    // Report first: the parent must not wait for lines that nobody reads.
    (void)!::write(resultFd, &report, sizeof report);
    diagnostics::flushUnlessFull(diagnostics::kChildFlushWaitMs);
    return report.delivered != 0 ? 0 : 1;
}

// Runs the grab in a child; true when it put a frame into the segment.
bool grabInChild(int segment, Deadline deadline, milliseconds timeout) {
    // Lines still buffered here would be printed a second time by the child.
    diagnostics::flushUnlessFull(0);
    ChildProcess child([segment](int resultFd) { return grabIntoSegment(segment, resultFd); });
    if (!child.started()) {
        recordFailure(FetchFailure::kForkFailed, "cannot start the grab's process: %s",
                      std::strerror(child.startError()));
        return false;
    }
    ChildReport report{};
    switch (child.read(&report, sizeof report, deadline)) {
        case ChildProcess::Read::kDone: break;
        case ChildProcess::Read::kTimedOut:
            child.kill();
            grabTimedOut(timeout, "the camera");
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
        recordFailure(FetchFailure::kGrabFailed, "%s", report.message);
        return false;
    }
    return true;
}

// Copies the segment into a new lastImage.
bool copyOut(int segment) {
    Attachment attached(segment, SHM_RDONLY);
    if (!attached.ok()) {
        refuseUnattached();
        return false;
    }
    auto* image = static_cast<unsigned char*>(std::malloc(kFrameBytes));
    if (image == nullptr) {
        recordFailure(FetchFailure::kOutOfMemory, "no memory for the frame's copy");
        return false;
    }
    std::memcpy(image, attached.bytes(), kFrameBytes);
    lastImage = image;
    return true;
}

}  // namespace

void FetchedFrame::deliver(int32_t* pixels) const {
    packFrame(bytes_, pixels);
    record::frame(record::Source::kGrab, pixels);
}

FetchedFrame fetchFrame() {
    const milliseconds timeout = grabTimeout();
    clearFailure();
    CameraTurn turn(timeout);
    if (!turn.waitForThisProgram()) return {};
    std::free(lastImage);
    lastImage = nullptr;
    if (!turn.freeHere()) return {};
    const int segment = usableSegment();
    if (segment < 0) return {};
    if (!turn.waitForOtherPrograms()) return {};
    if (!grabInChild(segment, turn.deadline(), timeout) || !copyOut(segment)) return {};
    turn.letOtherProgramsIn();
    return FetchedFrame(std::move(turn), lastImage);
}

}  // namespace jtuvra::capture
