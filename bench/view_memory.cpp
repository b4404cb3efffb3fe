// The viewer's memory over a trace of 2 GB of real steps (about 22 hours at
// 100 steps a second): its peak resident memory once it has read the trace,
// once the page has loaded it and replayed steps all over it (in headless
// Chromium, when there is one), and once steps and frames were asked for.
// The trace is written in a folder of its own and removed after.
//
//   view_memory [GIGABYTES]     (2 unless given)
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "browser.h"
#include "long_trace.h"
#include "process.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One line a step as the simulated world writes them, the robot driving
// loops in the arena, a frame every tenth step.
long writeSteps(std::ofstream& out, double gigabytes) {
    const double bytes = gigabytes * (1u << 30);
    char line[640];
    uint32_t noise = 1;
    long i = 1;
    for (double written = 0; written < bytes; ++i) {
        const double t = i * 0.01, a = t * 0.3;
        int proximity[16];
        for (int& p : proximity) {
            noise = noise * 1664525u + 1013904223u;
            p = 40 + static_cast<int>(noise >> 24);
        }
        char frame[40] = "";
        if (i % 10 == 0) std::snprintf(frame, sizeof frame, R"("frame":"%016lx",)", i);
        const int n = std::snprintf(
            line, sizeof line,
            R"({"t":%.2f,"x":%.6f,"y":%.6f,"heading":%.6f,"contact":false,"speed":[120,180],)"
            R"("position":[%ld,%ld],"proximity":[%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d],)"
            R"("pan":%.4f,"tilt":-30.0,"battery":%ld,%s"movables":[[0.95,0.3,0.0],[-0.9,0.6,0.0]]})"
            "\n",
            t, 0.8 * std::cos(a), 0.5 * std::sin(a), std::fmod(a + M_PI / 2, 2 * M_PI), 12 * i / 10,
            18 * i / 10, proximity[0], proximity[1], proximity[2], proximity[3], proximity[4],
            proximity[5], proximity[6], proximity[7], proximity[8], proximity[9], proximity[10],
            proximity[11], proximity[12], proximity[13], proximity[14], proximity[15],
            90 + 20 * std::sin(t), 1500 - i / 100000, frame);
        out.write(line, n);
        written += n;
    }
    return i - 1;
}

// The viewer's peak and present resident memory, in MB.
std::string memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long peak = 0, now = 0;
    for (std::string key; status >> key;) {
        if (key == "VmHWM:") status >> peak;
        if (key == "VmRSS:") status >> now;
    }
    char s[80];
    std::snprintf(s, sizeof s, "peak %.0f MB, now %.0f MB", peak / 1024.0, now / 1024.0);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const double gigabytes = argc > 1 ? std::atof(argv[1]) : 2;
    // Started first, so that its start is not counted as the page's.
    testview::Browser browser;
    testview::TempDir dir;
    const std::string trace = dir / "long.jsonl";
    auto start = Clock::now();
    long steps = 0;
    {
        std::ofstream out(trace, std::ios::binary);
        if (!longtrace::writeHeader(ARENA_WORLD, out)) return 1;
        steps = writeSteps(out, gigabytes);
        if (!out.flush()) {
            std::fprintf(stderr, "view_memory: cannot write %s\n", trace.c_str());
            return 1;
        }
    }
    // On the disk before the viewer starts: 2 GB written back meanwhile
    // would slow the browser's own files, and count as the page's time.
    const int fd = open(trace.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) fdatasync(fd), close(fd);
    std::printf("trace: %.2f GB, %ld steps, written in %.0f s\n", gigabytes, steps,
                secondsSince(start));

    start = Clock::now();
    Process viewer({TUVRA_VIEW, "--port", "0", trace});
    const auto port = viewer.waitFor(R"(http://127\.0\.0\.1:(\d+)/)", std::chrono::hours(1));
    if (!port) return 1;
    std::printf("viewer reads it in %.1f s: %s\n", secondsSince(start),
                memory(viewer.pid()).c_str());

    if (browser.ready()) {
        start = Clock::now();
        browser.open("http://127.0.0.1:" + *port + "/");
        browser.until(
            "const i = document.getElementById('camera');"
            "return document.body.dataset.ready === '1' && i.complete && i.naturalWidth > 0");
        const double shown = secondsSince(start);
        for (const double share : {0.5, 0.0, 1.0, 0.25, 0.9, 0.1, 0.75, 0.33}) {
            const long index = std::min(steps - 1, static_cast<long>(share * steps));
            browser.run("const s = document.getElementById('slider'); s.value = " +
                        std::to_string(index) + "; s.dispatchEvent(new Event('input'));");
            browser.until("return document.getElementById('pose').dataset.index === '" +
                          std::to_string(index) + "'");
        }
        browser.run("document.getElementById('play').click()");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::printf("page shown in %.1f s, slider moved and played: %s\n", shown,
                    memory(viewer.pid()).c_str());
    } else {
        std::printf("no browser (%s): the page's requests only\n", browser.missing().c_str());
    }

    httplib::Client client("127.0.0.1", std::stoi(*port));
    client.set_read_timeout(std::chrono::seconds(60));
    bool ok = static_cast<bool>(client.Get("/api/series"));
    start = Clock::now();
    for (long k = 0; k < 200; ++k) {
        const long i = (k * 7919 * 104729) % steps;
        const auto state = client.Get(("/api/state?i=" + std::to_string(i)).c_str());
        const auto frame = client.Get(("/api/frame.png?i=" + std::to_string(i)).c_str());
        ok = ok && state && state->status == 200 && frame && frame->status == 200;
    }
    std::printf("200 steps and frames anywhere in it in %.1f s%s: %s\n", secondsSince(start),
                ok ? "" : " (some failed)", memory(viewer.pid()).c_str());
    kill(viewer.pid(), SIGTERM);
    viewer.wait();
    return ok ? 0 : 1;
}
