// The viewer's page in headless Chromium, driven through chromedriver: the
// arena, the robot at the trace's pose, the camera's frame, the controls,
// a live run followed as it is written, and a screenshot that is not blank.
#include "browser.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "process.h"
#include "trace.h"

namespace {

using nlohmann::json;
using testview::Browser;

const std::string kViewer = TUVRA_VIEW;
const std::string kFixture = VIEW_FIXTURE;

// How many distinct colours a screenshot holds, and its size.
struct Picture {
    unsigned width = 0, height = 0;
    size_t colours = 0;
};

Picture examine(const std::string& png) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return p;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return p;
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        colours.insert(static_cast<uint32_t>(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]));
    p.width = image.width;
    p.height = image.height;
    p.colours = colours.size();
    return p;
}

// Every step of the trace, each field as the page shows it: read again in
// full from the first step's line.
std::vector<vuview::Sample> samplesOf(const std::string& path) {
    vuview::TraceReader reader(path);
    vuview::TraceUpdate u = reader.poll();
    EXPECT_TRUE(u.error.empty()) << u.error;
    if (u.offsets.empty()) return {};
    std::string error;
    std::vector<vuview::Sample> steps = reader.readSteps(u.offsets[0], u.offsets.size(), error);
    EXPECT_EQ(steps.size(), u.offsets.size()) << error;
    return steps;
}

// The pose the page shows, read back from its data attributes.
struct Shown {
    long index;
    double t, x, y, heading;
};

// The wheel speeds the page's readout shows: commanded, measured.
json wheels(Browser& b) {
    return b.run(
        "return [document.getElementById('r-speed').textContent,"
        " document.getElementById('r-measured').textContent]");
}

Shown shown(Browser& b) {
    const json d = b.run(
        "const d = document.getElementById('pose').dataset;"
        "return [Number(d.index), Number(d.t), Number(d.x), Number(d.y), Number(d.heading)];");
    if (!d.is_array() || d.size() != 5) return {-1, NAN, NAN, NAN, NAN};
    return {d[0].get<long>(), d[1], d[2], d[3], d[4]};
}

void expectAt(const Shown& s, const vuview::Sample& sample, long index) {
    EXPECT_EQ(s.index, index);
    EXPECT_DOUBLE_EQ(s.t, sample.t);
    EXPECT_DOUBLE_EQ(s.x, sample.x);
    EXPECT_DOUBLE_EQ(s.y, sample.y);
    EXPECT_DOUBLE_EQ(s.heading, sample.heading);
}

class ViewPage : public ::testing::Test {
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
};

TEST_F(ViewPage, ShowsTheArenaTheRobotAndTheFrameAndMovesWithTheControls) {
    const auto samples = samplesOf(kFixture);
    ASSERT_EQ(samples.size(), 20u);
    Process viewer({kViewer, "--port", "0", kFixture});
    const auto port = testview::viewerPort(viewer);
    ASSERT_TRUE(port);
    const std::string url = "http://127.0.0.1:" + *port + "/";

    // A finished trace: the page follows it to its last step.
    browser.open(url);
    browser.until("return document.body.dataset.ready === '1'");
    const json arena = browser.run(
        "const d = document.body.dataset; return [d.walls, d.boxes, d.balls, d.lights, d.steps]");
    EXPECT_EQ(arena, json({"4", "2", "2", "1", "20"}));
    expectAt(shown(browser), samples[19], 19);
    EXPECT_EQ(wheels(browser), json({"40, 21", "38, 20"}));
    const json frame = browser.until(
        "const i = document.getElementById('camera');"
        "return i.complete && i.naturalWidth > 0 && i.dataset.frameIndex === '19' &&"
        " [i.naturalWidth, i.naturalHeight, i.dataset.spot]");
    ASSERT_TRUE(frame.is_array()) << frame;
    EXPECT_EQ(frame[0], 352);
    EXPECT_EQ(frame[1], 288);
    EXPECT_NE(frame[2], "none");  // the red ball straight ahead

    // The slider to any step; the frame is the latest at or before it.
    browser.run(
        "const s = document.getElementById('slider'); s.value = 7;"
        "s.dispatchEvent(new Event('input'));");
    browser.until("return document.getElementById('pose').dataset.index === '7'");
    expectAt(shown(browser), samples[7], 7);
    browser.until("return document.getElementById('camera').dataset.frameIndex === '4'");
    EXPECT_EQ(browser.run("return document.getElementById('follow').checked"), false);

    // Before the first frame grabbed, the camera's view at the step itself.
    browser.run(
        "const s = document.getElementById('slider'); s.value = 2;"
        "s.dispatchEvent(new Event('input'));");
    browser.until(
        "const i = document.getElementById('camera');"
        "return i.dataset.frameIndex === '2' && i.dataset.grabbed === 'false'");
    browser.run(
        "const s = document.getElementById('slider'); s.value = 7;"
        "s.dispatchEvent(new Event('input'));");

    browser.run("document.getElementById('forward').click()");
    browser.until("return document.getElementById('pose').dataset.index === '8'");
    browser.run("document.getElementById('back').click(); document.getElementById('back').click()");
    browser.until("return document.getElementById('pose').dataset.index === '6'");

    // Play at 50 times: the last step comes within a second or so.
    browser.run(
        "const s = document.getElementById('speed'); s.value = '50';"
        "s.dispatchEvent(new Event('change')); document.getElementById('play').click()");
    browser.until("return document.getElementById('pose').dataset.index === '19'");
    browser.until("return document.getElementById('play').textContent === 'Play'");

    // A start time given in the address.
    browser.open(url + "?t=0.125");
    browser.until("return document.getElementById('pose').dataset.index === '11'");
    expectAt(shown(browser), samples[11], 11);

    const Picture shot = examine(browser.screenshotPng());
    EXPECT_EQ(shot.width, 1100u);
    EXPECT_GT(shot.colours, 200u) << "a blank page";
}

// A trace longer than the viewer keeps whole: the page plots every second
// step, and still shows any step, found by the slider or by its time.
TEST_F(ViewPage, ReachesEveryStepOfALongTrace) {
    testview::TempDir dir;
    const std::string trace = dir / "long.jsonl";
    const std::string fixture = readFile(kFixture);
    constexpr long kSteps = 70001;
    ASSERT_GT(testview::writeSteps(trace, fixture.substr(0, fixture.find('\n')), kSteps), 0);
    Process viewer({kViewer, "--port", "0", trace});
    const auto port = testview::viewerPort(viewer);
    ASSERT_TRUE(port);
    const std::string url = "http://127.0.0.1:" + *port + "/";

    browser.open(url);
    browser.until("return document.body.dataset.ready === '1'");
    EXPECT_EQ(browser.run("return document.body.dataset.steps"), "70001");
    browser.until("return document.getElementById('pose').dataset.index === '70000'");
    EXPECT_EQ(browser.run("return document.getElementById('slider').max"), "70000");

    // A step the series leaves out, and the frame at or before it.
    browser.run(
        "const s = document.getElementById('slider'); s.value = 33333;"
        "s.dispatchEvent(new Event('input'));");
    browser.until("return document.getElementById('pose').dataset.index === '33333'");
    EXPECT_DOUBLE_EQ(shown(browser).t, 333.33);
    EXPECT_DOUBLE_EQ(shown(browser).x, 0.5 + 333 * 1e-4);
    browser.until("return document.getElementById('camera').dataset.frameIndex === '33330'");

    browser.open(url + "?t=123.455");
    browser.until("return document.getElementById('pose').dataset.index === '12345'");
    EXPECT_DOUBLE_EQ(shown(browser).t, 123.45);
}

TEST_F(ViewPage, FollowsARunAsItIsWrittenAndShowsWhatWentWrong) {
    testview::TempDir dir;
    const std::string trace = dir / "live.jsonl";
    const std::string fixture = readFile(kFixture);
    const auto samples = samplesOf(kFixture);
    // Where the header and each step end.
    std::vector<size_t> ends;
    for (size_t at = fixture.find('\n'); at != std::string::npos; at = fixture.find('\n', at + 1))
        ends.push_back(at + 1);
    const auto lines = [&](size_t from, size_t to) {  // lines from..to-1, the header being 0
        const size_t begin = from == 0 ? 0 : ends[from - 1];
        return fixture.substr(begin, ends[to - 1] - begin);
    };
    testview::appendFile(trace, lines(0, 2));
    Process viewer({kViewer, "--port", "0", trace});
    const auto port = testview::viewerPort(viewer);
    ASSERT_TRUE(port);
    browser.open("http://127.0.0.1:" + *port + "/");
    browser.until("return document.getElementById('pose').dataset.index === '0'");

    // Steps arrive, the last one cut off at first.
    testview::appendFile(trace, lines(2, 7));
    const std::string next = lines(7, 8);
    testview::appendFile(trace, next.substr(0, 40));
    browser.until("return document.getElementById('pose').dataset.index === '5'");
    expectAt(shown(browser), samples[5], 5);
    browser.until(
        "return document.getElementById('message').textContent.includes('rest of a line')");

    testview::appendFile(trace, next.substr(40));
    browser.until("return document.getElementById('pose').dataset.index === '6'");
    expectAt(shown(browser), samples[6], 6);

    testview::appendFile(trace, "{\"t\": 99, \"x\": []}\n");
    const json message = browser.until(
        "const m = document.getElementById('message');"
        "return m.className === 'error' && m.textContent");
    EXPECT_NE(message.get<std::string>().find("line 9: 'x' must be a number"), std::string::npos)
        << message;
}

#ifdef TUVRA_RUN
// Real runs on the simulated board, in the arena on the deterministic clock,
// with the viewer beside them: the wanderer, which grabs no frame, on a
// temporary trace; the demo, which grabs one a step, on a trace it names.
struct RunCase {
    const char* name;
    std::vector<std::string> program;
    bool grabs;
    bool namesTrace;
};

class ViewRun : public ViewPage, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ViewRun, WatchesARunStartedWithTheViewer) {
    testview::TempDir dir;
    std::vector<std::string> argv{TUVRA_RUN, "--view", "--clock", "deterministic", "--seed", "1"};
    if (GetParam().namesTrace) argv.insert(argv.end(), {"--trace", dir / "run.jsonl"});
    argv.insert(argv.end(), {"-cp", RUN_CLASS_PATH});
    argv.insert(argv.end(), GetParam().program.begin(), GetParam().program.end());
    Process run(argv, {"TUVRA_VIEW_PORT=0", "TMPDIR=" + dir.path()});
    const auto address = run.waitFor(R"(watch the run at (http://127\.0\.0\.1:\d+/))");
    ASSERT_TRUE(address);
    browser.open(*address);
    ASSERT_TRUE(run.waitFor(R"(the run has ended \(status 0\))", std::chrono::seconds(600)));
    httplib::Client viewer("127.0.0.1", std::stoi(address->substr(address->rfind(':') + 1)));
    const auto status = viewer.Get("/api/status");
    ASSERT_TRUE(status);
    const std::string trace = json::parse(status->body)["trace"];
    if (GetParam().namesTrace) {
        EXPECT_EQ(trace, dir / "run.jsonl");
    } else {
        EXPECT_EQ(trace.rfind(dir / "tuvra-run.", 0), 0u) << trace;
    }
    const auto samples = samplesOf(trace);
    ASSERT_FALSE(samples.empty());
    const std::string last = std::to_string(samples.size() - 1);
    browser.until("return document.getElementById('pose').dataset.index === '" + last + "'");
    expectAt(shown(browser), samples.back(), static_cast<long>(samples.size() - 1));
    // The run ends at rest, as its program stopped the wheels.
    EXPECT_EQ(samples.back().speed, (std::array<double, 2>{0, 0}));
    EXPECT_EQ(samples.back().measured, (std::array<double, 2>{0, 0}));
    EXPECT_EQ(wheels(browser), json({"0, 0", "0, 0"}));
    EXPECT_EQ(browser.run("return document.body.dataset.walls > 0"), true);
    const json frame = browser.until(
        "const i = document.getElementById('camera');"
        "return i.complete && i.naturalWidth === 352 && [i.dataset.grabbed, i.dataset.same]");
    // Drawn again from the trace, a grabbed frame is the one the run's camera saw.
    EXPECT_EQ(frame,
              json({GetParam().grabs ? "true" : "false", GetParam().grabs ? "true" : "false"}));

    const std::string png = browser.screenshotPng();
    const Picture shot = examine(png);
    EXPECT_GT(shot.colours, 200u) << "a blank page";
    std::ofstream(std::string(GetParam().name) + ".png", std::ios::binary) << png;

    // The viewer stays for a replay until the launcher is interrupted, and
    // goes with it.
    EXPECT_EQ(kill(run.pid(), 0), 0);
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait(), 130);
    EXPECT_FALSE(viewer.Get("/api/status"));
    // A temporary trace goes too; a named one stays.
    EXPECT_EQ(access(trace.c_str(), F_OK) == 0, GetParam().namesTrace);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ViewRun,
    ::testing::Values(RunCase{"wanderer", {"tuvra.demo.Wanderer", "--steps", "3000"}, false, false},
                      RunCase{"demo", {"tuvra.demo.Demo"}, true, true}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });
#endif

}  // namespace
