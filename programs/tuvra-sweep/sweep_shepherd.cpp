// A run under its shepherd (sweep_shepherd.h).
#include "sweep_shepherd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sweep_shepherd {

namespace {

// A run past its wall limit gets SIGTERM, and this long to end by itself.
constexpr double kGraceSeconds = 10;

double now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The shepherd's children: what it started, and what came back to it.
std::vector<pid_t> children() {
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    std::ifstream list("/proc/self/task/" + std::to_string(self) + "/children");
    if (list) {
        for (pid_t p; list >> p;) out.push_back(p);
        return out;
    }
    // A kernel without that list: each process's parent, from its stat.
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (const dirent* d = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(d->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        std::ifstream stat(std::string("/proc/") + d->d_name + "/stat");
        std::string text;
        std::getline(stat, text);
        // pid (command) state ppid: the command may hold spaces and parentheses.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == self) out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return out;
}

// Kills everything the run started and reaps it. Each killed process's
// children come to the shepherd, and are killed in turn; none is left when
// there is nothing to wait for. A pid listed is a child not yet reaped, so
// it cannot name another process; the run's group is killed only while
// its leader, unreaped, holds the group's number.
void endAll(pid_t run, bool reaped) {
    if (!reaped) ::kill(-run, SIGKILL);
    for (;;) {
        int status = 0;
        const pid_t p = ::waitpid(-1, &status, WNOHANG);
        if (p > 0) continue;
        if (p < 0) {
            if (errno == EINTR) continue;
            return;  // no child left
        }
        for (const pid_t c : children()) ::kill(c, SIGKILL);
        if (::waitpid(-1, &status, 0) < 0 && errno == ECHILD) return;
    }
}

// Ends the shepherd as the run's program ended.
[[noreturn]] void endAs(int status) {
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    const int sig = WTERMSIG(status);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);  // the run's signal, not the shepherd's core
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

[[noreturn]] void runProgram(const Launch& l, pid_t shepherd) {
    ::setpgid(0, 0);  // a wall limit's SIGTERM reaches the launcher and the JVM at once
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != shepherd) ::_exit(127);
    const int out = ::open(l.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(l.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || nothing < 0) ::_exit(127);
    ::dup2(nothing, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const int fd : {out, err, nothing}) {
        if (fd > 2) ::close(fd);
    }
    for (const auto& [name, value] : l.set) ::setenv(name.c_str(), value.c_str(), 1);
    for (const std::string& name : l.unset) ::unsetenv(name.c_str());
    std::vector<char*> args;
    for (const std::string& a : l.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::sigprocmask(SIG_SETMASK, &l.runMask, nullptr);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "tuvra-sweep: cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
}

[[noreturn]] void shepherd(const Launch& l, pid_t sweep) {
    // SIGTERM, which the shepherd waits for, rather than SIGKILL: it must
    // outlive the sweep long enough to end its run.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != sweep) ::_exit(127);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t self = ::getpid();
    const pid_t run = ::fork();
    if (run < 0) ::_exit(127);
    if (run == 0) runProgram(l, self);
    ::setpgid(run, run);  // before the first SIGTERM to its group, whichever runs first
    const sigset_t waited = waitedSignals();
    double deadline = now() + l.wallLimitSeconds;
    bool limited = false;
    for (;;) {
        const double left = std::max(0.0, deadline - now());
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(left);
        wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
        const int sig = ::sigtimedwait(&waited, nullptr, &wait);
        if (sig == SIGCHLD) {
            int status = 0;
            for (pid_t p; (p = ::waitpid(-1, &status, WNOHANG)) > 0;) {
                if (p != run) continue;  // a straggler that ended by itself
                endAll(run, true);
                if (limited) ::raise(SIGKILL);
                endAs(status);
            }
        } else if (sig > 0) {
            // The sweep is stopped, or gone; a shepherd stopped alone
            // reports its run killed.
            endAll(run, false);
            ::raise(SIGKILL);
        } else if (errno == EAGAIN) {
            if (limited) {
                endAll(run, false);
                ::raise(SIGKILL);
            }
            ::kill(-run, SIGTERM);
            limited = true;
            deadline = now() + kGraceSeconds;
        }
    }
}

}  // namespace

sigset_t waitedSignals() {
    sigset_t s;
    sigemptyset(&s);
    for (const int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&s, sig);
    return s;
}

pid_t start(const Launch& launch) {
    const pid_t sweep = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) shepherd(launch, sweep);
    return pid;
}

}  // namespace sweep_shepherd
