// Simulated seconds per wall second, one thread: the robot driving about the
// arena with all 20 sensors read every step, and again with a camera frame
// every 100 simulated milliseconds, or with a trace line every step; and the
// largest world a file may describe, its objects piled where they cost most.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "world/render.h"
#include "world/simulation.h"
#include "world/trace.h"
#include "world/world_json.h"

namespace {

using namespace vuworld;

World arena() {
    World w;
    std::string error;
    if (!loadWorldFile(JTUVRA_SOURCE_DIR "/demo/worlds/arena.json", w, error)) std::abort();
    return w;
}

// Wheel speeds that carry the robot about, now and then into a wall.
void drive(Simulation& s) {
    const uint64_t phase = s.steps() / 150;
    s.setSpeed(phase % 3 == 0 ? 300 : 150, phase % 2 == 0 ? 300 : 120);
}

void readAll(Simulation& s) {
    benchmark::DoNotOptimize(s.sensor(kProximitySensor).data());
    benchmark::DoNotOptimize(s.sensor(kAmbientSensor).data());
    benchmark::DoNotOptimize(s.sensor(kLongRangeSensor).data());
    benchmark::DoNotOptimize(s.readings());
}

void report(benchmark::State& state, const Simulation& s) {
    state.counters["simulated_s_per_s"] =
        benchmark::Counter(s.seconds(), benchmark::Counter::kIsRate);
}

void BM_AllSensorsEveryStep(benchmark::State& state) {
    Simulation s(arena(), 1);
    for (auto _ : state) {
        drive(s);
        s.step();
        readAll(s);
    }
    report(state, s);
}
BENCHMARK(BM_AllSensorsEveryStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AllSensorsAndAFrameEvery100ms(benchmark::State& state) {
    Simulation s(arena(), 1);
    std::vector<unsigned char> frame(kFrameBytes);
    Renderer renderer;
    for (auto _ : state) {
        drive(s);
        s.step();
        readAll(s);
        if (s.steps() % 10 == 0) {
            renderer.render(s.world(), s.view(), frame.data());
            benchmark::DoNotOptimize(frame.data());
        }
    }
    report(state, s);
}
BENCHMARK(BM_AllSensorsAndAFrameEvery100ms)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A run's trace costs its run more than its steps do: the line's
// sensors, its text and its write.
void BM_AllSensorsAndATraceLineEveryStep(benchmark::State& state) {
    Simulation s(arena(), 1);
    TraceWriter trace("/dev/null", 1);
    for (auto _ : state) {
        drive(s);
        s.step();
        readAll(s);
        trace.step(s, std::nullopt);
    }
    report(state, s);
}
BENCHMARK(BM_AllSensorsAndATraceLineEveryStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The largest world a file may describe, at its worst: every wall across
// the robot's way and its lights' light, every box piled on the next, the
// balls and movable boxes among them, so that the robot drives into all at
// once.
World largest() {
    World w;
    Wall wall;
    wall.a = {0.5, -1};
    wall.b = {0.5, 1};
    w.walls.assign(kMaxWalls, wall);
    for (size_t i = 0; i < kMaxBoxes; ++i) {
        Box b;
        b.centre = {0.8, 0};
        b.movable = i < kMaxMovables / 2;
        w.boxes.push_back(b);
    }
    Ball ball;
    ball.centre = {0.3, 0};
    w.balls.assign(kMaxMovables / 2, ball);
    for (size_t i = 0; i < kMaxLights; ++i) w.lights.push_back({{3, 0.01 * i}, 1.5, 1});
    w.start = {0, 0, 0};
    return w;
}

void BM_LargestWorldAllSensorsEveryStep(benchmark::State& state) {
    Simulation s(largest(), 1);
    for (auto _ : state) {
        s.setSpeed(300, 300);
        s.step();
        readAll(s);
    }
    report(state, s);
}
BENCHMARK(BM_LargestWorldAllSensorsEveryStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
