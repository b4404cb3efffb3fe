// The camera-head natives of tuvra.VuroCamera.
#include <jni.h>

#include "jni/jni_util.h"
#include "pantilt.h"

namespace {

using namespace jtuvra::pantilt;

// Null has two meanings for Java: with no exception pending the controller is not open, with one
// pending the object could not be made or filled.
jobject limits(JNIEnv* env, const Axis& axis) {
    const std::optional<Limits> found = searchLimits(axis);
    if (!found) return nullptr;
    jobject result = jtuvra::jni::construct(env, "tuvra/TuvraMotorLimits", "()V");
    if (result == nullptr) return nullptr;
    // A missing field gives up the whole object, so Java does not receive one with a limit unset.
    if (!jtuvra::jni::setIntField(env, result, "min", found->min)) return nullptr;
    if (!jtuvra::jni::setIntField(env, result, "max", found->max)) return nullptr;
    return result;
}

}  // namespace

extern "C" {

// The JVM links a native by its exported name, built from the package, class and method, so a
// rename in Java must be repeated here. Failure comes back as 1, not as an exception.
JNIEXPORT jint JNICALL Java_tuvra_VuroCamera_initialiseMotors(JNIEnv*, jclass) {
    return initialise();
}

JNIEXPORT void JNICALL Java_tuvra_VuroCamera_setSpeed(JNIEnv*, jclass, jint pan, jint tilt) {
    setSpeed(pan, tilt);
}

JNIEXPORT void JNICALL Java_tuvra_VuroCamera_setMotorPosition(JNIEnv*, jclass, jint pan,
                                                              jint tilt) {
    // Both angles are in degrees.
    setPosition(pan, tilt);
}

JNIEXPORT jint JNICALL Java_tuvra_VuroCamera_getPanMotorPosition(JNIEnv*, jclass) {
    return position(kPan);
}

JNIEXPORT jint JNICALL Java_tuvra_VuroCamera_getTiltMotorPosition(JNIEnv*, jclass) {
    return position(kTilt);
}

JNIEXPORT jobject JNICALL Java_tuvra_VuroCamera_getPanMotorLimits(JNIEnv* env, jclass) {
    return limits(env, kPan);
}

JNIEXPORT jobject JNICALL Java_tuvra_VuroCamera_getTiltMotorLimits(JNIEnv* env, jclass) {
    return limits(env, kTilt);
}

JNIEXPORT jboolean JNICALL Java_tuvra_VuroCamera_isPanMotorBlocked(JNIEnv*, jclass) {
    return blocked(kPan) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_tuvra_VuroCamera_isTiltMotorBlocked(JNIEnv*, jclass) {
    return blocked(kTilt) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
