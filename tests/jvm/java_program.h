// Robot programs as JVM processes of their own (ApiProgram in a mode),
// started with -Xcheck:jni on the simulated board, which logs its calls.
#ifndef JTUVRA_TESTS_JAVA_PROGRAM_H
#define JTUVRA_TESTS_JAVA_PROGRAM_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "text_file.h"

extern char** environ;

namespace program {

struct Outcome {
    int status = -1;  // as waitpid gives it
    std::string out;
    std::string err;
    std::vector<std::string> boardCalls;
    double secondsToEnd = -1;  // from the signal to the end of its output
};

// How long a signalled program may take to end before it is killed.
inline constexpr auto kEndDeadline = std::chrono::seconds(30);

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) result.push_back(line);
    }
    return result;
}

// Starts ApiProgram with this mode and extra environment, its standard
// error to the file err; -1 when it cannot be started. out: the read end of
// its standard output; in, when asked for, the write end of its standard
// input. The launcher (a command and its options) starts the JVM.
inline pid_t startProgram(const std::string& mode, const std::vector<std::string>& extraEnv,
                          const std::string& err, int& out, int* in = nullptr,
                          rlim_t fileSizeLimit = RLIM_INFINITY,
                          const std::vector<std::string>& launcher = {JAVA}) {
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('=') + 1);
        const auto replaced = [&](const std::string& x) { return x.rfind(key, 0) == 0; };
        if (std::none_of(extraEnv.begin(), extraEnv.end(), replaced)) env.push_back(entry);
    }
    std::vector<std::string> args = launcher;
    args.insert(args.end(),
                {"-Xcheck:jni", "-XX:+DisplayVMOutputToStderr", "-XX:ErrorFile=hs_err_pid%p.log",
                 "-Djava.awt.headless=true", std::string("-Dtuvra.library=") + JTUVRA_LIBRARY,
                 "-cp", PROGRAM_CLASS_PATH, "ApiProgram", mode});
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    int input[2] = {-1, -1};
    if (pipe(fds) != 0 || (in != nullptr && pipe(input) != 0)) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    if (in != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, input[0]);
        posix_spawn_file_actions_addclose(&actions, input[1]);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A test runner may ignore these; the program must see them as a shell's would.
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
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit ours = limit;
    limit.rlim_cur = std::min(fileSizeLimit, limit.rlim_max);
    setrlimit(RLIMIT_FSIZE, &limit);
    const int spawned =
        posix_spawn(&child, args[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    setrlimit(RLIMIT_FSIZE, &ours);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    if (in != nullptr) {
        close(input[0]);
        *in = input[1];
    }
    if (spawned != 0) {
        close(fds[0]);
        if (in != nullptr) close(input[1]);
        ADD_FAILURE() << "cannot start " << args[0];
        return -1;
    }
    out = fds[0];
    return child;
}

// Runs ApiProgram with this mode and extra environment. With a signal, sends
// it once the program has printed "ready". With a file size limit (bytes),
// the program runs under it; the launcher starts the JVM.
inline Outcome runProgram(const std::string& mode, std::vector<std::string> extraEnv = {},
                          int signal = 0, rlim_t fileSizeLimit = RLIM_INFINITY,
                          const std::vector<std::string>& launcher = {JAVA}) {
    const std::string log = std::filesystem::absolute("board-" + mode + ".log");
    const std::string err = std::filesystem::absolute("stderr-" + mode + ".txt");
    std::filesystem::remove(log);
    extraEnv.push_back("VUROBOT_SIM_LOG=" + log);
    Outcome run;
    int out = -1;
    const pid_t child = startProgram(mode, extraEnv, err, out, nullptr, fileSizeLimit, launcher);
    if (child < 0) return run;
    bool signalled = signal == 0;
    std::chrono::steady_clock::time_point sent;
    char buffer[4096];
    for (;;) {
        if (signalled && signal != 0) {
            const auto left = kEndDeadline - (std::chrono::steady_clock::now() - sent);
            pollfd p{out, POLLIN, 0};
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            if (ms <= 0 || poll(&p, 1, static_cast<int>(ms)) == 0) {
                ADD_FAILURE() << "still running " << kEndDeadline.count() << " s after the signal";
                kill(child, SIGKILL);
                break;
            }
        }
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        run.out.append(buffer, static_cast<size_t>(n));
        if (!signalled && run.out.find("ready\n") != std::string::npos) {
            kill(child, signal);
            sent = std::chrono::steady_clock::now();
            signalled = true;
        }
    }
    if (signal != 0 && signalled) {
        run.secondsToEnd =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    }
    close(out);
    while (waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
    }
    run.err = readFile(err);
    run.boardCalls = lines(readFile(log));
    return run;
}

// The virtual webcam after whatever the test runs with (a sanitizer's
// runtime comes first).
inline std::string webcamPreload() {
    const char* before = std::getenv("LD_PRELOAD");
    return "LD_PRELOAD=" + (before != nullptr ? std::string(before) + ":" : "") + PRELOAD;
}

// A run in the arena in deterministic time, recorded into file; more
// variables after these. An earlier run's recording is removed here (a
// regular file only: file may name a device): a recording never replaces a
// file, and would go beside it.
inline std::vector<std::string> recordingEnvironment(const std::string& file,
                                                     std::vector<std::string> more = {}) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ignored))) {
        std::filesystem::remove(file, ignored);
    }
    more.push_back(webcamPreload());
    more.push_back(std::string("TUVRA_WORLD=") + ARENA);
    more.push_back("TUVRA_CLOCK=deterministic");
    more.push_back("TUVRA_DIAGNOSTICS=off");
    more.push_back("TUVRA_RECORD=" + file);
    return more;
}

// One recorded run of the "record" mode, made once and shared by the tests
// of a suite.
class RecordedRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        file_ = std::filesystem::absolute("run.mcap");
        outcome_ = new Outcome(runProgram("record", recordingEnvironment(file_)));
    }
    static void TearDownTestSuite() {
        delete outcome_;
        outcome_ = nullptr;
    }
    inline static std::string file_;
    inline static Outcome* outcome_ = nullptr;
};

inline void expectCleanJvm(const Outcome& run) {
    static const std::regex failures(
        "WARNING in native method|FATAL ERROR in native method|WARNING: JNI|handler modified");
    EXPECT_FALSE(std::regex_search(run.err, failures)) << run.err;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.rfind("hs_err", 0) == 0 || name.rfind("sanitizer.", 0) == 0) << name;
    }
}

}  // namespace program

#endif
