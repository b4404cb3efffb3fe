// tuvra-sweep on a real Slurm cluster of one node, started here for the
// test and stopped after: an array sweep gives the same runs as a local one,
// and a sweep interrupted (by scancel, or locally by a signal) resumes with
// only the runs that left no result.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"
#include "scoped_variable.h"
#include "text_file.h"

namespace {

using nlohmann::json;

constexpr int kRuns = 100;
constexpr int kGateFrom = 60;  // the gated runs: seeds above this

std::string word(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The follower for a few steps: a run costs little more than its JVM.
std::string sweepCommand(const std::string& out, const std::string& options) {
    return std::string(TUVRA_SWEEP) + " --runs " + std::to_string(kRuns) + " " + options +
           " --world " + word(RANDOM_WORLD) + " --out " + word(out) + " -cp " + word(DEMO_JAR) +
           " tuvra.demo.BallFollower --steps 20";
}

std::map<uint64_t, json> records(const std::string& dir) {
    std::map<uint64_t, json> out;
    std::istringstream in(readFile(dir + "/runs.jsonl"));
    for (std::string l; std::getline(in, l);) {
        const json r = json::parse(l);
        out[r["seed"].get<uint64_t>()] = r;
    }
    return out;
}

// The exit status of a sweep or a collecting job over these runs' seeds up
// to upTo: 1 when one failed (a status other than 0 or a report false), as
// the follower's that miss the ball do.
int verdict(const std::map<uint64_t, json>& runs, uint64_t upTo = kRuns) {
    for (const auto& [seed, r] : runs) {
        if (seed > upTo) continue;
        if (r["status"] != 0) return 1;
        for (const auto& item : r["reported"].items()) {
            if (item.value() == false) return 1;
        }
    }
    return 0;
}

// The seeds with a result, and when each was written.
std::map<uint64_t, std::string> results(const std::string& dir) {
    std::map<uint64_t, std::string> out;
    for (int seed = 1; seed <= kRuns; ++seed) {
        const std::string f = dir + "/runs/" + std::to_string(seed) + "/result.json";
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0) {
            out[static_cast<uint64_t>(seed)] = std::to_string(st.st_mtim.tv_sec) + "." +
                                               std::to_string(st.st_mtim.tv_nsec) + " " +
                                               readFile(f);
        }
    }
    return out;
}

// Each run as the local sweep made it: the same world, outcome, reports,
// measures and trace, byte for byte.
void expectSameRuns(const std::map<uint64_t, json>& local, const std::string& dir) {
    const std::map<uint64_t, json> got = records(dir);
    ASSERT_EQ(got.size(), static_cast<size_t>(kRuns)) << dir;
    for (const auto& [seed, r] : got) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_TRUE(local.count(seed));
        const json& l = local.at(seed);
        for (const char* k : {"world", "status", "outcome", "reported", "measured", "directory"}) {
            EXPECT_EQ(r[k], l[k]) << k;
        }
        const std::string trace = readFile(r["trace"]);
        EXPECT_FALSE(trace.empty());
        EXPECT_TRUE(trace == readFile(l["trace"])) << "the traces differ";
    }
}

// The cluster, and the local sweep that the others are held against, made
// once for all the tests.
class Cluster : public testing::Environment {
public:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tuvra-slurm-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            failure = "no temporary folder";
            return;
        }
        dir = pattern;
        int status = -1;
        const std::string said =
            commandOutput(std::string(CLUSTER) + " start " + word(dir + "/cluster") + " " +
                              std::to_string(::getpid()),
                          &status);
        if (status != 0) {
            failure = "no Slurm cluster: " + said;
            return;
        }
        ::setenv("SLURM_CONF", (dir + "/cluster/slurm.conf").c_str(), 1);
        int swept = -1;
        const std::string log = commandOutput(sweepCommand(dir + "/local", "--jobs 4"), &swept);
        if (swept != verdict(records(dir + "/local"))) failure = "the local sweep failed: " + log;
    }
    void TearDown() override {
        if (dir.empty()) return;
        commandOutput(std::string(CLUSTER) + " stop " + word(dir + "/cluster"));
        if (testing::UnitTest::GetInstance()->Passed()) {
            commandOutput("rm -rf " + word(dir), nullptr, StandardError::kApart);
        } else {
            std::fprintf(stderr, "the cluster's logs and the sweeps stay in %s\n", dir.c_str());
        }
    }
    std::string dir, failure;
};
Cluster* const cluster = static_cast<Cluster*>(testing::AddGlobalTestEnvironment(new Cluster));

// Whether a process runs with this in its command line.
bool running(const std::string& text) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string command = readFile(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (command.find(text) != std::string::npos) return true;
    }
    return false;
}

class SlurmSweep : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cluster->failure, "");
        local_ = records(cluster->dir + "/local");
    }

    // Submits a sweep; the ids of its array job and of the job that collects.
    static std::vector<std::string> submit(const std::string& out, const std::string& options) {
        int status = -1;
        const std::string said =
            commandOutput(sweepCommand(out, "--slurm " + options) + " 2>>" + word(out + ".log"),
                          &status, StandardError::kApart);
        std::istringstream in(said);
        std::vector<std::string> ids;
        for (std::string id; in >> id;) ids.push_back(id);
        EXPECT_EQ(status, 0) << readFile(out + ".log");
        EXPECT_EQ(ids.size(), 2u) << said;
        return ids;
    }

    // Each job's tasks' states once none is waiting or running, by squeue:
    // without accounting it is the one that knows.
    static std::multiset<std::string> awaitEnd(const std::vector<std::string>& jobs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        std::string list;
        for (const std::string& j : jobs) list += (list.empty() ? "" : ",") + j;
        std::multiset<std::string> states;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = -1;
            const std::string said = commandOutput(
                "timeout 20 squeue -h -r -t all -o %T -j " + list, &status, StandardError::kApart);
            std::istringstream in(said);
            states.clear();
            bool going = status != 0;
            for (std::string s; in >> s;) {
                states.insert(s);
                going |= s == "PENDING" || s == "RUNNING" || s == "CONFIGURING" ||
                         s == "COMPLETING" || s == "SUSPENDED";
            }
            if (!going) return states;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << "the jobs did not end in 5 minutes";
        return states;
    }

    std::map<uint64_t, json> local_;
};

TEST_F(SlurmSweep, AnArraySweepGivesTheLocalSweepsRunsAndItsReport) {
    const std::string out = cluster->dir + "/array";
    const std::vector<std::string> jobs = submit(out, "--array-max 10");
    ASSERT_EQ(jobs.size(), 2u);
    const std::multiset<std::string> states = awaitEnd(jobs);
    // The collecting job gives the sweep's verdict: FAILED when a run failed.
    const bool failures = verdict(local_) != 0;
    EXPECT_EQ(states.count("COMPLETED"), failures ? 10u : 11u)
        << "ten tasks and the collecting job";
    EXPECT_EQ(states.count("FAILED"), failures ? 1u : 0u);
    EXPECT_EQ(states.size(), 11u);
    const json shards = json::parse(readFile(out + "/slurm/1.json"))["shards"];
    ASSERT_EQ(shards.size(), 10u);
    EXPECT_EQ(shards[3], json({30, 31, 32, 33, 34, 35, 36, 37, 38, 39}));
    expectSameRuns(local_, out);
    // Each task recorded the command that makes its run again.
    for (const auto& [seed, r] : records(out)) {
        std::string command = local_[seed]["command"];
        const std::string from = cluster->dir + "/local/";
        command.replace(command.find(from), from.size(), out + "/");
        EXPECT_EQ(r["command"], command);
    }
    // The collecting job wrote the tables and the report as the local sweep does.
    const std::string csv = readFile(out + "/runs.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), kRuns + 1);
    EXPECT_NE(readFile(out + "/report.html")
                  .find("<h1>tuvra.demo.BallFollower in random-ball.json: 100 runs, "),
              std::string::npos);
}

// The runs above kGateFrom wait for the gate; the sweep is interrupted with
// them waiting, the gate opened and the same sweep given again.
class GatedSweep : public SlurmSweep {
protected:
    // Waits for the runs below the gate to have their results.
    static bool awaitResults(const std::string& out, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (results(out).size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return true;
    }
    static std::set<uint64_t> seeds(const std::map<uint64_t, std::string>& results) {
        std::set<uint64_t> out;
        for (const auto& r : results) out.insert(r.first);
        return out;
    }
    static std::set<uint64_t> range(uint64_t from, uint64_t to) {
        std::set<uint64_t> out;
        for (uint64_t s = from; s <= to; ++s) out.insert(s);
        return out;
    }
    void openGate() { std::ofstream(gate_) << "open\n"; }
    const std::string gate_ =
        cluster->dir + "/gate-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    const ScopedVariable launcher_{"TUVRA_RUN", GATED_RUN}, real_{"LAUNCHER", TUVRA_RUN_PATH},
        gateFile_{"GATE", gate_.c_str()}, from_{"GATE_FROM", std::to_string(kGateFrom).c_str()};
};

TEST_F(GatedSweep, ACancelledArraySweepResumesWithOnlyTheRunsWithoutAResult) {
    const std::string out = cluster->dir + "/resumed";
    const std::vector<std::string> first = submit(out, "--array-max 20");
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(awaitResults(out, kGateFrom)) << readFile(out + ".log");
    int cancelled = -1;
    commandOutput("timeout 20 scancel " + first[0], &cancelled, StandardError::kApart);
    ASSERT_EQ(cancelled, 0);
    const std::multiset<std::string> states = awaitEnd(first);
    // The 8 tasks of seeds 61 to 100 wait at the gate; one that had written
    // its last result but not yet ended may be cancelled too.
    EXPECT_GE(states.count("CANCELLED"), 8u) << "the tasks of seeds 61 to 100";
    // The collecting job judges the 60 runs that ended.
    const size_t failed = states.count("FAILED");
    EXPECT_EQ(failed, verdict(local_, kGateFrom) != 0 ? 1u : 0u);
    EXPECT_EQ(states.count("CANCELLED") + states.count("COMPLETED") + failed, states.size());
    const std::map<uint64_t, std::string> before = results(out);
    ASSERT_EQ(seeds(before), range(1, kGateFrom)) << "only the runs that ended have a result";

    openGate();
    const std::vector<std::string> second = submit(out, "--array-max 20");
    ASSERT_EQ(second.size(), 2u);
    std::set<uint64_t> submitted;
    const json resubmitted = json::parse(readFile(out + "/slurm/2.json"));
    for (const json& shard : resubmitted["shards"]) {
        for (const json& index : shard) submitted.insert(index.get<uint64_t>() + 1);
    }
    EXPECT_EQ(submitted, range(kGateFrom + 1, kRuns));
    awaitEnd(second);
    const std::map<uint64_t, std::string> after = results(out);
    for (const auto& [seed, result] : before) {
        EXPECT_EQ(after.at(seed), result) << "seed " << seed << " ran again";
    }
    expectSameRuns(local_, out);
}

TEST_F(GatedSweep, ALocalSweepStoppedBySignalResumesWithOnlyTheRunsWithoutAResult) {
    const std::string out = cluster->dir + "/local-resumed";
    Process sweep({"/bin/sh", "-c", "exec " + sweepCommand(out, "--jobs 8") + " 2>/dev/null"});
    ASSERT_TRUE(sweep.started());
    sweep.discardOutput();
    const bool ran = awaitResults(out, kGateFrom);
    sweep.signal(SIGINT);
    sweep.wait(std::chrono::minutes(5));
    const int status = sweep.waitStatus();
    ASSERT_TRUE(ran);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    // The runs at the gate went with the sweep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running(out + "/runs/") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(running(out + "/runs/")) << "a run outlived its sweep";
    const std::map<uint64_t, std::string> before = results(out);
    ASSERT_EQ(seeds(before), range(1, kGateFrom));

    openGate();
    int resumed = -1;
    const std::string said = commandOutput(sweepCommand(out, "--jobs 8"), &resumed);
    ASSERT_EQ(resumed, verdict(local_)) << said;
    EXPECT_NE(said.find("40 runs in"), std::string::npos) << said;
    EXPECT_NE(said.find("(60 had a result)"), std::string::npos) << said;
    const std::map<uint64_t, std::string> after = results(out);
    for (const auto& [seed, result] : before) {
        EXPECT_EQ(after.at(seed), result) << "seed " << seed << " ran again";
    }
    expectSameRuns(local_, out);
}

}  // namespace
