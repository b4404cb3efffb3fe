// The camera's time per frame, one thread.
#include <benchmark/benchmark.h>

#include <vector>

#include "sample_room.h"
#include "world/render.h"

namespace {

void BM_RenderRoomFromStart(benchmark::State& state) {
    const vuworld::World world = sampleroom::world();
    const vuworld::View view = sampleroom::startView(world);
    std::vector<unsigned char> frame(vuworld::kFrameBytes);
    vuworld::Renderer renderer;
    for (auto _ : state) {
        renderer.render(world, view, frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderRoomFromStart)->Unit(benchmark::kMicrosecond);

// Close to a wall that fills the view: every pixel is drawn twice.
void BM_RenderFacingAWall(benchmark::State& state) {
    const vuworld::World world = sampleroom::world();
    vuworld::View view;
    view.robot = {1.45, 0, 0};
    std::vector<unsigned char> frame(vuworld::kFrameBytes);
    vuworld::Renderer renderer;
    for (auto _ : state) {
        renderer.render(world, view, frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderFacingAWall)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
