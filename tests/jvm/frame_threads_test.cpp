// Frames from several Java threads at once, and from two Java programs at
// once: every call gets a whole frame, and the one its own grab took. The
// virtual webcam tags each frame at both ends. Runs in an IPC namespace of
// its own.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "frame_tag.h"
#include "jvm.h"
#include "png_file.h"
#include "processes.h"
#include "text_file.h"
#include "webcam_environment.h"

namespace {

using vwebcam::FrameTag;

constexpr int kThreads = 4;
constexpr int kCallsPerThread = 100;
constexpr uint32_t kTag = 17;

JavaVM* javaVm() {
    JavaVM* vm = nullptr;
    jsize count = 0;
    JNI_GetCreatedJavaVMs(&vm, 1, &count);
    return vm;
}

// Runs body(env) on kThreads attached threads at once.
template <typename Body>
void onThreads(Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&body, t] {
            JNIEnv* env = nullptr;
            if (javaVm()->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
                return;
            }
            body(env, t);
            javaVm()->DetachCurrentThread();
        });
    }
    for (auto& thread : threads) thread.join();
}

struct Outcome {
    int frames = 0;
    int nulls = 0;
    int torn = 0;
    int foreign = 0;
    std::vector<FrameTag> tags;
    std::vector<int> order;  // each tag's place among all the threads' grabs
};

// The tags at both ends of a frame, from its packed pixels.
std::pair<FrameTag, FrameTag> tags(JNIEnv* env, jintArray frame) {
    std::vector<jint> pixels(101376);
    env->GetIntArrayRegion(frame, 0, 101376, pixels.data());
    std::vector<unsigned char> bytes(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        bytes[3 * i] = static_cast<unsigned char>(pixels[i]);
        bytes[3 * i + 1] = static_cast<unsigned char>(pixels[i] >> 8);
        bytes[3 * i + 2] = static_cast<unsigned char>(pixels[i] >> 16);
    }
    return {vwebcam::tagAt(bytes.data(), 0), vwebcam::tagAt(bytes.data(), vwebcam::kTailTagOffset)};
}

class FromThreads : public ::testing::Test {
protected:
    void SetUp() override {
        testpng::Frame picture;
        picture.fill(90, 100, 110);
        picture.disc(200, 120, 25, 220, 40, 40);
        webcam_.show(picture, "threads.png");
        webcam_.set("VWEBCAM_TAG", std::to_string(kTag));
    }
    WebcamEnvironment webcam_;
};

TEST_F(FromThreads, EveryGrabGetsAWholeFrameOfItsOwn) {
    jmethodID getImage = jvm::env()->GetStaticMethodID(jvm::cameraClass(), "getImage", "()[I");
    ASSERT_NE(getImage, nullptr);
    std::vector<Outcome> outcomes(kThreads);
    std::atomic<int> returned{0};
    {
        jvm::StdoutCapture quiet;
        onThreads([&](JNIEnv* env, int t) {
            Outcome& o = outcomes[static_cast<size_t>(t)];
            for (int i = 0; i < kCallsPerThread; ++i) {
                env->PushLocalFrame(4);
                auto frame = static_cast<jintArray>(
                    env->CallStaticObjectMethod(jvm::cameraClass(), getImage));
                const int place = returned++;
                if (env->ExceptionCheck() || frame == nullptr) {
                    env->ExceptionClear();
                    ++o.nulls;
                } else {
                    const auto [head, tail] = tags(env, frame);
                    ++o.frames;
                    if (head != tail) {
                        ++o.torn;
                    } else if (head.id != kTag ||
                               head.parentPid != static_cast<uint32_t>(getpid())) {
                        ++o.foreign;
                    }
                    o.tags.push_back(head);
                    o.order.push_back(place);
                }
                env->PopLocalFrame(nullptr);
            }
        });
    }
    // A grab's child is known by its pid and its capture's number. On a busy
    // machine pids come round again (pid_max may be 32768), but not within a
    // few grabs: the same tag on calls that returned close together is one
    // grab's frame given twice.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<int>> grabs;
    for (const Outcome& o : outcomes) {
        EXPECT_EQ(o.frames, kCallsPerThread);
        EXPECT_EQ(o.nulls, 0);
        EXPECT_EQ(o.torn, 0);
        EXPECT_EQ(o.foreign, 0);
        for (size_t i = 0; i < o.tags.size(); ++i) {
            grabs[{o.tags[i].pid, o.tags[i].sequence}].push_back(o.order[i]);
        }
    }
    int givenTwice = 0;
    for (auto& [tag, places] : grabs) {
        std::sort(places.begin(), places.end());
        for (size_t i = 1; i < places.size(); ++i) {
            givenTwice += places[i] - places[i - 1] <= 4 * kThreads ? 1 : 0;
        }
    }
    EXPECT_EQ(givenTwice, 0) << "two calls got the same grab's frame";
}

TEST_F(FromThreads, EverySpotSearchFindsTheSpot) {
    jmethodID find =
        jvm::env()->GetStaticMethodID(jvm::cameraClass(), "getSpotPosition", "(Z)Ljava/awt/Point;");
    ASSERT_NE(find, nullptr);
    std::vector<int> found(kThreads), wrong(kThreads);
    {
        jvm::StdoutCapture quiet;
        onThreads([&](JNIEnv* env, int t) {
            jclass pointClass = env->FindClass("java/awt/Point");
            jfieldID x = env->GetFieldID(pointClass, "x", "I");
            jfieldID y = env->GetFieldID(pointClass, "y", "I");
            for (int i = 0; i < kCallsPerThread; ++i) {
                env->PushLocalFrame(4);
                jobject point = env->CallStaticObjectMethod(jvm::cameraClass(), find, JNI_TRUE);
                if (env->ExceptionCheck()) env->ExceptionClear();
                if (point != nullptr && env->GetIntField(point, x) == 200 &&
                    env->GetIntField(point, y) == 120) {
                    ++found[static_cast<size_t>(t)];
                } else {
                    ++wrong[static_cast<size_t>(t)];
                }
                env->PopLocalFrame(nullptr);
            }
        });
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(found[static_cast<size_t>(t)], kCallsPerThread);
        EXPECT_EQ(wrong[static_cast<size_t>(t)], 0);
    }
}

// How long a program of a few hundred grabs may take under a loaded
// emulator before it counts as hung.
constexpr auto kProgramDeadline = std::chrono::minutes(10);

struct Program {
    std::unique_ptr<Process> process;
    std::string err;
};

// Starts a Java program that makes this many tagged grabs, with this tag
// and the environment changes given as name=value.
Program startProgram(const char* tag, int grabs, std::vector<std::string> environment = {}) {
    Program p;
    p.err = ::testing::TempDir() + "program-" + tag + ".err";
    WebcamEnvironment plain;  // for the program's start only
    plain.set("VWEBCAM_TAG", tag);
    Start start;
    start.environment = std::move(environment);
    start.errorFile = p.err;
    p.process = std::make_unique<Process>(
        std::vector<std::string>{
            JAVA_COMMAND, "-Xcheck:jni", std::string("-Dtuvra.library=") + JTUVRA_LIBRARY, "-cp",
            TAGGED_GRABS_CLASS_PATH, "grabs.TaggedGrabs", std::to_string(grabs)},
        start);
    p.process->discardOutput();
    return p;
}

// Two Java programs grab at the same time through the same segment key.
TEST(TwoPrograms, EachGetsOnlyItsOwnFrames) {
    constexpr int kGrabs = 200;
    std::vector<Program> programs;
    for (const char* tag : {"101", "202"}) {
        programs.push_back(startProgram(tag, kGrabs));
        ASSERT_TRUE(programs.back().process->started());
    }
    for (const Program& p : programs) {
        ASSERT_NE(p.process->wait(kProgramDeadline), -1);
        const int status = p.process->waitStatus();
        const std::string err = readFile(p.err);
        std::fprintf(stderr, "%s", err.c_str());  // -Xcheck:jni's warnings fail the test
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        EXPECT_NE(err.find("grabs: own 200 foreign 0 torn 0 null 0"), std::string::npos) << err;
    }
}

// A Java program killed while its camera hangs: its grab's child dies with
// it. This process adopts the orphan to see how it ends.
TEST(AKilledProgram, LeavesNoGrabBehind) {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) GTEST_SKIP() << "cannot adopt orphans here";
    Program p = startProgram("303", 1, {"VWEBCAM_HANG=open", "TUVRA_GRAB_TIMEOUT_MS=120000"});
    ASSERT_TRUE(p.process->started());
    std::vector<pid_t> grab;
    for (int i = 0; i < 12000 && grab.empty(); ++i) {  // a JVM's start under a loaded emulator
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        grab = childrenOf(p.process->pid());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well inside the grab
    p.process->signal(SIGKILL);
    p.process->wait();
    int status = 0;
    ASSERT_EQ(grab.size(), 1u) << "the program's grab never started";
    pid_t ended = 0;
    for (int i = 0; i < 2000 && ended == 0; ++i) {
        ended = waitpid(grab[0], &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(grab[0], SIGKILL);
        waitpid(grab[0], &status, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ(ended, grab[0]) << "the grab outlived its program";
    // Killed, or, had the program died before the child asked to die with
    // it, ended by itself.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 125))
        << status;
}

}  // namespace
