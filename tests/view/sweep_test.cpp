// tuvra-sweep over the follower in the randomised arena: its tables, a run
// reproduced byte for byte from the command it recorded, the simulated time
// limit, and the report in a browser.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "browser.h"
#include "text_file.h"

namespace {

using nlohmann::json;

// Keeps spaces and shell characters in a path from being interpreted. It holds only for text
// without a single quote, which would end the word early.
std::string shellWord(const std::string& s) { return "'" + s + "'"; }

// The sweep's exit status: 1 when a run failed, as the follower's runs
// that miss the ball and those at the time limit do.
int sweep(const std::string& out, const std::string& options) {
    // The options go in unquoted, so the shell splits them into words. Messages go to a log beside
    // the output folder, not in it, so the log can be opened before the folder exists.
    const std::string command = std::string(TUVRA_SWEEP) + " " + options + " --world " +
                                shellWord(RANDOM_WORLD) + " --out " + shellWord(out) + " -cp " +
                                shellWord(DEMO_JAR) + " tuvra.demo.BallFollower --steps 120 2>" +
                                shellWord(out + ".log");
    const int status = std::system(command.c_str());
    // system returns a wait status and not the exit code; a command that did not exit normally
    // gives -1, which no test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One sweep of 20 runs serves all tests of the suite, as it is too much to repeat for each. They
// share its folder and status, so a test that changes a file there has to leave the same content
// behind.
class Sweep : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(testing::TempDir() + "sweep");
        // Results left by an earlier test run would otherwise be read as this sweep's.
        std::system(("rm -rf " + shellWord(*dir_)).c_str());
        // Seeds 11 to 30, four at a time. The status is only stored here; each test asserts it
        // before using the folder.
        status_ = sweep(*dir_, "--runs 20 --seed 11 --jobs 4 --time-limit 60");
    }
    static void TearDownTestSuite() { delete dir_; }
    // Read anew at each call, in the order of the file, so record i belongs to seed 11 + i.
    static std::vector<json> records() {
        std::vector<json> out;
        for (const std::string& l : readLines(*dir_ + "/runs.jsonl")) out.push_back(json::parse(l));
        return out;
    }
    static std::string* dir_;
    static int status_;
};
std::string* Sweep::dir_;
int Sweep::status_;

TEST_F(Sweep, TablesHoldEveryRunWithItsSeedOutcomeAndMeasures) {
    // 1 is the expected status: every run exits with 0, but some report that they did not reach
    // the ball.
    ASSERT_EQ(status_, 1) << readFile(*dir_ + ".log");
    const std::vector<json> runs = records();
    ASSERT_EQ(runs.size(), 20u);
    const std::vector<std::string> csv = readLines(*dir_ + "/runs.csv");
    // The header and 20 runs.
    ASSERT_EQ(csv.size(), 21u);
    EXPECT_EQ(csv[0],
              "seed,world,status,outcome,wall_seconds,time,collisions,distance,closestWall,finalX,"
              "finalY,finalHeading,batteryUsed,reached,steps,command");
    // Holds the text of each world's start, so that equal starts fall together and the size counts
    // the different ones.
    std::set<std::string> starts;
    int reached = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const json& r = runs[i];
        EXPECT_EQ(r["seed"], 11 + i);
        EXPECT_EQ(csv[i + 1].rfind(std::to_string(11 + i) + ",", 0), 0u) << csv[i + 1];
        EXPECT_EQ(r["status"], 0) << r.dump();
        EXPECT_EQ(r["outcome"], "exited");
        ASSERT_TRUE(r["reported"]["reached"].is_boolean()) << r.dump();
        reached += r["reported"]["reached"].get<bool>() ? 1 : 0;
        const json& m = r["measured"];
        ASSERT_TRUE(m.is_object()) << r.dump();
        EXPECT_GT(m["time"].get<double>(), 0);
        EXPECT_GE(m["distance"].get<double>(), 0);
        EXPECT_GE(m["closestWall"].get<double>(), 0);
        EXPECT_LE(m["batteryUsed"].get<double>(), 10);
        // The robot ended where the trace's last line puts it.
        const std::vector<std::string> trace = readLines(r["trace"]);
        // The header and at least two steps, so that there is a distance to add up.
        ASSERT_GT(trace.size(), 2u);
        const json last = json::parse(trace.back());
        EXPECT_EQ(m["finalX"], last["x"]);
        EXPECT_EQ(m["time"], last["t"]);
        const json header = json::parse(trace.front());
        // The measures as a whole parse of every line gives them.
        double distance = 0;
        // Counts touches, not the steps spent touching: only a change from free to fixed adds one.
        // The steps false, true, true, false, true make 2.
        long collisions = 0;
        bool touching = false;
        json previous;
        for (size_t k = 1; k < trace.size(); ++k) {
            const json l = json::parse(trace[k]);
            if (k > 1) {
                distance += std::hypot(l["x"].get<double>() - previous["x"].get<double>(),
                                       l["y"].get<double>() - previous["y"].get<double>());
            }
            collisions += l["fixed"].get<bool>() && !touching ? 1 : 0;
            touching = l["fixed"].get<bool>();
            previous = l;
        }
        // Compared exactly, without a tolerance. That holds only while the sweep adds the same
        // differences in the same order, since sums of doubles depend on the order.
        EXPECT_EQ(m["distance"].get<double>(), distance);
        EXPECT_EQ(m["collisions"], collisions);
        EXPECT_EQ(m["finalY"], last["y"]);
        EXPECT_EQ(m["finalHeading"], last["heading"]);
        const json& battery = header["world"]["battery"];
        // The charge is a share of the capacity: 10 at a charge of 0.5 starts with 5, and a last
        // reading of 4 means 1 was used.
        EXPECT_EQ(m["batteryUsed"].get<double>(),
                  battery["capacity"].get<double>() * battery["charge"].get<double>() -
                      last["battery"].get<double>());
        EXPECT_EQ(header["seed"], r["seed"]);
        starts.insert(header["world"]["start"].dump());
        // The space after the number stops a longer seed that merely begins with these digits from
        // matching.
        EXPECT_NE(r["command"].get<std::string>().find("--seed " + std::to_string(11 + i) + " "),
                  std::string::npos);
    }
    EXPECT_EQ(starts.size(), 20u) << "each seed draws its own start";
    // The follower given 120 steps reaches some balls and not others.
    EXPECT_GT(reached, 0);
    // Both bounds matter: a sweep where all or none reached the ball would not show that the count
    // in the report tells them apart.
    EXPECT_LT(reached, 20);
    const std::string report = readFile(*dir_ + "/report.html");
    EXPECT_NE(
        report.find("<tr><td>reached</td><td>" + std::to_string(reached) + "</td><td>20</td>"),
        std::string::npos);
    EXPECT_NE(report.find("<h1>tuvra.demo.BallFollower in random-ball.json: 20 runs, 20"),
              std::string::npos)
        << report.substr(0, 600);
}

// The tables kept as the runs ended are those made again from the results.
TEST_F(Sweep, TheTablesMadeAgainFromTheResultsAreTheSameByteForByte) {
    ASSERT_EQ(status_, 1);
    const std::string again = *dir_ + "-again";
    std::system(("rm -rf " + shellWord(again) + " && mkdir " + shellWord(again)).c_str());
    for (const char* f : {"runs.jsonl", "runs.csv", "report.html"}) {
        // Copied first because --collect writes the three files in place, in the folder it reads.
        std::ofstream(again + "/" + f, std::ios::binary) << readFile(*dir_ + "/" + f);
    }
    const std::string collect =
        std::string(TUVRA_SWEEP) + " --collect " + shellWord(*dir_) + " 2>/dev/null";
    // The failed runs are found again from the results, so the status is the sweep's own.
    EXPECT_EQ(WEXITSTATUS(std::system(collect.c_str())), 1);
    for (const char* f : {"runs.jsonl", "runs.csv", "report.html"}) {
        // Compared inside EXPECT_TRUE so that a difference prints the file's name and not two
        // whole files.
        EXPECT_TRUE(readFile(again + "/" + f) == readFile(*dir_ + "/" + f)) << f << " differs";
    }
}

TEST_F(Sweep, ARunsRecordedCommandReproducesItsTraceExactly) {
    ASSERT_EQ(status_, 1);
    // The sixth record, seed 16; one from the middle has a seed other than the sweep's first.
    const json r = records()[5];
    const std::string trace = r["trace"];
    const std::string before = readFile(trace);
    ASSERT_FALSE(before.empty());
    // With the old trace gone, an equal one afterwards can only have been written by the command.
    std::remove(trace.c_str());
    // Run from the directory in the record, so that relative paths in the command still hold. The
    // command goes in unquoted because it is a shell line itself; && stops it if the directory
    // cannot be entered.
    const std::string command = "cd " + shellWord(r["directory"]) + " && " +
                                r["command"].get<std::string>() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(readFile(trace) == before) << "the trace differs from the sweep's: " << command;
}

TEST_F(Sweep, ReportShowsThePathsInABrowser) {
    ASSERT_EQ(status_, 1);
    testview::Browser browser;
    // Without a usable browser the test is skipped, with the reason, and does not fail.
    if (!browser.ready()) GTEST_SKIP() << browser.missing();
    browser.open("file://" + *dir_ + "/report.html");
    // One path for each run of the sweep.
    EXPECT_EQ(browser.run("return document.querySelectorAll('#paths polyline').length"), 20);
    EXPECT_EQ(browser.run("return document.querySelectorAll('figure svg').length > 5"), true);
    const std::string png = browser.screenshotPng();
    png_image image{};
    // libpng's simplified interface refuses an image whose version is not set; the other fields
    // must start as zero.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    // Set between the two reading calls: it makes libpng convert whatever the file holds to three
    // bytes a pixel, and the buffer's size below is computed from it.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        // Packs a pixel into one number, so 255, 128, 0 becomes 0xFF8000 and equal colours count
        // once.
        colours.insert(static_cast<uint32_t>(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]));
    }
    EXPECT_GT(colours.size(), 200u) << "a blank page";
    // Leaves the picture beside the report, to be looked at after the test.
    std::ofstream(*dir_ + "/report.png", std::ios::binary) << png;
}

// TUVRA_RECORD around a sweep reaches no run; --record gives each run a
// recording of its own.
TEST(SweepRecord, EachRunRecordsIntoItsOwnFile) {
    const std::string dir = testing::TempDir() + "sweep-record";
    const std::string shared = dir + "-shared.mcap";
    // A shared file left from before would look as if a run had written it.
    std::system(("rm -rf " + shellWord(dir) + " " + shellWord(shared)).c_str());
    ::setenv("TUVRA_RECORD", shared.c_str(), 1);
    // The sweep started through the shell inherits the variable from this process. It is taken
    // back before the first ASSERT, which would leave the function and let the variable reach
    // later tests.
    const int status = sweep(dir, "--runs 3 --record");
    ::unsetenv("TUVRA_RECORD");
    ASSERT_EQ(status, 1) << readFile(dir + ".log");
    EXPECT_NE(readFile(dir + ".log").find("TUVRA_RECORD is not passed on to the runs"),
              std::string::npos);
    EXPECT_TRUE(readFile(shared).empty()) << "a run wrote the shared file";
    std::set<std::string> recordings;
    for (int seed = 1; seed <= 3; ++seed) {
        const std::string r = readFile(dir + "/runs/" + std::to_string(seed) + "/run.mcap");
        // Room for the 8-byte mark at each end, which also keeps size() - 8 below from wrapping.
        ASSERT_GE(r.size(), 16u) << "seed " << seed;
        EXPECT_EQ(r.substr(0, 8), std::string("\x89MCAP0\r\n", 8)) << "seed " << seed;
        // An MCAP file ends with the same mark it begins with, written when it is closed, so a
        // recording cut off lacks it.
        EXPECT_EQ(r.substr(r.size() - 8), std::string("\x89MCAP0\r\n", 8))
            << "seed " << seed << ": not closed";
        recordings.insert(r);
    }
    // The set holds whole contents, so three entries mean that no two recordings are alike.
    EXPECT_EQ(recordings.size(), 3u);
}

// A run past its simulated time limit ends with the world's status, its
// trace whole up to the limit.
TEST(SweepLimit, TheWorldEndsARunAtItsTimeLimit) {
    const std::string dir = testing::TempDir() + "sweep-limit";
    std::system(("rm -rf " + shellWord(dir)).c_str());
    ASSERT_EQ(sweep(dir, "--runs 2 --seed 3 --time-limit 0.5"), 1) << readFile(dir + ".log");
    const std::vector<std::string> runs = readLines(dir + "/runs.jsonl");
    ASSERT_EQ(runs.size(), 2u);
    for (const std::string& l : runs) {
        const json r = json::parse(l);
        // The world's own status for the limit, kept apart from a killed run's negative one.
        EXPECT_EQ(r["status"], 124) << l;
        EXPECT_EQ(r["outcome"], "time-limit");
        const double t = r["measured"]["time"];
        EXPECT_GE(t, 0.5);
        EXPECT_LE(t, 1.6);  // the world runs on until the wheels are still
        EXPECT_FALSE(r["reported"].contains("reached"));  // it never got that far
        // The seed is a number, so dump gives bare digits, which are the name of the run's folder.
        const std::string said = readFile(dir + "/runs/" + r["seed"].dump() + "/stderr.txt");
        EXPECT_NE(said.find("the time limit of 0.5 simulated seconds is reached"),
                  std::string::npos)
            << said;
    }
}

}  // namespace
