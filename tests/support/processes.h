// Processes of a program that a test watches from outside: its children, and
// whether one has ended after its program.
#ifndef JTUVRA_TESTS_PROCESSES_H
#define JTUVRA_TESTS_PROCESSES_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "text_file.h"

// What a shell command writes, standard error with its output, and its
// exit status (-1 when it did not exit).
inline std::string commandOutput(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int s = pclose(p);
    if (status != nullptr) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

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
