// The camera's time per frame in the sample arena, one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "world/render.h"
#include "world/world_json.h"

namespace {

struct Case {
    const char* name;
    vuworld::Pose robot;
    bool firstFrame;  // with a renderer made anew, as in a capture child
    vuworld::PixelGroups groups = vuworld::PixelGroups::kWidest;
};

void renderFrames(benchmark::State& state, const vuworld::World& world, const Case& c) {
    vuworld::View view;
    view.robot = c.robot;
    std::vector<unsigned char> frame(vuworld::kFrameBytes);
    vuworld::Renderer renderer(c.groups);
    for (auto _ : state) {
        if (c.firstFrame) {
            vuworld::Renderer fresh(c.groups);
            fresh.render(world, view, frame.data());
        } else {
            renderer.render(world, view, frame.data());
        }
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char** argv) {
    static vuworld::World arena;
    std::string error;
    if (!vuworld::loadWorldFile(JTUVRA_SOURCE_DIR "/demo/worlds/arena.json", arena, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    static const Case cases[] = {
        {"arena/start", arena.start, false},
        // Both balls, a box close up and the walls behind.
        {"arena/both_balls", {0.9, -0.8, 110 * M_PI / 180}, false},
        // Every pixel drawn twice: the floor, then the wall over it.
        {"arena/facing_a_wall", {1.45, 0, 0}, false},
        {"arena/first_frame", arena.start, true},
        // As a processor without AVX2 draws them.
        {"arena/facing_a_wall_in_fours", {1.45, 0, 0}, false, vuworld::PixelGroups::kFour},
    };
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(c.name, renderFrames, arena, c)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
