// The spot-tracking native of tuvra.VuroCamera.
#include <jni.h>

#include <memory>

#include "capture/capture_jni.h"
#include "jni/jni_util.h"
#include "spot.h"

namespace {

using namespace jtuvra::spot;

// Too large for a Java thread's stack; one per thread keeps calls apart.
SpotFinder& finder() {
    thread_local std::unique_ptr<SpotFinder> instance = std::make_unique<SpotFinder>();
    return *instance;
}

jobject spotPosition(JNIEnv* env, bool red) {
    jintArray frame = jtuvra::capture::frameArray(env);
    if (frame == nullptr) return nullptr;
    std::optional<Point> spot;
    {
        jtuvra::jni::IntArrayElements pixels(env, frame);
        if (!pixels) return nullptr;
        pixels.abandon();  // read only
        spot = finder().find(pixels.get(), red ? Colour::kRed : Colour::kGreen);
    }
    if (!spot) return nullptr;
    return jtuvra::jni::construct(env, "java/awt/Point", "(II)V", spot->x, spot->y);
}

}  // namespace

extern "C" JNIEXPORT jobject JNICALL Java_tuvra_VuroCamera_getSpotPosition(JNIEnv* env, jclass,
                                                                           jboolean red) {
    return spotPosition(env, red != JNI_FALSE);
}
