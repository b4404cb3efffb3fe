// How soon a capture stream ends: close() from another thread while a
// next() waits, and the capture process after its program has gone, with
// the camera answering, slow or hung. Run it with the virtual webcam:
//   LD_PRELOAD=build/sim/libvwebcam.so build/bench/stream_end [rounds]
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/stream.h"
#include "diagnostics/diagnostics.h"

namespace {

using jtuvra::capture::FrameInfo;
using jtuvra::capture::FrameStream;
using jtuvra::capture::StreamStatus;
using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void row(const char* what, const char* camera, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("| %s | %s | - | - | 0 |\n", what, camera);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("| %s | %s | %.1f | %.1f | %zu |\n", what, camera, ms[ms.size() / 2], ms.back(),
                ms.size());
    std::fflush(stdout);  // before the next fork
}

std::unique_ptr<FrameStream> open() {
    std::string failure;
    std::unique_ptr<FrameStream> stream = FrameStream::open(5000, failure);
    if (!stream) std::fprintf(stderr, "no stream: %s\n", failure.c_str());
    return stream;
}

// close() while another thread waits in next(): how long close() takes, and
// how long the waiting next() takes to return.
void closeDuringWait(const char* variable, const char* value, int rounds) {
    std::vector<double> closes, returns;
    for (int r = 0; r < rounds; ++r) {
        setenv(variable, value, 1);
        std::unique_ptr<FrameStream> stream = open();
        unsetenv(variable);
        if (!stream) return;
        const auto ignore = [](const int32_t*, const FrameInfo&) {};
        if (std::string(variable) == "VWEBCAM_FPS") stream->next(5000, ignore);
        Clock::time_point returned;
        std::thread reader([&] {
            stream->next(60000, ignore);
            returned = Clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = Clock::now();
        stream->close();
        const auto closed = Clock::now();
        reader.join();
        closes.push_back(millisecondsBetween(start, closed));
        returns.push_back(millisecondsBetween(start, returned));
    }
    const std::string camera = std::string(variable) + "=" + value;
    row("close() during a wait", camera.c_str(), closes);
    row("the waiting next() returns", camera.c_str(), returns);
}

// A program that ends with its stream open: how long its capture process,
// which this process adopts, outlives it.
void programEnd(const char* hang, int rounds) {
    std::vector<double> after;
    for (int r = 0; r < rounds; ++r) {
        setenv("VWEBCAM_HANG", hang, 1);
        int fds[2];
        if (::pipe(fds) != 0) return;
        const pid_t program = ::fork();
        if (program == 0) {
            std::unique_ptr<FrameStream> stream = open();
            const pid_t capture = stream ? stream->process() : -1;
            (void)!::write(fds[1], &capture, sizeof capture);
            ::_exit(0);
        }
        unsetenv("VWEBCAM_HANG");
        ::close(fds[1]);
        pid_t capture = -1;
        (void)!::read(fds[0], &capture, sizeof capture);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(program, &status, 0);
        const auto ended = Clock::now();
        if (capture <= 0) continue;
        while (::waitpid(capture, &status, WNOHANG) != capture) {
            if (Clock::now() - ended > std::chrono::seconds(20)) {
                ::kill(capture, SIGKILL);
                ::waitpid(capture, &status, 0);
                std::fprintf(stderr, "a capture process outlived its program by 20 s\n");
                break;
            }
            ::usleep(100);
        }
        after.push_back(millisecondsBetween(ended, Clock::now()));
    }
    row("the capture process after its program", *hang != '\0' ? "VWEBCAM_HANG=sync" : "answering",
        after);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("PR_SET_CHILD_SUBREAPER");
        return 1;
    }
    setenv("VWEBCAM_START_MS", "0", 1);
    setenv("VWEBCAM_DARK_FRAMES", "0", 1);
    jtuvra::diagnostics::setEnabled(false);  // the camera's lines at every open
    std::printf("| what | camera | median ms | longest ms | rounds |\n|---|---|---|---|---|\n");
    std::fflush(stdout);
    closeDuringWait("VWEBCAM_HANG", "sync", rounds);
    closeDuringWait("VWEBCAM_FPS", "0.1", rounds);
    programEnd("", rounds);
    programEnd("sync", rounds);
    return 0;
}
