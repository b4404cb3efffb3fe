// The natives of tuvra.FrameStream: one stream per process, kept here.
#include <jni.h>

#include <memory>
#include <mutex>

#include "stream.h"

namespace {

using namespace jtuvra::capture;

// Results the Java side turns into its exceptions.
enum OpenResult : jint { kOpened = 0, kInUse = 1, kNoCamera = 2 };
enum NextResult : jint { kGotFrame = 0, kTimedOut = 1, kEnded = 2, kNotOpen = 3, kJvmFailed = -1 };

// Setting up the camera takes longer than a frame; the grab allows as much.
constexpr int kOpenTimeoutMs = 5000;

std::mutex streamMutex;
std::unique_ptr<FrameStream> current;

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_tuvra_FrameStream_openStream(JNIEnv*, jclass) {
    std::lock_guard lock(streamMutex);
    if (current || streamOpen()) return kInUse;
    current = FrameStream::open(kOpenTimeoutMs);
    return current ? kOpened : kNoCamera;
}

// Copies the frame into `into` and its sequence, capture time and dropped
// count into `info`; nothing is allocated on the Java heap.
JNIEXPORT jint JNICALL Java_tuvra_FrameStream_nextFrame(JNIEnv* env, jclass, jintArray into,
                                                        jlongArray info, jint timeoutMs) {
    std::lock_guard lock(streamMutex);
    if (!current) return kNotOpen;
    const StreamStatus status =
        current->next(timeoutMs, [&](const int32_t* pixels, const FrameInfo& frame) {
            env->SetIntArrayRegion(into, 0, kPixels, pixels);
            const jlong values[3] = {static_cast<jlong>(frame.sequence), frame.captureNanos,
                                     static_cast<jlong>(frame.dropped)};
            env->SetLongArrayRegion(info, 0, 3, values);
        });
    switch (status) {
        case StreamStatus::kFrame: return env->ExceptionCheck() ? kJvmFailed : kGotFrame;
        case StreamStatus::kTimedOut: return kTimedOut;
        case StreamStatus::kEnded: return kEnded;
    }
    return kEnded;
}

JNIEXPORT void JNICALL Java_tuvra_FrameStream_closeStream(JNIEnv*, jclass) {
    std::lock_guard lock(streamMutex);
    current.reset();
}

}  // extern "C"
