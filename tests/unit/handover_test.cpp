// Why a fetch gave no frame, as the calling thread learns it: one case for
// each way a hand-over can fail, against the virtual webcam. Runs in an IPC
// namespace of its own.
#include "capture/handover.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/frame.h"
#include "capture/stream.h"
#include "jtuvra/jtuvra.h"
#include "scoped_variable.h"
#include "webcam_environment.h"

namespace {

using jtuvra::capture::FetchFailure;

constexpr key_t kKey = static_cast<key_t>(0xf00ababaU);

void removeSegment() {
    const int id = shmget(kKey, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

struct Case {
    const char* name;
    const char* variable;  // set for the case
    const char* value;
    FetchFailure kind;
    const char* reason;
};

class Failure : public ::testing::TestWithParam<Case> {};

TEST_P(Failure, IsToldToTheCallingThread) {
    const Case& c = GetParam();
    WebcamEnvironment webcam;
    // Only the hung camera meets the deadline; the test's own, long one
    // keeps every other fetch from timing out on a loaded machine.
    std::optional<ScopedVariable> deadline;
    if (c.kind == FetchFailure::kTimedOut) deadline.emplace("TUVRA_GRAB_TIMEOUT_MS", "300");
    if (std::string(c.name) == "segment") {
        removeSegment();
        ASSERT_GE(shmget(kKey, 1000, IPC_CREAT | 0600), 0);
    } else {
        webcam.set(c.variable, c.value);
    }
    ::testing::internal::CaptureStdout();
    const bool frame = static_cast<bool>(jtuvra::capture::fetchFrame());
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(frame);
    EXPECT_EQ(jtuvra::capture::lastFailureKind(), c.kind);
    EXPECT_EQ(std::string(jtuvra::capture::lastFailure()), c.reason);
    // Another thread's fetch has its own account.
    std::thread([] {
        ::testing::internal::CaptureStdout();
        jtuvra::capture::fetchFrame();
        ::testing::internal::GetCapturedStdout();
    }).join();
    EXPECT_EQ(std::string(jtuvra::capture::lastFailure()), c.reason);

    webcam.unset(c.variable);
    deadline.reset();
    removeSegment();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(jtuvra::capture::fetchFrame());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(jtuvra::capture::lastFailureKind(), FetchFailure::kNone);
    EXPECT_STREQ(jtuvra::capture::lastFailure(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Fetches, Failure,
    ::testing::Values(Case{"open", "VWEBCAM_FAIL", "open", FetchFailure::kGrabFailed,
                           "ERROR opening V4L interface: No such file or directory"},
                      Case{"sync", "VWEBCAM_FAIL", "sync", FetchFailure::kGrabFailed,
                           "cvsync error"},
                      Case{"hung", "VWEBCAM_HANG", "sync", FetchFailure::kTimedOut,
                           "timed out after 300 ms waiting for the camera"},
                      Case{"segment", "VWEBCAM_UNUSED", "", FetchFailure::kSegmentUnusable,
                           "shared memory segment 0xf00ababa is too small (1000 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame one thread holds keeps the hand-over from every other thread: a
// wait ends at its deadline, and a frame given back ends a wait at once.
TEST(HeldFrame, BoundsAnotherThreadsWaitAndWakesIt) {
    ScopedEnvironment deadline;
    ::testing::internal::CaptureStdout();
    auto held = std::make_unique<jtuvra::capture::FetchedFrame>(jtuvra::capture::fetchFrame());
    ASSERT_TRUE(*held);
    deadline.set("TUVRA_GRAB_TIMEOUT_MS", "300");
    std::thread([] {
        EXPECT_FALSE(jtuvra::capture::fetchFrame());
        EXPECT_EQ(jtuvra::capture::lastFailureKind(), FetchFailure::kTimedOut);
        EXPECT_STREQ(jtuvra::capture::lastFailure(),
                     "timed out after 300 ms waiting for another grab of this program");
    }).join();

    // Far beyond the need: the wait ends when the frame is given back.
    deadline.set("TUVRA_GRAB_TIMEOUT_MS", "60000");
    std::atomic<bool> waiting{false};
    bool got = false;
    std::thread waiter([&] {
        waiting = true;
        got = static_cast<bool>(jtuvra::capture::fetchFrame());
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.reset();
    waiter.join();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(got);
}

// The camera's turn between the single grab and a stream: while a stream
// holds the camera a fetch is refused at once, without a word and without
// touching the camera, after it freed the frame copy as every fetch does
// first; once the stream is closed, a fetch gets a frame again.
TEST(HeldByAStream, ARefusedFetchStillFreesTheFrameCopy) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(jtuvra::capture::fetchFrame());
    ASSERT_NE(lastImage, nullptr);
    std::string failure;
    std::unique_ptr<jtuvra::capture::FrameStream> stream =
        jtuvra::capture::FrameStream::open(60000, failure);
    std::fflush(stdout);
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(stream, nullptr) << failure;

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(jtuvra::capture::fetchFrame());
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(jtuvra::capture::lastFailureKind(), FetchFailure::kGrabFailed);
    EXPECT_STREQ(jtuvra::capture::lastFailure(), "a frame stream of this program has the camera");
    EXPECT_EQ(lastImage, nullptr);

    stream.reset();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(jtuvra::capture::fetchFrame());
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(lastImage, nullptr);
}

}  // namespace
