// A ten-minute trace in the arena, written as the simulated world writes one:
// a step every 10 ms, a frame every 100 ms, the robot driving loops.
#ifndef TUVRA_BENCH_LONG_TRACE_H
#define TUVRA_BENCH_LONG_TRACE_H

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "world/world_json.h"

namespace longtrace {

inline constexpr int kSteps = 60000;

// The header line with the world; false when the world file cannot be read.
inline bool writeHeader(const std::string& worldFile, std::ostream& out) {
    vuworld::World world;
    std::string error;
    if (!vuworld::loadWorldFile(worldFile, world, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    nlohmann::json header = {{"trace", 1},
                             {"world", nlohmann::json::parse(vuworld::worldToJson(world))},
                             {"clock", "deterministic"},
                             {"seed", 1},
                             {"step", 0.01}};
    out << header.dump() << '\n';
    return true;
}

// Writes the trace of steps steps; false when the world file cannot be read.
inline bool write(const std::string& worldFile, const std::string& path, long steps = kSteps) {
    std::ofstream out(path, std::ios::binary);
    if (!writeHeader(worldFile, out)) return false;
    uint32_t noise = 1;
    for (long i = 1; i <= steps; ++i) {
        const double t = i * 0.01;
        const double a = t * 0.3;
        nlohmann::json line = {{"t", t},
                               {"x", 0.8 * std::cos(a)},
                               {"y", 0.5 * std::sin(a)},
                               {"heading", std::fmod(a + M_PI / 2, 2 * M_PI)},
                               {"contact", false},
                               {"speed", {120, 180}},
                               {"position", {12 * i / 10, 18 * i / 10}},
                               {"pan", 90 + 20 * std::sin(t)},
                               {"tilt", -30.0},
                               {"battery", 100 - i / 1000}};
        nlohmann::json proximity = nlohmann::json::array();
        for (int k = 0; k < 16; ++k) {
            noise = noise * 1664525u + 1013904223u;
            proximity.push_back(40 + static_cast<int>(noise >> 24));
        }
        line["proximity"] = proximity;
        if (i % 10 == 0) {
            char hash[17];
            std::snprintf(hash, sizeof hash, "%016lx", i);
            line["frame"] = hash;
        }
        line["movables"] = {{0.95, 0.3, 0.0}, {-0.9, 0.6, 0.0}};
        out << line.dump() << '\n';
    }
    return static_cast<bool>(out);
}

}  // namespace longtrace

#endif
