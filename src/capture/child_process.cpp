#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

namespace jtuvra::capture {
namespace {

using std::chrono::milliseconds;

// How often a wait looks whether the child has ended without a word: its
// end of the pipe may live on in a process that another thread forked.
constexpr milliseconds kLookAgain{50};
// The exit status of a child whose parent ended before it could ask to die with it.
constexpr int kOrphaned = 125;

[[noreturn]] void runChild(pid_t parent, int (*run)(void*, int), void* body, int resultFd) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(kOrphaned);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
        sigaddset(&ending, signal);
    }
    ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    // A reader of standard output that went away must not end the child
    // before it has reported.
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
    ::_exit(run(body, resultFd));
}

// Milliseconds until deadline, rounded up, at most limit.
int millisecondsUntil(Deadline deadline, milliseconds limit) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp(left, milliseconds{0}, limit).count());
}

}  // namespace

ChildProcess::ChildProcess(Run run, void* body) {
    // Close-on-exec comes after the pipe (pipe2 came with Linux 2.6.27, after
    // the boards' kernels): a program that another thread starts in between
    // takes both ends along, which the reader outlives by its looks at the
    // child (kLookAgain).
    int fds[2];
    if (::pipe(fds) != 0) {
        startError_ = errno;
        return;
    }
    for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    UniqueFd resultRead(fds[0]);
    UniqueFd resultWrite(fds[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        resultRead.reset();
        runChild(parent, run, body, resultWrite.release());
    }
    const int error = errno;
    resultWrite.reset();
    if (pid < 0) {
        resultRead.reset();
        startError_ = error;
        errno = error;
        return;
    }
    pid_ = pid;
    resultFd_ = std::move(resultRead);
}

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::reap() {
    if (!started() || reaped_) return true;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // ECHILD: SIGCHLD is ignored, and the system reaped the child itself.
    if (result != 0) reaped_ = true;
    return reaped_;
}

ChildProcess::Read ChildProcess::read(void* buffer, size_t length, Deadline deadline,
                                     int wakeFd) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    bool lastLook = false;
    while (got < length) {
        // poll() passes over a negative descriptor.
        pollfd fds[2] = {{resultFd_.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, lastLook ? 0 : millisecondsUntil(deadline, kLookAgain));
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0 && fds[1].revents != 0) return Read::kWoken;
        if (ready > 0) {
            const ssize_t n = ::read(resultFd_.get(), bytes + got, length - got);
            if (n > 0) {
                got += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return Read::kEnded;
        }
        // What an ended child wrote is still in the pipe: one more look.
        if (lastLook) return Read::kEnded;
        if (reap()) {
            lastLook = true;
            continue;
        }
        if (Clock::now() >= deadline) return Read::kTimedOut;
    }
    return Read::kDone;
}

bool ChildProcess::waitForExit(Deadline deadline) {
    auto pause = std::chrono::microseconds{100};
    while (!reap()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min<std::chrono::microseconds>(pause * 2, milliseconds{10});
    }
    return true;
}

void ChildProcess::kill() {
    if (reap()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

}  // namespace jtuvra::capture
