// A forked child process that reports through a pipe and is never left
// behind: it dies with the thread that forked it, and the owner kills and
// reaps it when it outlives its deadline or its owner.
#ifndef JTUVRA_CAPTURE_CHILD_PROCESS_H
#define JTUVRA_CAPTURE_CHILD_PROCESS_H

#include <sys/types.h>

#include <cstddef>

#include "base/unique_fd.h"
#include "deadline.h"

namespace jtuvra::capture {

class ChildProcess {
public:
    // Forks a child that runs body(resultFd), writes its results to resultFd
    // and ends with _exit(what body returned); it never returns to the
    // caller. In the child SIGTERM, SIGINT and SIGHUP take their default
    // actions again (a JVM's handlers would keep it alive), SIGPIPE is
    // ignored, and the child is killed when the forking thread ends.
    // started() is false when the pipe or the fork failed; errno tells why.
    template <typename Body>
    explicit ChildProcess(Body body) : ChildProcess(&invoke<Body>, &body) {}
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    int startError() const { return startError_; }
    pid_t pid() const { return pid_; }

    enum class Read { kDone, kEnded, kTimedOut, kWoken };
    // Reads exactly length bytes of the child's results. kEnded: the child
    // ended (or closed its end) first; kTimedOut: the deadline passed;
    // kWoken: wakeFd, when given, became readable first.
    Read read(void* buffer, size_t length, Deadline deadline, int wakeFd = -1);

    // Waits until the child has ended and reaps it; false when the deadline
    // passed first and the child still runs.
    bool waitForExit(Deadline deadline);
    // Ends the child with SIGKILL, if it still runs, and reaps it.
    void kill();
    bool ended() const { return reaped_; }

private:
    using Run = int (*)(void* body, int resultFd);
    template <typename Body>
    static int invoke(void* body, int resultFd) {
        return (*static_cast<Body*>(body))(resultFd);
    }
    ChildProcess(Run run, void* body);
    // Reaps the child if it has ended; true once it is reaped.
    bool reap();

    pid_t pid_ = -1;
    UniqueFd resultFd_;
    int startError_ = 0;
    bool reaped_ = false;
};

}  // namespace jtuvra::capture

#endif
