// tuvra-sweep: runs a robot program many times through tuvra-run, each run
// in deterministic time with a seed of its own, and gathers what each came
// to into runs.csv, runs.jsonl and report.html. Each run keeps its results
// in runs/SEED/ of the output folder, and the tables and the report are made
// from whatever runs/ holds: runs made elsewhere merge by copying theirs in.
// Run again, a sweep runs only the seeds without a result; with --slurm it
// goes to a cluster as one array job (sweep_slurm.cpp).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sweep_slurm.h"
#include "trace_format.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kTimeLimitStatus = 124;  // the world's, at its time limit

const char* const kHelp =
    "Usage: tuvra-sweep --runs N [options] [java options] -cp APP.jar MAIN.Class [arguments]\n"
    "       tuvra-sweep --collect DIR\n"
    "Runs a robot program N times through tuvra-run, headless, in deterministic\n"
    "time, each run with its own seed (S, S+1, ...), and writes runs.csv,\n"
    "runs.jsonl and report.html to the output folder. Its options come first.\n"
    "\n"
    "Options:\n"
    "  --runs N           how many runs\n"
    "  --seed S           the first run's seed (default 1)\n"
    "  --world FILE       a world file; given more than once, the runs take them\n"
    "                     in turn (default: tuvra-run's sample arena)\n"
    "  --jobs J           runs at once (default: the processors)\n"
    "  --time-limit T     end each run after T simulated seconds (default 60)\n"
    "  --wall-limit W     kill a run after W seconds of wall time (default 600)\n"
    "  --trace-every N    a trace line every N steps (default 1)\n"
    "  --out DIR          the output folder (default sweep)\n"
    "  --slurm            submit the runs to Slurm as one array job (sbatch); DIR\n"
    "                     must be on a filesystem that the cluster's nodes share\n"
    "  --partition P      the Slurm partition (default: the cluster's)\n"
    "  --array-max M      at most M array tasks, each running a shard of the\n"
    "                     seeds, --jobs J at once (default: as many as the\n"
    "                     partition has CPUs for, at most 100; J default 1)\n"
    "  --collect DIR      make the tables and the report of DIR's runs\n"
    "  --task FILE        run a shard of FILE's sweep (an array task does)\n"
    "  --help             print this and exit\n"
    "\n"
    "A sweep run again with the same command in the same folder runs only the\n"
    "seeds without a result.\n"
    "Each run's program sees TUVRA_OUTCOME, the file that tuvra.Outcome.report\n"
    "writes to. TUVRA_RUN names the tuvra-run to use (default: the one beside\n"
    "this program).\n";

struct Options {
    long runs = -1;
    uint64_t seed = 1;
    std::vector<std::string> worlds;
    int jobs = 0;
    std::string timeLimit = "60";  // as given: it goes on each command line
    double wallLimit = 600;
    int traceEvery = 1;
    std::string out = "sweep";
    std::vector<std::string> program;  // java options, class path, class and arguments
    bool slurm = false;
    std::string partition;
    long arrayMax = 0;          // 0: as many as the partition has CPUs for, at most 100
    std::string collect, task;  // the other modes' folder and file
};

[[noreturn]] void usageError(const std::string& what) {
    std::fprintf(stderr, "tuvra-sweep: %s (tuvra-sweep --help lists the options)\n", what.c_str());
    std::exit(2);
}

double positive(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v > 0 && v < 1e9)) {
        usageError(option + ": expected a number above 0, not \"" + text + "\"");
    }
    return v;
}

long whole(const std::string& option, const std::string& text, long low) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > 1000000000) {
        usageError(option + ": expected a whole number from " + std::to_string(low) + ", not \"" +
                   text + "\"");
    }
    return static_cast<long>(v);
}

Options parse(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (a == "--runs") {
            o.runs = whole(a, value(), 1);
        } else if (a == "--seed") {
            const std::string v = value();
            char* end = nullptr;
            errno = 0;
            o.seed = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || v[0] == '-' || *end != '\0' || errno != 0) {
                usageError("--seed: expected a whole number of 0 or more, not \"" + v + "\"");
            }
        } else if (a == "--world") {
            o.worlds.push_back(value());
        } else if (a == "--jobs") {
            o.jobs = static_cast<int>(whole(a, value(), 1));
        } else if (a == "--time-limit") {
            o.timeLimit = value();
            positive(a, o.timeLimit);
        } else if (a == "--wall-limit") {
            o.wallLimit = positive(a, value());
        } else if (a == "--trace-every") {
            o.traceEvery = static_cast<int>(whole(a, value(), 1));
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--slurm") {
            o.slurm = true;
        } else if (a == "--partition") {
            o.partition = value();
            if (o.partition.empty()) usageError("--partition: expected a partition's name");
        } else if (a == "--array-max") {
            o.arrayMax = whole(a, value(), 1);
        } else if (a == "--collect") {
            o.collect = value();
        } else if (a == "--task") {
            o.task = value();
        } else {
            break;
        }
    }
    if (!o.collect.empty() || !o.task.empty()) {
        if (i < argc || o.runs >= 0 || o.slurm || (!o.collect.empty() && !o.task.empty())) {
            usageError(o.task.empty() ? "--collect DIR takes nothing else"
                                      : "--task FILE takes nothing else");
        }
        return o;
    }
    if (o.runs < 0) usageError("--runs N is needed");
    if (!o.slurm && (!o.partition.empty() || o.arrayMax != 0)) {
        usageError("--partition and --array-max go with --slurm");
    }
    for (; i < argc; ++i) o.program.emplace_back(argv[i]);
    if (o.program.empty()) usageError("no program to run");
    // An array task's runs share the CPUs it asked for: one, unless told.
    if (o.jobs == 0 && o.slurm) o.jobs = 1;
    if (o.jobs == 0) o.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (const std::string& w : o.worlds) {
        if (!fs::is_regular_file(w)) usageError("--world: cannot read \"" + w + "\"");
    }
    return o;
}

std::string shellQuoted(const std::string& s) {
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789@%_+=:,./-") == std::string::npos) {
        return s;
    }
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + shellQuoted(w);
    return line;
}

std::string tuvraRun() {
    if (const char* v = std::getenv("TUVRA_RUN"); v != nullptr && *v != '\0') return v;
    return (fs::read_symlink("/proc/self/exe").parent_path() / "tuvra-run").string();
}

struct Run {
    long index;
    uint64_t seed;
    std::string world;  // empty: tuvra-run's default
    fs::path dir;
    std::vector<std::string> command;  // tuvra-run and its arguments
};

// The fields of a trace's step line that the sweep reads. Parsing each line
// whole made the sweep's one process the limit of a sweep of short runs; the
// writer gives each key once and no string value holds a quote, so each
// field is found by its key. False for a line cut short.
struct Step {
    double t, x, y, heading, battery;
    bool fixed;
};

bool readStep(const std::string& line, Step& s) {
    if (line.size() < 2 || line.front() != '{' || line.back() != '}') return false;
    namespace trace = vuworld::trace;
    const char* const end = line.data() + line.size();
    const auto at = [&](const char* key) -> const char* {
        const std::string field = std::string("\"") + key + "\":";
        const size_t i = line.find(field);
        return i == std::string::npos ? nullptr : line.data() + i + field.size();
    };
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

// What the world measured, from the trace: collisions (touches of something
// fixed), the distance the robot's centre travelled, the closest approach of
// its body to a wall, the final pose and the battery's charge used.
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
        if (any) distance += std::hypot(step.x - x, step.y - y);
        x = step.x;
        y = step.y;
        heading = step.heading;
        charge = step.battery;
        t = step.t;
        if (step.fixed && !touching) ++collisions;
        touching = step.fixed;
        any = true;
        for (const Segment& s : walls) {
            const double dx = s.bx - s.ax, dy = s.by - s.ay;
            const double len2 = dx * dx + dy * dy;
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
    m["closestWall"] = std::isfinite(closest) ? json(std::max(0.0, closest)) : json(nullptr);
    m["finalX"] = x;
    m["finalY"] = y;
    m["finalHeading"] = heading;
    m["batteryUsed"] = startCharge - charge;
    return m;
}

json reported(const fs::path& file) {
    json out = json::object();
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        try {
            const json r = json::parse(line);
            out[r.at("name").get<std::string>()] = r.at("value");
        } catch (const json::exception&) {
            // a line cut short by a kill
        }
    }
    return out;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A run's record, from its folder after it ended.
json record(const Run& r, int status, double wallSeconds) {
    json j;
    j["seed"] = r.seed;
    j["index"] = r.index;
    j["world"] = r.world;
    j["command"] = joined(r.command);
    j["directory"] = fs::current_path().string();
    j["status"] = status;
    std::string outcome = "exited";
    if (status == kTimeLimitStatus) outcome = "time-limit";
    if (status < 0) outcome = "killed";
    j["outcome"] = outcome;
    j["wallSeconds"] = std::round(wallSeconds * 1000) / 1000;
    j["trace"] = (r.dir / "trace.jsonl").string();
    j["reported"] = reported(r.dir / "outcome.jsonl");
    j["measured"] = measure(r.dir / "trace.jsonl");
    return j;
}

// Written beside and renamed into place: a collector reading the folder while
// runs end sees a result whole or not at all.
void writeFile(const fs::path& p, const std::string& text) {
    const fs::path part = p.string() + ".part";
    std::ofstream out(part, std::ios::binary);
    out << text;
    out.close();
    std::error_code error;
    if (out) fs::rename(part, p, error);
    if (!out || error) {
        std::fprintf(stderr, "tuvra-sweep: cannot write %s\n", p.c_str());
        std::exit(1);
    }
}

// Runs take the camera's hand-over lock, which is one for the machine: in an
// IPC namespace of its own each run has its own and grabs beside the others.
std::vector<std::string> isolation() {
    const std::vector<std::string> unshare =
        ::geteuid() == 0 ? std::vector<std::string>{"unshare", "--ipc"}
                         : std::vector<std::string>{"unshare", "--map-root-user", "--ipc"};
    if (std::system((joined(unshare) + " true >/dev/null 2>&1").c_str()) == 0) return unshare;
    std::fprintf(stderr,
                 "tuvra-sweep: no IPC namespace of its own for each run (unshare); the runs "
                 "grab frames one at a time\n");
    return {};
}

pid_t launch(const Run& r, const std::vector<std::string>& prefix) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);  // a kill reaches the launcher, the JVM and its children
    // An interrupted sweep takes its runs along: they leave no result, and
    // run again when the sweep resumes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int out = ::open((r.dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((r.dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || nothing < 0) ::_exit(127);
    ::dup2(nothing, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("TUVRA_OUTCOME", (r.dir / "outcome.jsonl").c_str(), 1);
    ::unsetenv("TUVRA_VIEW");
    std::vector<char*> args;
    for (const std::string& a : prefix) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& a : r.command) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "tuvra-sweep: cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
}

std::string clockText(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
    } else {
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    }
    return text;
}

bool failed(const json& r) {
    if (r.at("status").get<int>() != 0) return true;
    for (const auto& item : r.at("reported").items()) {
        if (item.value().is_boolean() && !item.value().get<bool>()) return true;
    }
    return false;
}

// Runs every run, J at once; each record goes to its folder as it ends.
void sweep(const Options& o, std::vector<Run>& runs) {
    using Clock = std::chrono::steady_clock;
    struct Running {
        size_t run;
        Clock::time_point started;
        bool termed = false;
    };
    std::map<pid_t, Running> running;
    size_t next = 0, done = 0, failures = 0;
    const bool progress = ::isatty(2) != 0;
    const std::vector<std::string> prefix = isolation();
    const auto begun = Clock::now();
    while (done < runs.size()) {
        while (next < runs.size() && running.size() < static_cast<size_t>(o.jobs)) {
            const pid_t pid = launch(runs[next], prefix);
            if (pid < 0) {
                std::perror("tuvra-sweep: fork");
                std::exit(1);
            }
            running[pid] = {next++, Clock::now()};
        }
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0 && running.count(pid)) {
            const Running r = running[pid];
            running.erase(pid);
            // The group's stragglers (a capture child) go with the run.
            ::kill(-pid, SIGKILL);
            const double wall = std::chrono::duration<double>(Clock::now() - r.started).count();
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            const json rec = record(runs[r.run], r.termed ? -SIGKILL : code, wall);
            writeFile(runs[r.run].dir / "result.json", rec.dump() + "\n");
            ++done;
            failures += failed(rec) ? 1 : 0;
            if (progress) {
                const double spent = std::chrono::duration<double>(Clock::now() - begun).count();
                const double left =
                    spent / static_cast<double>(done) * static_cast<double>(runs.size() - done);
                std::fprintf(stderr, "\rtuvra-sweep: %zu of %zu runs, %zu failed, about %s left  ",
                             done, runs.size(), failures, clockText(left).c_str());
            }
            continue;
        }
        const auto now = Clock::now();
        for (auto& [p, r] : running) {
            const double wall = std::chrono::duration<double>(now - r.started).count();
            if (!r.termed && wall > o.wallLimit) {
                ::kill(-p, SIGTERM);
                r.termed = true;
            } else if (r.termed && wall > o.wallLimit + 10) {
                ::kill(-p, SIGKILL);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (progress) std::fputc('\n', stderr);
}

// Every run recorded in DIR/runs, in the order of their seeds.
std::vector<json> collect(const fs::path& out) {
    std::vector<json> records;
    if (!fs::is_directory(out / "runs")) return records;
    for (const auto& entry : fs::directory_iterator(out / "runs")) {
        const fs::path f = entry.path() / "result.json";
        if (!fs::is_regular_file(f)) continue;
        try {
            records.push_back(json::parse(slurp(f)));
        } catch (const json::exception&) {
            std::fprintf(stderr, "tuvra-sweep: %s is damaged; left out\n", f.c_str());
        }
    }
    std::sort(records.begin(), records.end(), [](const json& a, const json& b) {
        return a.at("seed").get<uint64_t>() < b.at("seed").get<uint64_t>();
    });
    return records;
}

const char* const kMeasures[] = {"time",   "collisions", "distance",     "closestWall",
                                 "finalX", "finalY",     "finalHeading", "batteryUsed"};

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

std::set<std::string> reportedNames(const std::vector<json>& records) {
    std::set<std::string> names;
    for (const json& r : records) {
        for (const auto& item : r.at("reported").items()) names.insert(item.key());
    }
    return names;
}

std::string csv(const std::vector<json>& records) {
    const std::set<std::string> names = reportedNames(records);
    std::string text = "seed,world,status,outcome,wall_seconds";
    for (const char* m : kMeasures) text += std::string(",") + m;
    for (const std::string& n : names) text += "," + csvField(n);
    text += ",command\n";
    for (const json& r : records) {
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

std::string number(double v, int digits = 3) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

// Wilson's score interval of k successes in n at 95 %.
std::pair<double, double> wilson(double k, double n) {
    const double z = 1.959963984540054, p = k / n;
    const double centre = (p + z * z / (2 * n)) / (1 + z * z / n);
    const double half = z / (1 + z * z / n) * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n));
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

std::string histogram(const std::string& name, const std::vector<double>& values) {
    constexpr int kBins = 20;
    const double lo = *std::min_element(values.begin(), values.end());
    const double hi = *std::max_element(values.begin(), values.end());
    std::vector<int> bins(kBins, 0);
    for (double v : values) {
        const int b = hi > lo ? static_cast<int>((v - lo) / (hi - lo) * kBins) : 0;
        ++bins[static_cast<size_t>(std::min(kBins - 1, b))];
    }
    const int most = *std::max_element(bins.begin(), bins.end());
    std::string svg = "<figure><figcaption>" + escaped(name) + " (" +
                      std::to_string(values.size()) + " runs, " + number(lo) + " to " + number(hi) +
                      ")</figcaption><svg width=\"320\" height=\"120\" "
                      "viewBox=\"0 0 320 120\">";
    for (int i = 0; i < kBins; ++i) {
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
    std::vector<std::pair<bool, std::vector<std::pair<double, double>>>> tracks;
    struct Spot {
        double x, y;
        std::string colour;
    };
    std::vector<Spot> balls;
    for (const json& r : records) {
        std::ifstream in(r.at("trace").get<std::string>());
        std::string line;
        if (!std::getline(in, line)) continue;
        std::vector<std::pair<double, double>> track;
        try {
            const json h = json::parse(line);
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
            for (size_t i = 0; i < all.size(); i += every) track.push_back(all[i]);
            if (!all.empty()) track.push_back(all.back());
        } catch (const json::exception&) {
            // a trace cut short: what was read is drawn
        }
        tracks.emplace_back(failed(r), track);
    }
    if (world.is_null()) return "<p>No run left a trace.</p>";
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
    for (const auto& t : tracks) {
        for (const auto& [x, y] : t.second) extend(x, y);
    }
    if (!std::isfinite(x0)) return "<p>No run left a path.</p>";
    const double margin = 0.1, scale = 300.0;
    const double width = (x1 - x0 + 2 * margin) * scale, height = (y1 - y0 + 2 * margin) * scale;
    // Arena y points up; the picture's down.
    const auto px = [&](double x) { return number((x - x0 + margin) * scale, 6); };
    const auto py = [&](double y) { return number((y1 - y + margin) * scale, 6); };
    std::string svg = "<svg id=\"paths\" width=\"" + number(width, 6) + "\" height=\"" +
                      number(height, 6) + "\" style=\"background:#60584f\">";
    for (const json& w : world["walls"]) {
        svg += "<line x1=\"" + px(w["from"][0]) + "\" y1=\"" + py(w["from"][1]) + "\" x2=\"" +
               px(w["to"][0]) + "\" y2=\"" + py(w["to"][1]) +
               "\" stroke=\"#d6d0c4\" stroke-width=\"4\"/>";
    }
    for (const json& b : world["boxes"]) {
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

std::string report(const std::vector<json>& records, const fs::path& out) {
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>tuvra-sweep report</title>"
        "<style>body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:"
        "collapse}td,th{border:1px solid #bbb;padding:2px 8px;text-align:left}figure{display:"
        "inline-block;margin:0 1em 1em 0}code{font-size:90%;word-break:break-all}</style></head><body>";
    html += "<h1>" + std::to_string(records.size()) + " runs</h1>";
    std::map<std::string, int> outcomes;
    for (const json& r : records) {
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
    for (const json& r : records) worst.push_back(&r);
    const auto key = [](const json* r) {
        const json& m = (*r)["measured"];
        const double collisions = m.is_object() ? m["collisions"].get<double>() : 1e9;
        const double closest =
            m.is_object() && m["closestWall"].is_number() ? m["closestWall"].get<double>() : 0;
        return std::make_tuple(failed(*r) ? 0 : 1, -collisions, closest);
    };
    std::stable_sort(worst.begin(), worst.end(),
                     [&](const json* a, const json* b) { return key(a) < key(b); });
    worst.resize(std::min<size_t>(worst.size(), 10));
    html +=
        "<h2>The worst runs</h2><table><tr><th>seed</th><th>ended</th><th>collisions</th>"
        "<th>closest to a wall (m)</th><th>replay</th><th>run again</th></tr>";
    for (const json* r : worst) {
        const json& m = (*r)["measured"];
        const std::string trace = (*r)["trace"].get<std::string>();
        const std::string relative = fs::relative(trace, out).string();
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

// The sweep's runs, as each is run and recorded.
std::vector<Run> plan(const Options& o, const fs::path& out, const std::string& launcher) {
    std::vector<Run> runs;
    for (long i = 0; i < o.runs; ++i) {
        Run r;
        r.index = i;
        r.seed = o.seed + static_cast<uint64_t>(i);
        if (!o.worlds.empty()) r.world = o.worlds[static_cast<size_t>(i) % o.worlds.size()];
        r.dir = out / "runs" / std::to_string(r.seed);
        r.command = {launcher};
        if (!r.world.empty()) r.command.insert(r.command.end(), {"--world", r.world});
        r.command.insert(r.command.end(), {"--clock", "deterministic", "--seed",
                                           std::to_string(r.seed), "--time-limit", o.timeLimit,
                                           "--trace-every", std::to_string(o.traceEvery), "--trace",
                                           (r.dir / "trace.jsonl").string()});
        // A run's JVM lives for a second or so: compiling its hot code again,
        // optimised, costs a run more than it gains. The program's own
        // options come after, and win.
        r.command.emplace_back("-XX:TieredStopAtLevel=1");
        r.command.insert(r.command.end(), o.program.begin(), o.program.end());
        runs.push_back(std::move(r));
    }
    return runs;
}

bool madeFolder(const fs::path& p) {
    std::error_code error;
    fs::create_directories(p, error);
    if (error) {
        std::fprintf(stderr, "tuvra-sweep: cannot make %s: %s\n", p.c_str(),
                     error.message().c_str());
    }
    return !error;
}

// A result of this very run, made from this folder, counts; one of another
// program, world or limit does not.
bool hasResult(const Run& r) {
    const fs::path f = r.dir / "result.json";
    if (!fs::is_regular_file(f)) return false;
    try {
        const json j = json::parse(slurp(f));
        return j.at("command") == joined(r.command) &&
               j.at("directory") == fs::current_path().string();
    } catch (const json::exception&) {
        return false;  // cut short by an interruption
    }
}

// Those of the runs without a result, their folders made ready.
std::vector<Run> unfinished(const std::vector<Run>& runs) {
    std::vector<Run> left;
    for (const Run& r : runs) {
        if (hasResult(r)) continue;
        if (!madeFolder(r.dir)) std::exit(1);
        // What an earlier, other or interrupted run left must not count.
        for (const char* f : {"result.json", "outcome.jsonl", "trace.jsonl"}) fs::remove(r.dir / f);
        left.push_back(r);
    }
    return left;
}

// runs.csv, runs.jsonl and report.html from every record in DIR/runs.
std::vector<json> tabulate(const fs::path& out) {
    const std::vector<json> records = collect(out);
    std::string lines;
    for (const json& r : records) lines += r.dump() + "\n";
    writeFile(out / "runs.jsonl", lines);
    writeFile(out / "runs.csv", csv(records));
    writeFile(out / "report.html", report(records, out));
    return records;
}

size_t failures(const std::vector<json>& records) {
    size_t n = 0;
    for (const json& r : records) n += failed(r) ? 1 : 0;
    return n;
}

// What an array task needs of the sweep, besides its shard.
json describe(const Options& o, const fs::path& out, const std::string& launcher) {
    return {{"runs", o.runs},
            {"seed", o.seed},
            {"worlds", o.worlds},
            {"jobs", o.jobs},
            {"timeLimit", o.timeLimit},
            {"wallLimit", o.wallLimit},
            {"traceEvery", o.traceEvery},
            {"out", out.string()},
            {"program", o.program},
            {"launcher", launcher},
            {"directory", fs::current_path().string()}};
}

Options described(const json& d) {
    Options o;
    o.runs = d.at("runs").get<long>();
    o.seed = d.at("seed").get<uint64_t>();
    o.worlds = d.at("worlds").get<std::vector<std::string>>();
    o.jobs = d.at("jobs").get<int>();
    o.timeLimit = d.at("timeLimit").get<std::string>();
    o.wallLimit = d.at("wallLimit").get<double>();
    o.traceEvery = d.at("traceEvery").get<int>();
    o.out = d.at("out").get<std::string>();
    o.program = d.at("program").get<std::vector<std::string>>();
    return o;
}

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

// An array task: its shard's runs that have no result yet.
int task(const std::string& file) {
    const std::optional<long> k = sweep_slurm::taskIndex();
    if (!k) {
        std::fprintf(stderr,
                     "tuvra-sweep: --task runs in a Slurm array task (no SLURM_ARRAY_TASK_ID)\n");
        return 2;
    }
    if (!fs::is_regular_file(file)) {
        std::fprintf(stderr, "tuvra-sweep: cannot read %s\n", file.c_str());
        return 1;
    }
    try {
        const json d = json::parse(slurp(file));
        const Options o = described(d.at("sweep"));
        fs::current_path(d.at("sweep").at("directory").get<std::string>());
        const json& shard = d.at("shards").at(static_cast<size_t>(*k));
        const std::vector<Run> all =
            plan(o, o.out, d.at("sweep").at("launcher").get<std::string>());
        std::vector<Run> mine;
        for (const json& i : shard) mine.push_back(all.at(i.get<size_t>()));
        std::vector<Run> left = unfinished(mine);
        std::fprintf(stderr, "tuvra-sweep: task %ld: %zu of its %zu runs to run\n", *k, left.size(),
                     mine.size());
        sweep(o, left);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tuvra-sweep: %s: not a sweep's shards, or not this task's: %s\n",
                     file.c_str(), e.what());
        return 1;
    }
    return 0;
}

int collectOnly(const fs::path& out) {
    if (!fs::is_directory(out / "runs")) {
        std::fprintf(stderr, "tuvra-sweep: %s holds no runs/ of a sweep\n", out.c_str());
        return 1;
    }
    const std::vector<json> records = tabulate(out);
    std::fprintf(stderr, "tuvra-sweep: %zu runs, %zu failed; %s/report.html\n", records.size(),
                 failures(records), out.c_str());
    return 0;
}

// Submits the runs without a result as one array job, a shard a task.
int submit(const Options& o, const fs::path& out, const std::string& launcher,
           const std::vector<Run>& runs) {
    const std::vector<Run> left = unfinished(runs);
    if (left.empty()) {
        std::fprintf(stderr, "tuvra-sweep: every run has its result\n");
        return collectOnly(out);
    }
    std::vector<long> indices;
    for (const Run& r : left) indices.push_back(r.index);
    // Tasks beyond what the partition runs at once would only wait for a turn.
    long tasks = o.arrayMax;
    if (tasks == 0) {
        const std::optional<long> cpus = sweep_slurm::partitionCpus(o.partition);
        tasks = std::clamp(cpus ? *cpus / o.jobs : 100L, 1L, 100L);
    }
    const std::vector<std::vector<long>> shards = sweep_slurm::shards(indices, tasks);
    if (!madeFolder(out / "slurm")) return 1;
    // Each submission has files of its own: an earlier one's tasks may wait still.
    int n = 1;
    while (fs::exists(out / "slurm" / (std::to_string(n) + ".json"))) ++n;
    const std::string name = std::to_string(n);
    const fs::path file = out / "slurm" / (name + ".json");
    writeFile(file, json{{"sweep", describe(o, out, launcher)}, {"shards", shards}}.dump() + "\n");
    sweep_slurm::Submission s;
    s.out = out;
    s.directory = fs::current_path();
    s.name = name;
    s.taskCommand = joined({self(), "--task", file.string()});
    s.collectCommand = joined({self(), "--collect", out.string()});
    s.tasks = static_cast<long>(shards.size());
    s.cpusPerTask = o.jobs;
    s.partition = o.partition;
    try {
        const sweep_slurm::Submitted job = sweep_slurm::submit(s);
        std::fprintf(stderr,
                     "tuvra-sweep: %zu runs (of %ld) in %zu tasks: job %s; job %s makes "
                     "%s/report.html when they end (tuvra-sweep --collect makes it sooner)\n",
                     left.size(), o.runs, shards.size(), job.arrayJob.c_str(),
                     job.collectJob.c_str(), out.c_str());
        std::printf("%s %s\n", job.arrayJob.c_str(), job.collectJob.c_str());
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "tuvra-sweep: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (!o.task.empty()) return task(o.task);
    if (!o.collect.empty()) return collectOnly(fs::absolute(o.collect));
    const fs::path out = fs::absolute(o.out);
    if (!madeFolder(out / "runs")) return 1;
    const std::string launcher = tuvraRun();
    if (::access(launcher.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "tuvra-sweep: cannot run %s (TUVRA_RUN names another)\n",
                     launcher.c_str());
        return 1;
    }
    const std::vector<Run> all = plan(o, out, launcher);
    if (o.slurm) return submit(o, out, launcher, all);
    std::vector<Run> runs = unfinished(all);
    const auto begun = std::chrono::steady_clock::now();
    sweep(o, runs);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const std::vector<json> records = tabulate(out);
    std::fprintf(
        stderr,
        "tuvra-sweep: %zu runs in %.1f s (%zu had a result), %zu of %zu failed; %s/report.html\n",
        runs.size(), wall, all.size() - runs.size(), failures(records), records.size(),
        out.c_str());
    return 0;
}
