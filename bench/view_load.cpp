// Measures a replay of a ten-minute trace in headless Chromium: how long the
// viewer takes to read it, the page to show its last step with the camera's
// frame, and the slider to bring up a step anywhere in it.
//
//   view_load [TRACE]     (without TRACE, writes one in the arena)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "browser.h"
#include "long_trace.h"
#include "process.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Fractional milliseconds on the steady clock, so a change to the system's time during a run
// cannot bend a figure.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    testview::TempDir dir;
    // The folder is declared before the browser and the viewer, so it is destroyed after both, and
    // a trace written in it outlasts its reader.
    std::string trace = argc > 1 ? argv[1] : dir / "ten-minutes.jsonl";
    if (argc <= 1 && !longtrace::write(ARENA_WORLD, trace)) return 1;

    // Made before the first clock reading, so that the browser's own start counts in no figure.
    testview::Browser browser;
    if (!browser.ready()) {
        std::fprintf(stderr, "view_load: no browser (%s)\n", browser.missing().c_str());
        return 1;
    }
    const auto start = Clock::now();
    // Port 0 has the system pick a free port; the pattern's group takes the number from the
    // address the viewer prints.
    Process viewer({TUVRA_VIEW, "--port", "0", trace});
    const auto port = viewer.waitFor(R"(http://127\.0\.0\.1:(\d+)/)");
    if (!port) return 1;
    const double serving = millisecondsSince(start);

    const auto opened = Clock::now();
    browser.open("http://127.0.0.1:" + *port + "/");
    // The script's value is the step count once all its conditions hold. The width is tested too
    // because an image that failed to load also counts as complete.
    const json steps = browser.until(
        "const i = document.getElementById('camera');"
        "return document.body.dataset.ready === '1' && i.complete && i.naturalWidth > 0 &&"
        " Number(document.body.dataset.steps)");
    const double shown = millisecondsSince(opened);
    const json pageOwn = browser.run("return Number(document.body.dataset.loadMs)");
    std::printf("steps: %s\n", steps.dump().c_str());
    std::printf("viewer reads the trace and serves: %.0f ms\n", serving);
    std::printf("page shows the last step and its frame: %.0f ms (the page's own count %s ms)\n",
                shown, pageOwn.dump().c_str());
    std::printf("from starting the viewer to the page shown: %.0f ms\n", serving + shown);

    // Steps spread over the whole trace, in an order that jumps about.
    const long n = steps.is_number() ? steps.get<long>() : 0;
    std::vector<double> seeks, ownSeeks;
    for (const double share : {0.5, 0.0, 1.0, 0.25, 0.9, 0.1, 0.75, 0.33, 0.66, 0.01}) {
        // Share 1.0 would fall one past the end: of 60000 steps it gives 60000, held to 59999,
        // while 0.25 gives 15000.
        const long index = std::min(n - 1, static_cast<long>(share * static_cast<double>(n)));
        const auto moved = Clock::now();
        // Setting a slider's value from a script fires no event, so the input event is sent by
        // hand.
        browser.run("const s = document.getElementById('slider'); s.value = " +
                    std::to_string(index) + "; s.dispatchEvent(new Event('input'));");
        // The pose must be of the very step, the frame only fewer than ten steps from it: for step
        // 15000, frames 14991 to 15009 will do.
        browser.until(
            "const i = document.getElementById('camera');"
            "const s = " +
            std::to_string(index) +
            ";"
            "return document.getElementById('pose').dataset.index === String(s) &&"
            " Math.abs(Number(i.dataset.frameIndex) - s) < 10 && i.complete");
        // Taken before the page's own count is waited for, which would otherwise add to this time.
        seeks.push_back(millisecondsSince(moved));
        const json own = browser.until("return document.body.dataset.seekMs");
        if (own.is_string()) ownSeeks.push_back(std::stod(own.get<std::string>()));
        // Removed so that the next move waits for its own count and cannot read this one again.
        browser.run("delete document.body.dataset.seekMs");
    }
    // Sorted for the figures below: of ten moves, the element at 5 is the upper of the middle two,
    // and the last is the longest.
    std::sort(seeks.begin(), seeks.end());
    std::sort(ownSeeks.begin(), ownSeeks.end());
    std::printf("slider to a step and its frame, over %zu moves: median %.0f ms, longest %.0f ms\n",
                seeks.size(), seeks[seeks.size() / 2], seeks.back());
    if (!ownSeeks.empty()) {
        std::printf("  the page's own count: median %.0f ms, longest %.0f ms\n",
                    ownSeeks[ownSeeks.size() / 2], ownSeeks.back());
    }
    return 0;
}
