// tuvra-view as a process on loopback: what it serves, a trace that grows
// under it, and the messages for a taken port and bad input.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "process.h"

namespace {

using nlohmann::json;

const std::string kViewer = TUVRA_VIEW;
#ifdef VIEW_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
const std::string kFixture = VIEW_FIXTURE;

// A viewer on a free port of its own choosing.
struct Viewer {
    explicit Viewer(const std::string& trace,
                    std::chrono::seconds deadline = std::chrono::seconds(30))
        : process({kViewer, "--port", "0", trace}),
          port(std::stoi(process.waitFor(R"(http://127\.0\.0\.1:(\d+)/)", deadline).value_or("0"))),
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
    const std::string fixture = readFile(kFixture);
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
    testview::appendFile(trace, readFile(kFixture));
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
    const std::string fixture = readFile(kFixture);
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

// One connection to the viewer, written and read as bytes.
class RawClient {
public:
    explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { close(fd_); }

    bool send(const std::string& text) {
        return connected_ && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(text.size());
    }
    // The reply until the server closes, or what came in 20 s.
    std::string reply() {
        std::string out;
        char buffer[4096];
        for (pollfd p{fd_, POLLIN, 0}; poll(&p, 1, 20000) > 0;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

private:
    int fd_;
    bool connected_ = false;
};

// Only a request that names the loopback as its Host is served: a page of
// another site reaching the viewer through a rebound DNS name names its own.
TEST(ViewServer, ServesOnlyALoopbackHost) {
    Viewer v(kFixture);
    const std::string port = std::to_string(v.port);
    const struct {
        std::string headers;
        int status;
    } cases[] = {
        {"Host: 127.0.0.1:" + port + "\r\n", 200},
        {"Host: 127.0.0.1\r\n", 200},
        {"Host: localhost:" + port + "\r\n", 200},
        {"Host: LocalHost\r\n", 200},
        {"Host: [::1]:" + port + "\r\n", 200},
        {"Host: [::1]\r\n", 200},
        {"Host: attacker.example:" + port + "\r\n", 403},
        {"Host: attacker.example\r\n", 403},
        {"Host: localhost.attacker.example:" + port + "\r\n", 403},
        {"Host: 127.0.0.1.nip.io:" + port + "\r\n", 403},
        {"Host: 127.0.0.2:" + port + "\r\n", 403},
        {"Host: 127.0.0.1:1" + port + "\r\n", 403},
        {"Host: 127.0.0.1:\r\n", 403},
        {"Host: [::1]x\r\n", 403},
        {"Host: \r\n", 403},
        {"", 403},
        {"Host: 127.0.0.1\r\nHost: attacker.example\r\n", 403},
    };
    for (const auto& c : cases) {
        for (const char* path : {"/api/status", "/", "/view.js"}) {
            RawClient client(v.port);
            ASSERT_TRUE(client.send(std::string("GET ") + path + " HTTP/1.1\r\n" + c.headers +
                                    "Connection: close\r\n\r\n"));
            const std::string reply = client.reply();
            EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status))
                << path << " with " << c.headers << reply.substr(0, 200);
            if (c.status == 403) {
                EXPECT_NE(reply.find("127.0.0.1, localhost or [::1] only"), std::string::npos)
                    << reply;
            }
        }
    }
}

// Twenty clients that send their request's headers a line a second hold
// their connections; others are answered all the while, and the viewer
// ends when told to.
TEST(ViewServer, AnswersOthersWhileSlowClientsHoldTheirConnections) {
    Viewer v(kFixture);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<RawClient>(v.port));
        ASSERT_TRUE(slow.back()->send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (int n = 0; !done; ++n) {
            for (auto& c : slow) c->send("X-Slow-" + std::to_string(n) + ": 1\r\n");
            for (int k = 0; k < 10 && !done; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Long enough for the viewer to have taken every slow one.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (int i = 0; i < 10; ++i) {
        httplib::Client client("127.0.0.1", v.port);
        client.set_connection_timeout(std::chrono::seconds(20));
        client.set_read_timeout(std::chrono::seconds(20));
        const auto r = client.Get("/api/status");
        ASSERT_TRUE(r) << "request " << i;
        EXPECT_EQ(r->status, 200);
    }
    // Nor do they keep it from ending.
    kill(v.process.pid(), SIGTERM);
    EXPECT_EQ(v.process.wait(), 0);
    done = true;
    trickle.join();
}

// A fault in a line written later, of any kind, is shown and the viewer
// serves on; a path or bytes that are not UTF-8 come out replaced.
TEST(ViewServer, ReportsAnyFaultWrittenLaterAndServesOn) {
    testview::TempDir dir;
    const std::string fixture = readFile(kFixture);
    const struct {
        std::string name, line, reason;
    } cases[] = {
        {"overflow.jsonl", R"({"t":1e400,"x":0})", "line 22: number overflow parsing '1e400'"},
        {"deep.jsonl", std::string(100000, '[') + std::string(100000, ']'),
         "line 22: nested deeper than 64 levels"},
        {"bytes.jsonl", "\xff\xfe", "line 22: not JSON"},
        {"name-\xff.jsonl", "{}", "name-\xef\xbf\xbd.jsonl: line 22: 't' is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string trace = dir / c.name;
        testview::appendFile(trace, fixture);
        Viewer v(trace);
        testview::appendFile(trace, c.line + "\n");
        const json s = v.statusWhen([](const json& s) { return s != nullptr && s["error"] != ""; });
        ASSERT_NE(s, nullptr);
        EXPECT_NE(s["error"].get<std::string>().find(c.reason), std::string::npos) << s["error"];
        EXPECT_EQ(s["steps"], 20);
        EXPECT_NE(v.get("/api/status"), nullptr);  // and on
        EXPECT_NE(v.get("/api/state?i=19"), nullptr);
    }
}

TEST(ViewServer, RefusesHostileInputAtTheStart) {
    testview::TempDir dir;
    const std::string fixture = readFile(kFixture);
    const std::string header = fixture.substr(0, fixture.find('\n'));
    std::string huge = header, deep = header;
    huge.replace(huge.find("\"radius\":0.1"), 12, "\"radius\":1e400");
    deep.replace(deep.find("\"walls\""), 7,
                 "\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"walls\"");
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string name, content, message;
    } cases[] = {
        {"huge.jsonl", huge + "\n", "huge.jsonl: line 1: number overflow parsing '1e400'"},
        {"deep.jsonl", deep + "\n", "deep.jsonl: line 1: nested deeper than 64 levels"},
        {"step.jsonl", header + "\n{\"t\":-1e400}\n", "step.jsonl: line 2: number overflow"},
        {"fifo", "", "fifo is not a regular file"},
        {".", "", ". is not a regular file"},
    };
    for (const auto& c : cases) {
        if (!c.content.empty()) testview::appendFile(dir / c.name, c.content);
        Process p({kViewer, dir / c.name});
        EXPECT_EQ(p.wait(), 1) << c.message;
        const std::string out = p.rest();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

// Another run writes the trace anew while it is shown, longer, or of the
// same size: the viewer reads it again from its start and says so.
TEST(ViewServer, ReadsATraceWrittenAnewFromItsStart) {
    testview::TempDir dir;
    const std::string trace = dir / "run.jsonl";
    const std::string fixture = readFile(kFixture);
    testview::appendFile(trace, fixture);
    Viewer v(trace);
    ASSERT_EQ(v.get("/api/status")["steps"], 20);

    const std::string last = fixture.substr(fixture.rfind('\n', fixture.size() - 2) + 1);
    std::string longer = fixture;
    longer.replace(longer.find("\"x\":0.6,"), 8, "\"x\":0.9,");
    for (int i = 21; i <= 25; ++i) {
        std::string line = last;
        line.replace(line.find("\"t\":0.2,"), 8, "\"t\":0." + std::to_string(i) + ",");
        longer += line;
    }
    std::string sameSize = longer;
    sameSize.replace(sameSize.find("\"x\":0.9,"), 8, "\"x\":0.8,");
    const struct {
        std::string content;
        int steps;
        double x;
    } cases[] = {{longer, 25, 0.9}, {sameSize, 25, 0.8}};
    int rewritten = 0;
    for (const auto& c : cases) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ofstream(trace, std::ios::trunc | std::ios::binary) << c.content;
        ++rewritten;
        const json s = v.statusWhen([&](const json& s) { return s["rewritten"] == rewritten; });
        EXPECT_EQ(s["rewritten"], rewritten);
        EXPECT_EQ(s["error"], "");
        EXPECT_NE(s["notice"].get<std::string>().find("run.jsonl was written anew"),
                  std::string::npos);
        EXPECT_EQ(v.statusWhen([&](const json& s) { return s["steps"] == c.steps; })["steps"],
                  c.steps);
        EXPECT_DOUBLE_EQ(v.get("/api/state?i=0")["x"].get<double>(), c.x);
        EXPECT_DOUBLE_EQ(v.get("/api/state?i=24")["t"].get<double>(), 0.25);
    }
}

// A long trace is kept as an index into the file: the viewer's memory stays
// well below the file's size (it used to be three times it), every step is
// still there to read, and the series the page plots holds a bounded number
// of them.
TEST(ViewServer, KeepsMemoryWellBelowALongTrace) {
    testview::TempDir dir;
    const std::string trace = dir / "long.jsonl";
    const std::string fixture = readFile(kFixture);
    // About 100 MB; a quarter of it where the sanitizers slow reading.
    constexpr int kSteps = kSanitized ? 100000 : 400000;
    constexpr int kStride = kSanitized ? 2 : 8;  // the least that keeps at most 65,536
    const long size = testview::writeSteps(trace, fixture.substr(0, fixture.find('\n')), kSteps);
    ASSERT_GT(size, kSteps * 240L);
    {
        Viewer v(trace, std::chrono::seconds(120));
        ASSERT_GT(v.port, 0);
        EXPECT_EQ(v.get("/api/status")["steps"], kSteps);
        const json series = v.get("/api/series");
        EXPECT_EQ(series["stride"], kStride);
        EXPECT_EQ(series["t"].size(), kSteps / kStride);
        EXPECT_DOUBLE_EQ(series["x"][3].get<double>(), 0.5 + 3 * kStride * 1e-4);
        for (const int i : {0, 1, 12345, kSteps - 1}) {
            const json state = v.get("/api/state?i=" + std::to_string(i));
            ASSERT_NE(state, nullptr) << i;
            EXPECT_NEAR(state["t"].get<double>(), i * 0.01, 1e-9) << i;
            EXPECT_DOUBLE_EQ(state["x"].get<double>(), 0.5 + (i % 1000) * 1e-4) << i;
            EXPECT_EQ(state["frameIndex"], i - i % 10) << i;
        }
        const auto frame = v.client.Get("/api/frame.png?i=12345");
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->status, 200);
        kill(v.process.pid(), SIGTERM);
        EXPECT_EQ(v.process.wait(), 0);
        // The sanitizers' own memory would hide the viewer's.
        if (!kSanitized) {
            EXPECT_LT(v.process.peakKilobytes(), 80 << 10)
                << "KB, for a trace of " << (size >> 10) << " KB";
        }
    }
}

// A sparse file of 2 GB of zeros is one endless line: refused once it is
// longer than any line of a trace, never read whole.
TEST(ViewServer, RefusesAFileOfZerosWithoutHoldingIt) {
    testview::TempDir dir;
    const std::string trace = dir / "zeros.jsonl";
    testview::appendFile(trace, "");
    ASSERT_EQ(truncate(trace.c_str(), 2L << 30), 0);
    Process p({kViewer, trace});
    EXPECT_EQ(p.wait(), 1);
    EXPECT_NE(p.rest().find("zeros.jsonl: line 1: longer than 16 MB"), std::string::npos);
    if (!kSanitized) {
        EXPECT_LT(p.peakKilobytes(), 32 << 10) << "KB";
    }
}

}  // namespace
