// tuvra-sweep: runs a robot program many times through tuvra-run, each run
// in deterministic time with a seed of its own, and gathers what each came
// to into runs.csv, runs.jsonl and report.html. Each run keeps its results
// in runs/SEED/ of the output folder, and the tables and the report are made
// from whatever runs/ holds: runs made elsewhere merge by copying theirs in.
// Run again, a sweep runs only the seeds without a result; with --slurm it
// goes to a cluster as one array job (sweep_slurm.cpp). A run's trace and
// outcome are read in sweep_measure.cpp, the tables and the report made in
// sweep_report.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "sweep_slurm.h"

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
    j["reported"] = sweep_measure::reported(r.dir / "outcome.jsonl");
    j["measured"] = sweep_measure::measure(r.dir / "trace.jsonl");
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
            failures += sweep_report::failed(rec) ? 1 : 0;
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
    writeFile(out / "runs.csv", sweep_report::csv(records));
    writeFile(out / "report.html", sweep_report::report(records, out));
    return records;
}

size_t failures(const std::vector<json>& records) {
    size_t n = 0;
    for (const json& r : records) n += sweep_report::failed(r) ? 1 : 0;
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
