// A long run in one JVM: robot exchanges, head moves and frames with spot
// tracking. What the process holds must not grow with the work done.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "jvm.h"
#include "sim_control.h"
#include "webcam_environment.h"

namespace {

struct Holdings {
    long residentKb;
    long fds;
    long segments;
    bool children;
};

Holdings holdings() {
    Holdings h{};
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    h.residentKb = resident * (sysconf(_SC_PAGESIZE) / 1024);
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++h.fds;
    shm_info info{};
    h.segments = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds*>(&info)) >= 0 ? info.used_ids : -1;
    int status = 0;
    h.children = !(waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD);
    return h;
}

// Runs one step of work in a local frame of its own, as a native method
// call from Java would.
template <typename Step>
void inFrame(Step step) {
    jvm::env()->PushLocalFrame(16);
    step();
    jvm::env()->PopLocalFrame(nullptr);
}

void robotExchange(int i) {
    switch (i % 4) {
        case 0: jvm::robotInt("setSpeedN", "(II)I", i % 50, -(i % 50)); break;
        case 1: jvm::robotInt("getLeftMotorSpeedN", "()I"); break;
        case 2: jvm::robotInt("getBatteryTimeLeftN", "()I"); break;
        default:
            jvm::call<jobject>(jvm::tuvraClass(), "readProximitySensorsN",
                               "()Ltuvra/TuvraSensorReading;");
    }
}

void headMove(int i) {
    jvm::call<void>(jvm::cameraClass(), "setMotorPosition", "(II)V", 60 + i % 60, -40 + i % 30);
    jvm::call<jint>(jvm::cameraClass(), "getPanMotorPosition", "()I");
}

void frame(int) {
    jvm::StdoutCapture quiet;
    jobject spot =
        jvm::call<jobject>(jvm::cameraClass(), "getSpotPosition", "(Z)Ljava/awt/Point;", JNI_TRUE);
    EXPECT_NE(spot, nullptr);
}

TEST(Soak, HoldingsStayFlat) {
    vurobot_sim::reset();
    ASSERT_EQ(jvm::robotInt("initialiseTuvra", "()I"), 0);
    ASSERT_EQ(jvm::call<jint>(jvm::cameraClass(), "initialiseMotors", "()I"), 0);
    WebcamEnvironment plain;  // the test pattern's red disc

    const struct {
        const char* what;
        void (*step)(int);
        int count;
    } runs[] = {{"robot exchanges", robotExchange, 10000},
                {"head moves", headMove, 1000},
                {"frames with spot tracking", frame, 500}};
    for (const auto& run : runs) {
        Holdings early{};
        for (int i = 0; i < run.count; ++i) {
            inFrame([&] { run.step(i); });
            if (i % 100 == 99) vurobot_sim::clearCalls();  // the simulator's log is not ours
            if (i == 99) early = holdings();
        }
        const Holdings late = holdings();
        std::printf(
            "soak, %d %s: resident %ld -> %ld KB, fds %ld -> %ld, segments %ld -> %ld, "
            "children left %s\n",
            run.count, run.what, early.residentKb, late.residentKb, early.fds, late.fds,
            early.segments, late.segments, late.children ? "yes" : "no");
        // A little room for the JVM's own growth (compiled code, metaspace).
        EXPECT_LE(late.residentKb - early.residentKb, 8 * 1024) << run.what;
        EXPECT_EQ(late.fds, early.fds) << run.what;
        EXPECT_EQ(late.segments, early.segments) << run.what;
        EXPECT_FALSE(late.children) << run.what;
    }
}

}  // namespace
