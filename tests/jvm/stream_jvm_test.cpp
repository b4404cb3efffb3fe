// The frame stream through a real JVM: VuroCamera.stream(), its frames and
// failures, and what it leaves behind. Runs in an IPC namespace of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "jvm.h"
#include "png_file.h"
#include "webcam_environment.h"

namespace {

// One int for each pixel of a 352 x 288 picture, 101376 in all: the length pixels() must have, and
// the size of the arrays handed to next(int[]).
constexpr jsize kPixels = 352 * 288;

// Looked up once and kept as a global reference: a local one from FindClass is bound to its thread
// and native frame, and so could not be kept in a static.
jclass streamClass() {
    static jclass cls =
        static_cast<jclass>(jvm::env()->NewGlobalRef(jvm::env()->FindClass("tuvra/FrameStream")));
    return cls;
}

// The pending exception as "class: message", cleared; empty when none.
std::string takeException(JNIEnv* env = jvm::env()) {
    jthrowable thrown = env->ExceptionOccurred();
    if (thrown == nullptr) return "";
    // Cleared before the lookups below: with an exception pending, JNI allows little more than
    // inspecting, clearing and releasing, so FindClass and CallObjectMethod must wait. The local
    // reference in thrown keeps the object alive.
    env->ExceptionClear();
    jclass throwable = env->FindClass("java/lang/Throwable");
    auto text = static_cast<jstring>(env->CallObjectMethod(
        thrown, env->GetMethodID(throwable, "toString", "()Ljava/lang/String;")));
    // toString() can throw as well. "?" keeps the result distinct from the empty string, which
    // means that nothing was thrown.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return "?";
    }
    const char* chars = env->GetStringUTFChars(text, nullptr);
    std::string result = chars;
    env->ReleaseStringUTFChars(text, chars);
    return result;
}

// A failed lookup leaves an exception pending, reported here under the method's name. It works on
// jvm::env() of the calling thread, but the ID it returns holds in every thread, so tests with a
// reader thread fetch theirs before starting it.
jmethodID method(const char* name, const char* signature) {
    jmethodID m = jvm::env()->GetMethodID(streamClass(), name, signature);
    jvm::expectNoException(name);
    return m;
}

// VuroCamera.stream(), quietly: its configuration lines go to standard output.
// Its frames may take far longer than a loaded emulator needs; the test of
// the timeout sets its own.
jobject openStream(std::string* exception = nullptr) {
    jvm::StdoutCapture quiet;
    JNIEnv* env = jvm::env();
    jmethodID m = env->GetStaticMethodID(jvm::cameraClass(), "stream", "()Ltuvra/FrameStream;");
    jobject stream = env->CallStaticObjectMethod(jvm::cameraClass(), m);
    const std::string thrown = takeException();
    // A caller that passes a string expects a failure and compares the text itself; for the others
    // an exception fails the test here. Either way a null stream comes back, with no timeout set
    // on it, so callers check for null before going on.
    if (exception != nullptr) {
        *exception = thrown;
    } else {
        EXPECT_EQ(thrown, "");
    }
    if (stream != nullptr) {
        env->CallVoidMethod(stream, method("setTimeout", "(I)V"), 60000);
        jvm::expectNoException("setTimeout");
    }
    return stream;
}

void close(jobject stream) {
    jvm::env()->CallVoidMethod(stream, method("close", "()V"));
    jvm::expectNoException("close");
}

struct Frame {
    long long sequence;
    long long captureNanos;
    long long dropped;
    jint firstPixel;
};

// Takes one frame and copies out what the tests compare. The string, if given, is written on
// success too, as "", so a text left from an earlier call does not survive. Without it the
// exception is cleared and dropped, and the empty optional is the one sign of failure.
std::optional<Frame> next(jobject stream, std::string* exception = nullptr) {
    JNIEnv* env = jvm::env();
    jobject frame = env->CallObjectMethod(stream, method("next", "()Ltuvra/Frame;"));
    const std::string thrown = takeException();
    if (exception != nullptr) *exception = thrown;
    if (frame == nullptr) return std::nullopt;
    jclass cls = env->GetObjectClass(frame);
    const auto getLong = [&](const char* name) {
        const jlong value = env->CallLongMethod(frame, env->GetMethodID(cls, name, "()J"));
        jvm::expectNoException(name);
        return static_cast<long long>(value);
    };
    auto pixels = static_cast<jintArray>(
        env->CallObjectMethod(frame, env->GetMethodID(cls, "pixels", "()[I")));
    jvm::expectNoException("pixels");
    EXPECT_EQ(env->GetArrayLength(pixels), kPixels);
    jint first = 0;
    // Copies a single int out of the array, which spares copying or pinning all 101376 of them for
    // each frame.
    env->GetIntArrayRegion(pixels, 0, 1, &first);
    Frame result{getLong("sequence"), getLong("captureNanos"), getLong("dropped"), first};
    jvm::expectNoException("Frame");
    // The tests call this in loops that stay in native code, where no return to Java frees local
    // references. Each one left would keep a frame's pixels, about 400 KB, from being collected.
    env->DeleteLocalRef(pixels);
    env->DeleteLocalRef(frame);
    return result;
}

// System.nanoTime() asked through the JVM, since its values have an arbitrary origin and compare
// just with others from the same clock. Capture times are held against it from both sides.
long long nanoTime() {
    JNIEnv* env = jvm::env();
    jclass system = env->FindClass("java/lang/System");
    const jlong now =
        env->CallStaticLongMethod(system, env->GetStaticMethodID(system, "nanoTime", "()J"));
    jvm::expectNoException("nanoTime");
    return now;
}

// With WNOHANG waitpid gives 0 while a child still runs and the child's pid when it has ended but
// was not yet reaped; both count as a child left behind. ECHILD alone means none. A finished child
// found here is reaped by the call, so a second call may answer differently.
bool noChildren() {
    int status = 0;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// The iterator's own descriptor on the directory is counted too. It is there in each count, so it
// cancels out when two are compared.
size_t openFds() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Shared anonymous mappings: the ring is one.
size_t sharedAnonymousMappings() {
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);) {
        // Linux lists memory mapped both shared and anonymous under this name, one line in the
        // table for each mapping.
        if (line.find("/dev/zero (deleted)") != std::string::npos) ++n;
    }
    return n;
}

// GoogleTest builds a new fixture for each test, so every test gets its own WebcamEnvironment, in
// place before the body runs and destroyed after it. Variables that steer a stream's camera are
// set before openStream().
class StreamTest : public ::testing::Test {
protected:
    WebcamEnvironment webcam_;
};

TEST_F(StreamTest, FramesComeInOrderOnTheJvmClock) {
    const long long opened = nanoTime();
    jobject stream = openStream();
    ASSERT_NE(stream, nullptr);
    long long lastSequence = 0;
    long long lastNanos = 0;
    for (int i = 0; i < 30; ++i) {
        std::optional<Frame> frame = next(stream);
        ASSERT_TRUE(frame);
        EXPECT_GT(frame->sequence, lastSequence) << "rising, no repeats";
        // Sequence numbers start at 1 and each one skipped counts as dropped. If the third frame
        // taken (i = 2) has sequence 5, then 5 - 3 = 2 frames were dropped so far.
        EXPECT_EQ(frame->dropped, frame->sequence - (i + 1));
        // In the first round lastNanos is 0, so the time before opening is the bound: no frame may
        // be older than the stream. Later rounds ask for strictly rising times.
        EXPECT_GT(frame->captureNanos, std::max(lastNanos, opened));
        EXPECT_LE(frame->captureNanos, nanoTime());
        // A new Java int array is all zeros, so a pixel other than 0 shows that the picture was
        // really copied in.
        EXPECT_NE(frame->firstPixel, 0);
        lastSequence = frame->sequence;
        lastNanos = frame->captureNanos;
    }
    close(stream);
}

// The JVM's own count of what this thread allocated on the heap.
TEST_F(StreamTest, NextIntoAnArrayAllocatesNothing) {
    JNIEnv* env = jvm::env();
    // Opened first: the management classes below keep the JVM's compiler
    // threads busy, and a sanitized build's allocator does not survive a
    // fork while another thread is inside it.
    jobject stream = openStream();
    ASSERT_NE(stream, nullptr);
    jclass factory = env->FindClass("java/lang/management/ManagementFactory");
    jobject bean = env->CallStaticObjectMethod(
        factory, env->GetStaticMethodID(factory, "getThreadMXBean",
                                        "()Ljava/lang/management/ThreadMXBean;"));
    jvm::expectNoException("getThreadMXBean");
    // The count for the current thread is declared in this com.sun.management interface, not in
    // the java.lang.management one that the factory method names as its return type.
    jclass beanClass = env->FindClass("com/sun/management/ThreadMXBean");
    jmethodID allocated = env->GetMethodID(beanClass, "getCurrentThreadAllocatedBytes", "()J");
    ASSERT_NE(allocated, nullptr);
    // The array and the method ID are made before the first count, so neither falls into the
    // measured stretch.
    jintArray into = env->NewIntArray(kPixels);
    jmethodID nextInto = method("next", "([I)J");

    constexpr int kFrames = 60;
    long long last = 0;
    const auto run = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            const long long sequence = env->CallLongMethod(stream, nextInto, into);
            jvm::expectNoException("next");
            EXPECT_GT(sequence, last);
            last = sequence;
        }
    };
    run(5);  // warm up
    const jlong before = env->CallLongMethod(bean, allocated);
    jvm::expectNoException("getCurrentThreadAllocatedBytes");
    run(kFrames);
    const jlong after = env->CallLongMethod(bean, allocated);
    jvm::expectNoException("getCurrentThreadAllocatedBytes");
    // Less than one byte a frame. Even a bare object of 16 bytes made by each call would come to
    // 960 for the 60 frames; the bound of 60 leaves room for no more than a tiny one-off.
    EXPECT_LT(after - before, kFrames) << "bytes allocated for " << kFrames << " frames";
    close(stream);
}

TEST_F(StreamTest, AHungCameraRaisesWithinTheDeadlineAndLeavesNoProcess) {
    setenv("VWEBCAM_HANG", "sync", 1);  // VIDIOCSYNC never returns
    jobject stream = openStream();
    unsetenv("VWEBCAM_HANG");
    ASSERT_NE(stream, nullptr);
    // Replaces the 60000 ms that openStream() has set.
    jvm::env()->CallVoidMethod(stream, method("setTimeout", "(I)V"), 300);
    jvm::expectNoException("setTimeout");
    const auto start = std::chrono::steady_clock::now();
    std::string thrown;
    EXPECT_FALSE(next(stream, &thrown));
    EXPECT_EQ(thrown,
              "tuvra.TuvraException: the camera sent no frame within 300 ms: its capture process "
              "was stopped");
    // Far more than the 300 ms, for a loaded machine, yet well under the 60 s timeout set at
    // opening, so a setTimeout() without effect would show.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Asked before close(): the next() that timed out must itself have stopped and reaped the
    // capture process.
    EXPECT_TRUE(noChildren());
    EXPECT_FALSE(next(stream, &thrown));
    EXPECT_EQ(thrown,
              "tuvra.TuvraException: the frame stream has ended: the camera sent no frame "
              "within 300 ms")
        << "a stream that ended gives no more frames";
    close(stream);
}

TEST_F(StreamTest, ACameraThatFailsToOpenGivesAnException) {
    setenv("VWEBCAM_FAIL", "param", 1);
    std::string thrown;
    EXPECT_EQ(openStream(&thrown), nullptr);
    EXPECT_EQ(thrown, "tuvra.TuvraException: no frame stream: wrong spca5xx device");
    // A failed opening must clean up by itself, as there is no stream object to close. The second
    // openStream() below shows that it does not leave the camera marked as taken either.
    EXPECT_TRUE(noChildren());
    unsetenv("VWEBCAM_FAIL");
    jobject stream = openStream();
    ASSERT_NE(stream, nullptr);
    close(stream);
}

TEST_F(StreamTest, CloseLeavesNoProcessMappingOrDescriptor) {
    // Both counts are taken before opening, so whatever the JVM and the test program hold already
    // does not matter; only the difference is judged.
    const size_t fds = openFds();
    const size_t mappings = sharedAnonymousMappings();
    jobject stream = openStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(next(stream));
    // Shows that the checks after close() can fail at all: an open stream does have a child
    // process and one more mapping.
    EXPECT_FALSE(noChildren());
    EXPECT_EQ(sharedAnonymousMappings(), mappings + 1);
    close(stream);
    close(stream);  // again: nothing
    EXPECT_TRUE(noChildren());
    EXPECT_EQ(sharedAnonymousMappings(), mappings);
    EXPECT_EQ(openFds(), fds);
    std::string thrown;
    EXPECT_FALSE(next(stream, &thrown));
    EXPECT_EQ(thrown, "java.lang.IllegalStateException: the frame stream is closed");
}

// The camera is one device: the single grab neither waits for the stream
// nor touches the camera; the native gives null, the Java API its reason.
TEST_F(StreamTest, OneStreamAtATimeAndNoGrabMeanwhile) {
    jobject stream = openStream();
    ASSERT_NE(stream, nullptr);
    std::string thrown;
    EXPECT_EQ(openStream(&thrown), nullptr);
    EXPECT_EQ(thrown,
              "java.lang.IllegalStateException: a frame stream is open already: close it first");
    // The refused second opening must not have disturbed the first stream.
    EXPECT_TRUE(next(stream)) << "the open stream goes on";

    {
        jvm::StdoutCapture out;
        EXPECT_EQ(jvm::call<jintArray>(jvm::cameraClass(), "getImage", "()[I"), nullptr);
        JNIEnv* env = jvm::env();
        env->CallStaticObjectMethod(jvm::cameraClass(),
                                    env->GetStaticMethodID(jvm::cameraClass(), "grab", "()[I"));
        EXPECT_EQ(takeException(),
                  "tuvra.TuvraException: no frame from the camera: a frame stream of this "
                  "program has the camera");
        EXPECT_EQ(out.text(), "") << "the single grab does not touch the camera";
    }
    close(stream);

    jvm::StdoutCapture quiet;
    // The grab that was refused above works as soon as the stream is closed.
    EXPECT_NE(jvm::call<jintArray>(jvm::cameraClass(), "grab", "()[I"), nullptr);
    quiet.text();
    jobject again = openStream();
    ASSERT_NE(again, nullptr);
    close(again);
}

TEST_F(StreamTest, FindsTheSpotAndEverySpotOfTheNextFrames) {
    testpng::Frame picture;
    picture.fill(90, 100, 110);
    // Two discs of one colour, with radius 25 and 12. findSpot() must give the centre of the
    // larger, (200, 120), and findSpots() both.
    picture.disc(200, 120, 25, 220, 40, 40);
    picture.disc(60, 240, 12, 220, 40, 40);
    // Named for this process: test runs of other trees share the directory.
    const std::string path =
        ::testing::TempDir() + "stream-spot-" + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(testpng::write(path, picture));
    setenv("VWEBCAM_PICTURE", path.c_str(), 1);
    jobject stream = openStream();
    ASSERT_NE(stream, nullptr);
    for (int i = 0; i < 3; ++i) {
        jobject point = jvm::env()->CallObjectMethod(
            stream, method("findSpot", "(Z)Ljava/awt/Point;"), JNI_TRUE);
        jvm::expectNoException("findSpot");
        ASSERT_NE(point, nullptr);
        EXPECT_EQ(jvm::intField(point, "x"), 200);
        EXPECT_EQ(jvm::intField(point, "y"), 120);
    }
    // Every spot, largest first, of the frame after.
    JNIEnv* env = jvm::env();
    auto spots = static_cast<jobjectArray>(
        env->CallObjectMethod(stream, method("findSpots", "(Z)[Ltuvra/Spot;"), JNI_TRUE));
    jvm::expectNoException("findSpots");
    ASSERT_NE(spots, nullptr);
    ASSERT_EQ(env->GetArrayLength(spots), 2);
    std::vector<jint> sizes;
    for (jsize i = 0; i < 2; ++i) {
        jobject spot = env->GetObjectArrayElement(spots, i);
        sizes.push_back(
            env->CallIntMethod(spot, env->GetMethodID(env->GetObjectClass(spot), "pixels", "()I")));
        jvm::expectNoException("pixels");
    }
    // The number of grid points within 25 and within 12 of a centre: 1961 and 441. Exact equality
    // also checks the order, largest first.
    EXPECT_EQ(sizes, (std::vector<jint>{1961, 441}));
    close(stream);
}

// Runs body(env) on a thread attached to the JVM.
template <typename Body>
std::thread attached(Body body) {
    // A JNIEnv belongs to one thread, so the new thread gets the JavaVM and attaches to obtain its
    // own. The body is copied into the thread, but what it captured by reference must outlive the
    // join.
    JavaVM* vm = nullptr;
    jvm::env()->GetJavaVM(&vm);
    return std::thread([vm, body] {
        JNIEnv* env = nullptr;
        if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return;
        body(env);
        // A native thread has to detach before it ends. The bodies clear their exception with
        // takeException() first, so none is pending here.
        vm->DetachCurrentThread();
    });
}

// Whether the Java thread is in the native wait of FrameStream.next.
bool waitsInNext(jobject thread) {
    JNIEnv* env = jvm::env();
    jclass threadClass = env->FindClass("java/lang/Thread");
    auto stack = static_cast<jobjectArray>(env->CallObjectMethod(
        thread,
        env->GetMethodID(threadClass, "getStackTrace", "()[Ljava/lang/StackTraceElement;")));
    jvm::expectNoException("getStackTrace");
    // A thread that has not started or has already ended has an empty stack trace.
    if (stack == nullptr || env->GetArrayLength(stack) == 0) return false;
    jobject top = env->GetObjectArrayElement(stack, 0);
    jclass element = env->FindClass("java/lang/StackTraceElement");
    auto name = static_cast<jstring>(env->CallObjectMethod(
        top, env->GetMethodID(element, "getMethodName", "()Ljava/lang/String;")));
    jvm::expectNoException("getMethodName");
    const char* chars = env->GetStringUTFChars(name, nullptr);
    // The innermost frame decides: a thread inside next() but not yet in the native method has
    // another name on top.
    const bool inNext = std::string(chars) == "nextFrame";
    env->ReleaseStringUTFChars(name, chars);
    return inNext;
}

// A next() that waits in one thread, for a camera that never answers or
// answers every ten seconds, ends at once when another thread closes the
// stream, with the reason; the camera is free again at once.
TEST_F(StreamTest, CloseFromAnotherThreadEndsAWaitingNext) {
    const struct {
        const char* variable;
        const char* value;
    } cases[] = {{"VWEBCAM_HANG", "sync"}, {"VWEBCAM_FPS", "0.1"}};
    JNIEnv* env = jvm::env();
    for (const auto& c : cases) {
        setenv(c.variable, c.value, 1);
        // Global, because the reader thread uses it too and a local reference is valid just in the
        // thread that made it. A null stream stays null, so the check below still works.
        jobject stream = env->NewGlobalRef(openStream());
        unsetenv(c.variable);
        ASSERT_NE(stream, nullptr) << c.variable;
        env->CallVoidMethod(stream, method("setTimeout", "(I)V"), 60000);
        jvm::expectNoException("setTimeout");
        if (c.value == std::string("0.1")) {
            // Takes the first frame, so that the reader's next() meets the ten-second gap and not
            // a frame that is ready.
            EXPECT_TRUE(next(stream));  // the next is 10 s away
        }
        jobject reader = nullptr;
        std::atomic<bool> started{false};
        std::string thrown;
        jmethodID nextFrame = method("next", "()Ltuvra/Frame;");
        std::thread thread = attached([&](JNIEnv* own) {
            jclass threadClass = own->FindClass("java/lang/Thread");
            jobject current = own->CallStaticObjectMethod(
                threadClass,
                own->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;"));
            if (!own->ExceptionCheck()) reader = own->NewGlobalRef(current);
            // Set after reader: the atomic store makes the plain write to reader visible to the
            // thread that spins on started.
            started = true;
            if (reader == nullptr) return;
            own->CallObjectMethod(stream, nextFrame);
            thrown = takeException(own);
        });
        while (!started) std::this_thread::yield();
        ASSERT_NE(reader, nullptr);
        const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Closing before the reader is in its native wait would test another path, with another
        // message. The limit of 20 s turns a reader that never gets there into a failed check
        // instead of a hang.
        while (!waitsInNext(reader) && std::chrono::steady_clock::now() < waitEnd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(waitsInNext(reader)) << c.variable;
        const auto start = std::chrono::steady_clock::now();
        close(stream);
        // Taken before the join, so the time measured is that of close() alone.
        const auto closed = std::chrono::steady_clock::now();
        thread.join();
        std::printf("close() while next() waits (%s=%s): %.1f ms\n", c.variable, c.value,
                    std::chrono::duration<double, std::milli>(closed - start).count());
        // Half of the 60 s timeout, so a close() that merely sat out the reader's wait would fail.
        EXPECT_LT(closed - start, std::chrono::seconds(30)) << c.variable;
        EXPECT_EQ(thrown,
                  "java.lang.IllegalStateException: the frame stream was closed while waiting "
                  "for a frame")
            << c.variable;
        EXPECT_TRUE(noChildren()) << c.variable;
        env->DeleteGlobalRef(reader);
        env->DeleteGlobalRef(stream);
        // The variable is unset by now, so this stream has a camera that answers normally.
        jobject again = openStream();
        ASSERT_NE(again, nullptr) << c.variable;
        EXPECT_TRUE(next(again)) << c.variable;
        close(again);
    }
}

// A reader that takes frames as fast as the camera gives them, closed at
// every point of its loop: it ends with the stream's closing, never with a
// crash, a JNI warning or a frame of the next stream.
TEST_F(StreamTest, CloseRacesAReaderThread) {
    setenv("VWEBCAM_FPS", "0", 1);
    JNIEnv* env = jvm::env();
    for (int round = 0; round < 20; ++round) {
        jobject stream = env->NewGlobalRef(openStream());
        ASSERT_NE(stream, nullptr);
        std::string thrown;
        jmethodID nextInto = method("next", "([I)J");
        std::thread thread = attached([&](JNIEnv* own) {
            jintArray into = own->NewIntArray(kPixels);
            // The call comes first, so a stream closed before the reader got going still yields
            // its exception. Nothing but ExceptionCheck() runs between a failed call and
            // takeException().
            do {
                own->CallLongMethod(stream, nextInto, into);
            } while (!own->ExceptionCheck());
            thrown = takeException(own);
        });
        // From 0 to 9.5 ms in steps of half a millisecond, so that closing falls before the
        // reader's first call in some rounds and amid its frames in others.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 500));
        close(stream);
        thread.join();
        // Which text comes depends on where the closing met the reader: between two calls, or
        // within a wait. thrown is read after the join, when the reader no longer writes it.
        EXPECT_TRUE(thrown == "java.lang.IllegalStateException: the frame stream is closed" ||
                    thrown ==
                        "java.lang.IllegalStateException: the frame stream was closed while "
                        "waiting for a frame")
            << thrown;
        env->DeleteGlobalRef(stream);
    }
    unsetenv("VWEBCAM_FPS");
    EXPECT_TRUE(noChildren());
}

}  // namespace
