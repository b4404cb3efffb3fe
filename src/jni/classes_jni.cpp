// The classes the natives make or raise, looked up once as the library
// loads rather than on every call, which searched the class loader each
// time and could itself fail (for want of memory) on the way to raising
// an error.
#include <jni.h>

#include <array>
#include <cstddef>

#include "jni/jni_util.h"

namespace jtuvra::jni {
namespace {

struct Named {
    JavaClass which;
    const char* name;
};

constexpr std::array<Named, static_cast<size_t>(JavaClass::kCount)> kNames{{
    {JavaClass::kTuvraException, "tuvra/TuvraException"},
    {JavaClass::kIllegalArgument, "java/lang/IllegalArgumentException"},
    {JavaClass::kOutOfMemory, "java/lang/OutOfMemoryError"},
    {JavaClass::kSensorReading, "tuvra/TuvraSensorReading"},
    {JavaClass::kMotorLimits, "tuvra/TuvraMotorLimits"},
    {JavaClass::kSpot, "tuvra/Spot"},
    {JavaClass::kPoint, "java/awt/Point"},
}};

constexpr bool inOrder() {
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (static_cast<size_t>(kNames[i].which) != i) return false;
    }
    return true;
}
static_assert(inOrder(), "kNames is indexed by JavaClass");

// Global references, set as the library loads (before any native can run)
// and read only until it is unloaded; null for a class that was missing.
std::array<jclass, kNames.size()> gClasses{};

JNIEnv* envOf(JavaVM* vm) {
    void* env = nullptr;
    return vm->GetEnv(&env, JNI_VERSION_1_2) == JNI_OK ? static_cast<JNIEnv*>(env) : nullptr;
}

// FindClass here, as the library loads, asks the loader of the class that
// loaded it (tuvra.NativeLibrary), the one that loaded the tuvra jar's
// classes. A class missing now (a class path without the result classes, a
// JVM without java.awt) is left out: classOf looks for it when it is needed.
void loadClasses(JNIEnv* env) {
    for (size_t i = 0; i < kNames.size(); ++i) {
        jclass local = env->FindClass(kNames[i].name);
        if (local != nullptr) {
            gClasses[i] = static_cast<jclass>(env->NewGlobalRef(local));
            env->DeleteLocalRef(local);
        }
        if (env->ExceptionCheck()) env->ExceptionClear();
    }
}

void releaseClasses(JNIEnv* env) {
    for (jclass& c : gClasses) {
        if (c != nullptr) env->DeleteGlobalRef(c);
        c = nullptr;
    }
}

}  // namespace

jclass classOf(JNIEnv* env, JavaClass which) {
    const auto i = static_cast<size_t>(which);
    return gClasses[i] != nullptr ? gClasses[i] : env->FindClass(kNames[i].name);
}

}  // namespace jtuvra::jni

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    if (JNIEnv* env = jtuvra::jni::envOf(vm)) jtuvra::jni::loadClasses(env);
    return JNI_VERSION_1_2;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void*) {
    if (JNIEnv* env = jtuvra::jni::envOf(vm)) jtuvra::jni::releaseClasses(env);
}
