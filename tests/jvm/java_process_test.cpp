// Robot programs as JVM processes of their own, watched from outside: the
// wheels and the head stop however the program ends, the native lines keep
// their order with Java's through a pipe, and TUVRA_DIAGNOSTICS=off silences
// the grab. The simulated board of each process logs its calls to a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    double secondsToEnd = -1;  // from the signal to the end of its output
};

// How long a signalled program may take to end before it is killed.
constexpr auto kEndDeadline = std::chrono::seconds(30);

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
    std::chrono::steady_clock::time_point sent;
    char buffer[4096];
    for (;;) {
        if (signalled && signal != 0) {
            const auto left = kEndDeadline - (std::chrono::steady_clock::now() - sent);
            pollfd p{out[0], POLLIN, 0};
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            if (ms <= 0 || poll(&p, 1, static_cast<int>(ms)) == 0) {
                ADD_FAILURE() << "still running " << kEndDeadline.count() << " s after the signal";
                kill(child, SIGKILL);
                break;
            }
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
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
                                           Ending{"wait", SIGTERM, 128 + SIGTERM},
                                           Ending{"wait", SIGINT, 128 + SIGINT}));

// The largest world a file may hold, piled where a step costs most: every
// wall across the robot's way and the lights' light, the boxes on each other,
// the balls and movable boxes among them.
std::string largestWorld(const std::string& name, int walls) {
    std::string json = "{\"walls\": [";
    for (int i = 0; i < walls; ++i) {
        json += std::string(i ? "," : "") + "{\"from\": [0.5, -1], \"to\": [0.5, 1]}";
    }
    json += "], \"boxes\": [";
    for (int i = 0; i < 128; ++i) {
        json += std::string(i ? "," : "") + "{\"centre\": [0.8, 0], \"movable\": " +
                (i < 16 ? "true" : "false") + "}";
    }
    json += "], \"balls\": [";
    for (int i = 0; i < 16; ++i) json += std::string(i ? "," : "") + "{\"centre\": [0.3, 0]}";
    json += "], \"lights\": [";
    for (int i = 0; i < 16; ++i) {
        json += std::string(i ? "," : "") + "{\"position\": [3, " + std::to_string(0.01 * i) + "]}";
    }
    json += "], \"start\": {\"x\": 0, \"y\": 0}}";
    const std::string path = std::filesystem::absolute(name);
    std::ofstream(path) << json;
    return path;
}

// The shutdown hook stops the wheels under the board's lock, which each step
// holds: it gets it however busy the program keeps the world.
TEST(Program, EndsSoonAfterSigtermInTheLargestWorld) {
    const std::string world = largestWorld("largest.json", 256);
    const Outcome run = runProgram("busy", {"TUVRA_WORLD=" + world}, SIGTERM);
    std::printf("ended %.2f s after SIGTERM, %zu board calls\n", run.secondsToEnd,
                run.boardCalls.size());
    EXPECT_EQ(run.err.find("simulated world:"), std::string::npos) << run.err;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGTERM) << run.err;
    EXPECT_EQ(last(run, kSpeed), "0,0");
    expectCleanJvm(run);
    std::filesystem::remove(world);
}

TEST(Program, AWorldOfTooManyWallsIsRefused) {
    const std::string world = largestWorld("walls.json", 100000);
    const Outcome run = runProgram("return", {"TUVRA_WORLD=" + world});
    EXPECT_NE(run.err.find("simulated world: " + world +
                           ": walls: expected at most 256, not 100000"),
              std::string::npos)
        << run.err;
    std::filesystem::remove(world);
}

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
