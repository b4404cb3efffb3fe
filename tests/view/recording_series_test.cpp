// A recording's series as the viewer keeps and serves them: its compact
// index gives back every state the readings gave, a series is cut to the
// range asked and thinned to the points asked with a spike of one call
// kept, and a request out of form is a 400 that says why, never a crash.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "reader.h"
#include "readings.h"
#include "recording_index.h"
#include "recordings.h"

namespace {

using jtuvra::recording::Readings;
using jtuvra::recording::Recording;
using jtuvra::recording::State;
using nlohmann::json;
using vuview::kMaxSeriesPoints;
using vuview::RecordingIndex;
using vuview::SeriesRequest;
namespace q = jtuvra::recording;

const char* const kQuantities[] = {"commanded",  "measured",    "position",  "path",
                                   "proximity",  "ambient",     "longRange", "charge",
                                   "management", "motorErrors", "head"};

// Every quantity of a series within points values, its times in turn and
// within the range it names.
void expectBounded(const json& series, size_t points) {
    for (const char* name : kQuantities) {
        if (!series.contains(name)) continue;
        const json& s = series[name];
        ASSERT_EQ(s["t"].size(), s["v"].size()) << name;
        EXPECT_LE(s["t"].size(), points) << name;
        EXPECT_LE(s["t"].size(), s["readings"].get<size_t>()) << name;
        for (size_t i = 0; i < s["t"].size(); ++i) {
            const double t = s["t"][i];
            EXPECT_GE(t, series["from"].get<double>()) << name;
            EXPECT_LE(t, series["to"].get<double>()) << name;
            if (i > 0) {
                EXPECT_GE(t, s["t"][i - 1].get<double>()) << name;
            }
        }
    }
}

TEST(RecordingIndex, GivesBackEveryStateTheReadingsGave) {
    testview::TempDir dir;
    const Recording r(testview::writeRecording(dir, "run.mcap"));
    Readings readings(q::Wheels{1000.0, 0.25, 0.001});
    readings.update(r);
    RecordingIndex index;
    for (const State& s : readings.states()) index.add(s);
    ASSERT_EQ(index.calls(), readings.states().size());
    for (size_t i = 0; i < index.calls(); ++i) {
        const State& kept = readings.states()[i];
        State s = readings.read(r, i, State{});
        index.fill(i, s);
        EXPECT_EQ(s.t, kept.t);
        EXPECT_EQ(s.call, kept.call);
        EXPECT_EQ(s.failed, kept.failed);
        EXPECT_EQ(s.commanded, kept.commanded) << i;
        EXPECT_EQ(s.measured, kept.measured) << i;
        EXPECT_EQ(s.position, kept.position) << i;
        EXPECT_EQ(s.motorErrors, kept.motorErrors) << i;
        EXPECT_EQ(s.proximity, kept.proximity) << i;
        EXPECT_EQ(s.ambient, kept.ambient) << i;
        EXPECT_EQ(s.longRange, kept.longRange) << i;
        EXPECT_EQ(s.charge, kept.charge) << i;
        EXPECT_EQ(s.management, kept.management) << i;
        EXPECT_EQ(s.panCounts, kept.panCounts) << i;
        EXPECT_EQ(s.tiltCounts, kept.tiltCounts) << i;
        EXPECT_EQ(s.frame, kept.frame) << i;
        EXPECT_EQ(s.x, kept.x) << i;
        EXPECT_EQ(s.y, kept.y) << i;
        EXPECT_EQ(s.heading, kept.heading) << i;
        const long at = index.callAt(kept.t);
        EXPECT_GE(at, static_cast<long>(i));
        EXPECT_LE(index.time(static_cast<size_t>(at)), kept.t + 1e-9);
    }
    EXPECT_EQ(index.callAt(readings.states().front().t - 1e-3), -1);
}

// 100,000 calls a millisecond apart, a charge each of 50 to 56, but call
// 61234's of 1000 and call 70000's of 1; the path along x.
class Thinned : public ::testing::Test {
protected:
    static constexpr size_t kCalls = 100000;
    static void SetUpTestSuite() {
        index_ = new RecordingIndex;
        for (size_t i = 0; i < kCalls; ++i) {
            State s;
            s.t = static_cast<double>(i) / 1000;
            s.updated = q::kCharge | q::kPath;
            s.charge = i == 61234 ? 1000 : i == 70000 ? 1 : 50 + static_cast<int>(i % 7);
            s.x = static_cast<double>(i) / kCalls;
            index_->add(s);
        }
    }
    static void TearDownTestSuite() { delete index_; }
    static json series(double from, double to, size_t points) {
        SeriesRequest request;
        request.from = from;
        request.to = to;
        request.points = points;
        request.quantities = q::kCharge | q::kPath;
        return json::parse(index_->series(request));
    }
    static RecordingIndex* index_;
};
RecordingIndex* Thinned::index_ = nullptr;

TEST_F(Thinned, ASeriesKeepsWithinItsPointsAndKeepsASpikeOfOneCall) {
    for (const size_t points :
         {size_t{4}, size_t{400}, size_t{1408}, kMaxSeriesPoints, size_t{1000000}}) {
        const json s = series(0, 100, points);
        expectBounded(s, std::min(points, kMaxSeriesPoints));
        EXPECT_EQ(s["points"], std::min(points, kMaxSeriesPoints));
        EXPECT_EQ(s["calls"], kCalls);
        const json& charge = s["charge"];
        EXPECT_EQ(charge["readings"], kCalls);
        const std::vector<double> v = charge["v"];
        EXPECT_EQ(*std::max_element(v.begin(), v.end()), 1000) << points;
        EXPECT_EQ(*std::min_element(v.begin(), v.end()), 1) << points;
        // Each span's last value, so that the line goes on from where it was.
        EXPECT_EQ(v.back(), 50 + (kCalls - 1) % 7);
        EXPECT_EQ(charge["t"].back(), (kCalls - 1) / 1000.0);
        // The path from its start to its end.
        EXPECT_EQ(s["path"]["v"].front()[0], 0);
        EXPECT_EQ(s["path"]["v"].back()[0], (kCalls - 1.0) / kCalls);
    }
}

TEST_F(Thinned, ARangeGivesThatRangeOnlyAndEveryValueWhenTheyFit) {
    // 10,001 calls in the range, thinned.
    const json wide = series(20, 30, 1000);
    expectBounded(wide, 1000);
    EXPECT_EQ(wide["calls"], 10001);
    EXPECT_EQ(wide["charge"]["t"].front(), 20);
    EXPECT_EQ(wide["charge"]["t"].back(), 30);
    // 501 calls: each as it was.
    const json narrow = series(61, 61.5, 1000);
    ASSERT_EQ(narrow["charge"]["t"].size(), 501u);
    for (size_t j = 0; j < 501; ++j) {
        const size_t i = 61000 + j;
        ASSERT_EQ(narrow["charge"]["t"][j], static_cast<double>(i) / 1000);
        ASSERT_EQ(narrow["charge"]["v"][j], i == 61234 ? 1000 : 50 + static_cast<int>(i % 7));
    }
    // Past the end, and a range of one instant.
    EXPECT_EQ(series(200, 300, 100)["charge"]["t"].size(), 0u);
    EXPECT_EQ(series(61.234, 61.234, 100)["charge"]["v"], json::array({1000}));
}

httplib::Result get(httplib::Client& c, const std::string& path) {
    httplib::Result r = c.Get(path.c_str());
    EXPECT_TRUE(r) << path;
    return r;
}

// A long recording in a viewer, shared by the suite: 20,000 steps of the
// fixture, 16 calls each.
class Served : public ::testing::Test {
protected:
    static constexpr int kSteps = 20000;
    static void SetUpTestSuite() {
        dir_ = new testview::TempDir;
        viewer_ = new Process(
            {TUVRA_VIEW, "--port", "0",
             testview::writeRecording(*dir_, "long.mcap", {std::to_string(kSteps), "--long"})});
        const auto port = testview::viewerPort(*viewer_);
        if (!port) return;
        viewer_->discardOutput();
        client_ = new httplib::Client("127.0.0.1", std::stoi(*port));
        client_->set_read_timeout(std::chrono::seconds(60));
        // Far beyond its need.
        for (int i = 0; i < 1200 && !status_.value("complete", false); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const httplib::Result r = client_->Get("/api/recordings");
            if (r && r->status == 200) status_ = json::parse(r->body)[0];
        }
    }
    static void TearDownTestSuite() {
        delete client_;
        delete viewer_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_TRUE(client_) << "no viewer";
        ASSERT_TRUE(status_.value("complete", false)) << status_;
    }
    static json series(const std::string& query) {
        const httplib::Result r = get(*client_, "/api/recording/series?" + query);
        if (!r) return json::object();
        EXPECT_EQ(r->status, 200) << query << ": " << r->body;
        return r->status == 200 ? json::parse(r->body) : json::object();
    }
    static testview::TempDir* dir_;
    static Process* viewer_;
    static httplib::Client* client_;
    static json status_;
};
testview::TempDir* Served::dir_ = nullptr;
Process* Served::viewer_ = nullptr;
httplib::Client* Served::client_ = nullptr;
json Served::status_ = json::object();

TEST_F(Served, ASeriesOfALongRecordingIsThinnedAndCut) {
    const size_t calls = status_["steps"];
    EXPECT_GT(calls, 16u * kSteps);
    // All of it, in a plot's four values a pixel: the left motor's error of
    // step 3 alone stays among a column of zeros.
    const json all = series("from=0&points=1408");
    expectBounded(all, 1408);
    EXPECT_EQ(all["calls"], calls);
    EXPECT_EQ(all["motorErrors"]["readings"], kSteps);
    size_t errors = 0;
    for (const json& v : all["motorErrors"]["v"]) errors += v[0] == 1;
    // Its span's greatest (and its first or last, should it begin or end one).
    EXPECT_GE(errors, 1u);
    EXPECT_LE(errors, 3u);
    // Whatever is asked, no more than the bound; with nothing asked, the bound.
    expectBounded(series("points=100000000"), kMaxSeriesPoints);
    expectBounded(series(""), kMaxSeriesPoints);
    // A range from the middle call to the 100th after it: only those calls,
    // each of them when they fit.
    const auto timeOf = [](size_t i) {
        return json::parse(get(*client_, "/api/recording/state?i=" + std::to_string(i))->body)["t"]
            .get<double>();
    };
    const std::string from = json(timeOf(calls / 2)).dump(),
                      to = json(timeOf(calls / 2 + 100)).dump();
    const json part = series("from=" + from + "&to=" + to + "&points=4096");
    expectBounded(part, 4096);
    EXPECT_GE(part["calls"], 101);
    EXPECT_LT(part["calls"], calls / 2);
    EXPECT_EQ(part["proximity"]["t"].size(), part["proximity"]["readings"]);
    EXPECT_LT(part["proximity"]["readings"], all["proximity"]["readings"]);
    // Quantities by name.
    const json one = series("quantities=charge,head&points=8");
    EXPECT_TRUE(one.contains("charge") && one.contains("head"));
    EXPECT_FALSE(one.contains("proximity"));
}

TEST_F(Served, ARequestOutOfFormIsA400ThatSaysWhy) {
    const struct {
        const char* query;
        const char* says;
    } kCases[] = {
        {"series?from=-1", "from: seconds"},
        {"series?from=nan", "from: seconds"},
        {"series?from=inf", "from: seconds"},
        {"series?to=1e400", "to: seconds"},
        {"series?to=1e10", "to: seconds"},
        {"series?from=0x10", "from: seconds"},
        {"series?from=abc", "from: seconds"},
        {"series?from=", "from: seconds"},
        {"series?from=2&to=1", "to: not before from"},
        {"series?points=0", "points: a whole number from 4"},
        {"series?points=3", "points: a whole number from 4"},
        {"series?points=-8", "points: a whole number from 4"},
        {"series?points=8.5", "points: a whole number from 4"},
        {"series?points=1e3", "points: a whole number from 4"},
        {"series?points=99999999999999999999999", "points: a whole number from 4"},
        {"series?quantities=charge,volume", "quantities: names among"},
        {"series?quantities=", "quantities: names among"},
        {"series?r=1", "r: the place of a recording"},
        {"series?r=-1", "r: the place of a recording"},
        {"state?t=nan", "t: a number of seconds"},
        {"state?t=later", "t: a number of seconds"},
    };
    for (const auto& c : kCases) {
        const httplib::Result r = get(*client_, std::string("/api/recording/") + c.query);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << c.query;
        EXPECT_EQ(r->body.rfind(c.says, 0), 0u) << c.query << ": " << r->body;
    }
    // By time: before the first call none, after the last the last.
    EXPECT_EQ(json::parse(get(*client_, "/api/recording/state?t=-1")->body)["index"], -1);
    EXPECT_EQ(json::parse(get(*client_, "/api/recording/state?t=1e300")->body)["index"],
              status_["steps"].get<long>() - 1);
    EXPECT_EQ(get(*client_, "/api/recordings")->status, 200);
}

}  // namespace
