// Robot programs as JVM processes of their own (ApiProgram in a mode),
// started with -Xcheck:jni on the simulated board, which logs its calls.
#ifndef JTUVRA_TESTS_JAVA_PROGRAM_H
#define JTUVRA_TESTS_JAVA_PROGRAM_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "processes.h"
#include "text_file.h"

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
// For a program that ends of itself: far beyond any run's need, so that
// only a hung one meets it.
inline constexpr std::chrono::seconds kUnbounded = std::chrono::hours(24);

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
// error to the file err; with input, a pipe to its standard input. The
// launcher (a command and its options) starts the JVM.
inline std::unique_ptr<Process> startProgram(const std::string& mode,
                                             const std::vector<std::string>& extraEnv,
                                             const std::string& err, bool input = false,
                                             rlim_t fileSizeLimit = RLIM_INFINITY,
                                             const std::vector<std::string>& launcher = {JAVA}) {
    std::vector<std::string> args = launcher;
    args.insert(args.end(),
                {"-Xcheck:jni", "-XX:+DisplayVMOutputToStderr", "-XX:ErrorFile=hs_err_pid%p.log",
                 "-Djava.awt.headless=true", std::string("-Dtuvra.library=") + JTUVRA_LIBRARY,
                 "-cp", PROGRAM_CLASS_PATH, "ApiProgram", mode});
    Start start;
    start.environment = extraEnv;
    start.errorFile = err;
    start.input = input;
    start.fileSizeLimit = fileSizeLimit;
    auto program = std::make_unique<Process>(args, start);
    if (!program->started()) ADD_FAILURE() << "cannot start " << args[0];
    return program;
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
    const auto program = startProgram(mode, extraEnv, err, false, fileSizeLimit, launcher);
    if (!program->started()) return run;
    if (signal != 0 && program->waitFor("ready$", kUnbounded)) {
        program->signal(signal);
        const auto sent = std::chrono::steady_clock::now();
        if (!program->readToEnd(kEndDeadline)) {
            ADD_FAILURE() << "still running " << kEndDeadline.count() << " s after the signal";
            program->signal(SIGKILL);
        }
        run.secondsToEnd =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    }
    program->readToEnd(kUnbounded);
    run.out = program->output();
    program->closeOutput();
    program->wait(kUnbounded);
    run.status = program->waitStatus();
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
