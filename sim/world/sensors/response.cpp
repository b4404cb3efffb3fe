/*
 * Turns a noiseless measure into the whole number a sensor reports. The table lookup gives the raw
 * value, and a channel then adds its fixed bias and the noise for that step. The noise is hashed
 * from the seed, sensor and step with no running state, so the order of calls doesn't matter.
 */
#include "response.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vuworld {

double lookup(const std::vector<std::pair<double, double>>& table, double measure) {
    if (table.empty()) return 0;
    if (measure <= table.front().first) return table.front().second;
    if (measure >= table.back().first) return table.back().second;
    const auto above = std::upper_bound(table.begin(), table.end(), measure,
                                        [](double m, const auto& p) { return m < p.first; });
    // The two returns for the ends leave the measure strictly inside the table, so both neighbours
    // exist and differ.
    const auto below = above - 1;
    const double f = (measure - below->first) / (above->first - below->first);
    return below->second + f * (above->second - below->second);
}

namespace {

uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// In (0, 1]: never 0, whose logarithm Box-Muller cannot take.
double unit(uint64_t bits) { return (static_cast<double>(bits >> 11) + 1.0) * 0x1.0p-53; }

// The bias takes the draw after the last any run reaches.
constexpr uint64_t kBiasDraw = std::numeric_limits<uint64_t>::max();

}  // namespace

NoiseStream::NoiseStream(uint64_t seed, uint64_t sensor) : key_(mix(mix(seed) ^ sensor)) {}

double NoiseStream::normal(uint64_t draw) const {
    const uint64_t a = mix(key_ ^ mix(draw));
    const uint64_t b = mix(a);
    return std::sqrt(-2.0 * std::log(unit(a))) * std::cos(2.0 * kPi * unit(b));
}

// The bias draws from stream_, which must therefore be declared, and so initialised, before bias_.
Channel::Channel(const SensorModel& model, uint64_t seed, uint64_t sensor)
    : stream_(seed, sensor), noise_(model.noise), bias_(model.bias * stream_.normal(kBiasDraw)) {}

int Channel::report(double raw, uint64_t step, bool noisy) const {
    if (noisy) raw += bias_ + noise_ * stream_.normal(step);
    // Clamping first keeps the rounded value non-negative and within int.
    return static_cast<int>(std::lround(std::clamp(raw, 0.0, 1e9)));
}

}  // namespace vuworld
