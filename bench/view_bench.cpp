// The viewer's server side on a ten-minute trace: reading it whole into
// its index (beside `wc -l` of the same file, the disk's pace), the series the page loads
// first, and one camera frame drawn and marked. VIEW_BENCH_STEPS sets the
// trace's length (60000 steps, 19 MB, unless told).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "frame.h"
#include "long_trace.h"
#include "scene.h"
#include "steps.h"
#include "trace.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long steps() {
    static const long n = [] {
        const char* v = std::getenv("VIEW_BENCH_STEPS");
        const long parsed = v ? std::strtol(v, nullptr, 10) : 0;
        return parsed > 0 ? parsed : long{longtrace::kSteps};
    }();
    return n;
}

// Written once, before any timing, and removed at exit.
const std::string& tracePath() {
    static const std::string* path = [] {
        auto* p = new std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        *p += "/view-bench-" + std::to_string(getpid()) + ".jsonl";
        if (!longtrace::write(ARENA_WORLD, *p, steps())) std::abort();
        std::atexit([] { unlink(tracePath().c_str()); });
        return p;
    }();
    return *path;
}

// Every step as the viewer shows it, movables too: read again by the
// first step's offset.
std::vector<vuview::Sample> readAll() {
    vuview::TraceReader reader(tracePath());
    std::vector<uint64_t> offsets;
    for (bool more = true; more;) {
        vuview::TraceUpdate u = reader.poll();
        more = u.more;
        offsets.insert(offsets.end(), u.offsets.begin(), u.offsets.end());
    }
    std::string error;
    auto samples = offsets.empty() ? std::vector<vuview::Sample>{}
                                   : reader.readSteps(offsets[0], offsets.size(), error);
    if (samples.size() != static_cast<size_t>(steps())) std::abort();
    return samples;
}

// The steps into the index, as the viewer reads a trace before it serves.
size_t readIndexed() {
    vuview::TraceReader reader(tracePath());
    vuview::StepIndex index;
    for (bool more = true; more;) {
        const vuview::TraceUpdate u = reader.poll();
        more = u.more;
        for (size_t k = 0; k < u.samples.size(); ++k) index.add(u.samples[k], u.offsets[k]);
    }
    return index.steps();
}

// The user and system CPU time of this process so far.
double processMilliseconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) /
           1e3;
}

// The best of five runs of `wc -l` on the trace, in milliseconds.
double wcMilliseconds() {
    double best = INFINITY;
    for (int run = 0; run < 5; ++run) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"wc", "-l", tracePath().c_str(), nullptr};
        const auto start = Clock::now();
        pid_t pid = 0;
        int status = 0;
        const bool ran =
            posix_spawnp(&pid, "wc", &actions, nullptr, const_cast<char**>(argv), environ) == 0 &&
            waitpid(pid, &status, 0) == pid && status == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!ran) return NAN;
        best =
            std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

void BM_ReadTenMinuteTrace(benchmark::State& state) {
    tracePath();
    (void)readIndexed();  // the file in the page cache, as for wc
    const double wc = wcMilliseconds();
    double total = 0, work = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu = processMilliseconds();
        const size_t n = readIndexed();
        work += processMilliseconds() - cpu;
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (n != static_cast<size_t>(steps())) state.SkipWithError("short read");
    }
    const double read = total / static_cast<double>(state.iterations());
    state.counters["wc_ms"] = wc;
    state.counters["times_wc"] = read / wc;
    // The CPU time of all its threads: on a busy machine the wall time
    // says more of the others' load than of the reading.
    state.counters["cpu_ms"] = work / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadTenMinuteTrace)->Unit(benchmark::kMillisecond);

void BM_SeriesOfTenMinutes(benchmark::State& state) {
    const auto samples = readAll();
    // The text is the same in every iteration, so the last size serves as the counter.
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string s = vuview::seriesJson(samples, 0).dump();
        bytes = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SeriesOfTenMinutes)->Unit(benchmark::kMillisecond);

void BM_CameraFrame(benchmark::State& state) {
    vuworld::World world;
    std::string error;
    if (!vuworld::loadWorldFile(ARENA_WORLD, world, error)) std::abort();
    const auto samples = readAll();
    auto finder = std::make_unique<jtuvra::spot::SpotFinder>();
    size_t i = 0;
    for (auto _ : state) {
        const auto frame =
            vuview::cameraFrame(world, samples[i], nullptr, jtuvra::spot::Colour::kRed, *finder);
        benchmark::DoNotOptimize(frame.png.data());
        // 997 shares no factor with 60000, so the stride reaches every sample once before any
        // repeats, and frames from all over the loop are averaged: 0, 997, up to 59820, then 817.
        i = (i + 997) % samples.size();
    }
}
BENCHMARK(BM_CameraFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
