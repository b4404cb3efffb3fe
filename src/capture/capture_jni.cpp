// The frame hand-over native of tuvra.VuroCamera.
#include "capture_jni.h"

#include <jni.h>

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
    packFrame(frame.bytes(), elements.get());
    return pixels;
}

}  // namespace jtuvra::capture

extern "C" JNIEXPORT jintArray JNICALL Java_tuvra_VuroCamera_getImage(JNIEnv* env, jclass) {
    return jtuvra::capture::frameArray(env);
}
