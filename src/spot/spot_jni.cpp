// The spot-tracking natives of tuvra.VuroCamera.
#include <jni.h>

#include <memory>

#include "capture/capture_jni.h"
#include "jni/jni_util.h"
#include "spot.h"
#include "spot_picture.h"

namespace {

using namespace jtuvra::spot;

// Too large for a Java thread's stack; one per thread keeps calls apart.
SpotFinder& finder() {
    thread_local std::unique_ptr<SpotFinder> instance = std::make_unique<SpotFinder>();
    return *instance;
}

jobject point(JNIEnv* env, const std::optional<Point>& spot) {
    if (!spot) return nullptr;
    return jtuvra::jni::construct(env, "java/awt/Point", "(II)V", spot->x, spot->y);
}

Colour colourOf(jboolean red) { return red != JNI_FALSE ? Colour::kRed : Colour::kGreen; }

// Only a whole frame can be searched.
bool isFrame(JNIEnv* env, jintArray frame) {
    return frame != nullptr && env->GetArrayLength(frame) == kPixels;
}

// Runs use on the frame's elements; false when the JVM could not give them.
template <typename Use>
bool readPixels(JNIEnv* env, jintArray frame, Use use) {
    jtuvra::jni::IntArrayElements pixels(env, frame);
    if (!pixels) return false;
    pixels.abandon();  // read only
    use(pixels.get());
    return true;
}

jobject spotIn(JNIEnv* env, jintArray frame, jboolean red) {
    std::optional<Point> spot;
    const auto find = [&](const jint* pixels) { spot = finder().find(pixels, colourOf(red)); };
    if (!readPixels(env, frame, find)) return nullptr;
    return point(env, spot);
}

}  // namespace

extern "C" {

JNIEXPORT jobject JNICALL Java_tuvra_VuroCamera_getSpotPosition(JNIEnv* env, jclass, jboolean red) {
    jintArray frame = jtuvra::capture::frameArray(env);
    return frame != nullptr ? spotIn(env, frame, red) : nullptr;
}

JNIEXPORT jobject JNICALL Java_tuvra_VuroCamera_findSpotIn(JNIEnv* env, jclass, jintArray frame,
                                                           jboolean red) {
    return isFrame(env, frame) ? spotIn(env, frame, red) : nullptr;
}

JNIEXPORT jintArray JNICALL Java_tuvra_VuroCamera_spotPicture(JNIEnv* env, jclass, jintArray frame,
                                                              jboolean red) {
    if (!isFrame(env, frame)) return nullptr;
    SpotPicture picture;
    const auto draw = [&](const jint* pixels) {
        picture = drawSpotPicture(pixels, colourOf(red), finder());
    };
    if (!readPixels(env, frame, draw)) return nullptr;
    jintArray result = env->NewIntArray(kPixels);
    if (result == nullptr) return nullptr;
    env->SetIntArrayRegion(result, 0, kPixels, picture.pixels.data());
    return result;
}

}  // extern "C"
