// Randomised worlds: a world file may give a distribution where it gives a
// number ({"uniform": [a, b]}, {"normal": [mean, sd]}) or any value
// ({"choice": [...]}). Each run draws them from its seed into a plain world
// file, which the loader then reads with all its checks.
#ifndef VUWORLD_WORLD_DRAW_H
#define VUWORLD_WORLD_DRAW_H

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "world.h"

namespace vuworld {

// xoshiro256** seeded through splitmix64: the same numbers on every machine
// and library, which the standard library's distributions do not promise.
class DrawRandom {
public:
    explicit DrawRandom(uint64_t seed);
    uint64_t next();
    double unit();  // [0, 1), 53 bits
    double uniform(double low, double high);
    double normal(double mean, double sd);  // Box-Muller, one value a pair of draws
    size_t index(size_t n);                 // 0 to n - 1

private:
    uint64_t s_[4];
};

// Whether the document holds any distribution.
bool hasDistribution(const nlohmann::json& document);

// One draw of every distribution in the document, in the order of its keys.
// Whole numbers where the loader wants them (colours, counts). False with
// error when a distribution is malformed.
bool drawOnce(const nlohmann::json& document, DrawRandom& random, nlohmann::json& drawn,
              std::string& error);

// What overlaps in a world: the robot with a wall, box or ball; a ball or box
// with another or with a wall. Empty when nothing does.
std::string overlap(const World& world);

// The world a seed draws: drawn again while something overlaps, at most
// kMostDraws times, each redraw handed to say; the loader's checks apply to
// every draw. A text without distributions is parsed as it is.
inline constexpr int kMostDraws = 100;
bool drawWorld(const std::string& text, uint64_t seed, World& world, std::string& error,
               const std::function<void(const std::string&)>& say);

// loadWorldFile, drawn from the seed when the file holds distributions; a
// redraw is said on standard error.
bool loadDrawnWorldFile(const std::string& path, uint64_t seed, World& world, std::string& error);

}  // namespace vuworld

#endif
