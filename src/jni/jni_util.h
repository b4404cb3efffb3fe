// The few JNI helpers the modules share. Every helper returns null when the
// JVM failed, leaving its exception pending for the caller to return with.
#ifndef JTUVRA_JNI_UTIL_H
#define JTUVRA_JNI_UTIL_H

#include <jni.h>

#include <string>

namespace jtuvra::jni {

// The elements of a Java int array, released when this goes out of scope:
// written back (mode 0) unless abandon() was called.
class IntArrayElements {
public:
    IntArrayElements(JNIEnv* env, jintArray array)
        : env_(env), array_(array), elements_(env->GetIntArrayElements(array, nullptr)) {}
    ~IntArrayElements() {
        if (elements_ != nullptr) env_->ReleaseIntArrayElements(array_, elements_, mode_);
    }
    IntArrayElements(const IntArrayElements&) = delete;
    IntArrayElements& operator=(const IntArrayElements&) = delete;

    jint* get() const { return elements_; }
    explicit operator bool() const { return elements_ != nullptr; }
    // Nothing was changed that Java needs to see: skip the copy back.
    void abandon() { mode_ = JNI_ABORT; }

private:
    JNIEnv* env_;
    jintArray array_;
    jint* elements_;
    jint mode_ = 0;
};

// A Java string's modified UTF-8 for the length of a call; empty for null.
class StringChars {
public:
    StringChars(JNIEnv* env, jstring s)
        : env_(env), s_(s), chars_(s != nullptr ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
    ~StringChars() {
        if (chars_ != nullptr) env_->ReleaseStringUTFChars(s_, chars_);
    }
    StringChars(const StringChars&) = delete;
    StringChars& operator=(const StringChars&) = delete;

    std::string str() const { return chars_ != nullptr ? chars_ : ""; }
    // The JVM failed to give the characters of a string that is there.
    bool failed() const { return s_ != nullptr && chars_ == nullptr; }

private:
    JNIEnv* env_;
    jstring s_;
    const char* chars_;
};

// A new object of the named class, made by the constructor with this
// signature and these arguments; null when the class, the constructor or
// the construction failed.
template <typename... Args>
jobject construct(JNIEnv* env, const char* className, const char* signature, Args... args) {
    jclass cls = env->FindClass(className);
    if (cls == nullptr) return nullptr;
    jmethodID constructor = env->GetMethodID(cls, "<init>", signature);
    if (constructor == nullptr) return nullptr;
    return env->NewObject(cls, constructor, args...);
}

// Sets int field `name` of obj; false when the field is missing.
inline bool setIntField(JNIEnv* env, jobject obj, const char* name, jint value) {
    jclass cls = env->GetObjectClass(obj);
    jfieldID field = env->GetFieldID(cls, name, "I");
    if (field == nullptr) return false;
    env->SetIntField(obj, field, value);
    return true;
}

// Raises an exception of the named class with this message, unless a Java
// exception is pending already (that one says more).
inline void throwNew(JNIEnv* env, const char* className, const char* message) {
    if (env->ExceptionCheck()) return;
    jclass cls = env->FindClass(className);
    if (cls != nullptr) env->ThrowNew(cls, message);
}

// tuvra.TuvraException, the Java API's failure, with the reason.
inline void throwTuvra(JNIEnv* env, const char* reason) {
    throwNew(env, "tuvra/TuvraException", reason);
}

}  // namespace jtuvra::jni

#endif
