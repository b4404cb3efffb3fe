// What a sensor reports for what it measures: the world file's table, a
// fixed bias per sensor and noise on each reading.
#ifndef VUWORLD_RESPONSE_H
#define VUWORLD_RESPONSE_H

#include <cstdint>
#include <utility>
#include <vector>

#include "world/world.h"

namespace vuworld {

// Linear interpolation in a table of rising measures, flat beyond its ends.
double lookup(const std::vector<std::pair<double, double>>& table, double measure);

// A seeded stream of standard normal numbers for one sensor. The number for
// a step depends only on the seed, the sensor and the step, so that reading
// a sensor more or less often (a trace does) changes none of its readings.
class NoiseStream {
public:
    NoiseStream(uint64_t seed, uint64_t sensor);
    double normal(uint64_t draw) const;

private:
    uint64_t key_;
};

// One sensor: its stream and its bias.
class Channel {
public:
    Channel(const SensorModel& model, uint64_t seed, uint64_t sensor);
    // The raw value reported at step for a noiseless raw value.
    int report(double raw, uint64_t step, bool noisy) const;

private:
    NoiseStream stream_;
    double noise_;
    double bias_;
};

}  // namespace vuworld

#endif
