// The frame hand-over through a real JVM: a child process grabs from the
// virtual webcam and passes the frame back through shared memory. Runs in an
// IPC namespace of its own.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "jvm.h"
#include "png_file.h"
#include "webcam_environment.h"

namespace {

// Each test shows a known picture to the virtual webcam, calls getImage through the JVM and
// compares what comes back in the Java array, in the native lastImage and in the shared memory
// segment. The failure tests first spoil one thing, such as the camera, the fork or the rights on
// the segment, and then expect null and exact output lines. The segment and the semaphore set
// belong to the kernel and outlast a single grab, so tests that need a new one remove the old one
// first.
constexpr key_t kKey = static_cast<key_t>(0xf00ababaU);
// Three bytes for each of the 101376 pixels of a frame: 101376 * 3 = 304128.
constexpr size_t kFrameBytes = 304128;

jintArray grab() { return jvm::call<jintArray>(jvm::cameraClass(), "getImage", "()[I"); }

// Copies the Java array, so nothing has to be released afterwards. The array must not be null;
// callers assert that first.
std::vector<jint> elements(jintArray array) {
    JNIEnv* env = jvm::env();
    std::vector<jint> values(static_cast<size_t>(env->GetArrayLength(array)));
    env->GetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
    return values;
}

// Size 0 without IPC_CREAT only looks the segment up, so a missing one is left missing and is no
// error.
void removeSegment() {
    const int id = shmget(kKey, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

// Gives a copy that stays valid after the detach, or an empty vector when there is no segment to
// attach. The segment must hold at least kFrameBytes.
std::vector<unsigned char> segmentBytes() {
    const int id = shmget(kKey, 0, 0);
    if (id < 0) return {};
    void* at = shmat(id, nullptr, SHM_RDONLY);
    // shmat reports failure as -1, not as a null pointer.
    if (at == reinterpret_cast<void*>(-1)) return {};
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(at),
                                     static_cast<unsigned char*>(at) + kFrameBytes);
    shmdt(at);
    return bytes;
}

class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        // The fill comes first, as it would overwrite the two special pixels. Pixel 0 has three
        // different channels, so a swapped order shows.
        picture_.fill(10, 20, 30);
        picture_.set(0, 0, 48, 32, 16);  // red 48, green 32, blue 16
        picture_.set(1, 0, 255, 255, 255);
        webcam_.show(picture_, "handover.png");
    }

    jintArray quietGrab() {
        jvm::StdoutCapture out;
        return grab();
    }

    WebcamEnvironment webcam_;
    testpng::Frame picture_;
};

TEST_F(HandOver, PacksEveryPixelIntoOneInt) {
    jintArray array = quietGrab();
    ASSERT_NE(array, nullptr);
    const std::vector<jint> pixels = elements(array);
    ASSERT_EQ(pixels.size(), 101376u);
    // Red 48 is 0x30, green 32 is 0x20 and blue 16 is 0x10, packed with red highest. The fill of
    // 10, 20, 30 becomes 0x0a141e in the same way.
    EXPECT_EQ(pixels[0], 0x302010);
    EXPECT_EQ(pixels[1], 0x00ffffff) << "all bytes 0xff never give -1";
    EXPECT_EQ(pixels[2], 0x0a141e);
    EXPECT_EQ(pixels[101375], 0x0a141e);
}

TEST_F(HandOver, LeavesTheFrameInLastImageAndAPrivateSegment) {
    ASSERT_NE(quietGrab(), nullptr);
    auto* last = jvm::nativeGlobal<unsigned char*>("lastImage");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(last, last + kFrameBytes), picture_.bgr);
    EXPECT_EQ(segmentBytes(), picture_.bgr);

    const int id = shmget(kKey, 0, 0);
    ASSERT_GE(id, 0);
    shmid_ds status{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &status), 0);
    EXPECT_EQ(status.shm_segsz, kFrameBytes);
    // The kernel keeps status flags in the same field, so only the permission bits are compared.
    EXPECT_EQ(status.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(status.shm_perm.uid, geteuid());
}

TEST_F(HandOver, AFailedGrabGivesNullAndKeepsTheSegment) {
    // A good grab first sets both the segment and lastImage, so the checks below tell what the
    // failed grab changed: the segment keeps its bytes while lastImage becomes null.
    ASSERT_NE(quietGrab(), nullptr);
    const std::vector<unsigned char> before = segmentBytes();
    webcam_.set("VWEBCAM_FAIL", "sync");
    jvm::StdoutCapture out;
    EXPECT_EQ(grab(), nullptr);
    EXPECT_NE(out.text().find("cvsync error\n"), std::string::npos);
    EXPECT_EQ(segmentBytes(), before);
    EXPECT_EQ(jvm::nativeGlobal<unsigned char*>("lastImage"), nullptr);
}

TEST_F(HandOver, NoFrameWithoutACameraEvenOnANewSegment) {
    // Without an old segment the grab has to make a new one, whose contents must not be returned
    // as a frame.
    removeSegment();
    webcam_.set("VWEBCAM_FAIL", "open");
    jvm::StdoutCapture out;
    EXPECT_EQ(grab(), nullptr);
    EXPECT_EQ(out.text(), "Using /dev/video0\nERROR opening V4L interface \n");
}

// Standard output goes to a file here, as when a robot program's output is
// logged: the child's lines must arrive once, and the parent's once.
TEST_F(HandOver, KeepsEveryLineWithStandardOutputInAFile) {
    jvm::StdoutCapture out;
    // Output to a file is fully buffered, so this line is still in memory when the grab forks. A
    // child that flushed its inherited copy would write it a second time.
    std::printf("before the grab\n");
    ASSERT_NE(grab(), nullptr);
    const std::string text = out.text();
    EXPECT_EQ(text.find("before the grab\n"), 0u);
    // The first copy starts at 0, so a search from 1 finds only a repeat.
    EXPECT_EQ(text.find("before the grab\n", 1), std::string::npos);
    EXPECT_NE(text.find("Using /dev/video0\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 27), "memcpy frame 0 at offset 0\n");
}

TEST_F(HandOver, LeavesNoChildBehind) {
    for (int i = 0; i < 3; ++i) ASSERT_NE(quietGrab(), nullptr);
    int status = 0;
    // With WNOHANG, 0 would mean a child still running and a pid one just reaped; -1 with ECHILD
    // means there is none at all.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(HandOver, RefusesASegmentItCannotTrust) {
    struct {
        const char* what;
        size_t size;
        int mode;
        const char* line;
    } cases[] = {
        {"too small", 1000, 0600, "shared memory segment 0xf00ababa is too small (1000 bytes)\n"},
        {"open to others", kFrameBytes, 0666,
         "shared memory segment 0xf00ababa is open to group or others (mode 666)\n"},
        {"open to the group", kFrameBytes, 0640,
         "shared memory segment 0xf00ababa is open to group or others (mode 640)\n"}};
    for (const auto& c : cases) {
        // An existing segment would keep its old size and mode: after the 1000-byte case, asking
        // for 304128 bytes under the same key would fail.
        removeSegment();
        ASSERT_GE(shmget(kKey, c.size, IPC_CREAT | c.mode), 0) << c.what;
        jvm::StdoutCapture out;
        EXPECT_EQ(grab(), nullptr) << c.what;
        // The whole output is compared, so a refused segment also means that no camera line was
        // printed.
        EXPECT_EQ(out.text(), c.line) << c.what;
    }
    removeSegment();
    EXPECT_NE(quietGrab(), nullptr);
}

TEST_F(HandOver, RefusesASegmentOfAnotherUser) {
    removeSegment();
    const int id = shmget(kKey, kFrameBytes, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    shmid_ds status{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &status), 0);
    status.shm_perm.uid = 4321;
    // IPC_SET changes the owner but not the creator, which is why this process may still remove
    // the segment at the end. It can fail where uid 4321 is not mapped.
    if (shmctl(id, IPC_SET, &status) != 0) {
        removeSegment();
        GTEST_SKIP() << "cannot give a segment to another user here";
    }
    jvm::StdoutCapture out;
    EXPECT_EQ(grab(), nullptr);
    EXPECT_EQ(out.text(), "shared memory segment 0xf00ababa belongs to another user (uid 4321)\n");
    removeSegment();
}

// The semaphore set that serialises programs is checked as the segment is.
TEST_F(HandOver, RefusesASemaphoreSetItCannotTrust) {
    ASSERT_NE(quietGrab(), nullptr);
    // The grab above made the set; asking for 0 semaphores finds it whatever its size.
    const int id = semget(kKey, 0, 0);
    ASSERT_GE(id, 0);
    semid_ds status{};
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &status), 0);
    status.sem_perm.mode = 0606;
    ASSERT_EQ(semctl(id, 0, IPC_SET, &status), 0);
    {
        jvm::StdoutCapture out;
        EXPECT_EQ(grab(), nullptr);
        EXPECT_EQ(out.text(), "semaphore set 0xf00ababa is open to group or others (mode 606)\n");
    }
    semctl(id, 0, IPC_RMID);
    EXPECT_NE(quietGrab(), nullptr) << "a new set is made";
}

TEST_F(HandOver, AFailedForkGivesNullAndPrintsNothing) {
    jvm::StdoutCapture out;
    jintArray frame = nullptr;
    {
        // The variable is set for this one grab only and is gone before the checks.
        ScopedVariable failingFork("JTUVRA_TEST_FAIL_FORK", "1");
        frame = grab();
    }
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(out.text(), "");
}

// A machine out of segments: this namespace allows one, and it is taken.
TEST_F(HandOver, NoSegmentLeftGivesNull) {
    const char* const limit = "/proc/sys/kernel/shmmni";
    std::string before;
    if (FILE* f = std::fopen(limit, "r")) {
        char text[32] = {};
        before = std::fgets(text, sizeof text, f) != nullptr ? text : "";
        std::fclose(f);
    }
    removeSegment();
    const auto setLimit = [&](const std::string& value) {
        FILE* f = std::fopen(limit, "w");
        if (f == nullptr) return false;
        const bool ok = std::fputs(value.c_str(), f) >= 0;
        // The write is buffered, so the kernel's refusal may appear only when the file is closed.
        return std::fclose(f) == 0 && ok;
    };
    if (before.empty() || !setLimit("1")) GTEST_SKIP() << "cannot limit the segments here";
    // The hand-over's own segment was removed above, so this one takes the only place and the grab
    // cannot make its own.
    const int other = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    EXPECT_GE(other, 0);
    // An EXPECT and not an ASSERT, so that the limit is put back even when the check fails.
    EXPECT_EQ(quietGrab(), nullptr);
    shmctl(other, IPC_RMID, nullptr);
    setLimit(before);
    EXPECT_NE(quietGrab(), nullptr);
}

TEST(Channels, MaskBeforeTheyShift) {
    const auto part = [](const char* name, jint pixel) {
        using Part = int (*)(int);
        // RTLD_NOLOAD finds the copy already in the process and loads no other.
        void* library = dlopen(JTUVRA_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        auto f = reinterpret_cast<Part>(dlsym(library, name));
        return f(pixel);
    };
    // The last two cases set bits above red: 0x7f302010 >> 16 is 0x7f30, and only the mask brings
    // it to 0x30. A shifted -1 stays -1, and the mask makes it 255.
    const struct {
        jint pixel;
        int red, green, blue;
    } cases[] = {{0x302010, 0x30, 0x20, 0x10},
                 {0xff0000, 255, 0, 0},
                 {static_cast<jint>(0x7f302010), 0x30, 0x20, 0x10},
                 {-1, 255, 255, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(part("redPart", c.pixel), c.red);
        EXPECT_EQ(part("greenPart", c.pixel), c.green);
        EXPECT_EQ(part("bluePart", c.pixel), c.blue);
    }
}

}  // namespace
