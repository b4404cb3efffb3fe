// tuvra-view: shows a run of the simulated robot in a web browser, live
// while its trace grows, or as a replay of a finished one.
//
//   tuvra-view [--port N] TRACE
//
// Serves on 127.0.0.1 only (port 8870 unless given; 0 takes any free port)
// and prints the page's address on its first line of output.
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "scene.h"
#include "trace.h"
#include "world/world_json.h"

namespace {

using nlohmann::json;
using vuview::Sample;

constexpr int kDefaultPort = 8870;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// What the reader has found so far; the server's threads read it.
class Run {
public:
    explicit Run(std::string path) : reader_(std::move(path)) {}

    // Reads what was appended; returns the first fault, once.
    std::string poll() {
        vuview::TraceUpdate update = reader_.poll();
        std::optional<vuworld::World> world;
        json scene;
        if (update.header && update.error.empty()) {
            std::string reason;
            world.emplace();
            if (vuworld::parseWorld(update.header->world.dump(), *world, reason)) {
                scene = vuview::sceneJson(*world);
            } else {
                world.reset();
                update.error = reader_.path() + ": line 1: " + reason;
                update.samples.clear();
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (update.header && world) {
            header_ = std::move(update.header);
            world_ = std::move(world);
            scene_ = scene.dump();
        }
        for (Sample& s : update.samples) {
            if (!s.frame.empty()) lastFrame_ = static_cast<long>(samples_.size());
            frameIndex_.push_back(lastFrame_);
            samples_.push_back(std::move(s));
        }
        partial_ = update.partial;
        if (!update.error.empty()) error_ = update.error;
        return update.error;
    }

    json status() const {
        std::lock_guard<std::mutex> lock(mutex_);
        json s = {{"trace", reader_.path()},
                  {"steps", samples_.size()},
                  {"partial", partial_},
                  {"error", error_},
                  {"ready", world_.has_value()}};
        if (header_) {
            s["clock"] = header_->clock;
            s["seed"] = header_->seed;
            s["step"] = header_->step;
        }
        if (!samples_.empty()) {
            s["start"] = samples_.front().t;
            s["end"] = samples_.back().t;
        }
        return s;
    }

    std::optional<std::string> scene() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!world_) return std::nullopt;
        return scene_;
    }

    std::string series(size_t first) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return vuview::seriesJson(samples_, std::min(first, samples_.size())).dump();
    }

    std::optional<std::string> state(size_t i) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (i >= samples_.size()) return std::nullopt;
        return vuview::stateJson(samples_[i], frameIndex_[i]).dump();
    }

    // The world, the sample and the one before it, copied so that drawing
    // needs no lock.
    bool frameInputs(size_t i, vuworld::World& world, Sample& sample,
                     std::optional<Sample>& before) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!world_ || i >= samples_.size()) return false;
        world = *world_;
        sample = samples_[i];
        if (i > 0) before = samples_[i - 1];
        return true;
    }

private:
    vuview::TraceReader reader_;
    mutable std::mutex mutex_;
    std::optional<vuview::TraceHeader> header_;
    std::optional<vuworld::World> world_;
    std::string scene_;
    std::vector<Sample> samples_;
    std::vector<long> frameIndex_;  // the latest sample with a frame, at each sample
    long lastFrame_ = -1;
    bool partial_ = false;
    std::string error_;
};

// The page's files: installed beside the program, else the source tree's.
std::string pageDirectory() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto installed = self.parent_path().parent_path() / "share/jtuvra/www";
        if (std::filesystem::exists(installed / "index.html")) return installed.string();
    }
    return TUVRA_VIEW_SOURCE_PAGE;
}

bool parseIndex(const httplib::Request& req, const char* key, size_t& out) {
    if (!req.has_param(key)) return false;
    const std::string v = req.get_param_value(key);
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno == ERANGE || v[0] == '-') return false;
    out = static_cast<size_t>(n);
    return true;
}

void sendJson(httplib::Response& res, const std::string& body) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json");
}

void routes(httplib::Server& server, const Run& run) {
    server.Get("/api/status", [&](const httplib::Request&, httplib::Response& res) {
        sendJson(res, run.status().dump());
    });
    server.Get("/api/world", [&](const httplib::Request&, httplib::Response& res) {
        if (std::optional<std::string> scene = run.scene()) {
            sendJson(res, *scene);
        } else {
            res.status = 503;  // the header is still to come
        }
    });
    server.Get("/api/series", [&](const httplib::Request& req, httplib::Response& res) {
        size_t first = 0;
        if (req.has_param("from") && !parseIndex(req, "from", first)) {
            res.status = 400;
            return;
        }
        sendJson(res, run.series(first));
    });
    server.Get("/api/state", [&](const httplib::Request& req, httplib::Response& res) {
        size_t i = 0;
        std::optional<std::string> state;
        if (!parseIndex(req, "i", i) || !(state = run.state(i))) {
            res.status = 404;
            return;
        }
        sendJson(res, *state);
    });
    server.Get("/api/frame.png", [&](const httplib::Request& req, httplib::Response& res) {
        size_t i = 0;
        vuworld::World world;
        Sample sample;
        std::optional<Sample> before;
        if (!parseIndex(req, "i", i) || !run.frameInputs(i, world, sample, before)) {
            res.status = 404;
            return;
        }
        const auto colour = req.get_param_value("colour") == "green" ? jtuvra::spot::Colour::kGreen
                                                                     : jtuvra::spot::Colour::kRed;
        thread_local auto finder = std::make_unique<jtuvra::spot::SpotFinder>();
        const vuview::CameraFrame frame =
            vuview::cameraFrame(world, sample, before ? &*before : nullptr, colour, *finder);
        if (frame.png.empty()) {
            res.status = 500;
            return;
        }
        res.set_header("X-Spot", frame.spot ? std::to_string(frame.spot->x) + "," +
                                                  std::to_string(frame.spot->y)
                                            : std::string("none"));
        res.set_header("X-Spots", std::to_string(frame.spots));
        res.set_header("X-Frame-Hash", frame.hash);
        if (frame.fromStepBefore) res.set_header("X-Frame-View", "step before");
        res.set_content(frame.png, "image/png");
    });
}

int usage(const char* argv0) {
    std::fprintf(stderr, "usage: %s [--port N] TRACE\n", argv0);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = kDefaultPort;
    const char* tracePath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long p = std::strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || p < 0 || p > 65535) return usage(argv[0]);
            port = static_cast<int>(p);
        } else if (a == "--help" || a == "-h") {
            std::printf(
                "usage: %s [--port N] TRACE\n"
                "Shows the simulated run that TRACE records in a browser, and follows the file\n"
                "while a run still writes it; stays for a replay until interrupted.\n\n"
                "  --port N    serve on 127.0.0.1:N (default %d; 0 takes a free port)\n"
                "  --help      print this and exit\n",
                argv[0], kDefaultPort);
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            return usage(argv[0]);
        } else if (tracePath) {
            return usage(argv[0]);
        } else {
            tracePath = argv[i];
        }
    }
    if (!tracePath) return usage(argv[0]);

    // A fault in what is there already ends the viewer before it serves.
    Run run(tracePath);
    if (const std::string error = run.poll(); !error.empty()) {
        std::fprintf(stderr, "tuvra-view: %s\n", error.c_str());
        return 1;
    }

    // Signals reach only the thread that waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    httplib::Server server;
    // Not the library's default SO_REUSEPORT: a second viewer on the same
    // port must fail, not share it.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const std::string page = pageDirectory();
    if (!server.set_mount_point("/", page)) {
        std::fprintf(stderr, "tuvra-view: the page's files are missing from %s\n", page.c_str());
        return 1;
    }
    // Nothing compressed: on loopback it only costs time, and the library's
    // brotli takes seconds over a long trace's series.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // The request is the server's own, not const; only its handlers see it so.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    routes(server, run);

    errno = 0;
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : server.bind_to_port("127.0.0.1", port) ? port : -1;
    if (bound < 0) {
        std::fprintf(
            stderr,
            "tuvra-view: cannot listen on 127.0.0.1:%d: %s; choose another port "
            "with --port N\n",
            port, errno == EADDRINUSE || errno == 0 ? "the port is taken" : std::strerror(errno));
        return 1;
    }
    std::printf("tuvra-view: http://127.0.0.1:%d/ shows %s\n", bound, tracePath);
    std::fflush(stdout);

    std::atomic<bool> stopping{false};
    std::thread follower([&] {
        while (!stopping) {
            std::this_thread::sleep_for(kPollInterval);
            if (const std::string error = run.poll(); !error.empty())
                std::fprintf(stderr, "tuvra-view: %s\n", error.c_str());
        }
    });
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        stopping = true;
        server.stop();
    });
    server.listen_after_bind();
    if (!stopping) {
        stopping = true;
        pthread_kill(waiter.native_handle(), SIGTERM);
    }
    waiter.join();
    follower.join();
    return 0;
}
