// Recordings on the viewer's page in headless Chromium: two side by side on
// one timeline (and one after the other), each with its plots, its path and
// its latest frame with both colours' spots; the timeline's address and
// keys; and one followed live from standard input as it is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "browser.h"
#include "process.h"
#include "recordings.h"

namespace {

using nlohmann::json;
using testview::Browser;

const std::string kViewer = TUVRA_VIEW;

size_t colours(const std::string& png) {
    const testview::Picture p = testview::readPng(png);
    std::set<int> seen;
    for (unsigned y = 0; y < p.height; ++y)
        for (unsigned x = 0; x < p.width; ++x) seen.insert(p.pixel(x, y));
    return seen.size();
}

// What recording r's section shows: its call, its steps, its frame's spots,
// how many points each plot drew and the greatest value of each.
const char* const kSection =
    "const s = document.querySelector('section.recording[data-r=\"' + R + '\"]');"
    "if (!s) return null;"
    "const img = s.querySelector('.camera');"
    "const plots = {}, highs = {};"
    "for (const c of s.querySelectorAll('canvas')) {"
    " plots[c.dataset.plot || 'path'] = Number(c.dataset.points || 0);"
    " highs[c.dataset.plot || 'path'] = Number(c.dataset.high);"
    "}"
    "return {index: Number(s.dataset.index), steps: Number(s.dataset.steps), call: "
    "s.querySelector('.call').textContent,"
    " readout: s.querySelector('.readout').textContent, red: img.dataset.red, green: "
    "img.dataset.green,"
    " width: img.naturalWidth, plots: plots, highs: highs, complete: s.dataset.complete};";

json section(Browser& b, int r) { return b.run("const R = " + std::to_string(r) + ";" + kSection); }

class RecordingPage : public ::testing::Test {
protected:
    void SetUp() override {
        browser.onFailure = [](const std::string& m) { ADD_FAILURE() << m; };
        if (!browser.ready()) {
            if (!browser.missing().empty())
                GTEST_SKIP() << browser.missing() << " is not installed";
            FAIL() << "no browser session";
        }
    }
    Browser browser;
    testview::TempDir dir;
};

TEST_F(RecordingPage, ShowsTwoRecordingsSideBySideOnOneTimeline) {
    const std::string a = testview::writeRecording(dir, "a.mcap");
    const std::string b = testview::writeRecording(dir, "b.mcap", {"8", "--mirrored"});
    Process viewer({kViewer, "--port", "0", a, b});
    const auto port = testview::viewerPort(viewer);
    ASSERT_TRUE(port);
    const std::string url = "http://127.0.0.1:" + *port + "/";
    browser.open(url);
    browser.until("return document.body.dataset.ready === '1'");

    // Followed to the end: each at its last call, the latest frame's spots
    // marked (step 8's red square for the first, step 4's for the second).
    const json first = section(browser, 0), second = section(browser, 1);
    ASSERT_TRUE(first.is_object() && second.is_object()) << first << second;
    EXPECT_EQ(first["index"], first["steps"].get<int>() - 1);
    EXPECT_EQ(second["index"], second["steps"].get<int>() - 1);
    EXPECT_GT(first["steps"], second["steps"]);
    EXPECT_EQ(first["complete"], "true");
    EXPECT_EQ(first["red"], "90,94");
    EXPECT_EQ(second["red"], "82,94");
    EXPECT_EQ(first["green"], "264,214");
    EXPECT_EQ(first["width"], 352);
    EXPECT_NE(first["call"].get<std::string>().find("pan vmot_GetMeasure 1 = 671"),
              std::string::npos)
        << first["call"];
    // The wheels' commands as each recording gave them, the sensors' last readings.
    EXPECT_NE(first["readout"].get<std::string>().find("commanded31, 41"), std::string::npos)
        << first["readout"];
    EXPECT_NE(second["readout"].get<std::string>().find("commanded37, 27"), std::string::npos)
        << second["readout"];
    EXPECT_NE(first["readout"].get<std::string>().find("long range300, 301, 302, 303"),
              std::string::npos);
    // Every plot and the path drew a point for each value read: 12 steps of
    // the first (11 of the arrays: one N failed; each current from its own
    // channel's first reading on).
    const std::map<std::string, int> points = {{"speeds", 48},
                                               {"positions", 24},
                                               {"proximity", 11 * 16},
                                               {"ambient", 11 * 16},
                                               {"longRange", 12 * 4},
                                               {"battery", 12 + 12 * 6},
                                               {"currents", 3 * 12 * 6 - 1 - 3 - 4},
                                               {"motorErrors", 24},
                                               {"head", 24},
                                               {"path", 12}};
    for (const auto& [plot, count] : points)
        EXPECT_EQ(first["plots"][plot], count) << plot << " in " << first["plots"];

    // The slider to the start, then a step on: the first call of either.
    browser.run(
        "const s = document.getElementById('slider'); s.value = 0;"
        "s.dispatchEvent(new Event('input'));");
    browser.until("return document.querySelector('section.recording').dataset.index === '-1'");
    browser.run("document.getElementById('forward').click()");
    browser.until(
        "const i = [...document.querySelectorAll('section.recording')].map((s) => s.dataset.index);"
        "return i.includes('0') && i.every((v) => v === '0' || v === '-1')");
    EXPECT_EQ(browser.run("return document.getElementById('follow').checked"), false);

    // Played at 50 times from there, to the end of the longer one.
    browser.run(
        "const s = document.getElementById('speed'); s.value = '50';"
        "s.dispatchEvent(new Event('change')); document.getElementById('play').click()");
    browser.until("return document.getElementById('play').textContent === 'Play'");
    browser.until("return document.querySelector('section.recording').dataset.index === '" +
                  first["index"].dump() + "'");

    const json ends = browser.run(
        "return [Number(document.getElementById('slider').max), "
        "document.getElementById('after-label').hidden]");
    EXPECT_EQ(ends[1], false);
    // One after the other: the second begins a second after the first ends.
    browser.open(url + "?after=1");
    browser.until("return document.body.dataset.ready === '1'");
    const long after = browser.run("return Number(document.getElementById('slider').max)");
    const long sideBySide = ends[0];
    EXPECT_GT(after, sideBySide + 1000);
    browser.run("const s = document.getElementById('slider'); s.value = " +
                std::to_string(sideBySide + 500) + "; s.dispatchEvent(new Event('input'));");
    browser.until(
        "const s = document.querySelectorAll('section.recording');"
        "return s[0].dataset.index === String(Number(s[0].dataset.steps) - 1) &&"
        " s[1].dataset.index === '-1'");

    EXPECT_GT(colours(browser.screenshotPng()), 200u) << "a blank page";
}

// The timeline's keys and address: a start time, the arrows to the next call
// and back, Space to play and pause, and a replay asked for at once.
TEST_F(RecordingPage, StartsWhereTheAddressSaysAndMovesWithTheKeys) {
    const std::string file = testview::writeRecording(dir, "a.mcap");
    Process viewer({kViewer, "--port", "0", file});
    const auto port = testview::viewerPort(viewer);
    ASSERT_TRUE(port);
    const std::string url = "http://127.0.0.1:" + *port + "/";
    browser.open(url);
    browser.until("return document.body.dataset.ready === '1'");
    const json end = section(browser, 0);
    ASSERT_TRUE(end.is_object());
    const long endMs = browser.run("return Number(document.getElementById('slider').max)");
    ASSERT_GT(endMs, 0);

    // Half way: between two calls, following no more.
    const std::string half = std::to_string(endMs / 2) + "e-3";
    browser.open(url + "?t=" + half);
    browser.until("return document.body.dataset.ready === '1'");
    EXPECT_DOUBLE_EQ(browser.run("return Number(document.body.dataset.time)").get<double>(),
                     std::stod(half));
    EXPECT_EQ(browser.run("return document.getElementById('follow').checked"), false);
    const int at = section(browser, 0)["index"];
    ASSERT_GE(at, 1);
    ASSERT_LT(at, end["index"].get<int>());

    const auto press = [&](const std::string& key) {
        browser.run("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: '" + key +
                    "', bubbles: true}))");
    };
    const auto until = [&](int index) {
        browser.until("return document.querySelector('section.recording').dataset.index === '" +
                      std::to_string(index) + "'");
    };
    press("ArrowRight");
    until(at + 1);
    press("ArrowLeft");
    until(at);
    press("ArrowLeft");
    until(at - 1);

    // Both in one script: the recording is short enough to end between two.
    EXPECT_EQ(browser.run("const text = () => document.getElementById('play').textContent;"
                          "const space = () => document.body.dispatchEvent("
                          " new KeyboardEvent('keydown', {key: ' ', bubbles: true}));"
                          "space(); const playing = text(); space(); return [playing, text()]"),
              json({"Pause", "Play"}));

    // From the start at 50 times, to the last call.
    browser.open(url + "?t=0&speed=50&play=1");
    browser.until("return document.body.dataset.ready === '1'");
    EXPECT_EQ(browser.run("return document.getElementById('speed').value"), "50");
    browser.until("return document.getElementById('play').textContent === 'Play'");
    until(end["index"]);
    EXPECT_NEAR(browser.run("return Number(document.body.dataset.time)").get<double>(),
                endMs / 1000.0, 1e-3);
}

// A long recording (320,000 calls): each plot's columns thinned to at most
// four values a pixel of its width (every step gives each of them, some
// many times), the path to the most the server gives, and the motor error
// of one call among them still drawn.
TEST_F(RecordingPage, ThinsALongRecordingToThePlotsWidth) {
    const std::string file = testview::writeRecording(dir, "long.mcap", {"20000", "--long"});
    Process viewer({kViewer, "--port", "0", file});
    const auto port = testview::viewerPort(viewer);
    ASSERT_TRUE(port);
    viewer.discardOutput();
    browser.open("http://127.0.0.1:" + *port + "/");
    browser.until(
        "return document.body.dataset.ready === '1' && "
        "document.querySelector('section.recording').dataset.complete === 'true'");
    browser.until(
        "const s = document.querySelector('section.recording');"
        "return s.dataset.index === String(Number(s.dataset.steps) - 1)");
    const json s = section(browser, 0);
    ASSERT_TRUE(s.is_object());
    EXPECT_GT(s["steps"], 20000 * 16);
    const int perColumn = 4 * 352;
    // The columns each plot draws; the head's tilt is never given.
    const std::map<std::string, int> columns = {
        {"speeds", 4},  {"positions", 2}, {"proximity", 16},  {"ambient", 16}, {"longRange", 4},
        {"battery", 2}, {"currents", 3},  {"motorErrors", 2}, {"head", 1}};
    // Four a span where it holds more (how many do depends on how the
    // writer's calls fell in time: some spans may hold fewer, or none).
    for (const auto& [plot, n] : columns) {
        EXPECT_LE(s["plots"][plot], n * perColumn) << plot << " in " << s["plots"];
        EXPECT_GE(s["plots"][plot], n * 4 * 10) << plot << " in " << s["plots"];
    }
    EXPECT_GE(s["plots"]["path"], 2 * 10);
    EXPECT_LE(s["plots"]["path"], 4096);
    EXPECT_EQ(s["highs"]["motorErrors"], 1) << s["highs"];
    EXPECT_EQ(s["highs"]["positions"], 120 * 19999);
}

// Standard input, as `ssh robot tail -c +1 -f run.mcap | tuvra-view -`
// gives it: the page shows what came, up to the last whole record, and
// goes on as the rest arrives.
TEST_F(RecordingPage, FollowsARecordingOnStandardInputAsItIsWritten) {
    const std::string whole = readFile(testview::writeRecording(dir, "live.mcap"));
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    Process viewer({"/bin/sh", "-c", "exec \"$0\" --port 0 - < \"$1\"", kViewer, pipe});
    const int in = open(pipe.c_str(), O_WRONLY);
    ASSERT_GE(in, 0);
    // A third of it, cut inside a record.
    const size_t cut = whole.size() / 3 + 7;
    ASSERT_EQ(write(in, whole.data(), cut), static_cast<ssize_t>(cut));
    const auto port = testview::viewerPort(viewer);
    ASSERT_TRUE(port);
    browser.open("http://127.0.0.1:" + *port + "/");
    browser.until("return document.body.dataset.ready === '1'");
    const char* const kAtItsLastCall =
        "const s = document.querySelector('section.recording');"
        "return Number(s.dataset.steps) > 0 && s.dataset.index === String(Number(s.dataset.steps) "
        "- 1)";
    browser.until(kAtItsLastCall);
    const json part = section(browser, 0);
    EXPECT_EQ(part["complete"], "false");
    EXPECT_EQ(browser.run("return document.querySelector('.name').textContent"), "standard input");

    ASSERT_EQ(write(in, whole.data() + cut, whole.size() - cut),
              static_cast<ssize_t>(whole.size() - cut));
    close(in);
    browser.until("return document.querySelector('section.recording').dataset.complete === 'true'");
    const json all = section(browser, 0);
    EXPECT_GT(all["steps"], part["steps"]);
    browser.until(kAtItsLastCall);
    EXPECT_EQ(section(browser, 0)["red"], "90,94");
}

}  // namespace
