// Classification, labelling and centroid on fixed frames (the spot, and every
// spot with its box), beside the pipeline a user would otherwise pick:
// OpenCV's connected components with statistics, on one thread.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "spot/spot.h"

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

const std::map<std::string, std::vector<int32_t>>& frames() {
    // Built at the first call and never deleted, so references into it stay valid until the
    // process ends. The map sorts by name, which sets the order of both the registered cases and
    // the rows of the final table.
    static const auto* all = new std::map<std::string, std::vector<int32_t>>{
        {"blank", blank()}, {"disc", disc()}, {"noisy", noisy()}, {"adversarial", adversarial()}};
    return *all;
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

void opencv(benchmark::State& state, const std::string& frame, int algorithm) {
    cv::setNumThreads(1);
    const std::vector<int32_t>& pixels = frames().at(frame);
    // A newly allocated matrix has no gaps between its rows, which lets the loop below index
    // mask.data by pixel number. The result matrices are kept across iterations, so OpenCV can
    // reuse their memory.
    cv::Mat mask(kHeight, kWidth, CV_8U), labels, stats, centroids;
    for (auto _ : state) {
        // The mask is made inside the timed loop because the finder also starts from raw pixels;
        // timing only the labelling would leave out part of the work.
        for (int i = 0; i < kPixels; ++i)
            mask.data[i] = hasColour(pixels[i], Colour::kRed) ? 255 : 0;
        const int n =
            cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S, algorithm);
        // Label 0 is the background, so it can also mean that nothing was found. The comparison is
        // strict: areas of 250, 400 and 400 choose label 2, and an area of exactly 300 is passed
        // over.
        int best = 0, bestArea = 300;
        for (int l = 1; l < n; ++l) {
            const int area = stats.at<int>(l, cv::CC_STAT_AREA);
            if (area > bestArea) best = l, bestArea = area;
        }
        benchmark::DoNotOptimize(best);
        if (best != 0) benchmark::DoNotOptimize(centroids.at<double>(best, 0));
    }
}

// Keeps each run's time to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The median when repeated, else the one run.
        for (const Run& run : runs) {
            // With repetitions the library reports the single runs first and the aggregates after
            // them. Both carry the same run_name, so the median overwrites the last single run
            // stored below.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || run.run_type == Run::RT_Iteration) {
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-12s %10s %12s %14s %14s %12s\n", "frame", "ours us", "every spot",
                    "OpenCV def us", "OpenCV BBDT us", "ours/fastest");
        // The keys must match the names registered in main(). A case left out by a filter has no
        // entry, so operator[] gives 0.0 and the ratio may print as inf or nan.
        for (const auto& [frame, pixels] : frames()) {
            const double a = times_["ours/" + frame], e = times_["ours_every_spot/" + frame],
                         d = times_["opencv_default/" + frame], b = times_["opencv_bbdt/" + frame];
            // The last column divides by the faster OpenCV run: 50 us against 120 and 100 prints
            // 0.50, and a value below 1 means the finder wins.
            std::printf("%-12s %10.1f %12.1f %14.1f %14.1f %12.2f\n", frame.c_str(), a, e, d, b,
                        a / std::min(d, b));
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Calling frames() here builds every frame before any timing starts.
    for (const auto& [frame, pixels] : frames()) {
        benchmark::RegisterBenchmark(("ours/" + frame).c_str(), ours, frame)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("ours_every_spot/" + frame).c_str(), oursEverySpot, frame)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("opencv_default/" + frame).c_str(), opencv, frame,
                                     cv::CCL_DEFAULT)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("opencv_bbdt/" + frame).c_str(), opencv, frame, cv::CCL_BBDT)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
