// What recording costs: a robot exchange on the simulated board (without a
// world, its cheapest) without and with a recording, and recording one
// frame, with the file's size per minute of frames at 30 a second; the
// recorder's own part of an exchange; and a reading of the program's clock
// (tuvra.Clock's native), without and with a recording.
// Recording starts with the first "recording" case, so the plain cases
// must come first (they do, as registered).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "clock/clock.h"
#include "record/record.h"
#include "robot/robot.h"

namespace {

using namespace jtuvra;

const std::string& file() {
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("record_bench-" + std::to_string(getpid()) + ".mcap"))
                                        .string();
    return path;
}

uint64_t fileSize() {
    struct stat st {};
    return stat(file().c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void exchange(benchmark::State& state, bool recording) {
    static const bool opened = robot::initialise() == 0;
    if (!opened) {
        state.SkipWithError("the simulated board did not open");
        return;
    }
    if (recording && !record::active() && !record::start(file().c_str())) {
        state.SkipWithError("cannot record");
        return;
    }
    const uint64_t before = fileSize();
    for (auto _ : state) benchmark::DoNotOptimize(robot::readValue('S', 0));
    if (recording) {
        state.counters["bytes_per_exchange"] =
            static_cast<double>(fileSize() - before) / static_cast<double>(state.iterations());
    }
}

void clockReading(benchmark::State& state, bool recording) {
    if (recording && !record::active() && !record::start(file().c_str())) {
        state.SkipWithError("cannot record");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(clock::nanoTime());
}

// The recorder's own part of a recorded exchange: its record of a typical
// command and reply, formatted, checksummed and written.
void recorder(benchmark::State& state) {
    if (!record::active() && !record::start(file().c_str())) {
        state.SkipWithError("cannot record");
        return;
    }
    for (auto _ : state) record::exchange("D,%d,%d\r\n", 2, 10, -10, "d\r\n", 3);
}

void frame(benchmark::State& state) {
    std::vector<int32_t> pixels(capture::kPixels);
    for (int i = 0; i < capture::kPixels; ++i) pixels[i] = i * 2654435761u & 0xffffff;
    if (!record::active() && !record::start(file().c_str())) {
        state.SkipWithError("cannot record");
        return;
    }
    const uint64_t before = fileSize();
    for (auto _ : state) record::frame(record::Source::kStream, pixels.data(), 1, 0);
    const double perFrame =
        static_cast<double>(fileSize() - before) / static_cast<double>(state.iterations());
    state.counters["bytes_per_frame"] = perFrame;
    state.counters["MB_per_minute_at_30fps"] = perFrame * 30 * 60 / 1e6;
}

BENCHMARK_CAPTURE(exchange, plain, false);
BENCHMARK_CAPTURE(clockReading, plain, false);
BENCHMARK_CAPTURE(exchange, recording, true);
BENCHMARK_CAPTURE(clockReading, recording, true);
BENCHMARK(recorder);
BENCHMARK(frame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The summary that indexes every record, made as the program ends.
    const uint64_t size = fileSize();
    const auto start = std::chrono::steady_clock::now();
    record::finish();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("finish: %.0f ms to index %.0f MB, the file grew by %.1f %%\n", ms, size / 1e6,
                100.0 * (static_cast<double>(fileSize()) - size) / static_cast<double>(size));
    std::filesystem::remove(file());
}
