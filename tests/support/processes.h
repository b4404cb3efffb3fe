// Processes of a program that a test runs and watches from outside: a
// command's output, a process started and ended with the test, its children,
// and whether one has ended after its program.
#ifndef JTUVRA_TESTS_PROCESSES_H
#define JTUVRA_TESTS_PROCESSES_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "text_file.h"

extern char** environ;

// What a shell command writes, standard error with its output unless
// apart (then it goes where the test's own goes), and its exit status (-1
// when it did not exit).
enum class StandardError { kWithOutput, kApart };
inline std::string commandOutput(const std::string& command, int* status = nullptr,
                                 StandardError error = StandardError::kWithOutput) {
    std::string out;
    const std::string line = error == StandardError::kWithOutput ? command + " 2>&1" : command;
    FILE* p = popen(line.c_str(), "r");
    if (p == nullptr) {
        if (status != nullptr) *status = -1;
        return out;
    }
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int s = pclose(p);
    if (status != nullptr) *status = s != -1 && WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

// How a Process starts, beyond its arguments.
struct Start {
    std::vector<std::string> environment;  // NAME=value, over the test's own
    // In a process group of its own, which goes with it, children and all
    // (a browser's processes).
    bool group = false;
    std::string errorFile;                 // its standard error to this file, not with its output
    bool input = false;                    // a pipe to its standard input, for closeInput()
    rlim_t fileSizeLimit = RLIM_INFINITY;  // bytes
};

// A program the test runs, its standard output and error read from one
// pipe, line by line or whole, and ended with the test however the test
// ends: signalled, then killed at the deadline. Started with posix_spawn,
// so that a test hosting a JVM's threads runs no code between a fork and
// an exec; with the signals a test runner may ignore as a shell gives them.
class Process {
public:
    explicit Process(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment = {}, bool group = false)
        : Process(argv, withEnvironment(environment, group)) {}
    Process(const std::vector<std::string>& argv, const Start& start) : group_(start.group) {
        std::vector<std::string> env = start.environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string key = entry.substr(0, entry.find('=') + 1);
            const auto replaced = [&](const std::string& x) { return x.rfind(key, 0) == 0; };
            if (std::none_of(start.environment.begin(), start.environment.end(), replaced)) {
                env.push_back(entry);
            }
        }
        std::vector<std::string> args = argv;
        std::vector<char*> argp, envp;
        for (std::string& a : args) argp.push_back(a.data());
        argp.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        // Close-on-exec, so that another child holds no end of these pipes.
        int out[2] = {-1, -1};
        int in[2] = {-1, -1};
        status_ = -1;  // until it has started
        if (args.empty() || pipe2(out, O_CLOEXEC) != 0) return;
        if (start.input && pipe2(in, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (start.errorFile.empty()) {
            posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, start.errorFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        if (start.input) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (start.group) {
            posix_spawnattr_setpgroup(&attributes, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attributes, flags);
        // The child takes a file size limit from the test for the moment of
        // its start (posix_spawn sets none of its own).
        const bool limited = start.fileSizeLimit != RLIM_INFINITY;
        rlimit ours{};
        getrlimit(RLIMIT_FSIZE, &ours);
        if (limited) {
            rlimit limit = ours;
            limit.rlim_cur = std::min(start.fileSizeLimit, limit.rlim_max);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        pid_t child = -1;
        const int spawned =
            posix_spawnp(&child, argp[0], &actions, &attributes, argp.data(), envp.data());
        if (limited) setrlimit(RLIMIT_FSIZE, &ours);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(out[1]);
        if (in[0] >= 0) close(in[0]);
        out_ = out[0];
        in_ = in[1];
        // A program that cannot be started ends at once with 127, as after
        // a shell's failed exec.
        if (spawned != 0) {
            status_ = 127;
            waitStatus_ = 127 << 8;
        } else {
            pid_ = child;
            status_.reset();
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        closeInput();
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGTERM);
            wait();
        }
        if (group_ && pid_ > 0) ::kill(-pid_, SIGKILL);
        draining_ = false;
        if (drain_.joinable()) drain_.join();
        closeOutput();
    }

    // Reads and drops the rest of its output from now on, so that a full
    // pipe never stops it or its children.
    void discardOutput() {
        draining_ = true;
        drain_ = std::thread([this] {
            char buffer[4096];
            while (draining_) {
                pollfd p{out_, POLLIN, 0};
                if (poll(&p, 1, 100) > 0 && read(out_, buffer, sizeof buffer) <= 0) break;
            }
        });
    }

    // Reads output until a line matches; the first group, or nothing when
    // the output ends or the deadline passes.
    std::optional<std::string> waitFor(const std::string& pattern,
                                       std::chrono::seconds deadline = std::chrono::seconds(30)) {
        const std::regex re(pattern);
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            size_t newline;
            while ((newline = pending_.find('\n')) != std::string::npos) {
                const std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                std::smatch m;
                if (std::regex_search(line, m, re)) return m.size() > 1 ? m[1].str() : line;
            }
            if (!readBefore(end)) return std::nullopt;
        }
    }

    // Whether it writes anything, or ends its output, within the deadline.
    bool writesWithin(std::chrono::seconds deadline) {
        if (out_ < 0) return true;
        pollfd p{out_, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(deadline.count() * 1000)) == 1;
    }

    // Everything it writes until its output ends, or stays silent for 30 s.
    std::string rest() {
        while (readBefore(std::chrono::steady_clock::now() + std::chrono::seconds(30))) {
        }
        return output_;
    }
    // Reads its output until it ends; false when it is still open at the
    // deadline.
    bool readToEnd(std::chrono::seconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (readBefore(end)) {
        }
        return outputEnded_;
    }
    // What it has written so far.
    const std::string& output() const { return output_; }

    // Its exit status, 128 and the signal for one killed by a signal; one
    // still running at the deadline is killed and gives -1.
    int wait(std::chrono::seconds deadline = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!status_) {
            int s = 0;
            rusage usage{};
            const pid_t done = wait4(pid_, &s, WNOHANG, &usage);
            if (done == pid_) {
                peakKilobytes_ = usage.ru_maxrss;
                waitStatus_ = s;
                status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            } else if (done < 0 || std::chrono::steady_clock::now() > end) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &s, 0);
                waitStatus_ = s;
                status_ = -1;
            } else {
                usleep(10000);
            }
        }
        return *status_;
    }
    // Its status as waitpid gave it, once it ended.
    int waitStatus() const { return waitStatus_; }

    void signal(int number) {
        if (pid_ > 0 && !status_) ::kill(pid_, number);
    }
    // Its standard input's end, which lets a program waiting for it go on.
    void closeInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    // The test's end of its output, which a child of it may hold open.
    void closeOutput() {
        if (out_ >= 0) close(out_);
        out_ = -1;
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Its peak resident memory, once it ended.
    long peakKilobytes() const { return peakKilobytes_; }

private:
    static Start withEnvironment(const std::vector<std::string>& environment, bool group) {
        Start start;
        start.environment = environment;
        start.group = group;
        return start;
    }

    // Reads what comes before the time end; false once the output ends or
    // nothing came by then.
    bool readBefore(std::chrono::steady_clock::time_point end) {
        if (out_ < 0 || outputEnded_) return false;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            const int ready =
                poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                outputEnded_ = true;
                return false;
            }
            pending_.append(buffer, static_cast<size_t>(n));
            output_.append(buffer, static_cast<size_t>(n));
            return true;
        }
    }

    bool group_ = false;
    std::atomic<bool> draining_{false};
    std::thread drain_;
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    bool outputEnded_ = false;
    std::string pending_, output_;
    std::optional<int> status_;
    int waitStatus_ = -1;
    long peakKilobytes_ = 0;
};

// The processes whose parent is pid.
inline std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // pid (command) state ppid ...: the command may hold spaces and parentheses.
        const std::string stat = readFile(entry.path().string() + "/stat");
        const size_t end = stat.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream rest(stat.substr(end + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == pid) children.push_back(std::stoi(name));
    }
    return children;
}

// Waits at most `limit` for process pid to end; false when it still runs,
// which the caller then kills. A process whose parent has ended comes to a
// test that is a subreaper (PR_SET_CHILD_SUBREAPER), which reaps it here.
// status, when given, gets what waitpid gave for a child of the test.
inline bool waitForEnd(pid_t pid, std::chrono::seconds limit, int* status = nullptr) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int ended = 0;
        if (::waitpid(pid, &ended, WNOHANG) == pid) {
            if (status != nullptr) *status = ended;
            return true;
        }
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        ::usleep(1000);
    }
}

#endif
