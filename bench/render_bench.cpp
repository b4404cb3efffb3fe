// The camera's time per frame in the sample arena, one thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "world/render.h"
#include "world/world_json.h"

namespace {

const vuworld::World& arena() {
    static const vuworld::World world = [] {
        vuworld::World w;
        std::string error;
        if (!vuworld::loadWorldFile(JTUVRA_SOURCE_DIR "/demo/worlds/arena.json", w, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        return w;
    }();
    return world;
}

vuworld::View from(const vuworld::Pose& robot) {
    vuworld::View view;
    view.robot = robot;
    return view;
}

void renderFrames(benchmark::State& state, const vuworld::View& view) {
    std::vector<unsigned char> frame(vuworld::kFrameBytes);
    vuworld::Renderer renderer;
    for (auto _ : state) {
        renderer.render(arena(), view, frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

void BM_RenderArenaFromStart(benchmark::State& state) { renderFrames(state, from(arena().start)); }
BENCHMARK(BM_RenderArenaFromStart)->Unit(benchmark::kMicrosecond);

// Both balls, a box close up and the walls behind.
void BM_RenderArenaBothBalls(benchmark::State& state) {
    renderFrames(state, from({0.9, -0.8, 110 * M_PI / 180}));
}
BENCHMARK(BM_RenderArenaBothBalls)->Unit(benchmark::kMicrosecond);

// Close to a wall that fills the view: every pixel is drawn twice.
void BM_RenderArenaFacingAWall(benchmark::State& state) {
    renderFrames(state, from({1.45, 0, 0}));
}
BENCHMARK(BM_RenderArenaFacingAWall)->Unit(benchmark::kMicrosecond);

// As in a capture child forked from a process that never rendered: the
// buffers and the per-pixel table are made anew for the one frame.
void BM_RenderArenaFirstFrame(benchmark::State& state) {
    const vuworld::View view = from(arena().start);
    std::vector<unsigned char> frame(vuworld::kFrameBytes);
    for (auto _ : state) {
        vuworld::Renderer renderer;
        renderer.render(arena(), view, frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderArenaFirstFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
