// tuvra-run --view under signals, as real processes: SIGTERM to the
// launcher ends the program (whose shutdown hook stops the wheels), the
// viewer and the launcher; SIGKILL of the launcher leaves no viewer
// listening and no temporary file. And the README's example, followed to
// its end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "processes.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

bool listening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// Waits at most `limit` for done(); whether it came.
template <typename Done>
bool within(seconds limit, Done done) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) return false;
        usleep(10000);
    }
    return true;
}

// What the launcher made in the temporary folder.
bool leftInFolder(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("tuvra-", 0) == 0) return true;
    }
    return false;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class LauncherSignal : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_P(LauncherSignal, EndsTheRunTheViewerAndTheirFiles) {
    const int signal = GetParam();
    testview::TempDir dir;
    const std::string log = dir / "board.log";
    // In a process group of its own, which the test ends after it, whatever is left.
    Process run({TUVRA_RUN, "--view", "--clock", "deterministic", "-Xcheck:jni", "-cp",
                 PROGRAM_CLASS_PATH, "ApiProgram", "wait"},
                {"TUVRA_VIEW_PORT=0", "TMPDIR=" + dir.path(), "VUROBOT_SIM_LOG=" + log}, true);
    const auto port = run.waitFor(R"(watch the run at http://127\.0\.0\.1:(\d+)/)", seconds(60));
    ASSERT_TRUE(port);
    ASSERT_TRUE(run.waitFor("^ready$", seconds(60)));
    // The viewer and the program, and what else the launcher started.
    const std::vector<pid_t> children = childrenOf(run.pid());
    ASSERT_GE(children.size(), 2u);
    ASSERT_TRUE(leftInFolder(dir.path()));

    const auto start = Clock::now();
    kill(run.pid(), signal);
    const int status = run.wait(seconds(30));
    const double launcherMs = millisecondsSince(start);
    bool allEnded = true;
    for (pid_t child : children) {
        if (!waitForEnd(child, seconds(20))) {
            ADD_FAILURE() << "process " << child << " outlived the launcher by 20 s";
            allEnded = false;
        }
    }
    const double processesMs = millisecondsSince(start);
    EXPECT_TRUE(within(seconds(20), [&] { return !listening(std::stoi(*port)); }))
        << "the viewer still listens";
    EXPECT_TRUE(within(seconds(20), [&] { return !leftInFolder(dir.path()); }))
        << "a temporary file or folder is left";
    std::printf(
        "after %s: the launcher ended in %.0f ms, every process in %.0f ms, the files in "
        "%.0f ms\n",
        strsignal(signal), launcherMs, processesMs, millisecondsSince(start));
    EXPECT_EQ(status, signal == SIGTERM ? 130 : 128 + SIGKILL);
    EXPECT_TRUE(allEnded);

    std::string lastSpeed;
    for (const std::string& call : readLines(log)) {
        if (call.rfind("vnet_printf Tuvra:Robot D,", 0) == 0) lastSpeed = call;
    }
    EXPECT_EQ(lastSpeed.substr(0, lastSpeed.find_last_not_of("\r\n") + 1),
              "vnet_printf Tuvra:Robot D,0,0")
        << "the wheels stopped";
    // What every process wrote, now that none is left to write.
    const std::string output = run.rest();
    EXPECT_FALSE(std::regex_search(output, std::regex(JVM_CHECK_FAILURES))) << output;
}

INSTANTIATE_TEST_SUITE_P(Run, LauncherSignal, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Sigterm" : "Sigkill");
                         });

// The viewer follows the demo past the launcher's own waits (its watchdog
// once removed the trace 5 s after the viewer started) and still serves the
// whole run after the program's end.
TEST(LauncherView, FollowsTheReadmesExampleToItsEnd) {
    testview::TempDir dir;
    Process run({TUVRA_RUN, "--view", "-Xcheck:jni", "-cp", DEMO_JAR, "tuvra.demo.Demo"},
                {"TUVRA_VIEW_PORT=0", "TMPDIR=" + dir.path()}, true);
    const auto port = run.waitFor(R"(watch the run at http://127\.0\.0\.1:(\d+)/)", seconds(60));
    ASSERT_TRUE(port);
    const auto started = Clock::now();
    ASSERT_TRUE(run.waitFor(R"(the run has ended \(status 0\))", seconds(600)));
    const auto waited = Clock::now() - started;
    if (waited < seconds(8)) std::this_thread::sleep_for(seconds(8) - waited);

    std::string trace;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().rfind("tuvra-run.", 0) == 0) {
            trace = (entry.path() / "trace.jsonl").string();
        }
    }
    ASSERT_TRUE(std::filesystem::exists(trace))
        << "the run's trace is gone while the viewer shows it";
    // Every step of the run, to its last line, once the viewer has read on.
    const int lines = static_cast<int>(readLines(trace).size()) - 1;  // less the header
    httplib::Client viewer("127.0.0.1", std::stoi(*port));
    nlohmann::json status;
    within(seconds(60), [&] {
        const httplib::Result r = viewer.Get("/api/status");
        status = r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json::object();
        if (!status.is_object()) status = nlohmann::json::object();
        return status.value("steps", 0) == lines || !status.value("error", "").empty();
    });
    EXPECT_EQ(status.value("error", "?"), "") << status;
    EXPECT_GT(lines, 100);
    EXPECT_EQ(status.value("steps", 0), lines) << status;

    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait(seconds(30)), 130);  // interrupted, as Ctrl-C would
    EXPECT_FALSE(std::regex_search(run.rest(), std::regex(JVM_CHECK_FAILURES)));
}

}  // namespace
