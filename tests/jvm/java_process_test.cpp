// Robot programs as JVM processes of their own, watched from outside: the
// wheels and the head stop however the program ends, the native lines keep
// their order with Java's through a pipe, and TUVRA_DIAGNOSTICS=off silences
// the grab. The simulated board of each process logs its calls to a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
    int status = -1;  // as waitpid gives it
    std::string out;
    std::string err;
    std::vector<std::string> boardCalls;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) result.push_back(line);
    }
    return result;
}

// Runs ApiProgram with this mode and extra environment. With a signal, sends
// it once the program has printed "ready".
Outcome runProgram(const std::string& mode, std::vector<std::string> extraEnv = {},
                   int signal = 0) {
    const std::string log = std::filesystem::absolute("board-" + mode + ".log");
    const std::string err = std::filesystem::absolute("stderr-" + mode + ".txt");
    std::filesystem::remove(log);
    extraEnv.push_back("VUROBOT_SIM_LOG=" + log);
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('=') + 1);
        const auto replaced = [&](const std::string& x) { return x.rfind(key, 0) == 0; };
        if (std::none_of(extraEnv.begin(), extraEnv.end(), replaced)) env.push_back(entry);
    }
    std::vector<std::string> args = {JAVA,
                                     "-Xcheck:jni",
                                     "-XX:+DisplayVMOutputToStderr",
                                     "-XX:ErrorFile=hs_err_pid%p.log",
                                     "-Djava.awt.headless=true",
                                     std::string("-Dtuvra.library=") + JTUVRA_LIBRARY,
                                     "-cp",
                                     PROGRAM_CLASS_PATH,
                                     "ApiProgram",
                                     mode};
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    Outcome run;
    int out[2];
    if (pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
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
    const int spawned = posix_spawn(&child, JAVA, &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        ADD_FAILURE() << "cannot start " << JAVA;
        return run;
    }
    bool signalled = signal == 0;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        run.out.append(buffer, static_cast<size_t>(n));
        if (!signalled && run.out.find("ready\n") != std::string::npos) {
            kill(child, signal);
            signalled = true;
        }
    }
    close(out[0]);
    while (waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
    }
    run.err = readFile(err);
    run.boardCalls = lines(readFile(log));
    return run;
}

// The last call whose text begins with prefix, without the prefix.
std::string last(const Outcome& run, const std::string& prefix) {
    for (auto it = run.boardCalls.rbegin(); it != run.boardCalls.rend(); ++it) {
        if (it->rfind(prefix, 0) == 0) return it->substr(prefix.size());
    }
    return "(none)";
}

void expectCleanJvm(const Outcome& run) {
    static const std::regex failures(
        "WARNING in native method|FATAL ERROR in native method|WARNING: JNI|handler modified");
    EXPECT_FALSE(std::regex_search(run.err, failures)) << run.err;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.rfind("hs_err", 0) == 0 || name.rfind("sanitizer.", 0) == 0) << name;
    }
}

const char* const kSpeed = "vnet_printf Tuvra:Robot D,";
const char* const kPanPoint = "vmot_SetPoint VuroMotorLE:PriMotor1 ";
const char* const kTiltPoint = "vmot_SetPoint VuroMotorLE:PriMotor2 ";

struct Ending {
    const char* mode;
    int signal;
    int exitStatus;  // of the JVM
};

class Endings : public ::testing::TestWithParam<Ending> {};

TEST_P(Endings, StopTheWheelsAndTheHead) {
    const Ending& e = GetParam();
    const Outcome run = runProgram(e.mode, {}, e.signal);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), e.exitStatus) << run.err;
    EXPECT_NE(
        std::find(run.boardCalls.begin(), run.boardCalls.end(), std::string(kSpeed) + "40,-40"),
        run.boardCalls.end());
    EXPECT_EQ(last(run, kSpeed), "0,0");
    EXPECT_EQ(last(run, kPanPoint), "3 0");
    EXPECT_EQ(last(run, kTiltPoint), "3 0");
    expectCleanJvm(run);
}

INSTANTIATE_TEST_SUITE_P(Program, Endings,
                         ::testing::Values(Ending{"return", 0, 0}, Ending{"throw", 0, 1},
                                           Ending{"close", 0, 0},
                                           Ending{"wait", SIGTERM, 128 + SIGTERM},
                                           Ending{"wait", SIGINT, 128 + SIGINT}));

// In a world, the trace ends where the run did: the wheels stopped by the
// shutdown or close(), and still.
struct TracedEnding {
    const char* mode;
    const char* clock;
    int exitStatus;
};

class TraceEnds : public ::testing::TestWithParam<TracedEnding> {};

TEST_P(TraceEnds, WithTheWheelsStill) {
    const TracedEnding& e = GetParam();
    const std::string trace =
        std::filesystem::absolute(std::string("trace-") + e.mode + "-" + e.clock + ".jsonl");
    const Outcome run =
        runProgram(e.mode, {std::string("TUVRA_WORLD=") + ARENA,
                            std::string("TUVRA_CLOCK=") + e.clock, "TUVRA_TRACE=" + trace});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), e.exitStatus) << run.err;
    const std::vector<std::string> steps = lines(readFile(trace));
    ASSERT_GE(steps.size(), 3u);
    bool drove = false;
    for (size_t i = 1; i < steps.size(); ++i) {
        drove = drove || nlohmann::json::parse(steps[i])["speed"] == nlohmann::json{40, -40};
    }
    EXPECT_TRUE(drove);
    const nlohmann::json last = nlohmann::json::parse(steps.back());
    EXPECT_EQ(last["speed"], nlohmann::json({0, 0})) << steps.back();
    EXPECT_EQ(last["measured"], nlohmann::json({0, 0})) << steps.back();
    expectCleanJvm(run);
}

INSTANTIATE_TEST_SUITE_P(Program, TraceEnds,
                         ::testing::Values(TracedEnding{"return", "realtime", 0},
                                           TracedEnding{"throw", "realtime", 1},
                                           TracedEnding{"close", "realtime", 0},
                                           TracedEnding{"return", "deterministic", 0},
                                           TracedEnding{"throw", "deterministic", 1},
                                           TracedEnding{"close", "deterministic", 0}),
                         [](const ::testing::TestParamInfo<TracedEnding>& info) {
                             return std::string(info.param.mode) + "_" + info.param.clock;
                         });

TEST(Program, ThatTurnsTheStopOffLeavesTheWheelsTurning) {
    const Outcome run = runProgram("keep");
    EXPECT_EQ(last(run, kSpeed), "40,-40");
    EXPECT_EQ(last(run, kPanPoint), "3 30");
    expectCleanJvm(run);
}

TEST(Program, NativeLinesKeepTheirPlaceAmongJavasThroughAPipe) {
    const Outcome run = runProgram("order");
    EXPECT_EQ(run.out, "a 1.500000\nb\n-2.000000\nc\n0.250000\n");
    expectCleanJvm(run);
}

TEST(Program, TheEnvironmentSilencesTheGrab) {
    // After whatever the test runs with (a sanitizer's runtime comes first).
    const char* before = std::getenv("LD_PRELOAD");
    const std::string preload =
        "LD_PRELOAD=" + (before != nullptr ? std::string(before) + ":" : "") + PRELOAD;
    Outcome run = runProgram("grab", {preload});
    EXPECT_EQ(run.out.rfind("Using /dev/video0\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nframe of 101376 pixels\n"), std::string::npos) << run.out;
    run = runProgram("grab", {preload, "TUVRA_DIAGNOSTICS=off"});
    EXPECT_EQ(run.out, "frame of 101376 pixels\n");
    expectCleanJvm(run);
}

}  // namespace
