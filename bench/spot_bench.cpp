// Classification, labelling and centroid on fixed frames (the spot, and every
// spot with its box), beside the floor of reading the frame once and, where
// OpenCV is present, the pipeline a user would otherwise pick: OpenCV's
// connected components with statistics, on one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "spot/spot.h"
#include "world/render.h"
#include "world/world_json.h"

#ifdef JTUVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using jtuvra::spot::Colour;
using jtuvra::spot::hasColour;
using jtuvra::spot::kHeight;
using jtuvra::spot::kPixels;
using jtuvra::spot::kWidth;

constexpr int32_t kBackground = 0x5a646e;
constexpr int32_t kRed = 0xdc2828;

std::vector<int32_t> blank() { return std::vector<int32_t>(kPixels, kBackground); }

// One solid red disc of radius 40 about (180, 140), picked out by squared distance. It covers
// about 5,000 pixels, far over the 300 that opencv() asks of a spot, so this frame has one clear
// answer.
std::vector<int32_t> disc() {
    std::vector<int32_t> f = blank();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if ((x - 180) * (x - 180) + (y - 140) * (y - 140) <= 40 * 40) f[y * kWidth + x] = kRed;
    return f;
}

// Camera noise: every channel random, so that about one pixel in eight is red.
std::vector<int32_t> noisy() {
    // A fixed seed gives the same frame in every run of one build. How the distribution turns the
    // generator's numbers into channels is left to the standard library, so another library may
    // give other pixels.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> channel(0, 255);
    std::vector<int32_t> f(kPixels);
    for (auto& p : f) p = channel(random) << 16 | channel(random) << 8 | channel(random);
    return f;
}

// Small U shapes: each joins two arms below the scan line, thousands of merges.
std::vector<int32_t> adversarial() {
    std::vector<int32_t> f = blank();
    const auto mark = [&](int x, int y) { f[y * kWidth + x] = kRed; };
    // Each shape takes a cell 4 wide and 5 high whose last column and last row stay blank, so no
    // two shapes touch, even diagonally. The loop bounds keep the whole cell inside the frame.
    for (int y = 0; y + 4 < kHeight; y += 5)
        for (int x = 0; x + 4 < kWidth; x += 4) {
            for (int d = 0; d < 4; ++d) mark(x, y + d), mark(x + 2, y + d);
            // The arms at x and x + 2 are apart in their first three rows, and only this pixel in
            // the fourth joins them. A shape has 4 + 4 + 1 = 9 pixels, too few to count as a spot
            // in opencv().
            mark(x + 1, y + 3);
        }
    return f;
}

// The sample arena as the camera sees it with both balls in view: floor,
// walls, boxes and two spots of either colour.
std::vector<int32_t> arena() {
    vuworld::World world;
    std::string error;
    if (!vuworld::loadWorldFile(JTUVRA_SOURCE_DIR "/demo/worlds/arena.json", world, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    vuworld::View view;
    view.robot = {0.9, -0.8, 110 * M_PI / 180};
    std::vector<unsigned char> bgr(vuworld::kFrameBytes);
    vuworld::render(world, view, bgr.data());
    std::vector<int32_t> f(kPixels);
    jtuvra::capture::packFrame(bgr.data(), f.data());
    return f;
}

const std::map<std::string, std::vector<int32_t>>& frames() {
    static const auto* all =
        new std::map<std::string, std::vector<int32_t>>{{"blank", blank()},
                                                        {"disc", disc()},
                                                        {"arena", arena()},
                                                        {"noisy", noisy()},
                                                        {"adversarial", adversarial()}};
    return *all;
}

// What any pass over a frame costs at least: reading its pixels once, in one
// sum of four lanes, whatever the compiler's options. Four loads a turn leave
// the loop's pace to the sum rather than to where the loop's code lies.
void readOnce(benchmark::State& state) {
    using Four = uint32_t __attribute__((vector_size(16)));
    const int32_t* pixels = frames().at("noisy").data();
    static_assert(kPixels % 16 == 0);
    for (auto _ : state) {
        Four sum{};
        const auto four = [&](int i) {
            Four f;
            std::memcpy(&f, pixels + i, sizeof f);
            return f;
        };
        for (int i = 0; i < kPixels; i += 16) {
            sum += four(i);
            sum += four(i + 4);
            sum += four(i + 8);
            sum += four(i + 12);
        }
        // A scalar: the vector's address would keep it in memory in the loop.
        uint32_t total = sum[0] + sum[1] + sum[2] + sum[3];
        benchmark::DoNotOptimize(total);
    }
}

void ours(benchmark::State& state, const std::string& frame) {
    const std::vector<int32_t>& pixels = frames().at(frame);
    // Made once outside the loop, so that the time is that of find() alone and not of constructing
    // the finder.
    auto finder = std::make_unique<jtuvra::spot::SpotFinder>();
    for (auto _ : state) benchmark::DoNotOptimize(finder->find(pixels.data(), Colour::kRed));
}

void oursEverySpot(benchmark::State& state, const std::string& frame) {
    const std::vector<int32_t>& pixels = frames().at(frame);
    auto finder = std::make_unique<jtuvra::spot::SpotFinder>();
    std::vector<jtuvra::spot::Blob> spots;
    for (auto _ : state) {
        finder->spots(pixels.data(), Colour::kRed, spots);
        benchmark::DoNotOptimize(spots.data());
    }
}

#ifdef JTUVRA_BENCH_OPENCV
void opencv(benchmark::State& state, const std::string& frame, int algorithm) {
    cv::setNumThreads(1);
    const std::vector<int32_t>& pixels = frames().at(frame);
    cv::Mat mask(kHeight, kWidth, CV_8U), labels, stats, centroids;
    for (auto _ : state) {
        for (int i = 0; i < kPixels; ++i)
            mask.data[i] = hasColour(pixels[i], Colour::kRed) ? 255 : 0;
        const int n =
            cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S, algorithm);
        int best = 0, bestArea = 300;
        for (int l = 1; l < n; ++l) {
            const int area = stats.at<int>(l, cv::CC_STAT_AREA);
            if (area > bestArea) best = l, bestArea = area;
        }
        benchmark::DoNotOptimize(best);
        if (best != 0) benchmark::DoNotOptimize(centroids.at<double>(best, 0));
    }
}
#endif

// Keeps each run's time to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The median when repeated, else the one run.
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || run.run_type == Run::RT_Iteration) {
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double floor = times_["read_once"];
        std::printf("\nreading a frame once: %.1f us\n", floor);
        std::printf("%-12s %8s %8s %11s %8s %13s %12s\n", "frame", "ours us", "/ floor",
                    "every spot", "/ floor", "OpenCV us", "ours/OpenCV");
        for (const auto& [frame, pixels] : frames()) {
            const double a = times_["ours/" + frame], e = times_["ours_every_spot/" + frame];
            std::printf("%-12s %8.1f %8.2f %11.1f %8.2f", frame.c_str(), a, a / floor, e,
                        e / floor);
#ifdef JTUVRA_BENCH_OPENCV
            // The faster of its two algorithms.
            const double cv =
                std::min(times_["opencv_default/" + frame], times_["opencv_bbdt/" + frame]);
            std::printf(" %13.1f %12.2f", cv, a / cv);
#endif
            std::printf("\n");
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("read_once", readOnce)->Unit(benchmark::kMicrosecond);
    for (const auto& [frame, pixels] : frames()) {
        benchmark::RegisterBenchmark(("ours/" + frame).c_str(), ours, frame)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("ours_every_spot/" + frame).c_str(), oursEverySpot, frame)
            ->Unit(benchmark::kMicrosecond);
#ifdef JTUVRA_BENCH_OPENCV
        benchmark::RegisterBenchmark(("opencv_default/" + frame).c_str(), opencv, frame,
                                     cv::CCL_DEFAULT)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("opencv_bbdt/" + frame).c_str(), opencv, frame, cv::CCL_BBDT)
            ->Unit(benchmark::kMicrosecond);
#endif
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
