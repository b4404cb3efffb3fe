// The camera's time per frame, one thread.
#include <benchmark/benchmark.h>

#include <vector>

#include "sample_room.h"
#include "world/render.h"

namespace {

void renderFrames(benchmark::State& state, const vuworld::World& world, const vuworld::View& view) {
    std::vector<unsigned char> frame(vuworld::kFrameBytes);
    vuworld::Renderer renderer;
    for (auto _ : state) {
        renderer.render(world, view, frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

void BM_RenderRoomFromStart(benchmark::State& state) {
    const vuworld::World world = sampleroom::world();
    renderFrames(state, world, sampleroom::startView(world));
}
BENCHMARK(BM_RenderRoomFromStart)->Unit(benchmark::kMicrosecond);

// Close to a wall that fills the view: every pixel is drawn twice.
void BM_RenderFacingAWall(benchmark::State& state) {
    vuworld::View view;
    view.robot = {1.45, 0, 0};
    renderFrames(state, sampleroom::world(), view);
}
BENCHMARK(BM_RenderFacingAWall)->Unit(benchmark::kMicrosecond);

// As in a capture child forked from a process that never rendered: the
// buffers and the per-pixel table are made anew for the one frame.
void BM_RenderFirstFrame(benchmark::State& state) {
    const vuworld::World world = sampleroom::world();
    const vuworld::View view = sampleroom::startView(world);
    std::vector<unsigned char> frame(vuworld::kFrameBytes);
    for (auto _ : state) {
        vuworld::Renderer renderer;
        renderer.render(world, view, frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderFirstFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
