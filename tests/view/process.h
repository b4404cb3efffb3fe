// A child process for the tests: its output read line by line, and ended
// when the test is done with it.
#ifndef TUVRA_TESTS_VIEW_PROCESS_H
#define TUVRA_TESTS_VIEW_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/text_file.h"

namespace testview {

class Process {
public:
    // Runs argv with stdout and stderr going to one pipe.
    // group: in a process group of its own, which goes with it, children
    // and all (a browser's processes).
    explicit Process(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment = {}, bool group = false)
        : group_(group) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (group) setpgid(0, 0);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGTERM);
            wait();
        }
        if (group_ && pid_ > 0) kill(-pid_, SIGKILL);
        draining_ = false;
        if (drain_.joinable()) drain_.join();
        if (out_ >= 0) close(out_);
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
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return std::nullopt;
        }
    }

    // Everything it writes until it ends, and its exit status.
    std::string rest() {
        while (readSome(30000)) {
        }
        std::string all = output_;
        return all;
    }
    // Its exit status; one still running at the deadline is killed and
    // gives -1.
    int wait(std::chrono::seconds deadline = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!status_) {
            int s = 0;
            rusage usage{};
            const pid_t done = wait4(pid_, &s, WNOHANG, &usage);
            if (done == pid_) {
                peakKilobytes_ = usage.ru_maxrss;
                status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            } else if (done < 0 || std::chrono::steady_clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &s, 0);
                status_ = -1;
            } else {
                usleep(10000);
            }
        }
        return *status_;
    }
    pid_t pid() const { return pid_; }
    // Its peak resident memory, once it ended.
    long peakKilobytes() const { return peakKilobytes_; }

private:
    bool readSome(int timeoutMs) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<size_t>(n));
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    bool group_ = false;
    std::atomic<bool> draining_{false};
    std::thread drain_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_, output_;
    std::optional<int> status_;
    long peakKilobytes_ = 0;
};

inline void appendFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text << std::flush;
}

// A trace of the fixture's world (its header line given) and steps a
// hundredth of a second apart: step i at x = 0.5 + (i % 1000) / 10000, with a
// frame every tenth step. Returns its size in bytes.
inline long writeSteps(const std::string& path, const std::string& header, long steps) {
    std::ofstream out(path, std::ios::binary);
    out << header << '\n';
    char line[512];
    for (long i = 0; i < steps; ++i) {
        std::snprintf(line, sizeof line,
                      R"({"t":%ld.%02ld,"x":%.4f,"y":0.75,"heading":0.0,"contact":false,)"
                      R"("speed":[40,40],"position":[%ld,%ld],"proximity":[40,41,42,43,44,45,)"
                      R"(46,47,48,49,50,51,52,53,54,55],"pan":90.0,"tilt":-30,"battery":87,)"
                      R"(%s"movables":[[1.3,0.8,0],[0.4,0.3,0],[0.5,1.2,0]]})"
                      "\n",
                      i / 100, i % 100, 0.5 + static_cast<double>(i % 1000) * 1e-4, i, i,
                      i % 10 == 0 ? R"("frame":"00000000000000ff",)" : "");
        out << line;
    }
    out.flush();
    return out ? static_cast<long>(out.tellp()) : -1;
}

// A fresh directory, removed with what it holds.
class TempDir {
public:
    TempDir() {
        std::string t = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        t += "/tuvra-view-test.XXXXXX";
        path_ = mkdtemp(t.data()) ? t : std::string();
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The port a viewer started with --port 0 says it serves on.
inline std::optional<std::string> viewerPort(Process& viewer) {
    return viewer.waitFor(R"(http://127\.0\.0\.1:(\d+)/)");
}

}  // namespace testview

#endif
