/*
 * Cuts a sweep's runs into shards and submits them to Slurm as an array job, with a second job
 * after it that makes the report. Both client programs, sbatch and sinfo, go through one helper
 * that forks, gathers the two output streams through pipes under a single deadline, and throws
 * when the answer is late. Submission lets that exception out, while the CPU query turns it into
 * an empty answer. The array goes first, because its id is the collecting job's dependency. Inside
 * an array task, the index read from the environment picks the shard, so array numbering and shard
 * order must agree.
 */
#include "sweep_slurm.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/unique_fd.h"

namespace fs = std::filesystem;

namespace sweep_slurm {

namespace {

// sbatch and the controller it asks can hang (while munge is down, say): a
// client call gets this long.
constexpr int kClientSeconds = 120;

// The status is the exit status, or 128 plus the signal that ended the program: SIGKILL, 9, gives
// 137.
struct Result {
    int status = -1;
    std::string out, err;
};

// Runs a program with these arguments, no shell between, and what it prints.
Result run(const std::vector<std::string>& args) {
    // Each end closed on every path; the child's go with its exec.
    jtuvra::UniqueFd out[2], err[2];
    for (jtuvra::UniqueFd* ends : {out, err}) {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        ends[0].reset(fds[0]);
        ends[1].reset(fds[1]);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1].get(), 1);
        ::dup2(err[1].get(), 2);
        ::close(out[0].get());
        ::close(err[0].get());
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        // Descriptor 2 is the pipe by now, so this text ends up in the caller's err; status 127 is
        // what sbatch() takes for a missing program.
        std::fprintf(stderr, "cannot run %s: %s", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    // The parent must drop its write ends, or the reads below would never see end of file and each
    // call would last until the deadline.
    out[1].reset();
    err[1].reset();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    Result r;
    // One deadline for the whole call, so a client that trickles output cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kClientSeconds);
    pollfd fds[2] = {{out[0].get(), POLLIN, 0}, {err[0].get(), POLLIN, 0}};
    bool late = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a hang-up without data must reach read(), whose 0
            // closes the stream. poll skips an entry whose fd is -1.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? out : err)[0].reset();
                fds[i].fd = -1;
            }
        }
    }
    out[0].reset();
    err[0].reset();
    // Killed before the wait, which would otherwise block on a hung client; the throw comes after
    // it, so no zombie is left.
    if (late) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (late) {
        throw std::runtime_error(args[0] + " gave no answer in " + std::to_string(kClientSeconds) +
                                 " s (is the cluster's controller, or munge, down?)");
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// sbatch reads %A, %a, ... in its file names as patterns.
std::string literalPattern(const std::string& path) {
    // "/a/50%/1" becomes "/a/50%%/1". Only the folder and name go through here; submit() appends
    // its own %a afterwards, which must stay a pattern.
    std::string out;
    for (char c : path) out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

void writeScript(const fs::path& p, const std::string& command) {
    std::ofstream out(p, std::ios::binary);
    // With exec the command takes the shell's place, so its exit status and signals are the job's
    // own. The command must come already quoted.
    out << "#!/bin/sh\nexec " << command << "\n";
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// The job id in sbatch --parsable's answer: "ID" or "ID;CLUSTER".
std::string sbatch(std::vector<std::string> options, const fs::path& script) {
    std::vector<std::string> args = {"sbatch", "--parsable"};
    args.insert(args.end(), options.begin(), options.end());
    // The script goes last: sbatch would hand options after it to the script as arguments.
    args.push_back(script.string());
    const Result r = run(args);
    if (r.status == 127)
        throw std::runtime_error("no sbatch here (is this a Slurm cluster's node?)");
    // "123;east\n" gives "123". Only digits are accepted, as the id is put into the next job's
    // dependency.
    std::string id = r.out.substr(0, r.out.find_first_of(";\n"));
    if (r.status != 0 || id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
        std::string said = r.err.empty() ? r.out : r.err;
        while (!said.empty() && said.back() == '\n') said.pop_back();
        throw std::runtime_error("sbatch failed (status " + std::to_string(r.status) +
                                 "): " + said);
    }
    return id;
}

}  // namespace

std::vector<std::vector<long>> shards(const std::vector<long>& runs, long maxTasks) {
    // A maxTasks below 1 counts as 1. No runs give no shards, and the loop with its divisions is
    // never entered.
    const size_t count = std::min(runs.size(), static_cast<size_t>(std::max(1L, maxTasks)));
    std::vector<std::vector<long>> out(count);
    size_t next = 0;
    for (size_t k = 0; k < count; ++k) {
        // The first shards take the remainder: 10 runs in 4 shards give 3, 3, 2, 2.
        const size_t size = runs.size() / count + (k < runs.size() % count ? 1 : 0);
        out[k].assign(runs.begin() + static_cast<long>(next),
                      runs.begin() + static_cast<long>(next + size));
        next += size;
    }
    return out;
}

// Needs out/slurm/ to exist and at least one task.
Submitted submit(const Submission& s) {
    const fs::path folder = s.out / "slurm";
    const fs::path task = folder / (s.name + "-task.sh"),
                   collect = folder / (s.name + "-collect.sh");
    writeScript(task, s.taskCommand);
    writeScript(collect, s.collectCommand);
    std::vector<std::string> common = {"--chdir=" + s.directory.string()};
    if (!s.partition.empty()) common.push_back("--partition=" + s.partition);
    Submitted done;
    std::vector<std::string> options = common;
    // Indices run from 0 to tasks - 1, matching the shards' positions: 3 tasks give 0-2.
    options.insert(options.end(),
                   {"--job-name=tuvra-sweep", "--array=0-" + std::to_string(s.tasks - 1),
                    "--ntasks=1", "--cpus-per-task=" + std::to_string(s.cpusPerTask),
                    "--output=" + literalPattern((folder / s.name).string()) + "-%a.out"});
    done.arrayJob = sbatch(options, task);
    options = common;
    // afterany starts the collecting job however the tasks ended, so a failed task does not hold
    // back the report.
    options.insert(
        options.end(),
        {"--job-name=tuvra-sweep-collect", "--dependency=afterany:" + done.arrayJob, "--ntasks=1",
         "--output=" + literalPattern((folder / s.name).string()) + "-collect.out"});
    try {
        done.collectJob = sbatch(options, collect);
    } catch (const std::runtime_error& e) {
        // The array is already queued here, so the error carries its id.
        throw std::runtime_error(std::string(e.what()) + "; the runs go on as job " +
                                 done.arrayJob + ", and tuvra-sweep --collect makes the report");
    }
    return done;
}

std::optional<long> partitionCpus(const std::string& partition) {
    Result r;
    try {
        std::vector<std::string> args = {"sinfo", "--noheader", "--format=%P %C"};
        if (!partition.empty()) args.push_back("--partition=" + partition);
        r = run(args);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    if (r.status != 0) return std::nullopt;
    // A line a partition, "NAME CPUS_A/I/O/T"; the default one's name ends in *.
    std::istringstream lines(r.out);
    for (std::string name, cpus; lines >> name >> cpus;) {
        const bool isDefault = !name.empty() && name.back() == '*';
        if (isDefault) name.pop_back();
        // Without a name only the starred line will do; with one, the name is compared after its
        // star is gone.
        if (partition.empty() ? !isDefault : name != partition) continue;
        // The total is the last of the four counts: "4/12/0/16" gives 16, busy CPUs included.
        const size_t slash = cpus.rfind('/');
        if (slash == std::string::npos) return std::nullopt;
        char* end = nullptr;
        const long total = std::strtol(cpus.c_str() + slash + 1, &end, 10);
        if (*end != '\0' || total < 1) return std::nullopt;
        return total;
    }
    return std::nullopt;
}

// Index 0 is valid, the first task. No upper bound is checked here; the caller's lookup in the
// shards has to refuse an index beyond them.
std::optional<long> taskIndex() {
    const char* v = std::getenv("SLURM_ARRAY_TASK_ID");
    if (v == nullptr || *v == '\0') return std::nullopt;
    char* end = nullptr;
    const long k = std::strtol(v, &end, 10);
    if (*end != '\0' || k < 0) return std::nullopt;
    return k;
}

}  // namespace sweep_slurm
