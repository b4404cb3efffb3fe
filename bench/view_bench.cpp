// The viewer's server side on a ten-minute trace: reading it whole, the
// series the page loads first, and one camera frame drawn and marked.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "frame.h"
#include "long_trace.h"
#include "scene.h"
#include "trace.h"

namespace {

// Written once, before any timing, and removed at exit.
const std::string& tracePath() {
    static const std::string* path = [] {
        // The process id keeps two runs at the same time from writing to one file.
        auto* p = new std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        *p += "/view-bench-" + std::to_string(getpid()) + ".jsonl";
        if (!longtrace::write(ARENA_WORLD, *p)) std::abort();
        // The handler captures nothing, as atexit() takes a plain function pointer. Its call to
        // tracePath() only returns the path already made, and since the string is never deleted it
        // still exists at exit.
        std::atexit([] { unlink(tracePath().c_str()); });
        return p;
    }();
    return *path;
}

std::vector<vuview::Sample> readAll() {
    vuview::TraceReader reader(tracePath());
    std::vector<vuview::Sample> samples;
    // The reader hands over the trace in pieces. The flag is tested only after a piece has been
    // appended, so the last one, which comes with more false, is kept too.
    for (bool more = true; more;) {
        vuview::TraceUpdate u = reader.poll();
        more = u.more;
        samples.insert(samples.end(), std::make_move_iterator(u.samples.begin()),
                       std::make_move_iterator(u.samples.end()));
    }
    return samples;
}

void BM_ReadTenMinuteTrace(benchmark::State& state) {
    // Writes the trace now if no earlier case has, so that the first iteration does not count the
    // writing.
    tracePath();
    for (auto _ : state) {
        const auto samples = readAll();
        // The trace holds one header line and kSteps step lines, and only the steps may become
        // samples.
        if (samples.size() != longtrace::kSteps) state.SkipWithError("short read");
        benchmark::DoNotOptimize(samples.data());
    }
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
