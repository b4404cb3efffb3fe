// Reads a run's trace and outcome file for tuvra-sweep (sweep_measure.h).
#include "sweep_measure.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "trace_format.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace sweep_measure {

// Fills s field by field, so after a false return it may hold a mix of new and old values. Callers
// stop at the first false and don't use it.
bool readStep(const std::string& line, Step& s) {
    if (line.size() < 2 || line.front() != '{' || line.back() != '}') return false;
    namespace trace = vuworld::trace;
    const char* const end = line.data() + line.size();
    // Searching with the quotes and colon keeps a short key from matching the end of a longer one:
    // "x": is not found inside "max":. The value must follow the colon directly, as from_chars
    // skips no spaces.
    const auto at = [&](const char* key) -> const char* {
        const std::string field = std::string("\"") + key + "\":";
        const size_t i = line.find(field);
        return i == std::string::npos ? nullptr : line.data() + i + field.size();
    };
    // from_chars stops at the comma or brace after the number and takes no notice of the locale. A
    // missing key, a non-number or a value out of range gives false.
    const auto number = [&](const char* key, double& v) {
        const char* p = at(key);
        return p != nullptr && std::from_chars(p, end, v).ec == std::errc();
    };
    const char* fixed = at(trace::kFixed);
    if (fixed == nullptr) return false;
    if (std::strncmp(fixed, "true", 4) == 0) {
        s.fixed = true;
    } else if (std::strncmp(fixed, "false", 5) == 0) {
        s.fixed = false;
    } else {
        return false;
    }
    return number(trace::kTime, s.t) && number(trace::kX, s.x) && number(trace::kY, s.y) &&
           number(trace::kHeading, s.heading) && number(trace::kBattery, s.battery);
}

json measure(const fs::path& trace) {
    std::ifstream in(trace);
    std::string line;
    json header;
    if (!std::getline(in, line)) return nullptr;
    try {
        header = json::parse(line);
    } catch (const json::exception&) {
        return nullptr;
    }
    // A wall is its centre line from a to b, with half its thickness taken off the distance later.
    struct Segment {
        double ax, ay, bx, by, half;
    };
    std::vector<Segment> walls;
    double body = 0, startCharge = 0;
    try {
        const json& w = header.at("world");
        for (const json& x : w.at("walls")) {
            walls.push_back({x.at("from")[0].get<double>(), x.at("from")[1].get<double>(),
                             x.at("to")[0].get<double>(), x.at("to")[1].get<double>(),
                             x.at("thickness").get<double>() / 2});
        }
        // The charge in the header is a fraction of the capacity: 2000 at 0.5 starts at 1000.
        body = w.at("robot").at("bodyRadius").get<double>();
        startCharge = w.at("battery").at("capacity").get<double>() *
                      w.at("battery").at("charge").get<double>();
    } catch (const json::exception&) {
        return nullptr;
    }
    long collisions = 0;
    bool touching = false, any = false;
    double distance = 0, closest = INFINITY, x = 0, y = 0, heading = 0, charge = startCharge, t = 0;
    Step step;
    // To the end, or to a line cut short by a kill.
    while (std::getline(in, line) && readStep(line, step)) {
        // The first step has no step before it, so it adds no distance.
        if (any) distance += std::hypot(step.x - x, step.y - y);
        x = step.x;
        y = step.y;
        heading = step.heading;
        charge = step.battery;
        t = step.t;
        // Counts the start of each touch, not each touching step: false, true, true, false, true
        // makes 2. A run that begins in contact counts 1.
        if (step.fixed && !touching) ++collisions;
        touching = step.fixed;
        any = true;
        for (const Segment& s : walls) {
            const double dx = s.bx - s.ax, dy = s.by - s.ay;
            const double len2 = dx * dx + dy * dy;
            // The nearest point of the centre line, as a fraction u of its length, held to the
            // wall's ends. For a wall from (0, 0) to (4, 0) and a robot at (7, 4), 28 / 16 is cut
            // to 1, so the distance is 5 before the thickness and body come off. A wall of no
            // length would divide by zero, so u is 0.
            const double u =
                len2 > 0 ? std::clamp(((x - s.ax) * dx + (y - s.ay) * dy) / len2, 0.0, 1.0) : 0;
            const double d = std::hypot(x - s.ax - u * dx, y - s.ay - u * dy) - s.half - body;
            closest = std::min(closest, d);
        }
    }
    if (!any) return nullptr;
    json m;
    m["time"] = t;
    m["collisions"] = collisions;
    m["distance"] = distance;
    // With no walls closest is still infinite, which JSON cannot hold, so it becomes null. An
    // overlap comes out negative and is reported as 0.
    m["closestWall"] = std::isfinite(closest) ? json(std::max(0.0, closest)) : json(nullptr);
    m["finalX"] = x;
    m["finalY"] = y;
    m["finalHeading"] = heading;
    m["batteryUsed"] = startCharge - charge;
    return m;
}

// Each line is parsed by itself, so a bad one costs only its own value. A file that cannot be
// opened gives an empty object.
json reported(const fs::path& file) {
    json out = json::object();
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        try {
            const json r = json::parse(line);
            // The right side is evaluated first, so a line without a value throws before its name
            // is added.
            out[r.at("name").get<std::string>()] = r.at("value");
        } catch (const json::exception&) {
            // a line cut short by a kill
        }
    }
    return out;
}

}  // namespace sweep_measure
