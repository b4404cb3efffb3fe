// A grab never hangs its caller and never leaves a child behind: a camera
// that stops answering, signals that the JVM handles, an ignored SIGCHLD and
// a standard output that nobody reads. Runs in an IPC namespace of its own.
#include <dirent.h>
#include <stdio_ext.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "jvm.h"
#include "scoped_variable.h"
#include "webcam_environment.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

jintArray grab() { return jvm::call<jintArray>(jvm::cameraClass(), "getImage", "()[I"); }

bool noChildLeft() {
    int status = 0;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// The children of every thread of this process.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return found;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        for (pid_t pid; list >> pid;) found.push_back(pid);
    }
    closedir(tasks);
    return found;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The deadline of the grabs that must reach it, for as long as it lives; the
// other grabs keep the test's own, long enough for any machine.
struct ShortDeadline : ScopedVariable {
    ShortDeadline() : ScopedVariable("TUVRA_GRAB_TIMEOUT_MS", "500") {}
};

class GrabDeadline : public ::testing::Test {
protected:
    jintArray quietGrab() {
        jvm::StdoutCapture out;
        return grab();
    }
    WebcamEnvironment webcam_;
};

TEST_F(GrabDeadline, AHungCameraGivesNullAtTheDeadline) {
    for (const char* call : {"open", "sync"}) {
        setenv("VWEBCAM_HANG", call, 1);
        jvm::StdoutCapture out;
        const auto start = Clock::now();
        jintArray frame = nullptr;
        {
            ShortDeadline deadline;
            frame = grab();
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        const std::string text = out.text();
        std::printf("hung %s: the grab returned after %lld ms\n", call,
                    static_cast<long long>(took.count()));
        EXPECT_EQ(frame, nullptr) << call;
        EXPECT_EQ(count(text, "grab timed out after 500 ms\n"), 1u) << call << ": " << text;
        EXPECT_TRUE(noChildLeft()) << call;
        unsetenv("VWEBCAM_HANG");
        EXPECT_NE(quietGrab(), nullptr) << "the next grab after a hung " << call;
    }
}

// The JVM handles these signals; a child that kept its handlers would outlive them.
TEST_F(GrabDeadline, TheEndingSignalsEndAHungChild) {
    setenv("VWEBCAM_HANG", "open", 1);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        std::atomic<bool> done{false};
        // The child may not have reset its handlers yet: keep signalling.
        std::thread signaller([&] {
            while (!done) {
                for (pid_t child : children()) kill(child, signal);
                std::this_thread::sleep_for(20ms);
            }
        });
        jvm::StdoutCapture out;
        jintArray frame = grab();
        done = true;
        signaller.join();
        EXPECT_EQ(frame, nullptr) << strsignal(signal);
        EXPECT_EQ(out.text().find("timed out"), std::string::npos) << strsignal(signal);
        EXPECT_TRUE(noChildLeft()) << strsignal(signal);
    }
}

TEST_F(GrabDeadline, AnIgnoredSigchldChangesNothing) {
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
    int frames = 0;
    for (int i = 0; i < 5; ++i) frames += quietGrab() != nullptr;
    const bool none = noChildLeft();
    sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_EQ(frames, 5);
    EXPECT_TRUE(none);
}

// Another program inside its hand-over: the wait ends at the deadline, and
// the program's turn ends with the program, however it ends.
TEST_F(GrabDeadline, AnotherProgramsTurnBoundsTheWaitAndEndsWithIt) {
    ASSERT_NE(quietGrab(), nullptr);
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    const pid_t other = fork();
    if (other == 0) {
        sembuf take{0, 1, SEM_UNDO};
        const int id = semget(static_cast<key_t>(0xf00ababaU), 1, 0);
        if (id >= 0 && semop(id, &take, 1) == 0) (void)!write(held[1], "x", 1);
        for (;;) pause();
    }
    char x = 0;
    ASSERT_EQ(read(held[0], &x, 1), 1);
    {
        ShortDeadline deadline;
        jvm::StdoutCapture out;
        EXPECT_EQ(grab(), nullptr);
        EXPECT_EQ(out.text(), "grab timed out after 500 ms\n");
    }
    kill(other, SIGKILL);
    int status = 0;
    waitpid(other, &status, 0);
    close(held[0]);
    close(held[1]);
    EXPECT_NE(quietGrab(), nullptr) << "the killed program's turn was given back";
}

// More lines than a pipe holds: once it is full the grabs go on without them.
TEST_F(GrabDeadline, AStandardOutputThatNobodyReadsStopsNoGrab) {
    constexpr int kGrabs = 200;
    int unread[2];
    ASSERT_EQ(pipe(unread), 0);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(unread[1], STDOUT_FILENO);
    // A grab held up by the full pipe would wait out the deadline: stop there.
    int frames = 0;
    for (bool got = true; got && frames < kGrabs; frames += got) {
        jvm::env()->PushLocalFrame(4);
        got = grab() != nullptr;
        jvm::env()->PopLocalFrame(nullptr);
    }
    const bool none = noChildLeft();
    __fpurge(stdout);  // what is left could never be written
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(unread[0]);
    close(unread[1]);
    EXPECT_EQ(frames, kGrabs);
    EXPECT_TRUE(none);
}

}  // namespace
