// tuvra-sweep's tables and report, made from the runs' records: runs.jsonl,
// runs.csv, and report.html with its success rates, histograms, paths and
// worst runs. Apart from the running of a sweep, which hands each record
// over as its run ends; the tables are made again from what they hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sweep_measure.h"

namespace sweep_report {

// A word as a POSIX shell reads it back: quoted only when it must be.
std::string shellQuoted(const std::string& s);

// Why a run's record cannot be tabulated (a field missing, of another type,
// out of range), or nothing when it can: results are read back from files
// that anyone may have copied in or cut short.
std::optional<std::string> damage(const nlohmann::json& r);

// Whether a sound run's record failed: a status other than 0, or a reported
// value false.
bool failed(const nlohmann::json& r);

// Writes a file beside and renames it into place, so that a reader sees it
// whole or not at all; false when it cannot.
bool writeWhole(const std::filesystem::path& p, const std::string& text);

// The report draws the paths of this many runs at most, the lowest seeds':
// more are a blur, and each costs the sweep memory.
constexpr size_t kMaxPaths = 1000;

// The records of a sweep's folder, sound ones by seed, and the tables made of them.
class Tables {
public:
    explicit Tables(std::filesystem::path out) : out_(std::move(out)) {}

    // Reads every result in out/runs, naming each damaged one on standard
    // error and leaving it out.
    void load();
    // A run's sound record and the path its trace gave; one of a seed
    // already held replaces it.
    void add(nlohmann::json record, sweep_measure::Path path);

    // Writes out/runs.jsonl, out/runs.csv and out/report.html; false, having
    // said so, when one cannot be written.
    bool write() const;

    std::string csv() const;
    std::string report() const;
    size_t size() const { return runs_.size(); }
    size_t failures() const { return failures_; }
    size_t damaged() const { return damaged_; }

private:
    struct Entry {
        nlohmann::json record;
        std::vector<sweep_measure::Ball> balls;
        std::vector<std::pair<double, double>> points;
        bool failed = false;
    };
    std::filesystem::path out_;
    std::map<uint64_t, Entry> runs_;
    // The arena drawn: that of the lowest seed whose trace gave one.
    nlohmann::json world_;
    std::optional<uint64_t> worldSeed_;
    size_t failures_ = 0, damaged_ = 0, drawn_ = 0;
};

}  // namespace sweep_report
