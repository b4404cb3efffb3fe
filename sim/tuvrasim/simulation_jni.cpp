// The natives of tuvra.sim.Simulation: thin glue over the world's controls
// and the simulated board's faults.
#include <jni.h>

#include <cstdlib>
#include <string>

#include "jni/jni_util.h"
#include "sim_control.h"
#include "world_control.h"

namespace {

using namespace vuworld;
using jtuvra::jni::StringChars;

// Writes a pose into a double[3]; false when there is none.
jboolean putPose(JNIEnv* env, jdoubleArray out, bool ok, const Pose& p) {
    // The test of ok comes first, so a caller may pass a pose that was never filled in. An array
    // longer than three is accepted and keeps its values from index 3 on.
    if (!ok || out == nullptr || env->GetArrayLength(out) < 3) return JNI_FALSE;
    const jdouble values[] = {p.x, p.y, p.heading};
    env->SetDoubleArrayRegion(out, 0, 3, values);
    return env->ExceptionCheck() ? JNI_FALSE : JNI_TRUE;
}

// What a refused call throws: IllegalArgumentException for its arguments,
// IllegalStateException for a world that has no room. Found once as the
// library loads, held until it is unloaded; one missing then is looked up
// when it is thrown.
constexpr const char* kRefusalNames[] = {"java/lang/IllegalArgumentException",
                                         "java/lang/IllegalStateException"};
// Entry 0 goes with kBadArgument and entry 1 with the other refusals, in the order of
// kRefusalNames; a null entry makes throwRefusal look the class up itself.
jclass gRefusals[2] = {};

// ThrowNew only leaves the exception pending: the native runs on to its return, and Java sees the
// exception in place of the returned value. Callers therefore call this last, with no JNI call
// after it.
void throwRefusal(JNIEnv* env, const control::Refusal& r) {
    if (r.kind == control::Refusal::kNone) return;
    const int i = r.kind == control::Refusal::kBadArgument ? 0 : 1;
    jclass type = gRefusals[i] != nullptr ? gRefusals[i] : env->FindClass(kRefusalNames[i]);
    // A failed FindClass has already left its own exception pending, so nothing more is thrown
    // then.
    if (type != nullptr) env->ThrowNew(type, r.why.c_str());
}

// GetEnv attaches nothing: on a thread that is not attached to the VM it reports an error and the
// result is null, which both callers test.
JNIEnv* envOf(JavaVM* vm) {
    void* env = nullptr;
    return vm->GetEnv(&env, JNI_VERSION_1_2) == JNI_OK ? static_cast<JNIEnv*>(env) : nullptr;
}

// Takes the colour as 0xRRGGBB: 0xff8000 gives 255, 128, 0. The masks drop bits 24 to 31, so an
// alpha byte or a negative number changes nothing.
Material material(jint rgb) {
    Material m;
    m.colour = {static_cast<uint8_t>((rgb >> 16) & 0xff), static_cast<uint8_t>((rgb >> 8) & 0xff),
                static_cast<uint8_t>(rgb & 0xff)};
    return m;
}

// Null is the answer for a started world; otherwise the text says why it did not start. Both
// strings are converted first, so one that cannot be read ends the call before control::start.
jstring startWorld(JNIEnv* env, jstring file, jlong seed, jstring trace) {
    const StringChars path(env, file), tracePath(env, trace);
    if (path.failed() || tracePath.failed()) return nullptr;
    std::string error;
    if (control::start(path.str(), true, static_cast<uint64_t>(seed), tracePath.str(), error)) {
        return nullptr;
    }
    return env->NewStringUTF(error.c_str());
}

// The six numbers are centre x, centre y, width, depth, height and angle, in that order. A null or
// short array gives -1 with no exception from here, while a box that addBox refuses raises one
// through throwRefusal.
jint newBox(JNIEnv* env, jdoubleArray geometry, jint rgb, jboolean movable) {
    if (geometry == nullptr || env->GetArrayLength(geometry) < 6) return -1;
    jdouble g[6];
    env->GetDoubleArrayRegion(geometry, 0, 6, g);
    if (env->ExceptionCheck()) return -1;
    Box b;
    b.centre = {g[0], g[1]};
    b.width = g[2], b.depth = g[3], b.height = g[4], b.angle = g[5];
    b.material = material(rgb);
    b.movable = movable == JNI_TRUE;
    control::Refusal refusal;
    const jint index = control::addBox(b, refusal);
    throwRefusal(env, refusal);
    return index;
}

// The result says whether out was filled, not whether there is contact: out[0] receives anything
// and out[1] receives fixed.
jboolean touching(JNIEnv* env, jbooleanArray out) {
    bool anything = false, fixed = false;
    if (!control::touching(anything, fixed) || out == nullptr || env->GetArrayLength(out) < 2) {
        return JNI_FALSE;
    }
    const jboolean values[] = {static_cast<jboolean>(anything), static_cast<jboolean>(fixed)};
    env->SetBooleanArrayRegion(out, 0, 2, values);
    return JNI_TRUE;
}

void queueReply(JNIEnv* env, jstring reply) {
    const StringChars text(env, reply);
    if (!text.failed()) vurobot_sim::queueReply(text.str());
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    if (JNIEnv* env = envOf(vm)) {
        for (int i = 0; i < 2; ++i) {
            jclass local = env->FindClass(kRefusalNames[i]);
            if (local != nullptr) {
                // FindClass gives a local reference, which dies when this function returns; only a
                // global one can be kept in gRefusals.
                gRefusals[i] = static_cast<jclass>(env->NewGlobalRef(local));
                env->DeleteLocalRef(local);
            }
            // A pending exception must go before the next FindClass, and one left at the return
            // would make the loading of the library fail.
            if (env->ExceptionCheck()) env->ExceptionClear();
        }
    }
    return JNI_VERSION_1_2;
}

// Without an environment the references cannot be deleted; the entries are set to null all the
// same, so that none is used afterwards.
JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void*) {
    JNIEnv* env = envOf(vm);
    for (jclass& c : gRefusals) {
        if (env != nullptr && c != nullptr) env->DeleteGlobalRef(c);
        c = nullptr;
    }
}

JNIEXPORT jboolean JNICALL Java_tuvra_sim_Simulation_running(JNIEnv*, jclass) {
    return control::running() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_tuvra_sim_Simulation_startWorld(JNIEnv* env, jclass, jstring file,
                                                               jlong seed, jstring trace) {
    return startWorld(env, file, seed, trace);
}

JNIEXPORT jdouble JNICALL Java_tuvra_sim_Simulation_seconds(JNIEnv*, jclass) {
    return control::seconds();
}

JNIEXPORT jboolean JNICALL Java_tuvra_sim_Simulation_robotPose(JNIEnv* env, jclass,
                                                               jdoubleArray out) {
    Pose p;
    const bool ok = control::robotPose(p);
    return putPose(env, out, ok, p);
}

JNIEXPORT jboolean JNICALL Java_tuvra_sim_Simulation_placeRobot(JNIEnv* env, jclass, jdouble x,
                                                                jdouble y, jdouble heading) {
    control::Refusal refusal;
    const bool ok = control::placeRobot({x, y, heading}, refusal);
    throwRefusal(env, refusal);
    return ok ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_tuvra_sim_Simulation_touching(JNIEnv* env, jclass,
                                                              jbooleanArray out) {
    return touching(env, out);
}

JNIEXPORT jint JNICALL Java_tuvra_sim_Simulation_newBall(JNIEnv* env, jclass, jdouble x,
                                                         jdouble y, jdouble radius, jint rgb) {
    Ball b;
    b.centre = {x, y};
    b.radius = radius;
    b.material = material(rgb);
    control::Refusal refusal;
    const jint index = control::addBall(b, refusal);
    throwRefusal(env, refusal);
    return index;
}

JNIEXPORT jint JNICALL Java_tuvra_sim_Simulation_newBox(JNIEnv* env, jclass, jdoubleArray geometry,
                                                        jint rgb, jboolean movable) {
    return newBox(env, geometry, rgb, movable);
}

JNIEXPORT jint JNICALL Java_tuvra_sim_Simulation_movableCount(JNIEnv*, jclass) {
    return control::movableCount();
}

JNIEXPORT jboolean JNICALL Java_tuvra_sim_Simulation_movablePose(JNIEnv* env, jclass, jint index,
                                                                 jdoubleArray out) {
    Pose p;
    // JNI_FALSE covers both a false from movablePose and an array that is null or too short.
    const bool ok = control::movablePose(index, p);
    return putPose(env, out, ok, p);
}

JNIEXPORT jboolean JNICALL Java_tuvra_sim_Simulation_placeMovable(JNIEnv* env, jclass,
                                                                  jint index, jdouble x,
                                                                  jdouble y, jdouble heading) {
    control::Refusal refusal;
    const bool ok = control::placeMovable(index, {x, y, heading}, refusal);
    throwRefusal(env, refusal);
    return ok ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_tuvra_sim_Simulation_noise(JNIEnv*, jclass, jboolean on) {
    return control::setNoise(on == JNI_TRUE) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_tuvra_sim_Simulation_stall(JNIEnv*, jclass, jint wheel,
                                                           jboolean stalled) {
    return control::stallWheel(wheel, stalled == JNI_TRUE) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_tuvra_sim_Simulation_failRead(JNIEnv*, jclass) {
    // The board's call is chosen by its name as text, so the compiler does not notice when the two
    // spellings drift apart.
    vurobot_sim::failNext("vnet_read_string", -1);
}

JNIEXPORT void JNICALL Java_tuvra_sim_Simulation_replyLate(JNIEnv*, jclass) {
    vurobot_sim::replyLate(-1);
}

JNIEXPORT void JNICALL Java_tuvra_sim_Simulation_queueReply(JNIEnv* env, jclass, jstring reply) {
    queueReply(env, reply);
}

// The virtual webcam reads its faults from the environment each time it is
// opened, in the grab's child, which inherits this process's environment.
JNIEXPORT void JNICALL Java_tuvra_sim_Simulation_cameraUnplugged(JNIEnv*, jclass,
                                                                 jboolean unplugged) {
    // The last argument of setenv replaces a value already there, so unplugging twice is the same
    // as once. Plugging in removes the variable altogether, even one that this process was started
    // with.
    if (unplugged == JNI_TRUE) {
        ::setenv("VWEBCAM_FAIL", "open", 1);
    } else {
        ::unsetenv("VWEBCAM_FAIL");
    }
}

}  // extern "C"
