// tuvra-sweep's reading of one run: what the world measured and the path the
// report draws, from the run's trace in one pass, and what the program
// reported, from its outcome file. Apart from the sweep's running, so that
// the report reads traces the same way.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sweep_measure {

// The fields of a trace's step line that the sweep reads. Parsing each line
// whole made the sweep's one process the limit of a sweep of short runs; the
// writer gives each key once and no string value holds a quote, so each
// field is found by its key in one scan of the line's quotes. False for a
// line cut short.
struct Step {
    double t, x, y, heading, battery;
    bool fixed;
};

bool readStep(std::string_view line, Step& s);

struct Ball {
    double x, y;
    std::string colour;  // rgb(R,G,B)
};

// What the report draws of a run: its arena (null when the trace's header
// does not give one), the balls where the run had them, and a few hundred
// points of its path.
struct Path {
    nlohmann::json world;
    std::vector<Ball> balls;
    std::vector<std::pair<double, double>> points;
};

// The few hundred points of a path the report draws: plenty at its scale.
constexpr size_t kPathPoints = 300;

struct Trace {
    // What the world measured: collisions (touches of something fixed), the
    // distance the robot's centre travelled, the closest approach of its
    // body to a wall, the final pose and the battery's charge used. Null
    // when the header cannot be read or no step follows it.
    nlohmann::json measured;
    Path path;
    bool found = false;  // the trace has a first line
};

// Reads a trace to its end, or to a line cut short by a kill; its path
// only, without measuring, unless told.
Trace readTrace(const std::filesystem::path& trace, bool measure = true);

// The values the program reported, by name, the last of each name winning;
// lines cut short are left out.
nlohmann::json reported(const std::filesystem::path& file);

}  // namespace sweep_measure
