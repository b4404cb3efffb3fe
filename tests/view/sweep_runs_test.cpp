// tuvra-sweep's own part, with a shell program standing in for tuvra-run
// (TUVRA_RUN): damaged results left out and counted, its numeric options
// refused clearly, every process of every run ended by a stop or a wall
// limit, a recording per run or none, and its exit statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "text_file.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testview::TempDir;

// tuvra-run's stand-in: in the run's folder (its trace's) the variable
// TUVRA_RECORD as it saw it and its arguments, then what FAKE_RUN says.
// "linger" starts a child and a child in a session of its own, writes their
// pids, and waits for them.
constexpr char kFakeRun[] = R"(#!/bin/sh
seed= trace=
for a in "$@"; do
  case "$prev" in --seed) seed=$a ;; --trace) trace=$a ;; esac
  prev=$a
done
dir=${trace%/*}
echo "${TUVRA_RECORD-unset}" > "$dir/record"
echo "$@" > "$dir/arguments"
case "${FAKE_RUN:-pass}" in
  fail-3) [ "$seed" = 3 ] && exit 7 ;;
  false-2) [ "$seed" = 2 ] && echo '{"name":"ok","value":false}' >> "$TUVRA_OUTCOME" && exit 0 ;;
  linger)
    sleep 300 &
    echo $! > "$dir/child"
    setsid sh -c 'echo $$ > "$1.part"; mv "$1.part" "$1"; exec sleep 300' sh "$dir/session" &
    echo $$ > "$dir/shell"
    wait ;;
esac
echo '{"name":"ok","value":true}' >> "$TUVRA_OUTCOME"
exit 0
)";

class SweepRuns : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test's body, so no test goes on with paths
        // built from an empty folder name.
        ASSERT_FALSE(dir_.path().empty());
        // The unnamed stream is destroyed at the end of this statement, which closes the script
        // before it is made executable and started. Running a script still open for writing can be
        // refused.
        std::ofstream(fake_) << kFakeRun;
        ::chmod(fake_.c_str(), 0755);
    }
    // The sweep's argv: its options, then a program that the stand-in ignores.
    std::vector<std::string> command(const std::vector<std::string>& options) const {
        std::vector<std::string> argv = {TUVRA_SWEEP};
        argv.insert(argv.end(), options.begin(), options.end());
        // A --collect names its folder within the options, so the output folder and the program
        // are added only for a sweep that runs something.
        if (std::find(options.begin(), options.end(), "--collect") == options.end()) {
            argv.insert(argv.end(), {"--out", out_, "-cp", "app.jar", "app.Main"});
        }
        return argv;
    }
    std::vector<std::string> environment(const std::string& mode) const {
        return {"TUVRA_RUN=" + fake_, "FAKE_RUN=" + mode};
    }
    // Runs a sweep to its end: its exit status and what it said.
    std::pair<int, std::string> sweep(const std::vector<std::string>& options,
                                      const std::string& mode = "pass",
                                      std::vector<std::string> extra = {}) const {
        std::vector<std::string> env = environment(mode);
        env.insert(env.end(), extra.begin(), extra.end());
        Process p(command(options), env);
        // The output is taken before the exit status is asked for, since a child blocked on a full
        // pipe would not exit.
        std::string said = p.rest();
        return {p.wait(std::chrono::seconds(120)), said};
    }
    std::string run(int seed) const { return out_ + "/runs/" + std::to_string(seed); }

    // Declared ahead of fake_ and out_, which are built from it: members are initialised in the
    // order of their declaration.
    TempDir dir_;
    const std::string fake_ = dir_ / "fake-run", out_ = dir_ / "sweep";
};

// Whether a process lives, not a zombie: none of a run's may outlive it.
bool alive(const std::string& pidFile) {
    // The argument is the path of a file holding a pid, not the pid. A missing or empty file
    // counts as not alive, so a test that expects death must first know that the file was written.
    const std::string pid = readLines(pidFile).empty() ? "" : readLines(pidFile)[0];
    if (pid.empty()) return false;
    const std::string stat = readFile("/proc/" + pid + "/stat");
    // The line reads pid, name in brackets, state. The name may itself hold spaces or brackets, so
    // the last ')' is sought: in "412 (sleep) S 1" it is at 10 and the state letter at 12.
    const size_t close = stat.rfind(')');
    // Without a ')', as when nothing could be read of a process already gone, the first test is
    // false and substr is not reached.
    return close != std::string::npos && stat.substr(close + 2, 1) != "Z";
}

// Looks every 20 ms for up to 60 seconds, on a clock that changes of the system time do not move.
// Only the name is awaited, not the content; a file moved into place, as the session's pid is, is
// whole once it appears.
bool awaitFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A result.json that parses, or not, and cannot be read as a run's record.
struct Damage {
    // Only for the failure message, to tell which case broke.
    const char* name;
    // Written to result.json as it stands, so it need not be JSON at all.
    std::string text;
};

// The base of the damaged records, and a valid one itself: the test of extreme numbers collects it
// with status 0, although its trace names no file and its measures are null.
std::string soundResult(int seed) {
    return json{{"seed", seed},
                {"index", seed - 1},
                {"world", ""},
                {"command", "tuvra-run -cp app.jar app.Main"},
                {"directory", "/"},
                {"status", 0},
                {"outcome", "exited"},
                {"wallSeconds", 0.5},
                {"trace", "/nonexistent/trace.jsonl"},
                {"reported", json::object()},
                {"measured", nullptr}}
        .dump();
}

// The sound result with one field's value replaced, as text.
std::string withField(const std::string& key, const std::string& value) {
    // The value is JSON text, so a string needs quotes of its own: "\"0\"" puts in text and "0.5"
    // a number. An integer beyond 64 bits is parsed as a double and written back in that form,
    // about 1.8446744073709552e+19.
    json r = json::parse(soundResult(90));
    r[key] = json::parse(value);
    return r.dump();
}

// Leaves the key out altogether, which a reader may treat differently from a key whose value is
// null.
std::string withoutField(const std::string& key) {
    json r = json::parse(soundResult(91));
    r.erase(key);
    return r.dump();
}

// Built once, on the first call. The position of an entry matters: entry i is written as run 100 +
// i, and the entries 0 to 2 are the ones a later sweep runs again. Expected counts come from the
// size, so entries can be added freely.
const std::vector<Damage>& damages() {
    static const std::vector<Damage> kDamages = {
        {"an empty object", "{}"},
        {"null", "null"},
        {"an array", "[1,2]"},
        {"a string", "\"result\""},
        {"cut short", soundResult(80).substr(0, 40)},
        {"not JSON", "seed=3 status=0"},
        {"empty", ""},
        {"a seed as text", withField("seed", "\"x\"")},
        {"a negative seed", withField("seed", "-4")},
        {"a seed of 1e30", withField("seed", "1e30")},
        {"a seed beyond 64 bits", withField("seed", "18446744073709551616")},
        {"a number too large for a double",
         [] {
             // Edited as text because json::parse throws on 1e999 and withField could not make it.
             // The first "0.5" in the record is its wallSeconds.
             std::string t = soundResult(92);
             return t.replace(t.find("0.5"), 3, "1e999");
         }()},
        {"a status as text", withField("status", "\"0\"")},
        {"a status beyond an int", withField("status", "99999999999")},
        {"a status with a fraction", withField("status", "0.5")},
        {"a world that is a number", withField("world", "3")},
        {"a command that is a list", withField("command", "[\"tuvra-run\"]")},
        {"an outcome that is null", withField("outcome", "null")},
        {"a wall time as text", withField("wallSeconds", "\"fast\"")},
        {"a trace that is an object", withField("trace", "{}")},
        {"reports as a list", withField("reported", "[true]")},
        {"measures as a number", withField("measured", "7")},
        {"measures without collisions", withField("measured", R"({"time":1})")},
        {"collisions as text",
         withField("measured", R"({"time":1,"collisions":"2","distance":0,"closestWall":null,
             "finalX":0,"finalY":0,"finalHeading":0,"batteryUsed":0})")},
        {"no status", withoutField("status")},
        {"no reports", withoutField("reported")},
        {"an end that is a number", withField("ended", "5")},
    };
    return kDamages;
}

// Three sound runs are made by a sweep and the damaged ones put beside them by hand. Both ways of
// reading the folder, --collect and the end of a new sweep, must then give the same treatment.
TEST_F(SweepRuns, DamagedResultsAreNamedLeftOutAndCountedAndTheTablesWrittenFromTheRest) {
    ASSERT_EQ(sweep({"--runs", "3"}).first, 0);
    for (size_t i = 0; i < damages().size(); ++i) {
        // Numbers from 100 up keep the damaged folders clear of the sound runs 1 to 3.
        const std::string folder = out_ + "/runs/" + std::to_string(100 + i);
        fs::create_directories(folder);
        std::ofstream(folder + "/result.json") << damages()[i].text;
    }
    const auto [status, said] = sweep({"--collect", out_});
    // Damage alone makes the status 1, although the summary below counts 0 failed runs.
    EXPECT_EQ(status, 1) << said;
    for (size_t i = 0; i < damages().size(); ++i) {
        const std::string file = out_ + "/runs/" + std::to_string(100 + i) + "/result.json";
        EXPECT_NE(said.find(file + " is damaged ("), std::string::npos)
            << damages()[i].name << ": " << said;
    }
    EXPECT_NE(said.find("3 runs, 0 failed, " + std::to_string(damages().size()) +
                        " damaged results left out"),
              std::string::npos)
        << said;
    const std::vector<std::string> csv = readLines(out_ + "/runs.csv");
    // A header and one row for each of the three sound runs.
    ASSERT_EQ(csv.size(), 4u);
    for (int seed = 1; seed <= 3; ++seed) {
        // rfind from position 0 can match only at the start, so this asks whether the row begins
        // with the seed. With the header as row 0, row 2 must begin with "2,", which also fixes
        // the order by seed.
        EXPECT_EQ(csv[static_cast<size_t>(seed)].rfind(std::to_string(seed) + ",", 0), 0u);
    }
    EXPECT_EQ(readLines(out_ + "/runs.jsonl").size(), 3u);
    EXPECT_NE(readFile(out_ + "/report.html").find(": 3 runs"), std::string::npos);

    // A sweep's own end reads the folder the same way; the damaged are run
    // again when they are its own seeds.
    const auto [again, told] = sweep({"--runs", "3", "--seed", "100"});
    EXPECT_EQ(again, 1) << told;
    EXPECT_NE(told.find("0 of 6 failed"), std::string::npos) << told;
    EXPECT_NE(told.find(std::to_string(damages().size() - 3) + " damaged results left out"),
              std::string::npos)
        << told;
    // The header and six sound runs.
    EXPECT_EQ(readLines(out_ + "/runs.csv").size(), 7u);
}

// Sound records the report must still draw: numbers a double's range
// apart, and traces whose headers or lines are not a world's.
TEST_F(SweepRuns, ExtremeNumbersAndDamagedTracesStillMakeAReport) {
    struct Case {
        const char* what;
        // Both are text: reported must parse as JSON, while trace is written as it is. An empty
        // trace means that no file is made and the record keeps its path to nowhere.
        std::string reported, trace;
    };
    // One valid step. Put after a faulty header it gives the report a path to draw, so the header
    // is what is tested and not an absence of steps.
    const std::string step = R"({"battery":1,"fixed":false,"heading":0,"t":0.01,"x":0.5,"y":0.5})"
                             "\n";
    const Case cases[] = {
        {"the largest number", R"({"far":1.7976931348623157e308})", ""},
        {"the most negative", R"({"far":-1.7976931348623157e308})", ""},
        {"the smallest", R"({"far":5e-324,"count":18446744073709551615})", ""},
        {"walls of text", "{}",
         R"({"world":{"walls":[{"from":"x","to":[1,1]}],"balls":[]}})"
         "\n" +
             step},
        {"a world that is a number", "{}", "{\"world\":5}\n" + step},
        {"boxes without sizes", "{}",
         R"({"world":{"walls":[],"boxes":[{}],"balls":[]}})"
         "\n" +
             step},
        {"balls without colours", "{}",
         R"({"world":{"walls":[],"balls":[{"centre":[0,0]}]}})"
         "\n" +
             step},
        {"a step cut short", "{}",
         R"({"world":{"walls":[],"balls":[]}})"
         "\n"
         R"({"battery":1,"fixed":tr)"},
        {"a line of keys only", "{}",
         R"({"world":{"walls":[],"balls":[]}})"
         "\n"
         R"({"x":"t":"y":})"
         "\n"},
    };
    int seed = 1;
    for (const Case& c : cases) {
        const std::string folder = out_ + "/runs/" + std::to_string(seed);
        fs::create_directories(folder);
        // Each case is a sound record under its own seed, changed only in its reports and its
        // trace, so the record itself is not counted as damaged.
        json r = json::parse(soundResult(seed));
        r["reported"] = json::parse(c.reported);
        if (!c.trace.empty()) {
            std::ofstream(folder + "/trace.jsonl") << c.trace;
            r["trace"] = folder + "/trace.jsonl";
        }
        std::ofstream(folder + "/result.json") << r.dump();
        ++seed;
    }
    const auto [status, said] = sweep({"--collect", out_});
    // A faulty trace is not a damaged result: nothing is left out and no run has failed, so the
    // status is 0 and every case has its row in the table.
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(readLines(out_ + "/runs.csv").size(), std::size(cases) + 1);
    // The closing tag shows that the report was written to its end and not broken off at a case.
    EXPECT_NE(readFile(out_ + "/report.html").find("</html>"), std::string::npos);
}

// Each number a sweep takes, wrong: a clear error and status 2, nothing run.
TEST_F(SweepRuns, EveryNumericOptionRefusesWhatItCannotTake) {
    struct Case {
        std::vector<std::string> options;
        // A part of the expected message. The first case of most options spells out more of the
        // range, the others only that the option was named.
        const char* said;
    };
    // The cases sit at and beyond the edges of each range, or are not plain numbers.
    // 18446744073709551615 is the largest 64-bit seed and valid by itself, but a second run would
    // need one more and wrap to 0, hence its separate message. 18446744073709551616 already fails
    // as a seed.
    const Case cases[] = {
        {{"--runs", "0"}, "--runs: expected a whole number from 1 to 1000000"},
        {{"--runs", "-3"}, "--runs: expected"},
        {{"--runs", "1000000000"}, "--runs: expected"},
        {{"--runs", "99999999999999999999999"}, "--runs: expected"},
        {{"--runs", "1e3"}, "--runs: expected"},
        {{"--runs", "ten"}, "--runs: expected"},
        {{"--runs", ""}, "--runs: expected"},
        {{"--runs", "2", "--jobs", "0"}, "--jobs: expected a whole number from 1 to 1024"},
        {{"--runs", "2", "--jobs", "100000"}, "--jobs: expected"},
        {{"--runs", "2", "--jobs", "2.5"}, "--jobs: expected"},
        {{"--runs", "2", "--seed", "-1"}, "--seed: expected a whole number from 0"},
        {{"--runs", "2", "--seed", "18446744073709551616"}, "--seed: expected"},
        {{"--runs", "2", "--seed", "seven"}, "--seed: expected"},
        {{"--runs", "2", "--seed", "18446744073709551615"}, "the last run's seed would pass"},
        {{"--runs", "2", "--time-limit", "0"}, "--time-limit: expected seconds above 0"},
        {{"--runs", "2", "--time-limit", "-5"}, "--time-limit: expected"},
        {{"--runs", "2", "--time-limit", "nan"}, "--time-limit: expected"},
        {{"--runs", "2", "--time-limit", "inf"}, "--time-limit: expected"},
        {{"--runs", "2", "--time-limit", "1e10"}, "--time-limit: expected"},
        {{"--runs", "2", "--time-limit", "1e-400"}, "--time-limit: expected"},
        {{"--runs", "2", "--time-limit", "60s"}, "--time-limit: expected"},
        {{"--runs", "2", "--wall-limit", "0"}, "--wall-limit: expected seconds above 0"},
        {{"--runs", "2", "--wall-limit", "-1"}, "--wall-limit: expected"},
        {{"--runs", "2", "--wall-limit", "inf"}, "--wall-limit: expected"},
        {{"--runs", "2", "--trace-every", "0"}, "--trace-every: expected a whole number from 1"},
        {{"--runs", "2", "--trace-every", "1000001"}, "--trace-every: expected"},
        {{"--runs", "2", "--trace-every", "x"}, "--trace-every: expected"},
        {{"--runs", "2", "--slurm", "--array-max", "0"}, "--array-max: expected"},
        {{"--runs", "2", "--slurm", "--array-max", "-2"}, "--array-max: expected"},
    };
    for (const Case& c : cases) {
        std::string line;
        // Quoted, so that an empty value shows up as '' in the trace of a failure.
        for (const std::string& o : c.options) line += " '" + o + "'";
        SCOPED_TRACE(line);
        const auto [status, said] = sweep(c.options);
        EXPECT_EQ(status, 2) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        // The folder is shared by all cases and not removed between them, so once one case creates
        // it the later ones fail here too.
        EXPECT_FALSE(fs::exists(out_)) << "the sweep ran";
    }
}

// A run that starts a child and a child in a session of its own: a stop of
// the sweep ends both, its shell and every other process of the runs before
// the sweep ends, by the same signal.
TEST_F(SweepRuns, AStoppedSweepEndsEveryProcessOfItsRuns) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(sig));
        // Pid files left by the signal before would satisfy awaitFile at once, with the numbers of
        // dead processes.
        fs::remove_all(out_);
        // A lingering run does not end by itself for 300 seconds, so seeds 1 and 2 hold both jobs
        // and 3 and 4 are still waiting when the signal comes.
        Process p(command({"--runs", "4", "--jobs", "2"}), environment("linger"));
        p.discardOutput();
        std::vector<std::string> pids;
        for (int seed = 1; seed <= 2; ++seed) {
            // Paths of pid files, not pids: the run's shell, its child, and the child that setsid
            // has taken out of the run's process group and session.
            for (const char* f : {"shell", "child", "session"}) pids.push_back(run(seed) + "/" + f);
        }
        bool started = true;
        // Once one file has failed to appear the && skips the remaining waits, so a failure costs
        // 60 seconds and not six times that.
        for (const std::string& f : pids) started = started && awaitFile(f);
        ASSERT_TRUE(started);
        // Needed for the check after the stop to mean anything, because alive is also false for a
        // process that was never there.
        for (const std::string& f : pids) ASSERT_TRUE(alive(f)) << f;
        ::kill(p.pid(), sig);
        // For SIGTERM, 15, this is 143; for SIGINT 130 and for SIGHUP 129.
        EXPECT_EQ(p.wait(std::chrono::seconds(60)), 128 + sig);
        // Asked once, without waiting: the processes must be gone by the time the sweep itself has
        // ended.
        for (const std::string& f : pids) EXPECT_FALSE(alive(f)) << f << " outlived the sweep";
        // Covers seeds 3 and 4 as well, which must not have been started and finished after the
        // stop.
        for (int seed = 1; seed <= 4; ++seed) {
            EXPECT_FALSE(fs::exists(run(seed) + "/result.json")) << "a stopped run has a result";
        }
    }
}

// The same lingering runs, but ended by the sweep's own limit of one second. The sweep goes on to
// its normal end, so here the results are written and say how the runs ended.
TEST_F(SweepRuns, AWallLimitEndsEveryProcessOfItsRun) {
    const auto [status, said] =
        sweep({"--runs", "2", "--jobs", "2", "--wall-limit", "1"}, "linger");
    EXPECT_EQ(status, 1) << said;
    for (int seed = 1; seed <= 2; ++seed) {
        for (const char* f : {"shell", "child", "session"}) {
            const std::string file = run(seed) + "/" + f;
            // Shows that the process was started; without the file alive would be false for the
            // wrong reason.
            EXPECT_TRUE(fs::exists(file)) << file;
            EXPECT_FALSE(alive(file)) << file << " outlived its run";
        }
        const json r = json::parse(readFile(run(seed) + "/result.json"));
        // A run ended by a signal has the signal's number, negated, as its status: SIGKILL is 9.
        EXPECT_EQ(r["status"], -9);
        EXPECT_EQ(r["outcome"], "killed");
    }
}

// TUVRA_RECORD around a sweep would have every run write one file: the runs
// do not get it, and --record gives each its own.
TEST_F(SweepRuns, ARecordingIsEachRunsOwnOrNone) {
    const std::string shared = dir_ / "shared.mcap";
    const auto [status, said] = sweep({"--runs", "2"}, "pass", {"TUVRA_RECORD=" + shared});
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("TUVRA_RECORD is not passed on to the runs; --record records each run "
                        "into runs/SEED/run.mcap"),
              std::string::npos)
        << said;
    for (int seed = 1; seed <= 2; ++seed) {
        // The script writes "unset" only when the variable is absent, not when it is empty, so
        // this shows that it was removed from the run's environment.
        EXPECT_EQ(readFile(run(seed) + "/record"), "unset\n");
        EXPECT_EQ(readFile(run(seed) + "/arguments").find("--record"), std::string::npos);
    }
    // Uses the same folder again. Its runs must really be repeated, since their arguments files
    // have to change from holding no --record to holding one.
    const auto [recorded, told] =
        sweep({"--runs", "2", "--record"}, "pass", {"TUVRA_RECORD=" + shared});
    EXPECT_EQ(recorded, 0) << told;
    for (int seed = 1; seed <= 2; ++seed) {
        // The space after the path makes it a whole argument, with others following it.
        EXPECT_NE(readFile(run(seed) + "/arguments").find("--record " + run(seed) + "/run.mcap "),
                  std::string::npos)
            << readFile(run(seed) + "/arguments");
    }
}

// Status 1 means that runs failed and 3 that the sweep could not do its work; 2, for refused
// options, has its own test.
TEST_F(SweepRuns, ExitStatusesAreThoseOfATestRunner) {
    struct Case {
        const char* what;
        std::string mode;
        int status;
    };
    // Four runs take in seeds 2 and 3, which the modes single out. Under "fail-3" seed 3 exits
    // with 7; under "false-2" seed 2 exits with 0 but reports a false value, which must count as a
    // failure too.
    const Case cases[] = {
        {"every run passed", "pass", 0},
        {"a run's exit status is not 0", "fail-3", 1},
        {"a run reported false", "false-2", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out_);
        const auto [status, said] = sweep({"--runs", "4"}, c.mode);
        EXPECT_EQ(status, c.status) << said;
        // A failed run keeps its row: the header and four runs.
        EXPECT_EQ(readLines(out_ + "/runs.csv").size(), 5u);
        // The verdict must also come out of the stored results alone, with no run started.
        EXPECT_EQ(sweep({"--collect", out_}).first, c.status);
    }
    // The sweep itself cannot go on.
    Process noLauncher(command({"--runs", "2"}), {"TUVRA_RUN=" + dir_ / "none"});
    // The launcher named here does not exist, so no run can be started at all.
    EXPECT_EQ(noLauncher.wait(), 3) << noLauncher.rest();
    // This folder is never created, so there is nothing to collect.
    EXPECT_EQ(sweep({"--collect", dir_ / "empty"}).first, 3);
}

// The title names the program, the world and the day the runs ended.
TEST_F(SweepRuns, TheReportsTitleNamesProgramWorldAndDay) {
    ASSERT_EQ(sweep({"--runs", "3"}).first, 0);
    // The day is compared in UTC, as gmtime_r gives it.
    const time_t now = ::time(nullptr);
    tm parts{};
    ::gmtime_r(&now, &parts);
    // Ten characters for the date and the terminating zero fit with room to spare.
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &parts);
    const std::string report = readFile(out_ + "/report.html");
    // No --world is given by command(), and the title then speaks of the sample arena. A failure
    // prints only the report's first 600 characters.
    EXPECT_NE(report.find("<h1>app.Main in the sample arena: 3 runs, " + std::string(day)),
              std::string::npos)
        << report.substr(0, 600);
}

}  // namespace
