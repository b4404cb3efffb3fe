// The frame hand-over native of tuvra.VuroCamera.
#include "capture_jni.h"

#include <jni.h>

#include "frame.h"
#include "jni/jni_util.h"

namespace jtuvra::capture {

jintArray frameArray(JNIEnv* env) {
    const unsigned char* frame = fetchFrame();
    if (frame == nullptr) return nullptr;
    jintArray pixels = env->NewIntArray(kPixels);
    if (pixels == nullptr) return nullptr;
    jni::IntArrayElements elements(env, pixels);
    if (!elements) return nullptr;
    packFrame(frame, elements.get());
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
        jtuvra::jni::throwTuvra(env, "no frame from the camera (its diagnostic lines say why)");
    }
    return frame;
}
