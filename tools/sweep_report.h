// tuvra-sweep's tables and report, made from the runs' records: runs.csv,
// and report.html with its success rates, histograms, paths and worst runs.
// Apart from the running of a sweep, which they only read the records of.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sweep_report {

// A word as a POSIX shell reads it back: quoted only when it must be.
std::string shellQuoted(const std::string& s);

// Whether a run's record failed: a status other than 0, or a reported
// value false.
bool failed(const nlohmann::json& r);

// The records as runs.csv: a line a run, a column a measure and a reported
// name.
std::string csv(const std::vector<nlohmann::json>& records);

// The records as report.html, its links relative to the sweep's folder out.
std::string report(const std::vector<nlohmann::json>& records, const std::filesystem::path& out);

}  // namespace sweep_report
