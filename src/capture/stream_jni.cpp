// The natives of tuvra.FrameStream: one stream per process, kept here.
// Failures come as tuvra.TuvraException with the reason.
#include <jni.h>

#include <memory>
#include <mutex>
#include <string>

#include "jni/jni_util.h"
#include "stream.h"

namespace {

using namespace jtuvra::capture;

// What openStream gives besides a stream's number.
enum : jlong { kInUse = 0, kFailed = -1 };
// Results the Java side turns into IllegalStateException.
enum : jint { kGotFrame = 0, kClosed = 1, kNoFrame = 2 };

// Guards the open stream and its number, never a wait for a frame: a
// next() holds its own reference, which keeps the stream alive while
// close() ends that wait, and a number of a closed stream is never reused.
std::mutex streamMutex;
// Never destroyed: at exit other threads may still read it. Its capture
// process is killed when the program ends.
std::shared_ptr<FrameStream>& current = *new std::shared_ptr<FrameStream>;
jlong currentNumber = 0;
jlong lastNumber = 0;

std::shared_ptr<FrameStream> streamNumbered(jlong number) {
    std::lock_guard lock(streamMutex);
    return number == currentNumber ? current : nullptr;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_tuvra_FrameStream_openStream(JNIEnv* env, jclass) {
    std::lock_guard lock(streamMutex);
    if (current || streamOpen()) return kInUse;
    std::string failure;
    // Setting up the camera takes longer than a frame; the grab allows as much.
    current = FrameStream::open(static_cast<int>(grabTimeout().count()), failure);
    if (current) return currentNumber = ++lastNumber;
    jtuvra::jni::throwTuvra(env, ("no frame stream: " + failure).c_str());
    return kFailed;
}

// Copies the frame into `into` and its sequence, capture time and dropped
// count into `info`; nothing is allocated on the Java heap.
JNIEXPORT jint JNICALL Java_tuvra_FrameStream_nextFrame(JNIEnv* env, jclass, jlong number,
                                                        jintArray into, jlongArray info,
                                                        jint timeoutMs) {
    const std::shared_ptr<FrameStream> stream = streamNumbered(number);
    if (!stream) return kClosed;
    const StreamStatus status =
        stream->next(timeoutMs, [&](const int32_t* pixels, const FrameInfo& frame) {
            env->SetIntArrayRegion(into, 0, kPixels, pixels);
            const jlong values[3] = {static_cast<jlong>(frame.sequence), frame.captureNanos,
                                     static_cast<jlong>(frame.dropped)};
            env->SetLongArrayRegion(info, 0, 3, values);
        });
    switch (status) {
        case StreamStatus::kFrame: return env->ExceptionCheck() ? kNoFrame : kGotFrame;
        case StreamStatus::kClosed: return kClosed;
        case StreamStatus::kTimedOut:
            jtuvra::jni::throwTuvra(
                env, (stream->failure() + ": its capture process was stopped").c_str());
            return kNoFrame;
        case StreamStatus::kEnded:
            jtuvra::jni::throwTuvra(env,
                                    ("the frame stream has ended: " + stream->failure()).c_str());
            return kNoFrame;
    }
    return kNoFrame;
}

// Returns once the capture process is reaped and the camera given back; a
// next() of another thread ends meanwhile.
JNIEXPORT void JNICALL Java_tuvra_FrameStream_closeStream(JNIEnv*, jclass, jlong number) {
    std::lock_guard lock(streamMutex);
    if (number != currentNumber || !current) return;
    current->close();
    current.reset();
    currentNumber = 0;
}

}  // extern "C"
