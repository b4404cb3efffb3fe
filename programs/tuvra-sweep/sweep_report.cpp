// Makes tuvra-sweep's tables and report (sweep_report.h).
#include "sweep_report.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

namespace fs = std::filesystem;
using nlohmann::json;

namespace sweep_report {

namespace {

// The keys that readTrace writes into its measured object. fieldDamage demands each of them in a
// measured record, and csv and report then read them by these names, so a key added here but not
// written by readTrace would make measured records count as damaged. The order here is the column
// order in runs.csv.
const char* const kMeasures[] = {"time",   "collisions", "distance",     "closestWall",
                                 "finalX", "finalY",     "finalHeading", "batteryUsed"};

// A result is a kilobyte or so; one far larger is not one.
constexpr uintmax_t kMaxResultBytes = 64 << 20;

// The fields of a record that the tables read, and what each must hold.
enum class Kind { kSeed, kStatus, kText, kNumber, kReports, kMeasures };
// Pairs a record's key with the check fieldDamage makes on its value. It holds a bare pointer to
// the key, so the key must outlive the table, as string literals do.
struct Field {
    const char* key;
    Kind kind;
};
// damage walks this in order and stops at the first fault, so the order decides which fault is
// named. A key listed here must be present in the record. "ended" is missing from the table
// because a record may lack it, and damage checks it apart.
constexpr std::array<Field, 10> kFields = {{{"seed", Kind::kSeed},
                                            {"world", Kind::kText},
                                            {"command", Kind::kText},
                                            {"directory", Kind::kText},
                                            {"status", Kind::kStatus},
                                            {"outcome", Kind::kText},
                                            {"wallSeconds", Kind::kNumber},
                                            {"trace", Kind::kText},
                                            {"reported", Kind::kReports},
                                            {"measured", Kind::kMeasures}}};

// Integers pass without conversion, as only a float can hold a NaN or an infinity. Such a value
// would upset the histograms' ranges and the ordering of the worst runs.
bool finiteNumber(const json& v) {
    return v.is_number() && (!v.is_number_float() || std::isfinite(v.get<double>()));
}

// Gives the reason a value cannot be used, or nullopt when it can. csv, report and failed read
// these fields without checks of their own, so loosening a case here means adding a check where
// the field is read.
std::optional<std::string> fieldDamage(const json& v, Kind kind) {
    switch (kind) {
        case Kind::kSeed:
            // The JSON parser keeps a whole number without a sign as unsigned, so 7 passes while
            // -1 and 7.0 do not. add reads the seed as a uint64_t.
            if (!v.is_number_unsigned()) return "not a whole number of 0 or more";
            break;
        case Kind::kStatus:
            // An unsigned value is compared as unsigned first: read as an int64_t,
            // 18446744073709551615 would turn into -1 and pass for a status. The range is that of
            // int, because failed and report read the status as one.
            if (!v.is_number_integer() ||
                (v.is_number_unsigned()
                     ? v.get<uint64_t>() > INT_MAX
                     : v.get<int64_t>() < INT_MIN || v.get<int64_t>() > INT_MAX)) {
                return "not an exit status";
            }
            break;
        case Kind::kText:
            if (!v.is_string()) return "not a string";
            break;
        case Kind::kNumber:
            if (!finiteNumber(v)) return "not a number";
            break;
        case Kind::kReports:
            if (!v.is_object()) return "not an object";
            // A program may report text, booleans or null as well; only the numbers are held to a
            // rule, since report puts them into histograms.
            for (const auto& item : v.items()) {
                if (item.value().is_number() && !finiteNumber(item.value())) {
                    return "\"" + item.key() + "\" is not a finite number";
                }
            }
            break;
        case Kind::kMeasures:
            // A run whose trace gave no measures has null here, which readTrace leaves when the
            // header cannot be read or no step follows it.
            if (v.is_null()) break;
            if (!v.is_object()) return "neither null nor an object";
            for (const char* k : kMeasures) {
                const auto m = v.find(k);
                if (m == v.end()) return std::string("no \"") + k + "\"";
                // A single measure may be null, as closestWall is in an arena without walls.
                // collisions may not, because the key that sorts the worst runs reads it as a
                // number without asking. The name is made a std::string so that its text is
                // compared and not its address.
                if (!finiteNumber(*m) && !(m->is_null() && std::string(k) != "collisions")) {
                    return std::string("\"") + k + "\" is not a number";
                }
            }
            break;
    }
    return std::nullopt;
}

// Turns a value into one CSV cell. Null becomes an empty cell, and numbers and booleans are
// written as JSON writes them. Text with a comma, a quote or a newline is put in quotes with its
// own quotes doubled: a,"b" becomes "a,""b""".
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

// Makes text fit for HTML content and for attributes in double quotes. A single quote is left as
// it is, so an attribute filled from this must not be delimited by single quotes.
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

// The digits are significant ones, not decimals: at the default of 3, 0.12345 gives 0.123 and
// 1234.5 gives 1.23e+03. Picture coordinates therefore ask for 6, as 3 would shift points visibly.
std::string number(double v, int digits = 3) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

// Wilson's score interval of k successes in n at 95 %.
std::pair<double, double> wilson(double k, double n) {
    // For 8 of 10 this gives 0.49 to 0.943, and for 10 of 10 it gives 0.722 to 1, where a plain p
    // plus or minus an error would shrink to nothing. n must be above 0; report makes a rate only
    // when it counts a run into it, so it is at least 1 there.
    const double z = 1.959963984540054, p = k / n;
    const double centre = (p + z * z / (2 * n)) / (1 + z * z / n);
    const double half = z / (1 + z * z / n) * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n));
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

// Draws the values as an SVG of 20 bars. There must be at least one value, since the smallest and
// largest are dereferenced and the bars are scaled by the fullest bin. report makes a list only
// when it has a number to put in it.
std::string histogram(const std::string& name, const std::vector<double>& values) {
    constexpr int kBins = 20;
    const double lo = *std::min_element(values.begin(), values.end());
    const double hi = *std::max_element(values.begin(), values.end());
    std::vector<int> bins(kBins, 0);
    for (double v : values) {
        // Numbers a range apart beyond a double's make no bins but the first.
        const double f = hi > lo ? (v - lo) / (hi - lo) * kBins : 0;
        // With values from 0 to 10, 2.6 gives f = 5.2 and bin 5, while 10 itself gives f = 20 and
        // is put into the last bin, 19. A NaN fails both comparisons and lands in bin 0; the
        // comparisons must come before the cast, which is undefined for a NaN.
        const int b = f >= 0 && f < kBins ? static_cast<int>(f) : (f >= kBins ? kBins - 1 : 0);
        ++bins[static_cast<size_t>(b)];
    }
    const int most = *std::max_element(bins.begin(), bins.end());
    std::string svg = "<figure><figcaption>" + escaped(name) + " (" +
                      std::to_string(values.size()) + " runs, " + number(lo) + " to " + number(hi) +
                      ")</figcaption><svg width=\"320\" height=\"120\" "
                      "viewBox=\"0 0 320 120\">";
    for (int i = 0; i < kBins; ++i) {
        // The fullest bin is 100 high, so bars reach from y = 5 down to the base line at 105.
        // Twenty bars at a pitch of 16 fill the width of 320.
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

// The words of a command line as shellQuoted wrote them.
std::vector<std::string> shellWords(const std::string& line) {
    // in tells a word that has begun from the gap between words, so that '' gives an empty word
    // while a run of spaces gives none. Quoted and bare pieces that touch join into one word:
    // 'it'\''s' is read as it, then a quote, then s, making it's.
    std::vector<std::string> words;
    std::string word;
    bool in = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ') {
            if (in) words.push_back(word);
            word.clear();
            in = false;
        } else if (c == '\'') {
            const size_t close = line.find('\'', i + 1);
            // A quote that is never closed takes the rest of the line as its text, and setting i
            // to the line's size then ends the loop.
            const size_t stop = close == std::string::npos ? line.size() : close;
            word += line.substr(i + 1, stop - i - 1);
            i = stop;
            in = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in = true;
        } else {
            word += c;
            in = true;
        }
    }
    if (in) words.push_back(word);
    return words;
}

// The options before the program's class, of tuvra-run and of java, that
// take the next word as their value.
constexpr std::array<const char*, 17> kValued = {"--world",
                                                 "--clock",
                                                 "--seed",
                                                 "--time-limit",
                                                 "--trace-every",
                                                 "--trace",
                                                 "--record",
                                                 "-cp",
                                                 "-classpath",
                                                 "--class-path",
                                                 "-p",
                                                 "--module-path",
                                                 "--add-modules",
                                                 "--upgrade-module-path",
                                                 "--limit-modules",
                                                 "--add-opens",
                                                 "--add-exports"};

// What a run ran, by its command: the main class, or the jar of -jar.
std::string program(const std::string& command) {
    const std::vector<std::string> words = shellWords(command);
    // Word 0 is the command itself and is skipped. In "tuvra-run --seed 7 -cp build demo.Main 3"
    // the two options each take a word with them, demo.Main is returned, and the program's own
    // argument 3 is never looked at.
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-jar" || w == "-m" || w == "--module") {
            // filename drops what stands before the last slash, so -jar build/demo.jar gives
            // demo.jar and -m app/demo.Main gives demo.Main.
            return i + 1 < words.size() ? fs::path(words[i + 1]).filename().string() : "";
        }
        // An option that takes a value but is not in kValued would have its value taken for the
        // program's class. One written as --name=value is a single word starting with a dash and
        // needs no entry.
        if (std::find_if(kValued.begin(), kValued.end(), [&](const char* o) { return w == o; }) !=
            kValued.end()) {
            ++i;
        } else if (w.empty() || w[0] != '-') {
            return w;
        }
    }
    return "";
}

// "a", or "n things" when they differ.
std::string oneOrMany(const std::set<std::string>& names, const char* many) {
    if (names.size() == 1) return *names.begin();
    return std::to_string(names.size()) + " " + many;
}

// The arena drawn under the paths, from a trace's header.
struct Box {
    double w, d, cx, cy, angle;
};
// Walls are held as from x, from y, to x, to y. Their thickness is not kept, as the report draws
// each with one fixed stroke width.
struct Arena {
    std::vector<std::array<double, 4>> walls;
    std::vector<Box> boxes;
};

// Takes the shapes to draw from a header's world. Walls or boxes that are absent or null just
// leave that list empty, but one malformed entry rejects the whole arena, so a picture is never
// drawn with part of its walls. add uses the same function to decide whether a world is worth
// keeping.
std::optional<Arena> arena(const json& world) {
    if (!world.is_object()) return std::nullopt;
    Arena a;
    const auto pair = [](const json& v, size_t i) { return v.at(i).get<double>(); };
    try {
        if (const auto w = world.find("walls"); w != world.end() && !w->is_null()) {
            // get_ref throws when the value is not an array. Looping over the json itself would
            // not: a number or a string would be visited as a single element.
            for (const json& x : w->get_ref<const json::array_t&>()) {
                a.walls.push_back({pair(x.at("from"), 0), pair(x.at("from"), 1),
                                   pair(x.at("to"), 0), pair(x.at("to"), 1)});
            }
        }
        if (const auto b = world.find("boxes"); b != world.end() && !b->is_null()) {
            for (const json& x : b->get_ref<const json::array_t&>()) {
                a.boxes.push_back({pair(x.at("size"), 0), pair(x.at("size"), 1),
                                   pair(x.at("centre"), 0), pair(x.at("centre"), 1),
                                   x.at("angle").get<double>()});
            }
        }
    } catch (const json::exception&) {
        return std::nullopt;
    }
    return a;
}

// A file that cannot be opened gives an empty string, which json::parse then rejects, so load
// reports it as damaged.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Leaves a word bare when it consists only of characters listed here, and otherwise puts it in
// single quotes. A quote inside closes the quoting, adds \' and opens it again. The empty string
// must become '' or it would vanish from the command line. shellWords reads back what this writes,
// so the two must change together.
std::string shellQuoted(const std::string& s) {
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789@%_+=:,./-") == std::string::npos) {
        return s;
    }
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Names the first thing wrong with a record, or gives nullopt. It has to come before the record is
// used in the tables: csv and report index const json with [], which is undefined for a missing
// key and does not throw.
std::optional<std::string> damage(const json& r) {
    if (!r.is_object()) return std::string("not an object");
    for (const Field& f : kFields) {
        const auto v = r.find(f.key);
        if (v == r.end()) return std::string("no \"") + f.key + "\"";
        if (const auto why = fieldDamage(*v, f.kind)) {
            return std::string("\"") + f.key + "\": " + *why;
        }
    }
    if (const auto e = r.find("ended"); e != r.end() && !e->is_string()) {
        return std::string("\"ended\": not a string");
    }
    return std::nullopt;
}

// A run fails by a status other than 0 or by any reported value that is false. With status 0, a
// report of "found": false is a failure, while "laps": 0 is not, because only booleans count.
bool failed(const json& r) {
    if (r.at("status").get<int>() != 0) return true;
    for (const auto& item : r.at("reported").items()) {
        if (item.value().is_boolean() && !item.value().get<bool>()) return true;
    }
    return false;
}

bool writeWhole(const fs::path& p, const std::string& text) {
    // The text goes to a file beside the target and is renamed over it once complete, so a failed
    // write leaves the earlier table as it was. The part file is in the same folder because a
    // rename does not work across file systems.
    const fs::path part = p.string() + ".part";
    std::ofstream out(part, std::ios::binary);
    out << text;
    // Closing flushes what is still buffered, so a full disk shows in the stream's state before
    // the rename is decided on.
    out.close();
    std::error_code error;
    if (out) fs::rename(part, p, error);
    if (!out || error) {
        std::fprintf(stderr, "tuvra-sweep: cannot write %s\n", p.c_str());
        fs::remove(part, error);
        return false;
    }
    return true;
}

void Tables::load() {
    std::vector<std::string> damaged;  // named in order, whatever the folder's
    std::error_code error;
    // The error_code forms keep a missing or unreadable runs folder from throwing; the loop then
    // simply has nothing to visit, or stops early.
    fs::directory_iterator it(out_ / "runs", error), end;
    for (; !error && it != end; it.increment(error)) {
        const fs::path f = it->path() / "result.json";
        std::error_code unread;
        // A run's folder without a result.json is passed over and not counted as damaged.
        if (!fs::is_regular_file(f, unread)) continue;
        std::string why;
        json r;
        const uintmax_t bytes = fs::file_size(f, unread);
        if (unread || bytes > kMaxResultBytes) {
            why = "larger than any result";
        } else {
            try {
                r = json::parse(slurp(f));
                if (const auto d = damage(r)) why = *d;
            } catch (const json::exception&) {
                why = "not JSON, or cut short";
            }
        }
        if (!why.empty()) {
            damaged.push_back(f.string() + " is damaged (" + why + "); left out");
            continue;
        }
        // Copied out before the call below, because the order in which a call's arguments are
        // evaluated is not fixed and r could be moved from before its trace was read. The trace is
        // read for its path only, as the record already holds the measures.
        const std::string trace = r["trace"].get<std::string>();
        add(std::move(r), sweep_measure::readTrace(trace, false).path);
    }
    std::sort(damaged.begin(), damaged.end());
    for (const std::string& d : damaged) std::fprintf(stderr, "tuvra-sweep: %s\n", d.c_str());
    damaged_ += damaged.size();
}

// Takes in one run, replacing an earlier one with the same seed, and keeps failures_ and drawn_ in
// step with runs_. The record must be one that damage accepts, since its fields are read here
// without checks.
void Tables::add(json record, sweep_measure::Path path) {
    const uint64_t seed = record["seed"].get<uint64_t>();
    if (const auto old = runs_.find(seed); old != runs_.end()) {
        // What the old entry added to the counts is taken off while it can still be read, before
        // the erase.
        failures_ -= old->second.failed ? 1 : 0;
        drawn_ -= old->second.points.empty() ? 0 : 1;
        runs_.erase(old);
    }
    Entry e;
    // Must come before the record is moved into the entry on the next line.
    e.failed = failed(record);
    e.record = std::move(record);
    failures_ += e.failed ? 1 : 0;
    // The arena kept is that of the lowest seed whose world can be drawn, whatever order runs
    // arrive in: if seed 5 comes first and seed 2 later, seed 2's replaces it. The cheap tests
    // stand first so that arena is worked out only for a world that could be taken.
    if (!path.world.is_null() && (!worldSeed_ || seed < *worldSeed_) && arena(path.world)) {
        world_ = std::move(path.world);
        worldSeed_ = seed;
    }
    e.balls = std::move(path.balls);
    e.points = std::move(path.points);
    const auto at = runs_.emplace(seed, std::move(e)).first;
    if (!at->second.points.empty()) ++drawn_;
    // Only the lowest seeds' paths are kept.
    for (auto r = runs_.rbegin(); drawn_ > kMaxPaths && r != runs_.rend(); ++r) {
        // Going from the highest seed down, entries already without points are passed over, since
        // they are not in drawn_. The run just added may itself be the one to lose its path. Its
        // record stays, so the tables and rates still cover it.
        if (r->second.points.empty()) continue;
        r->second.points = {};
        r->second.balls = {};
        --drawn_;
    }
}

bool Tables::write() const {
    std::string lines;
    for (const auto& [seed, e] : runs_) lines += e.record.dump() + "\n";
    // The first file that cannot be written stops the rest, so after a failure some files may be
    // new and others old.
    return writeWhole(out_ / "runs.jsonl", lines) && writeWhole(out_ / "runs.csv", csv()) &&
           writeWhole(out_ / "report.html", report());
}

std::string Tables::csv() const {
    // Programs need not report the same names, so the columns are the union over all runs, in
    // sorted order. If one run reports found and another laps, both columns exist and each run has
    // an empty cell under the other's name. The header and the rows below must list their columns
    // in the same order.
    std::set<std::string> names;
    for (const auto& [seed, e] : runs_) {
        for (const auto& item : e.record["reported"].items()) names.insert(item.key());
    }
    std::string text = "seed,world,status,outcome,wall_seconds";
    for (const char* m : kMeasures) text += std::string(",") + m;
    for (const std::string& n : names) text += "," + csvField(n);
    text += ",command\n";
    for (const auto& [seed, e] : runs_) {
        const json& r = e.record;
        text += csvField(r["seed"]) + "," + csvField(r["world"]) + "," + csvField(r["status"]) +
                "," + csvField(r["outcome"]) + "," + csvField(r["wallSeconds"]);
        const json& m = r["measured"];
        for (const char* k : kMeasures) text += "," + (m.is_object() ? csvField(m[k]) : "");
        for (const std::string& n : names) {
            text += "," + (r["reported"].contains(n) ? csvField(r["reported"][n]) : "");
        }
        text += "," + csvField(r["command"]) + "\n";
    }
    return text;
}

std::string Tables::report() const {
    // What ran where and when, for the title: records of other programs,
    // worlds or days merge into one report too.
    std::set<std::string> programs, worlds, days;
    for (const auto& [seed, e] : runs_) {
        programs.insert(program(e.record["command"].get<std::string>()));
        const std::string w = e.record["world"].get<std::string>();
        worlds.insert(w.empty() ? "the sample arena" : fs::path(w).filename().string());
        if (const auto d = e.record.find("ended"); d != e.record.end()) {
            // Only the first ten characters are kept, the length of a year, month and day with
            // dashes; a shorter string is kept whole. The set sorts them as text, and the title
            // shows the first and the last.
            days.insert(d->get<std::string>().substr(0, 10));
        }
    }
    std::string title = std::to_string(runs_.size()) + " runs";
    if (!runs_.empty()) {
        title =
            oneOrMany(programs, "programs") + " in " + oneOrMany(worlds, "worlds") + ": " + title;
    }
    if (!days.empty()) {
        title += ", " + *days.begin() + (days.size() > 1 ? " to " + *days.rbegin() : "");
    }
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>tuvra-sweep: " + escaped(title) +
        "</title>"
        "<style>body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:"
        "collapse}td,th{border:1px solid #bbb;padding:2px 8px;text-align:left}figure{display:"
        "inline-block;margin:0 1em 1em "
        "0}code{font-size:90%;word-break:break-all}</style></head><body>";
    html += "<h1>" + escaped(title) + "</h1>";
    std::map<std::string, int> outcomes;
    for (const auto& [seed, e] : runs_) {
        const json& r = e.record;
        // Status is part of the key, so the same outcome with different statuses is counted on
        // separate lines.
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
    for (const auto& [seed, e] : runs_) {
        const json& r = e.record;
        auto& ok = rates["exit status 0"];
        ok.first += r["status"].get<int>() == 0 ? 1 : 0;
        ok.second++;
        for (const auto& item : r["reported"].items()) {
            if (item.value().is_boolean()) {
                // The rate is over the runs that reported this name, not over all runs: true in 6
                // of the 8 runs that reported it out of 10 gives 75 %. A run that ended before
                // reporting it counts in neither number.
                auto& rate = rates[item.key()];
                rate.first += item.value().get<bool>() ? 1 : 0;
                rate.second++;
            } else if (item.value().is_number()) {
                numbers[item.key()].push_back(item.value().get<double>());
            }
        }
        if (r["measured"].is_object()) {
            for (const char* k : kMeasures) {
                if (r["measured"][k].is_number()) {
                    // The prefix keeps a measure apart from a value the program reported under the
                    // same name, such as time. Null measures are left out, so a histogram may
                    // cover fewer runs than the report does.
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
        "dots: the balls where each run had them).";
    if (runs_.size() > kMaxPaths) {
        html += " The lowest " + std::to_string(kMaxPaths) + " seeds' paths of " +
                std::to_string(runs_.size()) + ".";
    }
    html += "</p>";
    const std::optional<Arena> a = arena(world_);
    if (!a) {
        html += "<p>No run left a trace.</p>";
    } else {
        // The box starts inside out so that the first point sets all four sides. If x0 is still
        // infinite afterwards, there was neither a wall nor a path point, and no size can be
        // worked out. Boxes and balls do not widen it.
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        const auto extend = [&](double x, double y) {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        };
        for (const auto& w : a->walls) {
            extend(w[0], w[1]);
            extend(w[2], w[3]);
        }
        for (const auto& [seed, e] : runs_) {
            for (const auto& [x, y] : e.points) extend(x, y);
        }
        if (!std::isfinite(x0)) {
            html += "<p>No run left a path.</p>";
        } else {
            // Each arena unit is 300 pixels, with 0.1 of a unit left free on every side. An arena
            // 2 wide and 1 high gives 660 by 360, its top edge at y = 30 and its bottom edge at
            // 330.
            const double margin = 0.1, scale = 300.0;
            const double width = (x1 - x0 + 2 * margin) * scale,
                         height = (y1 - y0 + 2 * margin) * scale;
            // Arena y points up; the picture's down.
            const auto px = [&](double x) { return number((x - x0 + margin) * scale, 6); };
            const auto py = [&](double y) { return number((y1 - y + margin) * scale, 6); };
            html += "<svg id=\"paths\" width=\"" + number(width, 6) + "\" height=\"" +
                    number(height, 6) + "\" style=\"background:#60584f\">";
            for (const auto& w : a->walls) {
                html += "<line x1=\"" + px(w[0]) + "\" y1=\"" + py(w[1]) + "\" x2=\"" + px(w[2]) +
                        "\" y2=\"" + py(w[3]) + "\" stroke=\"#d6d0c4\" stroke-width=\"4\"/>";
            }
            for (const Box& b : a->boxes) {
                const double w = b.w * scale, d = b.d * scale;
                // The rectangle is drawn around the origin, so that rotate, which SVG applies
                // before the translate written ahead of it, turns it about its own centre. The
                // angle is negated because SVG's positive angles turn clockwise on the screen,
                // while the arena's y points up.
                html += "<rect x=\"" + number(-w / 2, 6) + "\" y=\"" + number(-d / 2, 6) +
                        "\" width=\"" + number(w, 6) + "\" height=\"" + number(d, 6) +
                        "\" fill=\"#aa783c\" transform=\"" + "translate(" + px(b.cx) + " " +
                        py(b.cy) + ") rotate(" + number(-b.angle, 6) + ")\"/>";
            }
            // SVG paints in document order, so the balls of all runs go in before any path and the
            // paths stay visible over them.
            for (const auto& [seed, e] : runs_) {
                for (const sweep_measure::Ball& b : e.balls) {
                    html += "<circle cx=\"" + px(b.x) + "\" cy=\"" + py(b.y) +
                            "\" r=\"4\" fill=\"" + b.colour + "\" fill-opacity=\"0.6\"/>";
                }
            }
            for (const auto& [seed, e] : runs_) {
                if (e.points.empty()) continue;
                std::string points;
                for (const auto& [x, y] : e.points) points += px(x) + "," + py(y) + " ";
                html +=
                    std::string(
                        "<polyline fill=\"none\" stroke-opacity=\"0.6\" stroke-width=\"1.5\" ") +
                    "stroke=\"" + (e.failed ? "#ff7040" : "#7fe0ff") + "\" points=\"" + points +
                    "\"/>";
            }
            html += "</svg>";
        }
    }
    // The worst: failures first, then the most collisions, then the closest
    // to a wall.
    std::vector<const Entry*> worst;
    for (const auto& [seed, e] : runs_) worst.push_back(&e);
    const auto key = [](const Entry* e) {
        const json& m = e->record["measured"];
        // Smaller keys are worse. A failed run with 2 collisions has (0, -2, ...) and comes before
        // a successful one with 9, at (1, -9, ...). A run without measures is given 1e9 collisions
        // and a distance of 0, which puts it ahead of measured runs that ended the same way.
        const double collisions = m.is_object() ? m["collisions"].get<double>() : 1e9;
        const double closest =
            m.is_object() && m["closestWall"].is_number() ? m["closestWall"].get<double>() : 0;
        return std::make_tuple(e->failed ? 0 : 1, -collisions, closest);
    };
    // Stable, so runs with equal keys stay in order of seed and the table does not change from one
    // writing to the next.
    std::stable_sort(worst.begin(), worst.end(),
                     [&](const Entry* a, const Entry* b) { return key(a) < key(b); });
    worst.resize(std::min<size_t>(worst.size(), 10));
    html +=
        "<h2>The worst runs</h2><table><tr><th>seed</th><th>ended</th><th>collisions</th>"
        "<th>closest to a wall (m)</th><th>replay</th><th>run again</th></tr>";
    for (const Entry* e : worst) {
        const json& r = e->record;
        const json& m = r["measured"];
        const std::string trace = r["trace"].get<std::string>();
        std::error_code error;
        // The link is made relative to the folder the report is written in, so it still works when
        // that folder is moved together with its traces. Where no relative path can be made, the
        // path from the record is used.
        std::string relative = fs::relative(trace, out_, error).string();
        if (error || relative.empty()) relative = trace;
        html +=
            "<tr><td>" + std::to_string(r["seed"].get<uint64_t>()) + "</td><td>" +
            escaped(r["outcome"].get<std::string>()) + " " +
            std::to_string(r["status"].get<int>()) + (e->failed ? ", failed" : "") + "</td><td>" +
            (m.is_object() ? m["collisions"].dump() : "") + "</td><td>" +
            (m.is_object() && m["closestWall"].is_number() ? number(m["closestWall"].get<double>())
                                                           : "") +
            "</td><td><a href=\"" + escaped(relative) + "\">trace</a>: <code>tuvra-view " +
            escaped(shellQuoted(trace)) + "</code></td><td><code>" +
            escaped(r["command"].get<std::string>()) + "</code></td></tr>";
    }
    return html + "</table></body></html>\n";
}

}  // namespace sweep_report
