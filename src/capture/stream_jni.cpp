// The natives of tuvra.FrameStream: one stream per process, kept here.
// Failures come as tuvra.TuvraException with the reason.
#include <jni.h>

#include <memory>
#include <mutex>
#include <string>

#include "jni/jni_util.h"
#include "record/record.h"
#include "stream.h"

namespace {

using namespace jtuvra::capture;

// Results the Java side turns into IllegalStateException.
enum : jint { kOpened = 0, kInUse = 1, kFailed = 2 };
enum : jint { kGotFrame = 0, kNotOpen = 1, kNoFrame = 2 };

// Setting up the camera takes longer than a frame; the grab allows as much.
constexpr int kOpenTimeoutMs = 5000;

std::mutex streamMutex;
// Never destroyed: at exit other threads may still read it. A capture
// process left running ends by itself at its next frame.
std::unique_ptr<FrameStream>& current = *new std::unique_ptr<FrameStream>;

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_tuvra_FrameStream_openStream(JNIEnv* env, jclass) {
    std::lock_guard lock(streamMutex);
    if (current || streamOpen()) return kInUse;
    std::string failure;
    current = FrameStream::open(kOpenTimeoutMs, failure);
    if (current) return kOpened;
    jtuvra::jni::throwTuvra(env, ("no frame stream: " + failure).c_str());
    return kFailed;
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
            jtuvra::record::frame(jtuvra::record::Source::kStream, pixels, frame.sequence,
                                  frame.captureNanos);
        });
    switch (status) {
        case StreamStatus::kFrame: return env->ExceptionCheck() ? kNoFrame : kGotFrame;
        case StreamStatus::kTimedOut:
            jtuvra::jni::throwTuvra(
                env, (current->failure() + ": its capture process was stopped").c_str());
            return kNoFrame;
        case StreamStatus::kEnded:
            jtuvra::jni::throwTuvra(env,
                                    ("the frame stream has ended: " + current->failure()).c_str());
            return kNoFrame;
    }
    return kNoFrame;
}

JNIEXPORT void JNICALL Java_tuvra_FrameStream_closeStream(JNIEnv*, jclass) {
    std::lock_guard lock(streamMutex);
    current.reset();
}

}  // extern "C"
