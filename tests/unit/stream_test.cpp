// The capture stream against the virtual webcam: the capture process's
// requests and messages, the frames it passes, its failures, and that it
// leaves nothing behind.
#include "capture/stream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "png_file.h"
#include "processes.h"
#include "text_file.h"
#include "webcam_environment.h"

namespace {

using jtuvra::capture::FrameInfo;
using jtuvra::capture::FrameStream;
using jtuvra::capture::kPixels;
using jtuvra::capture::StreamStatus;

// Far beyond what a loaded machine under the emulator needs: no frame is
// late for the machine's speed. The tests of the deadline give their own.
constexpr int kTimeoutMs = 60000;

// Walking the directory opens a descriptor that is itself listed, so the count is one above what
// the caller holds. Each call has the same extra one, so two counts can be compared with each
// other.
size_t openFds() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Each line of the maps file begins with the range of a mapping in hexadecimal, so 0x7f0000001000
// is looked up as "7f0000001000-". The dash keeps a shorter address from matching a longer one. An
// address inside a mapping, past its start, is not found.
bool mapped(const void* address) {
    char start[32];
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(address));
    std::istringstream maps(readFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        // Searching backwards from position 0 can match nowhere but at the start of the line,
        // which makes this a prefix test.
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

// Signal 0 sends nothing and just asks whether the pid exists. A process that has ended but was
// not reaped still exists for kill(), so ESRCH means ended and reaped. errno is read before
// waitpid() can change it, and waitpid() failing confirms that no such child is left to wait for.
bool processGone(pid_t pid) {
    int status = 0;
    return ::kill(pid, 0) == -1 && errno == ESRCH && ::waitpid(pid, &status, WNOHANG) == -1;
}

// What a test keeps of one next(): copies, so that nothing points at the pixels after the callback
// has returned.
struct Taken {
    StreamStatus status;
    FrameInfo info;
    int32_t firstPixel;
};

// Opens with the long deadline. The reason is copied out whether or not the open succeeded, so
// callers look at the returned pointer first.
std::unique_ptr<FrameStream> openStream(std::string* failure = nullptr) {
    std::string why;
    std::unique_ptr<FrameStream> stream = FrameStream::open(kTimeoutMs, why);
    if (failure != nullptr) *failure = why;
    return stream;
}

// The callback runs inside next() and fills t. When next() returns without calling it, info and
// firstPixel keep their initial values, so status has to be checked before they mean anything.
Taken take(FrameStream& stream, int timeoutMs = kTimeoutMs) {
    Taken t{};
    t.status = stream.next(timeoutMs, [&](const int32_t* pixels, const FrameInfo& info) {
        t.info = info;
        t.firstPixel = pixels[0];
    });
    return t;
}

// Each test gets its own camera log and a descriptor count from before any stream. Camera settings
// have to be in the environment before the stream is opened; tests that need others override them
// with setenv() first.
class Stream : public ::testing::Test {
protected:
    void SetUp() override {
        webcam_.set("VWEBCAM_START_MS", "0");
        webcam_.set("VWEBCAM_DARK_FRAMES", "0");
        // Process id and test name together keep tests that run at the same time out of each
        // other's log.
        log_ = ::testing::TempDir() + "vwebcam-stream-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        // Tests compare the log from its first line, so a file left under the same name must not
        // be in front.
        std::filesystem::remove(log_);
        webcam_.set("VWEBCAM_LOG", log_);
        // Taken before a stream exists; the tests that look for leaks expect exactly this number
        // again after the close.
        fdsBefore_ = openFds();
    }

    // Captures standard output for the length of the open and leaves it in out_, replacing that of
    // an earlier open. GoogleTest allows one capture of stdout at a time, so a test that captures
    // for itself calls openStream() instead.
    std::unique_ptr<FrameStream> open() {
        ::testing::internal::CaptureStdout();
        std::unique_ptr<FrameStream> stream = openStream();
        std::fflush(stdout);
        out_ = ::testing::internal::GetCapturedStdout();
        return stream;
    }

    std::vector<std::string> requests() const { return readLines(log_); }

    WebcamEnvironment webcam_;
    std::string log_;
    std::string out_;
    size_t fdsBefore_ = 0;
};

TEST_F(Stream, ConfiguresLikeTheGrabThenDoubleBuffers) {
    std::unique_ptr<FrameStream> stream = open();
    ASSERT_NE(stream, nullptr);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(take(*stream).status, StreamStatus::kFrame);
    stream.reset();

    // The sizes follow from the picture: 352 x 288 pixels at 24 bits are 304128 bytes, which is
    // the second frame's offset, and two frames make 608256.
    EXPECT_EQ(out_,
              "Using /dev/video0\n"
              "Camera found: Virtual webcam \n"
              "Bridge found: SPCA561A \n"
              "quality 5 autoexpo 1 Timeframe 15 \n"
              "VIDIOCGPICT\n"
              "brightness=32768 hue=32768 color=32768 contrast=16384 whiteness=32768 \n"
              "depth=16 palette=3\n"
              "VIDIOCSPICT\n"
              "brightness=32768 hue=32768 color=32768 contrast=2816 whiteness=32768 \n"
              "depth=24 palette=4 \n"
              "Grabbing\n"
              "VIDIOCGMBUF size 608256  frames 2  offets[0]=0 offsets[1]=304128\n");
    const std::vector<std::string> log = requests();
    const std::vector<std::string> configuration = {
        "open flags=0x2",
        "VIDIOCGCAP",
        "VIDIOCGCHAN channel=0",
        "VIDIOCSCHAN channel=0 norm=0",
        "VIDIOCGCHAN channel=0",
        "SPCAGVIDIOPARAM",
        "VIDIOCGPICT",
        "VIDIOCSPICT brightness=32768 hue=32768 colour=32768 contrast=2816 whiteness=32768 "
        "depth=24 palette=4",
        "VIDIOCGMBUF",
        "mmap length=608256 offset=0",
    };
    // Guards the iterator ranges below, which reach 8 entries past the configuration. Four frames
    // need at least four syncs: two first captures, three pairs of sync and capture, and the
    // fourth sync make 9 entries.
    ASSERT_GT(log.size(), configuration.size() + 8);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + configuration.size()),
              configuration);
    // Both frames queued, then each synced in turn and queued again.
    const auto capture = [](int f) {
        return "VIDIOCMCAPTURE frame=" + std::to_string(f) + " height=288 width=352 format=4";
    };
    const auto sync = [](int f) { return "VIDIOCSYNC frame=" + std::to_string(f); };
    // A frame is queued again before the other one is synced, so the driver has a buffer to fill
    // while the next wait begins.
    const std::vector<std::string> expected = {capture(0), capture(1), sync(0), capture(0),
                                               sync(1),    capture(1), sync(0), capture(0)};
    EXPECT_EQ(std::vector<std::string>(log.begin() + configuration.size(),
                                       log.begin() + configuration.size() + expected.size()),
              expected);
}

TEST_F(Stream, ADriverWithOneFrameGetsItBackEachTime) {
    // A single offset makes the driver report one frame, so the mapping below is 304128 bytes
    // long, half the usual size.
    setenv("VWEBCAM_OFFSETS", "0", 1);
    std::unique_ptr<FrameStream> stream = open();
    ASSERT_NE(stream, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(take(*stream).status, StreamStatus::kFrame);
    stream.reset();
    const std::vector<std::string> log = requests();
    // The mmap request is the last of the configuration, so what follows it is the capture loop,
    // however many requests came before.
    const auto first = std::find(log.begin(), log.end(), "mmap length=304128 offset=0");
    ASSERT_NE(first, log.end());
    const std::vector<std::string> expected = {
        "VIDIOCMCAPTURE frame=0 height=288 width=352 format=4", "VIDIOCSYNC frame=0",
        "VIDIOCMCAPTURE frame=0 height=288 width=352 format=4", "VIDIOCSYNC frame=0"};
    // The mmap entry itself and the four compared after it.
    ASSERT_GE(log.end() - first, 5);
    EXPECT_EQ(std::vector<std::string>(first + 1, first + 5), expected);
}

TEST_F(Stream, GivesThePictureInOrderAndTheNewestToASlowReader) {
    testpng::Frame picture;
    picture.fill(10, 20, 30);
    // The first pixel differs from the rest of the picture, so reading from a wrong place shows.
    // 48, 32 and 16 are 0x30, 0x20 and 0x10, expected below as 0x302010 with the first colour in
    // the highest of the three bytes.
    picture.set(0, 0, 48, 32, 16);
    // Named for this process: test runs of other trees share the directory.
    const std::string path = ::testing::TempDir() + "stream-" + std::to_string(::getpid()) + ".png";
    ASSERT_TRUE(testpng::write(path, picture));
    setenv("VWEBCAM_PICTURE", path.c_str(), 1);
    setenv("VWEBCAM_FPS", "0", 1);  // as fast as it can: a reader is always behind
    std::unique_ptr<FrameStream> stream = open();
    ASSERT_NE(stream, nullptr);

    // Starting at 0 also requires the first frame's sequence to be at least 1.
    uint64_t last = 0;
    for (int i = 0; i < 20; ++i) {
        const Taken t = take(*stream);
        ASSERT_EQ(t.status, StreamStatus::kFrame);
        EXPECT_EQ(t.firstPixel, 0x302010);
        EXPECT_GT(t.info.sequence, last) << "no frame twice, none older";
        // Every frame up to this one was either taken or dropped. If the third take (i = 2) gives
        // sequence 7, three were taken and 4 dropped.
        EXPECT_EQ(t.info.dropped, t.info.sequence - static_cast<uint64_t>(i + 1));
        last = t.info.sequence;
    }
    // Two frames more than the last one taken have been captured once three
    // more syncs are in the camera's log, however slow the machine.
    const auto syncs = [this] {
        const std::vector<std::string> log = requests();
        return std::count_if(log.begin(), log.end(),
                             [](const std::string& line) { return line.rfind("VIDIOCSYNC", 0) == 0; });
    };
    const auto before = syncs();
    // Bounded at 60000 sleeps of at least 1 ms, so a camera that stops cannot hang the test; the
    // assertions after the loop then fail instead.
    for (int i = 0; i < 60000 && syncs() < before + 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Taken late = take(*stream);
    ASSERT_EQ(late.status, StreamStatus::kFrame);
    EXPECT_GT(late.info.sequence, last + 1) << "the newest, not the next";
    // 21 frames are taken by now, 20 in the loop and this one; sequence 30 would mean 9 dropped.
    EXPECT_EQ(late.info.dropped, late.info.sequence - 21);
}

TEST_F(Stream, StampsFramesOnTheMonotonicClock) {
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    std::unique_ptr<FrameStream> stream = open();
    ASSERT_NE(stream, nullptr);
    const Taken first = take(*stream);
    const Taken second = take(*stream);
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &after);
    // Checking the second is enough: once a stream has ended or timed out, next() gives no further
    // frame, so a second frame implies a first.
    ASSERT_EQ(second.status, StreamStatus::kFrame);
    // Whole nanoseconds in 64 bits: 2 s and 5 ns become 2000000005, comparable with captureNanos.
    const auto nanos = [](const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
    EXPECT_LE(nanos(before), first.info.captureNanos);
    EXPECT_LT(first.info.captureNanos, second.info.captureNanos);
    EXPECT_LE(second.info.captureNanos, nanos(after));
}

TEST_F(Stream, DarkFirstFramesThenThePicture) {
    setenv("VWEBCAM_DARK_FRAMES", "2", 1);
    std::unique_ptr<FrameStream> stream = open();
    ASSERT_NE(stream, nullptr);
    for (int i = 0; i < 4; ++i) {
        const Taken t = take(*stream);
        ASSERT_EQ(t.status, StreamStatus::kFrame);
        // The test goes by the sequence, not by i, because frames may be dropped: the second take
        // can already be sequence 3, which must show the picture. The equality fails both for a
        // bright early frame and for a dark later one.
        EXPECT_EQ(t.firstPixel == 0, t.info.sequence <= 2) << "frame " << t.info.sequence;
    }
}

TEST_F(Stream, OneStreamAtATime) {
    std::unique_ptr<FrameStream> stream = open();
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(jtuvra::capture::streamOpen());
    std::string failure;
    // The first stream is still open here, so this refusal comes from within the same program; a
    // different program is tested separately below.
    EXPECT_EQ(openStream(&failure), nullptr);
    EXPECT_EQ(failure, "a frame stream of this program has the camera");
    stream.reset();
    EXPECT_FALSE(jtuvra::capture::streamOpen());
    // A new stream opens in the same process, so closing released the camera and not just the flag
    // that streamOpen() reads.
    stream = open();
    EXPECT_NE(stream, nullptr);
}

// Another program's grab waits for the stream's turn and gives up at its
// deadline, without touching the camera; once the stream closed it grabs.
TEST_F(Stream, AnotherProgramsGrabWaitsForTheStream) {
#ifndef GRAB_ONCE
    GTEST_SKIP() << "no other program to run here";
#else
    const std::string otherLog = log_ + ".other";
    // The other program, with this deadline or the test's own.
    // What it says on standard error, apart from what its library prints.
    const auto grabOnce = [&otherLog](std::string& said, const char* deadlineMs) {
        Start start;
        if (deadlineMs != nullptr) {
            start.environment.push_back(std::string("TUVRA_GRAB_TIMEOUT_MS=") + deadlineMs);
        }
        // A log apart from the stream's own, so that its contents show what this program alone
        // asked of the camera.
        start.environment.push_back("VWEBCAM_LOG=" + otherLog);
        start.errorFile = otherLog + ".said";
        Process program({GRAB_ONCE}, start);
        program.rest();
        program.wait(std::chrono::minutes(5));
        said = readFile(start.errorFile);
        const int status = program.waitStatus();
        // A program that was killed by a signal or gave no status counts as -1, distinct from the
        // exit codes 0 and 1 expected below.
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::unique_ptr<FrameStream> stream = open();
    ASSERT_NE(stream, nullptr);
    // Anything found in this log afterwards was written by the grabs that follow.
    std::filesystem::remove(otherLog);
    std::string said;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(grabOnce(said, "300"), 1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "timed out after 300 ms waiting for another program's grab\n");
    EXPECT_EQ(readFile(otherLog), "") << "the other program opened the camera";
    EXPECT_EQ(take(*stream).status, StreamStatus::kFrame) << "the stream goes on";
    stream.reset();

    said.clear();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(grabOnce(said, nullptr), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "frame\n");
    EXPECT_EQ(readFile(otherLog).rfind("open flags=0x2\n", 0), 0u);
#endif
}

// Robot programs hand a stream to another thread: the capture process must
// not end with the thread that opened it.
TEST_F(Stream, OutlivesTheThreadThatOpenedIt) {
    std::unique_ptr<FrameStream> stream;
    // The join ends the opening thread before the first take, so all five frames are read after it
    // has gone.
    std::thread([&] { stream = openStream(); }).join();
    ASSERT_NE(stream, nullptr);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(take(*stream).status, StreamStatus::kFrame);
}

// A program that ends with its stream open leaves no capture process, even
// while the camera never answers: the system kills it with the program.
TEST_F(Stream, EndsWhenTheProgramHasGone) {
    // As a subreaper this process becomes the parent of orphaned descendants. Without it waitpid()
    // could not wait for the capture process, which is a grandchild.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) GTEST_SKIP() << "cannot adopt orphans here";
    for (const char* hang : {"", "sync"}) {
        setenv("VWEBCAM_HANG", hang, 1);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t program = ::fork();
        if (program == 0) {
            // _exit() runs no destructors, so the stream is not closed on the way out and the
            // capture process has to end by other means. A failed open sends -1 as the pid, which
            // the parent's assertion rejects.
            std::unique_ptr<FrameStream> stream = openStream();
            const pid_t capture = stream ? stream->process() : -1;
            (void)!::write(fds[1], &capture, sizeof capture);
            ::_exit(0);  // the stream still open
        }
        ::close(fds[1]);
        pid_t capture = -1;
        EXPECT_EQ(::read(fds[0], &capture, sizeof capture), static_cast<ssize_t>(sizeof capture));
        ::close(fds[0]);
        int status = 0;
        // Reaping the program first makes certain it has ended, so the capture process is an
        // orphan when the wait for it starts.
        EXPECT_EQ(::waitpid(program, &status, 0), program);
        ASSERT_GT(capture, 0) << hang;
        // Orphaned, the capture process is ours to reap.
        pid_t ended = 0;
        // Up to 2000 rounds of 10 ms, about 20 s. waitpid() gives 0 while the process runs; its
        // pid ends the loop as success, and -1 ends it as a failure.
        for (int i = 0; i < 2000 && ended == 0; ++i) {
            ended = ::waitpid(capture, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Still running: it is killed and reaped here so that a failure does not leave a child for
        // the later tests that expect none.
        if (ended == 0) {
            ::kill(capture, SIGKILL);
            ::waitpid(capture, &status, 0);
        }
        EXPECT_EQ(ended, capture) << "the capture process outlived its program, hang: " << hang;
    }
    unsetenv("VWEBCAM_HANG");
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Another thread's close ends a next() that waits for a camera that never
// answers or answers slowly; whether it comes before the wait or during
// it, next() says the stream is closed, and the camera is free again.
TEST_F(Stream, CloseFromAnotherThreadEndsAWait) {
    // The first camera never answers a sync; the second gives a frame every 10 s, so a wait for it
    // is long but would end by itself.
    const struct {
        const char* variable;
        const char* value;
    } cases[] = {{"VWEBCAM_HANG", "sync"}, {"VWEBCAM_FPS", "0.1"}};
    for (const auto& c : cases) {
        setenv(c.variable, c.value, 1);
        std::unique_ptr<FrameStream> stream = open();
        // The capture process was started with the variable in its environment, so it can go now
        // and does not reach the next case.
        unsetenv(c.variable);
        ASSERT_NE(stream, nullptr) << c.variable;
        // Takes the slow camera's first frame here, so that the reader waits for the following
        // one. Comparing with a std::string compares the text, not the pointers.
        if (c.value == std::string("0.1")) {
            ASSERT_EQ(take(*stream).status, StreamStatus::kFrame);
        }
        const pid_t child = stream->process();
        // Starts as a value that the expectation rejects, so kClosed can only come from the
        // reader. It is read after the join, when the thread no longer writes it.
        StreamStatus status = StreamStatus::kFrame;
        std::thread reader([&] { status = take(*stream, 60000).status; });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = std::chrono::steady_clock::now();
        // close() and not reset(): the reader is still inside next(), so the object must live
        // until the thread is joined.
        stream->close();
        const auto closed = std::chrono::steady_clock::now();
        reader.join();
        std::printf("close during a wait (%s=%s): %.1f ms\n", c.variable, c.value,
                    std::chrono::duration<double, std::milli>(closed - start).count());
        EXPECT_EQ(status, StreamStatus::kClosed) << c.variable;
        // Well under the reader's own 60 s deadline, so a wait that ended by timing out would not
        // pass.
        EXPECT_LT(closed - start, std::chrono::seconds(30)) << c.variable;
        EXPECT_TRUE(processGone(child)) << c.variable;
        EXPECT_FALSE(jtuvra::capture::streamOpen()) << c.variable;
        EXPECT_EQ(take(*stream).status, StreamStatus::kClosed) << c.variable;
        stream->close();  // again: nothing
    }
}

// close() against a reader that takes frames as fast as the camera gives
// them, at every point of its loop: the reader ends with kClosed, and
// nothing of the stream is used after it is released (the sanitizers).
TEST_F(Stream, CloseRacesAReader) {
    setenv("VWEBCAM_FPS", "0", 1);
    for (int round = 0; round < 40; ++round) {
        std::unique_ptr<FrameStream> stream = open();
        ASSERT_NE(stream, nullptr);
        StreamStatus last = StreamStatus::kFrame;
        std::thread reader([&] {
            while ((last = take(*stream).status) == StreamStatus::kFrame) {
            }
        });
        // The delay grows from 0 to 9.75 ms over the 40 rounds, which moves the close across
        // different points of the reader's loop.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 250));
        stream->close();
        reader.join();
        EXPECT_EQ(last, StreamStatus::kClosed) << round;
    }
    // Counted after all rounds, so even one descriptor left per round would add up to 40.
    EXPECT_EQ(openFds(), fdsBefore_);
}

TEST_F(Stream, LeavesNoProcessMappingOrDescriptor) {
    std::unique_ptr<FrameStream> stream = open();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(take(*stream).status, StreamStatus::kFrame);
    const pid_t child = stream->process();
    const void* ring = stream->ringAddress();
    // Shows that the address is found while the stream is open; otherwise its absence after the
    // reset would prove nothing.
    EXPECT_TRUE(mapped(ring));
    stream.reset();
    EXPECT_TRUE(processGone(child));
    EXPECT_FALSE(mapped(ring));
    EXPECT_EQ(openFds(), fdsBefore_);
}

// Failures of the camera: at its configuration (no stream), or while
// capturing (the next frame reports the end); the reason is the grab's.
TEST_F(Stream, ACameraThatFailsEndsTheStream) {
    // lastLine is how standard output must end, reason what the stream reports. They differ for
    // "open", where the reason also carries the system's error text.
    const struct {
        const char* fault;
        const char* lastLine;
        const char* reason;
        bool opens;
    } cases[] = {
        {"open", "ERROR opening V4L interface \n",
         "ERROR opening V4L interface: No such file or directory", false},
        {"param", "wrong spca5xx device\n", "wrong spca5xx device", false},
        {"capture", "cmcapture fault\n", "cmcapture fault", true},
        {"sync", "cvsync error\n", "cvsync error", true},
    };
    for (const auto& c : cases) {
        setenv("VWEBCAM_FAIL", c.fault, 1);
        ::testing::internal::CaptureStdout();
        std::string failure;
        std::unique_ptr<FrameStream> stream = openStream(&failure);
        if (stream) {
            const pid_t child = stream->process();
            EXPECT_EQ(take(*stream).status, StreamStatus::kEnded) << c.fault;
            // The second call shows that the end lasts and is not reported just once.
            EXPECT_EQ(take(*stream).status, StreamStatus::kEnded) << c.fault;
            EXPECT_TRUE(processGone(child)) << c.fault;
            // A stream that did open keeps its reason itself; this replaces the text from the
            // open, so both kinds of failure meet the same check below.
            failure = stream->failure();
        }
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(stream != nullptr, c.opens) << c.fault;
        EXPECT_EQ(failure, c.reason) << c.fault;
        const std::string last = c.lastLine;
        // Without enough output the subtraction below would wrap around and substr() would throw.
        ASSERT_GE(out.size(), last.size()) << c.fault;
        EXPECT_EQ(out.substr(out.size() - last.size()), last) << c.fault;
        stream.reset();
        EXPECT_FALSE(jtuvra::capture::streamOpen()) << c.fault;
        EXPECT_EQ(openFds(), fdsBefore_) << c.fault;
    }
    int status = 0;
    // With -1 for the pid, waitpid() fails only when there is no child at all: a running one gives
    // 0 and an unreaped one its pid.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "no child left";
}

// A camera that stops answering, at once or after a frame, and one whose
// open never returns: within the deadline the process is killed and reaped.
TEST_F(Stream, AHungCameraTimesOutAndIsKilled) {
    // At 0.01 frames a second the next frame is 100 s away, far past the 300 ms given below, so
    // after its first frame this camera looks as silent as the hung one.
    const struct {
        const char* variable;
        const char* value;
        int framesFirst;
    } cases[] = {{"VWEBCAM_HANG", "sync", 0}, {"VWEBCAM_FPS", "0.01", 1}};
    for (const auto& c : cases) {
        setenv(c.variable, c.value, 1);
        std::unique_ptr<FrameStream> stream = open();
        unsetenv(c.variable);
        ASSERT_NE(stream, nullptr) << c.variable;
        for (int i = 0; i < c.framesFirst; ++i) {
            ASSERT_EQ(take(*stream).status, StreamStatus::kFrame) << c.variable;
        }
        const pid_t child = stream->process();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(take(*stream, 300).status, StreamStatus::kTimedOut) << c.variable;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_TRUE(processGone(child)) << c.variable;
        // The time-out is reported once; afterwards the stream counts as ended, even with the long
        // deadline.
        EXPECT_EQ(take(*stream).status, StreamStatus::kEnded) << c.variable;
    }

    setenv("VWEBCAM_HANG", "open", 1);
    std::string failure;
    // Called directly because openStream() would wait the full 60 s. No stream comes back, so the
    // reason arrives through the argument.
    EXPECT_EQ(FrameStream::open(300, failure), nullptr);
    unsetenv("VWEBCAM_HANG");
    EXPECT_EQ(failure, "the camera did not answer within 300 ms");
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "no child left";
    EXPECT_FALSE(jtuvra::capture::streamOpen());
}

}  // namespace
