// Makes tuvra-sweep's tables and report (sweep_report.h).
#include "sweep_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "sweep_measure.h"

namespace fs = std::filesystem;
using nlohmann::json;
using sweep_measure::readStep;
using sweep_measure::Step;

namespace sweep_report {

namespace {

// The keys that sweep_measure::measure sets, in the order of the CSV columns. A name added here
// must be set there too, since the rows look it up without checking.
const char* const kMeasures[] = {"time",   "collisions", "distance",     "closestWall",
                                 "finalX", "finalY",     "finalHeading", "batteryUsed"};

// Null becomes an empty cell, a string its bare text and anything else its JSON text. Quotes are
// added only when the text holds a comma, a quote or a newline, and inner quotes are doubled: a
// "b" becomes "a ""b""".
std::string csvField(const json& v) {
    std::string s;
    if (v.is_null()) return "";
    if (v.is_string()) {
        s = v.get<std::string>();
    } else {
        s = v.dump();
    }
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// The union over all runs, since runs may report different names. The set sorts them, so the
// columns don't depend on the order of the runs.
std::set<std::string> reportedNames(const std::vector<json>& records) {
    std::set<std::string> names;
    for (const json& r : records) {
        for (const auto& item : r.at("reported").items()) names.insert(item.key());
    }
    return names;
}

// Works one character at a time, so the ampersand of an entity just added is not escaped again.
// The double quote is covered because the result also goes into a double-quoted href.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// The digits are significant digits, not decimals: 0.12345 gives 0.123, and 1234.5 gives 1.23e+03.
// Picture coordinates ask for 6 so that they keep their detail.
std::string number(double v, int digits = 3) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

// Wilson's score interval of k successes in n at 95 %.
std::pair<double, double> wilson(double k, double n) {
    // n must be above zero; report counts a run before it makes a rate, so that holds. For 10
    // successes in 10, centre is about 0.861 and half about 0.139, giving 0.722 to 1. A plain
    // normal interval would shrink to nothing there.
    const double z = 1.959963984540054, p = k / n;
    const double centre = (p + z * z / (2 * n)) / (1 + z * z / n);
    const double half = z / (1 + z * z / n) * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n));
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

// The values must not be empty, as the smallest and largest are read straight away. The lists in
// report are created by their first push_back, so each has at least one.
std::string histogram(const std::string& name, const std::vector<double>& values) {
    constexpr int kBins = 20;
    const double lo = *std::min_element(values.begin(), values.end());
    const double hi = *std::max_element(values.begin(), values.end());
    std::vector<int> bins(kBins, 0);
    for (double v : values) {
        // From 0 to 10, a value of 2.6 lands in bin 5. The largest value works out at 20, one past
        // the end, and is pulled back to 19. When all values are equal the range is zero, and they
        // share bin 0.
        const int b = hi > lo ? static_cast<int>((v - lo) / (hi - lo) * kBins) : 0;
        ++bins[static_cast<size_t>(std::min(kBins - 1, b))];
    }
    const int most = *std::max_element(bins.begin(), bins.end());
    std::string svg = "<figure><figcaption>" + escaped(name) + " (" +
                      std::to_string(values.size()) + " runs, " + number(lo) + " to " + number(hi) +
                      ")</figcaption><svg width=\"320\" height=\"120\" "
                      "viewBox=\"0 0 320 120\">";
    for (int i = 0; i < kBins; ++i) {
        // The fullest bin is 100 high and the others are in proportion. SVG's y runs downwards, so
        // a bar starts at 105 - h to stand on the base line. The 20 bins, 16 apart, fill the width
        // of 320.
        const double h = 100.0 * bins[static_cast<size_t>(i)] / most;
        svg += "<rect x=\"" + std::to_string(i * 16) + "\" y=\"" + number(105 - h, 6) +
               "\" width=\"15\" height=\"" + number(h, 6) + "\" fill=\"#4a7bb7\"><title>" +
               std::to_string(bins[static_cast<size_t>(i)]) + "</title></rect>";
    }
    svg += "<line x1=\"0\" y1=\"105.5\" x2=\"320\" y2=\"105.5\" stroke=\"#333\"/>";
    svg += "<text x=\"0\" y=\"118\" font-size=\"10\">" + number(lo) +
           "</text><text x=\"320\" y=\"118\" font-size=\"10\" text-anchor=\"end\">" + number(hi) +
           "</text></svg></figure>";
    return svg;
}

// The arena of the first run with a trace, and every run's path over it.
std::string paths(const std::vector<json>& records) {
    json world;
    // One entry for each run whose trace has a first line: whether the run failed, then its
    // points.
    std::vector<std::pair<bool, std::vector<std::pair<double, double>>>> tracks;
    struct Spot {
        double x, y;
        std::string colour;
    };
    std::vector<Spot> balls;
    for (const json& r : records) {
        std::ifstream in(r.at("trace").get<std::string>());
        std::string line;
        // A run whose trace is missing or empty is left out of the picture.
        if (!std::getline(in, line)) continue;
        std::vector<std::pair<double, double>> track;
        try {
            const json h = json::parse(line);
            // The arena comes from the first header that parses, but the balls are gathered from
            // each run's own header.
            if (world.is_null()) world = h.at("world");
            for (const json& b : h.at("world").at("balls")) {
                const json& c = b.at("colour");
                balls.push_back(
                    {b.at("centre")[0].get<double>(), b.at("centre")[1].get<double>(),
                     "rgb(" + c[0].dump() + "," + c[1].dump() + "," + c[2].dump() + ")"});
            }
            std::vector<std::pair<double, double>> all;
            Step step;
            while (std::getline(in, line) && readStep(line, step)) all.emplace_back(step.x, step.y);
            // A few hundred points a path are plenty at this scale.
            const size_t every = std::max<size_t>(1, all.size() / 300);
            // 1000 steps give a stride of 3 and 334 points; below 600 steps each one is kept. The
            // last step is added separately so that the line ends where the run did, even when the
            // stride misses it.
            for (size_t i = 0; i < all.size(); i += every) track.push_back(all[i]);
            if (!all.empty()) track.push_back(all.back());
        } catch (const json::exception&) {
            // a trace cut short: what was read is drawn
        }
        // Outside the try, so a run whose header fails still gets an entry with an empty track,
        // which the drawing loop passes over.
        tracks.emplace_back(failed(r), track);
    }
    if (world.is_null()) return "<p>No run left a trace.</p>";
    // The box starts inside out, so the first point sets all four sides.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    const auto extend = [&](double x, double y) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    };
    for (const json& w : world["walls"]) {
        extend(w["from"][0], w["from"][1]);
        extend(w["to"][0], w["to"][1]);
    }
    // The paths widen the box as well, because a run may have gone beyond the walls of the first
    // arena.
    for (const auto& t : tracks) {
        for (const auto& [x, y] : t.second) extend(x, y);
    }
    // x0 is still infinite only if there was neither a wall nor a point, and then there is no size
    // to draw at.
    if (!std::isfinite(x0)) return "<p>No run left a path.</p>";
    // 300 pixels to the metre with 0.1 m around the edge: an arena 4 m wide makes a picture 1260
    // wide.
    const double margin = 0.1, scale = 300.0;
    const double width = (x1 - x0 + 2 * margin) * scale, height = (y1 - y0 + 2 * margin) * scale;
    // Arena y points up; the picture's down.
    const auto px = [&](double x) { return number((x - x0 + margin) * scale, 6); };
    // The highest y lands 30 pixels from the top, and lower ones further down.
    const auto py = [&](double y) { return number((y1 - y + margin) * scale, 6); };
    std::string svg = "<svg id=\"paths\" width=\"" + number(width, 6) + "\" height=\"" +
                      number(height, 6) + "\" style=\"background:#60584f\">";
    for (const json& w : world["walls"]) {
        svg += "<line x1=\"" + px(w["from"][0]) + "\" y1=\"" + py(w["from"][1]) + "\" x2=\"" +
               px(w["to"][0]) + "\" y2=\"" + py(w["to"][1]) +
               "\" stroke=\"#d6d0c4\" stroke-width=\"4\"/>";
    }
    for (const json& b : world["boxes"]) {
        // The box is drawn around the origin, turned there and then moved to its centre, as SVG
        // applies the last transform first. The angle changes sign because flipping y reverses the
        // sense of turning.
        const double w = b["size"][0].get<double>() * scale, d = b["size"][1].get<double>() * scale;
        svg += "<rect x=\"" + number(-w / 2, 6) + "\" y=\"" + number(-d / 2, 6) + "\" width=\"" +
               number(w, 6) + "\" height=\"" + number(d, 6) + "\" fill=\"#aa783c\" transform=\"" +
               "translate(" + px(b["centre"][0]) + " " + py(b["centre"][1]) + ") rotate(" +
               number(-b["angle"].get<double>(), 6) + ")\"/>";
    }
    for (const Spot& b : balls) {
        svg += "<circle cx=\"" + px(b.x) + "\" cy=\"" + py(b.y) + "\" r=\"4\" fill=\"" + b.colour +
               "\" fill-opacity=\"0.6\"/>";
    }
    for (const auto& [bad, track] : tracks) {
        if (track.empty()) continue;
        std::string points;
        for (const auto& [x, y] : track) points += px(x) + "," + py(y) + " ";
        svg += std::string("<polyline fill=\"none\" stroke-opacity=\"0.6\" stroke-width=\"1.5\" ") +
               "stroke=\"" + (bad ? "#ff7040" : "#7fe0ff") + "\" points=\"" + points + "\"/>";
    }
    return svg + "</svg>";
}

}  // namespace

// Plain words come back unchanged. Anything else, the empty string included, goes in single
// quotes, where the shell expands nothing. A single quote inside has to close the quoting, add an
// escaped quote and open it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& s) {
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789@%_+=:,./-") == std::string::npos) {
        return s;
    }
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A run fails on a non-zero status or on any reported value that is false. Reported numbers and
// strings have no say. Both the colour of a path and the order of the worst runs rest on this.
bool failed(const json& r) {
    if (r.at("status").get<int>() != 0) return true;
    for (const auto& item : r.at("reported").items()) {
        if (item.value().is_boolean() && !item.value().get<bool>()) return true;
    }
    return false;
}

// The header and the rows are built by separate code, so a column added to one must go in the same
// place in the other.
std::string csv(const std::vector<json>& records) {
    const std::set<std::string> names = reportedNames(records);
    std::string text = "seed,world,status,outcome,wall_seconds";
    for (const char* m : kMeasures) text += std::string(",") + m;
    for (const std::string& n : names) text += "," + csvField(n);
    text += ",command\n";
    for (const json& r : records) {
        // Looking up a missing key in a const json is undefined, so each record must hold all the
        // keys named here, with null where there is no value.
        text += csvField(r["seed"]) + "," + csvField(r["world"]) + "," + csvField(r["status"]) +
                "," + csvField(r["outcome"]) + "," + csvField(r["wallSeconds"]);
        const json& m = r["measured"];
        // A run without measurements still gets its commas, which keeps the later columns in line.
        for (const char* k : kMeasures) text += "," + (m.is_object() ? csvField(m[k]) : "");
        for (const std::string& n : names) {
            text += "," + (r["reported"].contains(n) ? csvField(r["reported"][n]) : "");
        }
        text += "," + csvField(r["command"]) + "\n";
    }
    return text;
}

// The trace links are made relative to out, so they work only if the page is stored in that
// directory.
std::string report(const std::vector<json>& records, const fs::path& out) {
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>tuvra-sweep report</title>"
        "<style>body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:"
        "collapse}td,th{border:1px solid #bbb;padding:2px 8px;text-align:left}figure{display:"
        "inline-block;margin:0 1em 1em 0}code{font-size:90%;word-break:break-all}</style></head><body>";
    html += "<h1>" + std::to_string(records.size()) + " runs</h1>";
    std::map<std::string, int> outcomes;
    for (const json& r : records) {
        // Counts by outcome and status together, so one outcome with two different statuses is
        // listed twice.
        outcomes[r["outcome"].get<std::string>() + " " + std::to_string(r["status"].get<int>())]++;
    }
    html += "<p>Ended: ";
    for (const auto& [what, count] : outcomes)
        html += escaped(what) + ": " + std::to_string(count) + "; ";
    html +=
        "</p><h2>Success rates (95 % Wilson interval)</h2><table><tr><th>what</th><th>true"
        "</th><th>of runs</th><th>rate</th><th>interval</th></tr>";
    std::map<std::string, std::pair<int, int>> rates;  // true, reported
    std::map<std::string, std::vector<double>> numbers;
    for (const json& r : records) {
        // Each run counts towards this rate, but a reported flag counts only the runs that
        // reported it: 8 true out of 10 reports is 80 %, even in a sweep of 12 runs.
        auto& ok = rates["exit status 0"];
        ok.first += r["status"].get<int>() == 0 ? 1 : 0;
        ok.second++;
        for (const auto& item : r["reported"].items()) {
            if (item.value().is_boolean()) {
                auto& rate = rates[item.key()];
                rate.first += item.value().get<bool>() ? 1 : 0;
                rate.second++;
            } else if (item.value().is_number()) {
                numbers[item.key()].push_back(item.value().get<double>());
            }
        }
        if (r["measured"].is_object()) {
            for (const char* k : kMeasures) {
                // Skips a null closestWall, as from an arena without walls. The prefix keeps a
                // measured time apart from a time the program reported.
                if (r["measured"][k].is_number()) {
                    numbers[std::string("measured ") + k].push_back(r["measured"][k].get<double>());
                }
            }
        }
    }
    for (const auto& [name, rate] : rates) {
        const auto [lo, hi] = wilson(rate.first, rate.second);
        html += "<tr><td>" + escaped(name) + "</td><td>" + std::to_string(rate.first) +
                "</td><td>" + std::to_string(rate.second) + "</td><td>" +
                number(100.0 * rate.first / rate.second) + " %</td><td>" + number(100 * lo) +
                " % to " + number(100 * hi) + " %</td></tr>";
    }
    html += "</table><h2>Numbers</h2>";
    for (const auto& [name, values] : numbers) html += histogram(name, values);
    html +=
        "<h2>Paths</h2><p>Each run's path over the first run's arena (failed runs orange; "
        "dots: the balls where each run had them).</p>" +
        paths(records);
    // The worst: failures first, then the most collisions, then the closest
    // to a wall.
    std::vector<const json*> worst;
    // Holds pointers into records, so sorting moves no JSON; records must stay unchanged while
    // they are in use.
    for (const json& r : records) worst.push_back(&r);
    const auto key = [](const json* r) {
        const json& m = (*r)["measured"];
        // The smallest key is the worst run, so the collisions are negated. A failed run with 3
        // collisions comes before a failed one with 1, and both before a passed one with 9. A run
        // without measurements counts as 1e9 collisions, which puts it at the head of its group.
        const double collisions = m.is_object() ? m["collisions"].get<double>() : 1e9;
        // An unknown distance counts as 0, the same as touching a wall.
        const double closest =
            m.is_object() && m["closestWall"].is_number() ? m["closestWall"].get<double>() : 0;
        return std::make_tuple(failed(*r) ? 0 : 1, -collisions, closest);
    };
    // Runs with equal keys stay in the order of the records.
    std::stable_sort(worst.begin(), worst.end(),
                     [&](const json* a, const json* b) { return key(a) < key(b); });
    // The minimum matters: a plain resize to 10 would pad a short list with null pointers, which
    // the loop below would follow.
    worst.resize(std::min<size_t>(worst.size(), 10));
    html +=
        "<h2>The worst runs</h2><table><tr><th>seed</th><th>ended</th><th>collisions</th>"
        "<th>closest to a wall (m)</th><th>replay</th><th>run again</th></tr>";
    for (const json* r : worst) {
        const json& m = (*r)["measured"];
        const std::string trace = (*r)["trace"].get<std::string>();
        const std::string relative = fs::relative(trace, out).string();
        // The trace is quoted for the shell first and escaped for HTML second, so the browser
        // shows exactly the text to paste. The recorded command is only escaped, so it must
        // already be a complete shell line.
        html +=
            "<tr><td>" + std::to_string((*r)["seed"].get<uint64_t>()) + "</td><td>" +
            escaped((*r)["outcome"].get<std::string>()) + " " +
            std::to_string((*r)["status"].get<int>()) + (failed(*r) ? ", failed" : "") +
            "</td><td>" + (m.is_object() ? m["collisions"].dump() : "") + "</td><td>" +
            (m.is_object() && m["closestWall"].is_number() ? number(m["closestWall"].get<double>())
                                                           : "") +
            "</td><td><a href=\"" + escaped(relative) + "\">trace</a>: <code>tuvra-view " +
            escaped(shellQuoted(trace)) + "</code></td><td><code>" +
            escaped((*r)["command"].get<std::string>()) + "</code></td></tr>";
    }
    return html + "</table></body></html>\n";
}

}  // namespace sweep_report
