/*
 * Creates the process's JVM before the first test and keeps its pointers in file-level variables
 * that the helpers read, so the JNI helpers work only between SetUp and TearDown of the global
 * environment. The stored JNIEnv belongs to the thread that created the JVM, so the helpers must
 * be called from that thread. main removes crash reports left by earlier runs, registers the
 * environment, runs the tests and turns any report found afterwards into a failing exit status.
 */
#include "jvm.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace jvm {
namespace {

JavaVM* vm = nullptr;
JNIEnv* jniEnv = nullptr;
jclass tuvra = nullptr;
jclass camera = nullptr;

// Returns a global reference, because the class is kept across tests and a local reference would
// not be valid for that long in general. A class that cannot be found ends the process.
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
        std::string classPath = std::string("-Djava.class.path=") + kClassPath;
        std::string library = std::string("-Dtuvra.library=") + JTUVRA_LIBRARY;
        std::vector<std::string> options = {classPath,
                                            library,
                                            "-Xcheck:jni",
                                            "-XX:+DisplayVMOutputToStderr",
                                            "-XX:ErrorFile=hs_err_pid%p.log",
                                            "-Djava.awt.headless=true",
                                            "-Xss512k"};
        // Extraction splits at white space, so an option that itself contains a space would arrive
        // as two.
        std::istringstream own(kOptions);
        for (std::string option; own >> option;) options.push_back(option);
        std::vector<JavaVMOption> vmOptions;
        // Each JavaVMOption points into a string of options, so every option must be added before
        // this loop: a later push_back could move the strings and leave the pointers dangling.
        for (std::string& o : options) vmOptions.push_back({o.data(), nullptr});
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_10;
        args.nOptions = static_cast<jint>(vmOptions.size());
        args.options = vmOptions.data();
        // An option the JVM does not recognise makes its creation fail instead of being dropped
        // silently.
        args.ignoreUnrecognized = JNI_FALSE;
        if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&jniEnv), &args) != JNI_OK) {
            std::fprintf(stderr, "cannot start the JVM\n");
            std::abort();
        }
        tuvra = globalClass("tuvra/Tuvra");
        camera = globalClass("tuvra/VuroCamera");
        jclass loader = jniEnv->FindClass("tuvra/NativeLibrary");
        jniEnv->CallStaticVoidMethod(loader, jniEnv->GetStaticMethodID(loader, "load", "()V"));
        // A Java exception does not unwind C++ code, so a failed load has to be asked for here.
        if (jniEnv->ExceptionCheck()) {
            jniEnv->ExceptionDescribe();
            std::abort();
        }
    }

    // Shut the JVM down before the process's exit handlers run: its watcher
    // thread checks the signal handlers and would see them change at exit.
    void TearDown() override { vm->DestroyJavaVM(); }
};

}  // namespace

JNIEnv* env() { return jniEnv; }
jclass tuvraClass() { return tuvra; }
jclass cameraClass() { return camera; }

void expectNoException(const char* name) {
    // Clearing matters as much as reporting: the test goes on after ADD_FAILURE, and most JNI
    // calls are not allowed while an exception is pending.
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
    auto array =
        static_cast<jintArray>(jniEnv->GetObjectField(obj, jniEnv->GetFieldID(cls, name, "[I")));
    // The size comes from the Java array, so comparing the result also checks its length.
    std::vector<jint> values(static_cast<size_t>(jniEnv->GetArrayLength(array)));
    jniEnv->GetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
    return values;
}

std::vector<jint> sensorValues(jobject reading) {
    std::vector<jint> values = intArrayField(reading, "leftSensors");
    const std::vector<jint> right = intArrayField(reading, "rightSensors");
    values.insert(values.end(), right.begin(), right.end());
    return values;
}

StdoutCapture::StdoutCapture() {
    // Text still buffered from before would otherwise be written after the redirection and count
    // as captured.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
}

std::string StdoutCapture::text() {
    // A capture can be fetched once, so the first call stores the text and later ones, the
    // destructor's included, reuse it. googletest allows one capture of standard output at a time,
    // so one object must end before the next begins.
    if (!done_) {
        std::fflush(stdout);
        text_ = ::testing::internal::GetCapturedStdout();
        done_ = true;
    }
    return text_;
}

}  // namespace jvm

namespace {

// The JVM's crash reports and the sanitizers' reports in the working directory.
std::vector<std::filesystem::path> crashReports() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("hs_err", 0) == 0 || name.rfind("sanitizer.", 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (const auto& old : crashReports()) std::filesystem::remove(old);
    ::testing::AddGlobalTestEnvironment(new jvm::JvmEnvironment);
    const int result = RUN_ALL_TESTS();
    // RUN_ALL_TESTS has already run TearDown, so reports written while the JVM shut down count
    // too.
    const auto reports = crashReports();
    for (const auto& report : reports) std::fprintf(stderr, "crash report: %s\n", report.c_str());
    return reports.empty() ? result : 1;
}
