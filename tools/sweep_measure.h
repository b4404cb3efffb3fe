// tuvra-sweep's reading of one run: what the world measured, from the run's
// trace, and what the program reported, from its outcome file. Apart from
// the sweep's running, so that the report can read a trace's steps too.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace sweep_measure {

// The fields of a trace's step line that the sweep reads. Parsing each line
// whole made the sweep's one process the limit of a sweep of short runs; the
// writer gives each key once and no string value holds a quote, so each
// field is found by its key. False for a line cut short.
struct Step {
    double t, x, y, heading, battery;
    bool fixed;
};

bool readStep(const std::string& line, Step& s);

// What the world measured, from the trace: collisions (touches of something
// fixed), the distance the robot's centre travelled, the closest approach of
// its body to a wall, the final pose and the battery's charge used.
// Null when its header cannot be read or no step follows it.
nlohmann::json measure(const std::filesystem::path& trace);

// The values the program reported, by name, the last of each name winning;
// lines cut short are left out.
nlohmann::json reported(const std::filesystem::path& file);

}  // namespace sweep_measure
