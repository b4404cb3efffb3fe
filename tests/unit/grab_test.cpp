// The frame grab against the virtual webcam: the request sequence, the
// diagnostic lines of every stage, and that nothing is left open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/v4l1.h"
#include "jtuvra/jtuvra.h"
#include "png_file.h"
#include "text_file.h"
#include "webcam_environment.h"

namespace {

// What a successful grab prints, in order. A grab that fails at some stage prints the first few of
// these lines and then its own message, so their order also matters to the table of stages below.
// Spelling and trailing spaces are compared byte for byte. A frame is 352 * 288 * 3 = 304128
// bytes, which is the second offset, and two frames make the 608256.
const char* const kSuccessLines[] = {
    "Using /dev/video0\n",
    "Camera found: Virtual webcam \n",
    "Bridge found: SPCA561A \n",
    "quality 5 autoexpo 1 Timeframe 15 \n",
    "VIDIOCGPICT\n",
    "brightness=32768 hue=32768 color=32768 contrast=16384 whiteness=32768 \n",
    "depth=16 palette=3\n",
    "VIDIOCSPICT\n",
    "brightness=32768 hue=32768 color=32768 contrast=2816 whiteness=32768 \n",
    "depth=24 palette=4 \n",
    "Grabbing\n",
    "VIDIOCGMBUF size 608256  frames 2  offets[0]=0 offsets[1]=304128\n",
    "Waiting for frame 0\n",
    "memcpy frame 0 at offset 0\n",
};

// Joins the first count lines of the table; count may be at most 14, the table's length.
std::string lines(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += kSuccessLines[i];
    return text;
}

// The iterator's own descriptor on the directory is counted too. It adds one to every count alike,
// so two counts can still be compared.
size_t openFds() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Searches the process's own list of mappings for the name of the webcam's memory, which would
// still be there had the grab not unmapped it.
bool captureMemoryMapped() {
    return readFile("/proc/self/maps").find("vwebcam-capture") != std::string::npos;
}

// The caller owns the buffer getImage returns and gives it back with free, so the default deleter
// would not do.
struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using Frame = std::unique_ptr<unsigned char, FreeDeleter>;

// A test sets its VWEBCAM variables first and then calls grab(), which leaves the printed text in
// out_ and checks for leaks whether or not a frame came back.
class Grab : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = ::testing::TempDir() + "vwebcam-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        // A log from an earlier run must go, or requests() could return lines this test never
        // caused.
        std::filesystem::remove(log_);
        webcam_.set("VWEBCAM_LOG", log_);
        fdsBefore_ = openFds();
    }

    // Grabs with standard output captured; checks that nothing stays open.
    Frame grab() {
        ::testing::internal::CaptureStdout();
        Frame frame(getImage());
        std::fflush(stdout);
        out_ = ::testing::internal::GetCapturedStdout();
        // Counted only once the capture of standard output has ended, since the capture holds a
        // descriptor of its own while it runs.
        EXPECT_EQ(openFds(), fdsBefore_) << "the device was left open";
        EXPECT_FALSE(captureMemoryMapped()) << "the capture memory was left mapped";
        return frame;
    }

    std::vector<std::string> requests() const { return readLines(log_); }

    WebcamEnvironment webcam_;
    std::string log_;
    std::string out_;
    size_t fdsBefore_ = 0;
};

TEST_F(Grab, PrintsFourteenLinesAndReturnsFrameZero) {
    Frame frame = grab();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(out_, lines(14));
    // The order is part of the check: the picture format is set before the buffers are asked for,
    // the memory is mapped before the capture is queued, and it is unmapped before the device is
    // closed.
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              "open flags=0x2",
                              "VIDIOCGCAP",
                              "VIDIOCGCHAN channel=0",
                              "VIDIOCSCHAN channel=0 norm=0",
                              "VIDIOCGCHAN channel=0",
                              "SPCAGVIDIOPARAM",
                              "VIDIOCGPICT",
                              "VIDIOCSPICT brightness=32768 hue=32768 colour=32768 contrast=2816 "
                              "whiteness=32768 depth=24 palette=4",
                              "VIDIOCGMBUF",
                              "mmap length=608256 offset=0",
                              "VIDIOCMCAPTURE frame=0 height=288 width=352 format=4",
                              "VIDIOCSYNC frame=0",
                              "munmap",
                              "close",
                          }));
    // The test pattern's grey background and red disc, in blue, green, red order.
    const unsigned char* p = frame.get();
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{120, 118, 112}));
    // Row 150, column 120 lies in the disc; its blue byte is at (150 * 352 + 120) * 3 = 158760.
    const size_t disc = (150 * 352 + 120) * 3;
    EXPECT_EQ((std::vector<int>{p[disc], p[disc + 1], p[disc + 2]}),
              (std::vector<int>{40, 35, 210}));
}

// One request that can fail: the name VWEBCAM_FAIL knows it by, how many success lines come out
// before it, and the message that ends the output.
struct Stage {
    const char* name;
    size_t linesBefore;
    const char* message;
};

class FailingStage : public Grab, public ::testing::WithParamInterface<Stage> {};

// The leak checks inside grab() run for every stage, so a failure halfway must still unmap and
// close whatever was set up by then.
TEST_P(FailingStage, EndsWithItsMessageAndReleasesEverything) {
    setenv("VWEBCAM_FAIL", GetParam().name, 1);
    Frame frame = grab();
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(out_, lines(GetParam().linesBefore) + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, FailingStage,
    ::testing::Values(Stage{"capability", 1, "wrong device\n"},
                      Stage{"channel", 2, "Does not support Video_channel\n"},
                      Stage{"setchannel", 2, "ERROR setting channel and norme \n"},
                      Stage{"channel2", 2, "wrong device\n"},
                      Stage{"param", 3, "wrong spca5xx device\n"},
                      Stage{"getpicture", 4, "Couldnt get videopict params with VIDIOCGPICT\n"},
                      Stage{"setpicture", 7, "Couldnt set videopict params with VIDIOCSPICT\n"},
                      Stage{"mbuf", 11, " init VIDIOCGMBUF FAILED\n"},
                      Stage{"capture", 12, "cmcapture fault\n"},
                      Stage{"sync", 13, "cvsync error\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Grab, ReportsAMissingDeviceOnStandardError) {
    setenv("VWEBCAM_FAIL", "open", 1);
    ::testing::internal::CaptureStderr();
    // Counted again because the capture of standard error, open until after the grab, holds a
    // descriptor that SetUp did not see.
    fdsBefore_ = openFds();
    Frame frame = grab();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Boo : No such file or directory\n");
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(out_, "Using /dev/video0\nERROR opening V4L interface \n");
}

TEST_F(Grab, APositiveCaptureResultIsAFault) {
    // An ioctl reports failure as -1, but here any result other than zero has to end the grab; a
    // test for -1 alone would let this 1 through.
    setenv("VWEBCAM_CAPTURE_RESULT", "1", 1);
    EXPECT_EQ(grab(), nullptr);
    EXPECT_EQ(out_, lines(12) + "cmcapture fault\n");
}

TEST_F(Grab, CopiesFrameZeroFromItsOffset) {
    // Frame 1 first in memory: a copy from the wrong place shows its filler.
    setenv("VWEBCAM_OFFSETS", "310000,0", 1);
    Frame frame = grab();
    ASSERT_NE(frame, nullptr);
    // Frame 0 now ends the memory, so the size is 310000 + 304128 = 614128.
    EXPECT_NE(out_.find("VIDIOCGMBUF size 614128  frames 2  offets[0]=310000 offsets[1]=0\n"),
              std::string::npos);
    EXPECT_NE(out_.find("memcpy frame 0 at offset 310000\n"), std::string::npos);
    EXPECT_EQ(frame.get()[0], 120);
    // The last byte of the frame, the red of its last background pixel, shows that the copy ran to
    // the end.
    EXPECT_EQ(frame.get()[304127], 112);
}

TEST_F(Grab, WithASingleFrameTheSecondOffsetPrintsAsZero) {
    setenv("VWEBCAM_OFFSETS", "0", 1);
    ASSERT_NE(grab(), nullptr);
    EXPECT_NE(out_.find("frames 1  offets[0]=0 offsets[1]=0\n"), std::string::npos);
}

TEST_F(Grab, RefusesCaptureMemoryThatCannotHoldAFrame) {
    // 304127 is one byte less than a frame, the largest size that must still be refused.
    for (const char* size : {"1000", "304127"}) {
        setenv("VWEBCAM_MEMORY_SIZE", size, 1);
        setenv("VWEBCAM_OFFSETS", "0", 1);
        EXPECT_EQ(grab(), nullptr) << size;
        // The message has to be the very end of the output, with nothing printed after the
        // refusal.
        EXPECT_EQ(out_.rfind("capture memory holds no full frame\n"),
                  out_.size() - std::string("capture memory holds no full frame\n").size());
    }
    // The memory could hold a frame, but not from this offset: 100000 + 304128 = 404128 is beyond
    // 400000.
    setenv("VWEBCAM_MEMORY_SIZE", "400000", 1);
    setenv("VWEBCAM_OFFSETS", "100000", 1);
    EXPECT_EQ(grab(), nullptr) << "frame 0 runs past the end";
    setenv("VWEBCAM_OFFSETS", "-4", 1);
    EXPECT_EQ(grab(), nullptr) << "negative offset";
    // The refusal comes before the memory is mapped, so no mmap may appear among the requests.
    for (const std::string& r : requests()) EXPECT_EQ(r.find("mmap"), std::string::npos);
}

TEST_F(Grab, DeliversAPictureFromAPngFile) {
    testpng::Frame picture;
    picture.fill(200, 201, 202);
    // The first and the last pixel differ from the fill, and the first has three different
    // channels, so a shifted picture or swapped colours would show.
    picture.set(0, 0, 48, 32, 16);
    picture.set(351, 287, 255, 255, 255);
    const std::string path = ::testing::TempDir() + "grab-picture.png";
    ASSERT_TRUE(testpng::write(path, picture));
    setenv("VWEBCAM_PICTURE", path.c_str(), 1);
    Frame frame = grab();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(frame.get(), frame.get() + 304128), picture.bgr);
}

// A read past the capture memory must fault, not pass silently: the virtual
// webcam puts an inaccessible page right after it.
TEST_F(Grab, CaptureMemoryEndsInAGuardPage) {
    const int fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    jtuvra::v4l1::video_mbuf buffers{};
    ASSERT_EQ(::ioctl(fd, jtuvra::v4l1::VIDIOCGMBUF, &buffers), 0);
    void* memory = ::mmap(nullptr, static_cast<size_t>(buffers.size), PROT_READ | PROT_WRITE,
                          MAP_SHARED, fd, 0);
    ASSERT_NE(memory, MAP_FAILED);
    const auto base = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // A mapping covers whole pages, so the guard starts at the size rounded up: with pages of 4096
    // bytes, 608256 becomes 149 pages, or 610304 bytes.
    const uintptr_t end = base + (static_cast<uintptr_t>(buffers.size) + page - 1) / page * page;
    bool guarded = false;
    std::istringstream maps(readFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        // Each line of the list starts with "start-end permissions", the addresses in hexadecimal
        // without a prefix.
        const uintptr_t start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        const std::string permissions = line.substr(line.find(' ') + 1, 4);
        // "---p" is a private mapping that can be neither read, written nor executed. If no
        // mapping starts at end, guarded stays false.
        if (start == end) guarded = permissions == "---p";
    }
    EXPECT_TRUE(guarded);
    ::munmap(memory, static_cast<size_t>(buffers.size));
    ::close(fd);
}

// A child forked while another thread is inside the virtual webcam must
// find the webcam free: a child that waited for a lock held at the fork
// would never grab.
TEST_F(Grab, AChildForkedDuringAnotherThreadsGrabCanGrab) {
    // Done before the thread starts, because changing the environment while another thread may be
    // reading it is a race.
    unsetenv("VWEBCAM_LOG");
    ::testing::internal::CaptureStdout();
    std::atomic<bool> done{false};
    // Grabs without pause, so that the forks below are likely to fall inside a grab.
    std::thread grabber([&] {
        while (!done) {
            Frame frame(getImage());
        }
    });
    int grabbed = 0, hung = 0;
    for (int i = 0; i < 50 && hung == 0; ++i) {
        const pid_t child = fork();
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which a
        // plain exit would run and flush a second time.
        if (child == 0) _exit(Frame(getImage()) ? 0 : 1);
        int status = 0;
        pid_t ended = 0;
        // A minute for a grab that takes a second under a loaded emulator.
        for (int wait = 0; wait < 60000 && ended == 0; ++wait) {
            // Polls instead of blocking, so that a child stuck on a lock ends the test with a
            // failure and not with a hang.
            ended = waitpid(child, &status, WNOHANG);
            if (ended == 0) usleep(1000);
        }
        if (ended == 0) {
            ++hung;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        // A hung child leaves ended at 0 and is not counted, even though it has been reaped by
        // now.
        grabbed += ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // The thread prints as it grabs, so it is stopped and joined before the capture of standard
    // output ends.
    done = true;
    grabber.join();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(grabbed, 50);
}

}  // namespace
