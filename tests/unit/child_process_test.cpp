// The child process type: its result pipe, its deadline, and that no child
// outlives its owner, whatever the signals around it.
#include "capture/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

using jtuvra::UniqueFd;
using jtuvra::capture::ChildProcess;
using jtuvra::capture::Clock;
using namespace std::chrono_literals;

bool noChildLeft() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

int reply(int fd) {
    const int value = 4242;
    return ::write(fd, &value, sizeof value) == sizeof value ? 0 : 1;
}

int hang(int) {
    for (;;) ::pause();
}

// Runs the test's body with a signal's disposition set, restored afterwards.
class Disposition {
public:
    Disposition(int signal, void (*handler)(int)) : signal_(signal) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, &saved_);
    }
    ~Disposition() { ::sigaction(signal_, &saved_, nullptr); }

private:
    int signal_;
    struct sigaction saved_ {};
};

void keepAlive(int) {}

TEST(ChildProcess, PassesItsResultThroughThePipe) {
    for (void (*sigchld)(int) : {SIG_DFL, SIG_IGN}) {
        Disposition d(SIGCHLD, sigchld);
        ChildProcess child(reply);
        ASSERT_TRUE(child.started());
        int value = 0;
        EXPECT_EQ(child.read(&value, sizeof value, Clock::now() + 10s), ChildProcess::Read::kDone);
        EXPECT_EQ(value, 4242);
        EXPECT_TRUE(child.waitForExit(Clock::now() + 10s));
        EXPECT_TRUE(noChildLeft()) << (sigchld == SIG_IGN ? "SIGCHLD ignored" : "default");
    }
}

TEST(ChildProcess, ASilentEndIsNoResult) {
    ChildProcess child([](int) { return 3; });
    int value = 0;
    EXPECT_EQ(child.read(&value, sizeof value, Clock::now() + 10s), ChildProcess::Read::kEnded);
    EXPECT_TRUE(child.waitForExit(Clock::now() + 10s));
    EXPECT_TRUE(noChildLeft());
}

TEST(ChildProcess, AHungChildIsKilledAndReaped) {
    for (void (*sigchld)(int) : {SIG_DFL, SIG_IGN}) {
        Disposition d(SIGCHLD, sigchld);
        {
            ChildProcess child(hang);
            int value = 0;
            EXPECT_EQ(child.read(&value, sizeof value, Clock::now() + 100ms),
                      ChildProcess::Read::kTimedOut);
            EXPECT_FALSE(child.waitForExit(Clock::now() + 10ms));
            child.kill();
            EXPECT_TRUE(child.ended());
            EXPECT_TRUE(noChildLeft());
        }
        { ChildProcess abandoned(hang); }
        EXPECT_TRUE(noChildLeft()) << "the owner's end kills the child";
    }
}

// A JVM handles these signals and its child inherits the handlers.
TEST(ChildProcess, TheEndingSignalsEndTheChild) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Disposition d(signal, keepAlive);
        ChildProcess child(hang);
        ASSERT_TRUE(child.started());
        // The child may not have reset its handlers yet: keep signalling.
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; ++i) {
            ::kill(child.pid(), signal);
            ended = child.waitForExit(Clock::now() + 10ms);
        }
        EXPECT_TRUE(ended) << strsignal(signal);
    }
}

// The child dies with its parent: here a process in between starts it and
// ends without a word; this test process adopts the orphan and sees it
// killed, or, had the parent gone before the child asked to die with it,
// end by itself at once.
TEST(ChildProcess, DiesWithItsParent) {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        GTEST_SKIP() << "cannot adopt orphans here (qemu-arm has no PR_SET_CHILD_SUBREAPER)";
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t middle = ::fork();
    if (middle == 0) {
        ChildProcess* child = new ChildProcess(hang);
        const pid_t pid = child->pid();
        (void)!::write(fds[1], &pid, sizeof pid);
        ::usleep(100 * 1000);
        ::_exit(0);
    }
    pid_t grandchild = -1;
    ASSERT_EQ(::read(fds[0], &grandchild, sizeof grandchild),
              static_cast<ssize_t>(sizeof grandchild));
    ::close(fds[0]);
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(middle, &status, 0), middle);
    ASSERT_EQ(::waitpid(grandchild, &status, 0), grandchild);
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 125))
        << status;
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The result pipe rests on it: a descriptor is closed by its last owner,
// once, and never after it was given up.
TEST(UniqueFd, ClosesWhatItHoldsAndNothingItGaveUp) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    {
        UniqueFd first(fds[0]);
        UniqueFd second(std::move(first));
        EXPECT_EQ(first.get(), -1);
        second.reset(fds[1]);
        EXPECT_FALSE(isOpen(fds[0])) << "reset closes what was held";
        EXPECT_EQ(second.release(), fds[1]);
        EXPECT_EQ(second.get(), -1);
    }
    EXPECT_TRUE(isOpen(fds[1])) << "given up, yet closed";
    ::close(fds[1]);
}

}  // namespace
