// tuvra-view as a process on loopback: what it serves, a trace that grows
// under it, and the messages for a taken port and bad input.
#include <gtest/gtest.h>
#include <httplib.h>
#include <png.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "process.h"

namespace {

using nlohmann::json;
using testview::Process;

const std::string kViewer = TUVRA_VIEW;
const std::string kFixture = VIEW_FIXTURE;

// A viewer on a free port of its own choosing.
struct Viewer {
    explicit Viewer(const std::string& trace)
        : process({kViewer, "--port", "0", trace}),
          port(std::stoi(process.waitFor(R"(http://127\.0\.0\.1:(\d+)/)").value_or("0"))),
          client("127.0.0.1", port) {}

    json get(const std::string& path) {
        const auto r = client.Get(path.c_str());
        if (!r || r->status != 200) return nullptr;
        return json::parse(r->body);
    }

    // Polls until the status satisfies done, for at most 20 s.
    template <class Done>
    json statusWhen(Done done) {
        json s;
        for (int i = 0; i < 200; ++i) {
            s = get("/api/status");
            if (done(s)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return s;
    }

    Process process;
    int port;
    httplib::Client client;
};

TEST(ViewServer, ServesThePageTheWorldAndTheSteps) {
    Viewer v(kFixture);
    ASSERT_GT(v.port, 0);
    const json status = v.get("/api/status");
    EXPECT_EQ(status["steps"], 20);
    EXPECT_EQ(status["clock"], "deterministic");
    EXPECT_EQ(status["seed"], 7);
    EXPECT_EQ(status["error"], "");

    const json world = v.get("/api/world");
    EXPECT_EQ(world["walls"].size(), 4u);
    EXPECT_EQ(world["balls"][0]["colour"], "#dc1e1e");
    EXPECT_EQ(world["boxes"][1]["movable"], true);
    EXPECT_EQ(world["bounds"][2].get<double>() > 2, true);
    // The rays' colours span the proximity table's raw values.
    EXPECT_LT(world["proximity"]["rawLow"].get<double>(),
              world["proximity"]["rawHigh"].get<double>());
    EXPECT_GT(world["proximity"]["range"].get<double>(), 0);
    EXPECT_EQ(world["robot"]["proximity"].size(), 16u);

    const json series = v.get("/api/series?from=15");
    EXPECT_EQ(series["first"], 15);
    ASSERT_EQ(series["t"].size(), 5u);
    EXPECT_DOUBLE_EQ(series["t"][4].get<double>(), 0.2);

    // The current frame is the latest one at or before the step.
    const json state = v.get("/api/state?i=7");
    EXPECT_DOUBLE_EQ(state["x"].get<double>(), 0.628);
    EXPECT_EQ(state["frameIndex"], 4);
    EXPECT_EQ(v.get("/api/state?i=3")["frameIndex"], -1);
    EXPECT_EQ(v.get("/api/state?i=20"), nullptr);
    EXPECT_EQ(v.get("/api/state?i=-1"), nullptr);

    // Never compressed: the library's brotli takes seconds over a long series.
    const auto plain = v.client.Get("/api/series", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->has_header("Content-Encoding"));

    const auto page = v.client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("view.js"), std::string::npos);
    EXPECT_EQ(v.client.Get("/view.js")->status, 200);
}

TEST(ViewServer, SendsTheCameraFrameAsAPng) {
    Viewer v(kFixture);
    const auto r = v.client.Get("/api/frame.png?i=4&colour=green");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
    EXPECT_FALSE(r->get_header_value("X-Spot").empty());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, r->body.data(), r->body.size()));
    EXPECT_EQ(image.width, 352u);
    EXPECT_EQ(image.height, 288u);
    png_image_free(&image);
    EXPECT_EQ(v.client.Get("/api/frame.png?i=99")->status, 404);
}

TEST(ViewServer, FollowsAGrowingTraceAndWaitsForACutLine) {
    testview::TempDir dir;
    const std::string trace = dir / "live.jsonl";
    const std::string fixture = testview::readFile(kFixture);
    // The header and the first step only.
    size_t cut = fixture.find('\n', fixture.find('\n') + 1) + 1;
    testview::appendFile(trace, fixture.substr(0, cut));
    Viewer v(trace);
    EXPECT_EQ(v.get("/api/status")["steps"], 1);

    const size_t next = fixture.find('\n', cut) + 1;
    testview::appendFile(trace, fixture.substr(cut, 30));
    json s = v.statusWhen([](const json& s) { return s["partial"] == true; });
    EXPECT_EQ(s["partial"], true);
    EXPECT_EQ(s["steps"], 1);
    EXPECT_EQ(s["error"], "");

    testview::appendFile(trace, fixture.substr(cut + 30, next - cut - 30));
    s = v.statusWhen([](const json& s) { return s["steps"] == 2; });
    EXPECT_EQ(s["steps"], 2);
    EXPECT_EQ(s["partial"], false);
    EXPECT_EQ(v.get("/api/series?from=1")["t"].size(), 1u);

    // A fault later on is shown, and what came before it stays.
    testview::appendFile(trace, "{\"t\": 5}\n");
    s = v.statusWhen([](const json& s) { return s["error"] != ""; });
    EXPECT_NE(s["error"].get<std::string>().find("line 4: 'x' is missing"), std::string::npos)
        << s["error"];
    EXPECT_EQ(s["steps"], 2);
}

TEST(ViewServer, WaitsForAHeaderNotYetWritten) {
    testview::TempDir dir;
    const std::string trace = dir / "empty.jsonl";
    testview::appendFile(trace, "");
    Viewer v(trace);
    EXPECT_EQ(v.get("/api/status")["ready"], false);
    EXPECT_EQ(v.client.Get("/api/world")->status, 503);
    testview::appendFile(trace, testview::readFile(kFixture));
    const json s = v.statusWhen([](const json& s) { return s["steps"] == 20; });
    EXPECT_EQ(s["ready"], true);
    EXPECT_EQ(v.get("/api/world")["walls"].size(), 4u);
}

TEST(ViewServer, RefusesAPortThatIsTaken) {
    Viewer first(kFixture);
    Process second({kViewer, "--port", std::to_string(first.port), kFixture});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.rest().find("cannot listen on 127.0.0.1:" + std::to_string(first.port) +
                                 ": the port is taken"),
              std::string::npos);
    EXPECT_TRUE(first.get("/api/status") != nullptr);  // the first one serves on
}

TEST(ViewServer, ExplainsBadInput) {
    testview::TempDir dir;
    const std::string fixture = testview::readFile(kFixture);
    const std::string header = fixture.substr(0, fixture.find('\n'));
    std::string unknown = header;
    unknown.replace(unknown.find("\"walls\""), 7, "\"ghosts\":[],\"walls\"");
    const struct {
        std::string name, content;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {"", "", {"absent.jsonl"}, 1, "cannot open absent.jsonl: No such file or directory"},
        {"text.jsonl", "hello\n", {}, 1, "text.jsonl: line 1: not JSON"},
        {"unknown.jsonl", unknown + "\n", {}, 1, "line 1: the world: unknown key \"ghosts\""},
        {"step.jsonl",
         header + "\n{\"t\":1,\"x\":\"far\"}\n",
         {},
         1,
         "line 2: 'x' must be a number"},
        {"", "", {}, 2, "usage: "},
        {"", "", {"--port", "70000", "x"}, 2, "usage: "},
        {"", "", {"--port"}, 2, "usage: "},
        {"", "", {"a", "b"}, 2, "usage: "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kViewer};
        if (!c.name.empty()) {
            testview::appendFile(dir / c.name, c.content);
            argv.push_back(dir / c.name);
        }
        for (const std::string& a : c.args) argv.push_back(a);
        Process p(argv);
        EXPECT_EQ(p.wait(), c.status) << c.message;
        const std::string out = p.rest();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

}  // namespace
