// The frame hand-over native of tuvra.VuroCamera.
#include "capture_jni.h"

#include <jni.h>

#include <string>

#include "frame.h"
#include "handover.h"
#include "jni/jni_util.h"

namespace jtuvra::capture {

jintArray frameArray(JNIEnv* env) {
    // Packed while no other hand-over of this process can replace the frame.
    const FetchedFrame frame = fetchFrame();
    if (!frame) return nullptr;
    const auto noArray = [] {
        recordFailure(FetchFailure::kOutOfMemory, "the JVM could not make the frame's array");
        return nullptr;
    };
    jintArray pixels = env->NewIntArray(kPixels);
    if (pixels == nullptr) return noArray();
    jni::IntArrayElements elements(env, pixels);
    if (!elements) return noArray();
    frame.deliver(elements.get());
    return pixels;
}

}  // namespace jtuvra::capture

extern "C" JNIEXPORT jintArray JNICALL Java_tuvra_VuroCamera_getImage(JNIEnv* env, jclass) {
    return jtuvra::capture::frameArray(env);
}

// The Java API's grab: the frame, or tuvra.TuvraException with the reason.
extern "C" JNIEXPORT jintArray JNICALL Java_tuvra_VuroCamera_grabFrame(JNIEnv* env, jclass) {
    jintArray frame = jtuvra::capture::frameArray(env);
    if (frame == nullptr) {
        const char* reason = jtuvra::capture::lastFailure();
        const std::string why = std::string("no frame from the camera: ") +
                                (*reason != '\0' ? reason : "the grab failed");
        jtuvra::jni::throwTuvra(env, why.c_str());
    }
    return frame;
}
