// tuvra-sweep: runs a robot program many times through tuvra-run, each run
// in deterministic time with a seed of its own, and gathers what each came
// to into runs.csv, runs.jsonl and report.html. Each run keeps its results
// in runs/SEED/ of the output folder, and the tables and the report are made
// from whatever runs/ holds: runs made elsewhere merge by copying theirs in.
// Run again, a sweep runs only the seeds without a result; with --slurm it
// goes to a cluster as one array job (sweep_slurm.cpp). Each run goes under
// a shepherd that ends all it started (sweep_shepherd.cpp); a run's trace
// and outcome are read in sweep_measure.cpp, the tables and the report made
// in sweep_report.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sweep_measure.h"
#include "sweep_report.h"
#include "sweep_shepherd.h"
#include "sweep_slurm.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kTimeLimitStatus = 124;  // the world's, at its time limit

// The exit statuses, as test runners give theirs.
constexpr int kAllPassed = 0;
constexpr int kSomeFailed = 1;  // a run failed, or a result is damaged
constexpr int kUsage = 2;
constexpr int kCannot = 3;  // the sweep itself could not go on

// A folder a run in one directory: beyond this many, filesystems and the
// tables' memory give out before the cores do.
constexpr long kMaxRuns = 1000000;
constexpr long kMaxJobs = 1024;
constexpr long kMaxTraceEvery = 1000000;  // the world's own bound

const char* const kHelp =
    "Usage: tuvra-sweep --runs N [options] [java options] -cp APP.jar MAIN.Class [arguments]\n"
    "       tuvra-sweep --collect DIR\n"
    "Runs a robot program N times through tuvra-run, headless, in deterministic\n"
    "time, each run with its own seed (S, S+1, ...), and writes runs.csv,\n"
    "runs.jsonl and report.html to the output folder. Its options come first.\n"
    "\n"
    "Options:\n"
    "  --runs N           how many runs, at most 1000000\n"
    "  --seed S           the first run's seed (default 1)\n"
    "  --world FILE       a world file; given more than once, the runs take them\n"
    "                     in turn (default: tuvra-run's sample arena)\n"
    "  --jobs J           runs at once, at most 1024 (default: the processors)\n"
    "  --time-limit T     end each run after T simulated seconds (default 60)\n"
    "  --wall-limit W     end a run and all it started after W seconds of wall\n"
    "                     time (default 600)\n"
    "  --trace-every N    a trace line every N steps (default 1)\n"
    "  --record           record each run into runs/SEED/run.mcap\n"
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
    "seeds without a result. SIGTERM, SIGINT or SIGHUP end every run and all\n"
    "it started, then the sweep.\n"
    "Each run's program sees TUVRA_OUTCOME, the file that tuvra.Outcome.report\n"
    "writes to. TUVRA_RUN names the tuvra-run to use (default: the one beside\n"
    "this program). TUVRA_RECORD and TUVRA_REPLAY are not passed on to the runs.\n"
    "\n"
    "Exit status: 0 every run passed (status 0, no report false); 1 a run\n"
    "failed, or a result is damaged; 2 a wrong command line; 3 the sweep could\n"
    "not go on (a folder or file it cannot write, no tuvra-run, Slurm refused).\n"
    "With --slurm, 0 once the jobs are submitted; with --task, 0 once the\n"
    "shard's runs ran, whatever they came to.\n";

struct Options {
    long runs = -1;
    uint64_t seed = 1;
    std::vector<std::string> worlds;
    int jobs = 0;
    std::string timeLimit = "60";  // as given: it goes on each command line
    double wallLimit = 600;
    int traceEvery = 1;
    bool record = false;
    std::string out = "sweep";
    std::vector<std::string> program;  // java options, class path, class and arguments
    bool slurm = false;
    std::string partition;
    long arrayMax = 0;          // 0: as many as the partition has CPUs for, at most 100
    std::string collect, task;  // the other modes' folder and file
};

[[noreturn]] void usageError(const std::string& what) {
    std::fprintf(stderr, "tuvra-sweep: %s (tuvra-sweep --help lists the options)\n", what.c_str());
    std::exit(kUsage);
}

// Seconds above 0 and at most a billion, as the world reads its limit.
double positive(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !(v > 0 && v <= 1e9)) {
        usageError(option + ": expected seconds above 0, at most 1e9, not \"" + text + "\"");
    }
    return v;
}

long whole(const std::string& option, const std::string& text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) {
        usageError(option + ": expected a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not \"" + text + "\"");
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
            o.runs = whole(a, value(), 1, kMaxRuns);
        } else if (a == "--seed") {
            const std::string v = value();
            char* end = nullptr;
            errno = 0;
            o.seed = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || v[0] < '0' || v[0] > '9' || *end != '\0' || errno != 0) {
                usageError("--seed: expected a whole number from 0 to " +
                           std::to_string(UINT64_MAX) + ", not \"" + v + "\"");
            }
        } else if (a == "--world") {
            o.worlds.push_back(value());
        } else if (a == "--jobs") {
            o.jobs = static_cast<int>(whole(a, value(), 1, kMaxJobs));
        } else if (a == "--time-limit") {
            o.timeLimit = value();
            positive(a, o.timeLimit);
        } else if (a == "--wall-limit") {
            o.wallLimit = positive(a, value());
        } else if (a == "--trace-every") {
            o.traceEvery = static_cast<int>(whole(a, value(), 1, kMaxTraceEvery));
        } else if (a == "--record") {
            o.record = true;
        } else if (a == "--out") {
            o.out = value();
            if (o.out.empty()) usageError("--out: expected a folder");
        } else if (a == "--slurm") {
            o.slurm = true;
        } else if (a == "--partition") {
            o.partition = value();
            if (o.partition.empty()) usageError("--partition: expected a partition's name");
        } else if (a == "--array-max") {
            o.arrayMax = whole(a, value(), 1, kMaxRuns);
        } else if (a == "--collect") {
            o.collect = value();
            if (o.collect.empty()) usageError("--collect: expected a folder");
        } else if (a == "--task") {
            o.task = value();
            if (o.task.empty()) usageError("--task: expected a file");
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
    if (o.seed > UINT64_MAX - static_cast<uint64_t>(o.runs - 1)) {
        usageError("--seed: the last run's seed would pass " + std::to_string(UINT64_MAX));
    }
    if (!o.slurm && (!o.partition.empty() || o.arrayMax != 0)) {
        usageError("--partition and --array-max go with --slurm");
    }
    for (; i < argc; ++i) o.program.emplace_back(argv[i]);
    if (o.program.empty()) usageError("no program to run");
    // An array task's runs share the CPUs it asked for: one, unless told.
    if (o.jobs == 0 && o.slurm) o.jobs = 1;
    if (o.jobs == 0) {
        o.jobs =
            static_cast<int>(std::clamp<long>(std::thread::hardware_concurrency(), 1, kMaxJobs));
    }
    for (const std::string& w : o.worlds) {
        if (!fs::is_regular_file(w)) usageError("--world: cannot read \"" + w + "\"");
    }
    return o;
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words)
        line += (line.empty() ? "" : " ") + sweep_report::shellQuoted(w);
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

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string utcNow() {
    const time_t t = ::time(nullptr);
    tm parts{};
    ::gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// A run's record, from its folder after it ended, and the path its trace
// gave, read once for both.
json record(const Run& r, int status, double wallSeconds, sweep_measure::Path& path) {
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
    j["ended"] = utcNow();
    j["trace"] = (r.dir / "trace.jsonl").string();
    j["reported"] = sweep_measure::reported(r.dir / "outcome.jsonl");
    sweep_measure::Trace trace = sweep_measure::readTrace(r.dir / "trace.jsonl");
    j["measured"] = std::move(trace.measured);
    path = std::move(trace.path);
    return j;
}

// Written beside and renamed into place: a collector reading the folder while
// runs end sees a result whole or not at all.
void writeFile(const fs::path& p, const std::string& text) {
    if (!sweep_report::writeWhole(p, text)) std::exit(kCannot);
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

// The variables of the sweep's environment that would make every run the
// same recording or replay, each with what to do instead.
struct Dropped {
    const char* name;
    const char* instead;
};
constexpr Dropped kDropped[] = {
    {"TUVRA_RECORD", "--record records each run into runs/SEED/run.mcap"},
    {"TUVRA_REPLAY", "a replay is one run: tuvra-run --replay"},
    {"TUVRA_REPLAY_SPEED", nullptr},
    {"TUVRA_REPLAY_DIVERGE", nullptr},
    {"TUVRA_VIEW", nullptr},  // a browser for each run
};

std::vector<std::string> droppedVariables() {
    std::vector<std::string> names;
    for (const Dropped& d : kDropped) {
        names.emplace_back(d.name);
        const char* v = std::getenv(d.name);
        if (v != nullptr && *v != '\0' && d.instead != nullptr) {
            std::fprintf(stderr, "tuvra-sweep: %s is not passed on to the runs; %s\n", d.name,
                         d.instead);
        }
    }
    return names;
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

// Run i of the sweep, made when it is needed: a million of them planned at
// once would hold gigabytes.
Run planned(const Options& o, const fs::path& out, const std::string& launcher, long i) {
    Run r;
    r.index = i;
    r.seed = o.seed + static_cast<uint64_t>(i);
    if (!o.worlds.empty()) r.world = o.worlds[static_cast<size_t>(i) % o.worlds.size()];
    r.dir = out / "runs" / std::to_string(r.seed);
    r.command = {launcher};
    if (!r.world.empty()) r.command.insert(r.command.end(), {"--world", r.world});
    r.command.insert(r.command.end(),
                     {"--clock", "deterministic", "--seed", std::to_string(r.seed), "--time-limit",
                      o.timeLimit, "--trace-every", std::to_string(o.traceEvery), "--trace",
                      (r.dir / "trace.jsonl").string()});
    if (o.record) r.command.insert(r.command.end(), {"--record", (r.dir / "run.mcap").string()});
    // A run's JVM lives for a second or so: compiling its hot code again,
    // optimised, costs a run more than it gains. The program's own
    // options come after, and win.
    r.command.emplace_back("-XX:TieredStopAtLevel=1");
    r.command.insert(r.command.end(), o.program.begin(), o.program.end());
    return r;
}

struct Totals {
    size_t ran = 0;
    double coreSeconds = 0;  // of the runs and all they started, by their rusage
};

// Runs the given runs, J at once, each under its shepherd; each record goes
// to its folder as its run ends, and to the tables (when there are any),
// which are written again now and then. SIGTERM, SIGINT or SIGHUP end the
// runs and then the sweep, by that signal.
Totals sweep(const Options& o, const fs::path& out, const std::string& launcher,
             const std::vector<long>& indices, sweep_report::Tables* tables) {
    using Clock = std::chrono::steady_clock;
    struct Running {
        long index;
        Clock::time_point started;
    };
    Totals totals;
    std::map<pid_t, Running> running;
    size_t next = 0, failures = 0;
    const bool progress = ::isatty(2) != 0;
    const std::vector<std::string> prefix = isolation();
    const std::vector<std::string> dropped = droppedVariables();
    // Blocked, the signals wait for sigwaitinfo: a run's end wakes the sweep
    // at once, and a stop cannot fall between a check and a wait.
    const sigset_t waited = sweep_shepherd::waitedSignals();
    sigset_t original;
    ::sigprocmask(SIG_BLOCK, &waited, &original);
    const auto begun = Clock::now();
    auto nextWrite = begun + std::chrono::seconds(5);
    const auto startRuns = [&] {
        while (next < indices.size() && running.size() < static_cast<size_t>(o.jobs)) {
            const Run r = planned(o, out, launcher, indices[next]);
            sweep_shepherd::Launch l;
            l.argv = prefix;
            l.argv.insert(l.argv.end(), r.command.begin(), r.command.end());
            l.stdoutFile = (r.dir / "stdout.txt").string();
            l.stderrFile = (r.dir / "stderr.txt").string();
            l.set = {{"TUVRA_OUTCOME", (r.dir / "outcome.jsonl").string()}};
            l.unset = dropped;
            l.wallLimitSeconds = o.wallLimit;
            l.runMask = original;
            const pid_t pid = sweep_shepherd::start(l);
            if (pid < 0) {
                std::perror("tuvra-sweep: fork");
                if (running.empty()) std::exit(kCannot);
                return;  // the next run's end makes room
            }
            running[pid] = {indices[next++], Clock::now()};
        }
    };
    const auto stop = [&](int sig) {
        if (sig <= 0) sig = SIGTERM;
        for (const auto& [pid, r] : running) ::kill(pid, SIGTERM);
        for (const auto& [pid, r] : running) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (progress) std::fputc('\n', stderr);
        std::fprintf(stderr,
                     "tuvra-sweep: stopped by %s with %zu runs going, which ended with it and run "
                     "again when the sweep is given again\n",
                     ::strsignal(sig), running.size());
        ::signal(sig, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &original, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);
    };
    // A stop that came while runs were reaped wins: a shepherd it stopped
    // leaves no result.
    const auto stopIfAsked = [&] {
        sigset_t pending;
        ::sigpending(&pending);
        for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
            if (sigismember(&pending, sig)) stop(::sigwaitinfo(&waited, nullptr));
        }
    };
    startRuns();
    while (!running.empty()) {
        const int sig = ::sigwaitinfo(&waited, nullptr);
        if (sig < 0) continue;  // EINTR
        if (sig != SIGCHLD) stop(sig);
        struct Ended {
            long index;
            int status;
            double wall;
        };
        std::vector<Ended> ended;
        int status = 0;
        rusage usage{};
        for (pid_t pid; (pid = ::wait4(-1, &status, WNOHANG, &usage)) > 0;) {
            const auto it = running.find(pid);
            if (it == running.end()) continue;
            const double wall =
                std::chrono::duration<double>(Clock::now() - it->second.started).count();
            totals.coreSeconds +=
                static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
            ended.push_back({it->second.index, status, wall});
            running.erase(it);
        }
        stopIfAsked();
        // The next runs first, so that the cores work while these are read.
        startRuns();
        for (const Ended& e : ended) {
            const Run r = planned(o, out, launcher, e.index);
            const int code = WIFEXITED(e.status) ? WEXITSTATUS(e.status) : -WTERMSIG(e.status);
            sweep_measure::Path path;
            json rec = record(r, code, e.wall, path);
            writeFile(r.dir / "result.json", rec.dump() + "\n");
            ++totals.ran;
            failures += sweep_report::failed(rec) ? 1 : 0;
            if (tables != nullptr) tables->add(std::move(rec), std::move(path));
        }
        if (ended.empty()) continue;
        // The tables as they stand, every few seconds: each writing costs
        // the sweep a twentieth of the time until the next at most.
        if (tables != nullptr && Clock::now() >= nextWrite && !running.empty()) {
            const auto from = Clock::now();
            if (!tables->write()) std::exit(kCannot);
            const auto took = Clock::now() - from;
            nextWrite =
                Clock::now() + std::max<Clock::duration>(std::chrono::seconds(5), took * 20);
        }
        if (progress) {
            const size_t done = totals.ran;
            const double spent = std::chrono::duration<double>(Clock::now() - begun).count();
            const double left =
                spent / static_cast<double>(done) * static_cast<double>(indices.size() - done);
            std::fprintf(stderr, "\rtuvra-sweep: %zu of %zu runs, %zu failed, about %s left  ",
                         done, indices.size(), failures, clockText(left).c_str());
        }
    }
    ::sigprocmask(SIG_SETMASK, &original, nullptr);
    if (progress && totals.ran > 0) std::fputc('\n', stderr);
    return totals;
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

// A sound result of this very run, made from this folder, counts; one of
// another program, world or limit does not.
bool hasResult(const Run& r) {
    const fs::path f = r.dir / "result.json";
    std::error_code error;
    if (!fs::is_regular_file(f, error)) return false;
    try {
        const json j = json::parse(slurp(f));
        return !sweep_report::damage(j) && j.at("command") == joined(r.command) &&
               j.at("directory") == fs::current_path().string();
    } catch (const json::exception&) {
        return false;  // cut short by an interruption
    }
}

// Those of the runs (by index) without a result, their folders made ready.
std::vector<long> unfinished(const Options& o, const fs::path& out, const std::string& launcher,
                             const std::vector<long>& indices) {
    std::vector<long> left;
    for (const long i : indices) {
        const Run r = planned(o, out, launcher, i);
        if (hasResult(r)) continue;
        if (!madeFolder(r.dir)) std::exit(kCannot);
        // What an earlier, other or interrupted run left must not count.
        for (const char* f : {"result.json", "outcome.jsonl", "trace.jsonl", "run.mcap"}) {
            std::error_code error;
            fs::remove(r.dir / f, error);
        }
        left.push_back(i);
    }
    return left;
}

std::vector<long> everyRun(const Options& o) {
    std::vector<long> all(static_cast<size_t>(o.runs));
    for (long i = 0; i < o.runs; ++i) all[static_cast<size_t>(i)] = i;
    return all;
}

// The verdict of the tables, as the exit status says it.
int verdict(const sweep_report::Tables& t) {
    return t.failures() > 0 || t.damaged() > 0 ? kSomeFailed : kAllPassed;
}

std::string damagedText(const sweep_report::Tables& t) {
    return t.damaged() == 0 ? ""
                            : ", " + std::to_string(t.damaged()) + " damaged result" +
                                  (t.damaged() == 1 ? "" : "s") + " left out";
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
            {"record", o.record},
            {"out", out.string()},
            {"program", o.program},
            {"launcher", launcher},
            {"directory", fs::current_path().string()}};
}

// The sweep a shard file describes; throws json::exception, or
// std::runtime_error for values out of their range.
Options described(const json& d) {
    Options o;
    o.runs = d.at("runs").get<long>();
    o.seed = d.at("seed").get<uint64_t>();
    o.worlds = d.at("worlds").get<std::vector<std::string>>();
    o.jobs = d.at("jobs").get<int>();
    o.timeLimit = d.at("timeLimit").get<std::string>();
    o.wallLimit = d.at("wallLimit").get<double>();
    o.traceEvery = d.at("traceEvery").get<int>();
    o.record = d.value("record", false);
    o.out = d.at("out").get<std::string>();
    o.program = d.at("program").get<std::vector<std::string>>();
    if (o.runs < 1 || o.runs > kMaxRuns || o.jobs < 1 || o.jobs > kMaxJobs || !(o.wallLimit > 0) ||
        o.traceEvery < 1 || o.traceEvery > kMaxTraceEvery ||
        o.seed > UINT64_MAX - static_cast<uint64_t>(o.runs - 1)) {
        throw std::runtime_error("a value out of its range");
    }
    return o;
}

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

// An array task: its shard's runs that have no result yet. Their outcomes
// are the collecting job's to judge.
int task(const std::string& file) {
    const std::optional<long> k = sweep_slurm::taskIndex();
    if (!k) {
        std::fprintf(stderr,
                     "tuvra-sweep: --task runs in a Slurm array task (no SLURM_ARRAY_TASK_ID)\n");
        return kUsage;
    }
    if (!fs::is_regular_file(file)) {
        std::fprintf(stderr, "tuvra-sweep: cannot read %s\n", file.c_str());
        return kCannot;
    }
    Options o;
    std::string launcher;
    std::vector<long> mine;
    try {
        const json d = json::parse(slurp(file));
        o = described(d.at("sweep"));
        fs::current_path(d.at("sweep").at("directory").get<std::string>());
        launcher = d.at("sweep").at("launcher").get<std::string>();
        for (const json& i : d.at("shards").at(static_cast<size_t>(*k))) {
            const long index = i.get<long>();
            if (index < 0 || index >= o.runs) throw std::runtime_error("a run beyond the sweep's");
            mine.push_back(index);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tuvra-sweep: %s: not a sweep's shards, or not this task's: %s\n",
                     file.c_str(), e.what());
        return kCannot;
    }
    const std::vector<long> left = unfinished(o, o.out, launcher, mine);
    std::fprintf(stderr, "tuvra-sweep: task %ld: %zu of its %zu runs to run\n", *k, left.size(),
                 mine.size());
    sweep(o, o.out, launcher, left, nullptr);
    return kAllPassed;
}

int collectOnly(const fs::path& out) {
    if (!fs::is_directory(out / "runs")) {
        std::fprintf(stderr, "tuvra-sweep: %s holds no runs/ of a sweep\n", out.c_str());
        return kCannot;
    }
    sweep_report::Tables tables(out);
    tables.load();
    if (!tables.write()) return kCannot;
    std::fprintf(stderr, "tuvra-sweep: %zu runs, %zu failed%s; %s/report.html\n", tables.size(),
                 tables.failures(), damagedText(tables).c_str(), out.c_str());
    return verdict(tables);
}

// Submits the runs without a result as one array job, a shard a task.
int submit(const Options& o, const fs::path& out, const std::string& launcher) {
    const std::vector<long> indices = unfinished(o, out, launcher, everyRun(o));
    if (indices.empty()) {
        std::fprintf(stderr, "tuvra-sweep: every run has its result\n");
        return collectOnly(out);
    }
    // Tasks beyond what the partition runs at once would only wait for a turn.
    long tasks = o.arrayMax;
    if (tasks == 0) {
        const std::optional<long> cpus = sweep_slurm::partitionCpus(o.partition);
        tasks = std::clamp(cpus ? *cpus / o.jobs : 100L, 1L, 100L);
    }
    const std::vector<std::vector<long>> shards = sweep_slurm::shards(indices, tasks);
    if (!madeFolder(out / "slurm")) return kCannot;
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
                     indices.size(), o.runs, shards.size(), job.arrayJob.c_str(),
                     job.collectJob.c_str(), out.c_str());
        std::printf("%s %s\n", job.arrayJob.c_str(), job.collectJob.c_str());
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "tuvra-sweep: %s\n", e.what());
        return kCannot;
    }
    return kAllPassed;
}

int local(const Options& o) {
    const fs::path out = fs::absolute(o.out);
    if (!madeFolder(out / "runs")) return kCannot;
    const std::string launcher = tuvraRun();
    if (::access(launcher.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "tuvra-sweep: cannot run %s (TUVRA_RUN names another)\n",
                     launcher.c_str());
        return kCannot;
    }
    if (o.slurm) return submit(o, out, launcher);
    const std::vector<long> runs = unfinished(o, out, launcher, everyRun(o));
    // The records already there, then each run's as it ends: the tables at
    // the end need no trace read again.
    sweep_report::Tables tables(out);
    tables.load();
    const auto begun = std::chrono::steady_clock::now();
    const Totals totals = sweep(o, out, launcher, runs, &tables);
    const size_t jobs = std::max<size_t>(1, std::min(runs.size(), static_cast<size_t>(o.jobs)));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    if (!tables.write()) return kCannot;
    std::fprintf(stderr,
                 "tuvra-sweep: %zu runs in %.1f s (%zu had a result), %zu of %zu failed%s; "
                 "%s/report.html; the runs took %.2f core-seconds, %.2f s on %zu jobs at best\n",
                 runs.size(), wall, static_cast<size_t>(o.runs) - runs.size(), tables.failures(),
                 tables.size(), damagedText(tables).c_str(), out.c_str(), totals.coreSeconds,
                 totals.coreSeconds / static_cast<double>(jobs), jobs);
    return verdict(tables);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        if (!o.task.empty()) return task(o.task);
        if (!o.collect.empty()) return collectOnly(fs::absolute(o.collect));
        return local(o);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tuvra-sweep: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tuvra-sweep: %s\n", e.what());
    }
    return kCannot;
}
