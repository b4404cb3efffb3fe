#include "jvm.h"

#include <cstdio>
#include <vector>

namespace jvm {
namespace {

JavaVM* vm = nullptr;
JNIEnv* jniEnv = nullptr;
jclass tuvra = nullptr;
jclass camera = nullptr;

jclass globalClass(const char* name) {
    jclass local = jniEnv->FindClass(name);
    if (local == nullptr) {
        jniEnv->ExceptionDescribe();
        std::abort();
    }
    return static_cast<jclass>(jniEnv->NewGlobalRef(local));
}

class JvmEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string classPath = std::string("-Djava.class.path=") + TUVRA_JAR;
        std::string library = std::string("-Dtuvra.library=") + JTUVRA_LIBRARY;
        std::vector<std::string> options = {classPath,
                                            library,
                                            "-Xcheck:jni",
                                            "-XX:+DisplayVMOutputToStderr",
                                            "-XX:ErrorFile=hs_err_pid%p.log",
                                            "-Djava.awt.headless=true",
                                            "-Xss512k"};
        for (const char* extra : {std::getenv("JTUVRA_TEST_JVM_OPTION")}) {
            if (extra != nullptr && *extra != '\0') options.push_back(extra);
        }
        std::vector<JavaVMOption> vmOptions;
        for (std::string& o : options) vmOptions.push_back({o.data(), nullptr});
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_10;
        args.nOptions = static_cast<jint>(vmOptions.size());
        args.options = vmOptions.data();
        args.ignoreUnrecognized = JNI_FALSE;
        if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&jniEnv), &args) != JNI_OK) {
            std::fprintf(stderr, "cannot start the JVM\n");
            std::abort();
        }
        tuvra = globalClass("tuvra/Tuvra");
        camera = globalClass("tuvra/VuroCamera");
        jclass loader = jniEnv->FindClass("tuvra/NativeLibrary");
        jniEnv->CallStaticVoidMethod(loader, jniEnv->GetStaticMethodID(loader, "load", "()V"));
        if (jniEnv->ExceptionCheck()) {
            jniEnv->ExceptionDescribe();
            std::abort();
        }
    }
};

}  // namespace

JNIEnv* env() { return jniEnv; }
jclass tuvraClass() { return tuvra; }
jclass cameraClass() { return camera; }

void expectNoException(const char* name) {
    if (jniEnv->ExceptionCheck()) {
        jniEnv->ExceptionDescribe();
        jniEnv->ExceptionClear();
        ADD_FAILURE() << "Java exception from " << name;
    }
}

jint intField(jobject obj, const char* name) {
    jclass cls = jniEnv->GetObjectClass(obj);
    return jniEnv->GetIntField(obj, jniEnv->GetFieldID(cls, name, "I"));
}

std::vector<jint> intArrayField(jobject obj, const char* name) {
    jclass cls = jniEnv->GetObjectClass(obj);
    auto array = static_cast<jintArray>(
        jniEnv->GetObjectField(obj, jniEnv->GetFieldID(cls, name, "[I")));
    std::vector<jint> values(static_cast<size_t>(jniEnv->GetArrayLength(array)));
    jniEnv->GetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
    return values;
}

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
}

std::string StdoutCapture::text() {
    if (!done_) {
        std::fflush(stdout);
        text_ = ::testing::internal::GetCapturedStdout();
        done_ = true;
    }
    return text_;
}

}  // namespace jvm

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new jvm::JvmEnvironment);
    return RUN_ALL_TESTS();
}
