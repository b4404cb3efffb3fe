// The spot-tracking natives of tuvra.VuroCamera.
#include <jni.h>
#include <pthread.h>

#include <memory>
#include <new>
#include <vector>

#include "capture/capture_jni.h"
#include "jni/jni_util.h"
#include "spot.h"
#include "spot_picture.h"

namespace {

using namespace jtuvra::spot;

// Too large for a Java thread's stack; one per thread keeps calls apart. A
// thread key frees a thread's when it ends: a thread_local with a destructor
// needs a newer C library than the board's (__cxa_thread_atexit_impl).
void dropFinder(void* finder) { delete static_cast<SpotFinder*>(finder); }

struct FinderKey {
    FinderKey() : made(pthread_key_create(&key, dropFinder) == 0) {}
    // A thread's finder still alive when the library goes is lost, not freed
    // by code that is gone.
    ~FinderKey() {
        if (made) pthread_key_delete(key);
    }
    pthread_key_t key{};
    bool made;
} finderKey;

// Null, with an OutOfMemoryError pending, when there is no memory for one.
SpotFinder* finder(JNIEnv* env) {
    SpotFinder* instance =
        finderKey.made ? static_cast<SpotFinder*>(pthread_getspecific(finderKey.key)) : nullptr;
    if (instance == nullptr && finderKey.made) {
        instance = new (std::nothrow) SpotFinder;
        if (instance != nullptr && pthread_setspecific(finderKey.key, instance) != 0) {
            delete instance;
            instance = nullptr;
        }
    }
    if (instance == nullptr) {
        jtuvra::jni::throwNew(env, "java/lang/OutOfMemoryError", "no memory for the spot tracker");
    }
    return instance;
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

// A tuvra.Spot[] of the spots, largest first; null when the JVM failed.
jobjectArray spotArray(JNIEnv* env, const std::vector<Blob>& spots) {
    jclass cls = env->FindClass("tuvra/Spot");
    if (cls == nullptr) return nullptr;
    jmethodID constructor = env->GetMethodID(cls, "<init>", "(IIIIIII)V");
    if (constructor == nullptr) return nullptr;
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(spots.size()), cls, nullptr);
    if (array == nullptr) return nullptr;
    for (size_t i = 0; i < spots.size(); ++i) {
        const Blob& b = spots[i];
        const Point c = b.centroid();
        jobject spot = env->NewObject(cls, constructor, c.x, c.y, b.size, b.box.left, b.box.top,
                                      b.box.right, b.box.bottom);
        if (spot == nullptr) return nullptr;
        env->SetObjectArrayElement(array, static_cast<jsize>(i), spot);
        env->DeleteLocalRef(spot);  // a frame may hold hundreds of spots
    }
    return array;
}

jobject spotIn(JNIEnv* env, jintArray frame, jboolean red) {
    SpotFinder* spots = finder(env);
    if (spots == nullptr) return nullptr;
    std::optional<Point> spot;
    const auto find = [&](const jint* pixels) { spot = spots->find(pixels, colourOf(red)); };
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

JNIEXPORT jobjectArray JNICALL Java_tuvra_VuroCamera_findSpotsIn(JNIEnv* env, jclass,
                                                                 jintArray frame, jboolean red) {
    if (!isFrame(env, frame)) return nullptr;
    SpotFinder* finding = finder(env);
    if (finding == nullptr) return nullptr;
    std::vector<Blob> spots;
    const auto find = [&](const jint* pixels) { finding->spots(pixels, colourOf(red), spots); };
    if (!readPixels(env, frame, find)) return nullptr;
    return spotArray(env, spots);
}

JNIEXPORT jintArray JNICALL Java_tuvra_VuroCamera_spotPicture(JNIEnv* env, jclass, jintArray frame,
                                                              jboolean red) {
    if (!isFrame(env, frame)) return nullptr;
    SpotFinder* spots = finder(env);
    if (spots == nullptr) return nullptr;
    SpotPicture picture;
    const auto draw = [&](const jint* pixels) {
        picture = drawSpotPicture(pixels, colourOf(red), *spots);
    };
    if (!readPixels(env, frame, draw)) return nullptr;
    jintArray result = env->NewIntArray(kPixels);
    if (result == nullptr) return nullptr;
    env->SetIntArrayRegion(result, 0, kPixels, picture.pixels.data());
    return result;
}

}  // extern "C"
