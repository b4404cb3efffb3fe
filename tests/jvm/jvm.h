// One real JVM per test binary, started with -Xcheck:jni, with the tuvra jar
// on its class path and libjtuvra loaded by System.load, so that every native
// is bound by its exported name.
#ifndef JTUVRA_TESTS_JVM_H
#define JTUVRA_TESTS_JVM_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <type_traits>
#include <vector>

namespace jvm {

// The test's class path and its own options (separated by spaces), which
// jvm_settings.cpp gives each test binary.
extern const char* const kClassPath;
extern const char* const kOptions;

JNIEnv* env();
jclass tuvraClass();
jclass cameraClass();

// Fails the test when a call left a Java exception.
void expectNoException(const char* name);

// A static method of a tuvra class by name and JNI signature.
template <typename R, typename... Args>
R call(jclass cls, const char* name, const char* signature, Args... args) {
    JNIEnv* e = env();
    jmethodID m = e->GetStaticMethodID(cls, name, signature);
    expectNoException(name);
    if (m == nullptr) return R();
    if constexpr (std::is_same_v<R, void>) {
        e->CallStaticVoidMethod(cls, m, args...);
        expectNoException(name);
    } else {
        R result;
        if constexpr (std::is_same_v<R, jint>) {
            result = e->CallStaticIntMethod(cls, m, args...);
        } else if constexpr (std::is_same_v<R, jboolean>) {
            result = e->CallStaticBooleanMethod(cls, m, args...);
        } else if constexpr (std::is_same_v<R, jlong>) {
            result = e->CallStaticLongMethod(cls, m, args...);
        } else {
            result = static_cast<R>(e->CallStaticObjectMethod(cls, m, args...));
        }
        expectNoException(name);
        return result;
    }
}

template <typename... Args>
jint robotInt(const char* name, const char* signature, Args... args) {
    return call<jint>(tuvraClass(), name, signature, args...);
}

// A global of libjtuvra, as the JVM loaded it.
template <typename T>
T& nativeGlobal(const char* name) {
    void* library = dlopen(JTUVRA_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    void* symbol = library != nullptr ? dlsym(library, name) : nullptr;
    if (symbol == nullptr) {
        ADD_FAILURE() << "no global " << name;
        static T none{};
        return none;
    }
    return *static_cast<T*>(symbol);
}

// Int field of a Java object, and the elements of an int[] field.
jint intField(jobject obj, const char* name);
std::vector<jint> intArrayField(jobject obj, const char* name);
// A TuvraSensorReading's leftSensors, then its rightSensors.
std::vector<jint> sensorValues(jobject reading);

// Captures what this process writes to standard output, natives included.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture() { text(); }
    std::string text();  // ends the capture
private:
    bool done_ = false;
    std::string text_;
};

}  // namespace jvm

#endif
