// tuvra-view: shows a run of the simulated robot in a web browser, live
// while its trace grows, or as a replay of a finished one; or recordings
// that libjtuvra wrote, side by side on one timeline, live while they grow
// ("-" reads one from standard input).
//
//   tuvra-view [--port N] TRACE
//   tuvra-view [--port N] RECORDING|- [RECORDING...]
//
// Serves on 127.0.0.1 only (port 8870 unless given; 0 takes any free port)
// and prints the page's address on its first line of output.
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "frame.h"
#include "recording_view.h"
#include "scene.h"
#include "steps.h"
#include "trace.h"
#include "world/world_json.h"

namespace {

using nlohmann::json;
using vuview::Sample;

constexpr int kDefaultPort = 8870;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Text the server sends: bytes of a trace or a path that are not UTF-8 come
// out replaced, never as a failed request.
std::string text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// What the reader has found so far; the server's threads read it. Steps are
// read again from the file when asked for, so that memory stays bounded
// whatever the trace's length.
class Run {
public:
    explicit Run(std::string path) : reader_(std::move(path)) {}

    // Reads what was appended; returns the first fault, once.
    std::string poll() {
        std::string error;
        for (bool more = true; more;) {
            vuview::TraceUpdate update = reader_.poll();
            more = update.more;
            if (update.restarted) {
                const std::string notice =
                    reader_.path() + " was written anew: read again from its start";
                std::fprintf(stderr, "tuvra-view: %s\n", notice.c_str());
                std::lock_guard<std::mutex> lock(mutex_);
                header_.reset(), world_.reset(), index_.clear();
                error_.clear();
                notice_ = notice;
                ++rewritten_;
            }
            if (const std::string e = apply(std::move(update)); error.empty()) error = e;
        }
        return error;
    }

    json status() const {
        std::lock_guard<std::mutex> lock(mutex_);
        json s = {{"trace", reader_.path()},
                  {"steps", index_.steps()},
                  {"partial", partial_},
                  {"error", error_},
                  {"ready", world_.has_value()}};
        if (rewritten_ > 0) s["rewritten"] = rewritten_, s["notice"] = notice_;
        if (header_) {
            s["clock"] = header_->clock;
            s["seed"] = header_->seed;
            s["step"] = header_->step;
        }
        if (index_.steps() > 0) {
            s["start"] = index_.kept().front().t;
            s["end"] = index_.lastT();
        }
        return s;
    }

    std::optional<std::string> scene() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!world_) return std::nullopt;
        return scene_;
    }

    // The kept steps from step first on; "first" names the step of the
    // first, and each is "stride" steps after the one before.
    std::string series(size_t first) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t stride = index_.stride();
        const size_t k = std::min<size_t>((first + stride - 1) / stride, index_.kept().size());
        json s = vuview::seriesJson(index_.kept(), k);
        s["first"] = k * stride;
        s["stride"] = stride;
        return text(s);
    }

    std::optional<std::string> state(size_t i) const {
        long frame = -1;
        std::vector<Sample> steps = read(i, 1, frame);
        if (steps.empty()) return std::nullopt;
        return text(vuview::stateJson(steps.back(), frame));
    }

    // The world, the sample and the one before it, copied so that drawing
    // needs no lock.
    bool frameInputs(size_t i, vuworld::World& world, Sample& sample,
                     std::optional<Sample>& before) const {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!world_) return false;
            world = *world_;
        }
        long frame = -1;
        std::vector<Sample> steps = read(i, i > 0 ? 2 : 1, frame);
        if (steps.empty()) return false;
        sample = std::move(steps.back());
        if (steps.size() > 1) before = std::move(steps.front());
        return true;
    }

private:
    std::string apply(vuview::TraceUpdate update) {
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
            scene_ = text(scene);
        }
        for (size_t k = 0; k < update.samples.size(); ++k)
            index_.add(std::move(update.samples[k]), update.offsets[k]);
        partial_ = update.partial;
        if (!update.error.empty()) error_ = update.error;
        return update.error;
    }

    // count steps ending at step last, read from the file; frame: the
    // latest step with a frame at or before last.
    std::vector<Sample> read(size_t last, size_t count, long& frame) const {
        vuview::StepIndex::Place place{};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (last >= index_.steps() || count > last + 1) return {};
            place = index_.place(last + 1 - count);
        }
        std::string error;
        std::vector<Sample> steps = reader_.readSteps(place.offset, place.skip + count, error);
        if (steps.empty()) return {};
        frame = place.frame;
        const size_t from = last + 1 - steps.size();
        for (size_t k = 1; k < steps.size(); ++k)
            if (!steps[k].frame.empty()) frame = static_cast<long>(from + k);
        steps.erase(steps.begin(), steps.end() - static_cast<long>(count));
        return steps;
    }

    vuview::TraceReader reader_;
    mutable std::mutex mutex_;
    std::optional<vuview::TraceHeader> header_;
    std::optional<vuworld::World> world_;
    std::string scene_;
    vuview::StepIndex index_;
    bool partial_ = false;
    std::string error_;
    int rewritten_ = 0;
    std::string notice_;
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

// The request's query again, for a redirect that keeps it.
std::string query(const httplib::Request& req) {
    std::string q;
    for (const auto& [key, value] : req.params)
        q += (q.empty() ? "" : "&") + httplib::detail::encode_query_param(key) + "=" +
             httplib::detail::encode_query_param(value);
    return q;
}

void sendJson(httplib::Response& res, const std::string& body) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json");
}

void routes(httplib::Server& server, const Run& run) {
    server.Get("/api/status", [&](const httplib::Request&, httplib::Response& res) {
        sendJson(res, text(run.status()));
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

void recordingRoutes(httplib::Server& server,
                     const std::vector<std::unique_ptr<vuview::RecordingView>>& recordings) {
    // Kept by each handler: this function returns before they run.
    const auto which = [&recordings](const httplib::Request& req) -> const vuview::RecordingView* {
        size_t r = 0;
        if (req.has_param("r") && !parseIndex(req, "r", r)) return nullptr;
        return r < recordings.size() ? recordings[r].get() : nullptr;
    };
    server.Get("/api/recordings", [&](const httplib::Request&, httplib::Response& res) {
        json all = json::array();
        for (const auto& r : recordings) all.push_back(r->status());
        sendJson(res, text(all));
    });
    server.Get("/api/recording/series",
               [which](const httplib::Request& req, httplib::Response& res) {
                   size_t first = 0;
                   const vuview::RecordingView* r = which(req);
                   if (!r || (req.has_param("from") && !parseIndex(req, "from", first))) {
                       res.status = 400;
                       return;
                   }
                   sendJson(res, text(r->series(first)));
               });
    server.Get("/api/recording/state",
               [which](const httplib::Request& req, httplib::Response& res) {
                   size_t i = 0;
                   const vuview::RecordingView* r = which(req);
                   std::optional<json> state;
                   if (!r || !parseIndex(req, "i", i) || !(state = r->state(i))) {
                       res.status = 404;
                       return;
                   }
                   sendJson(res, text(*state));
               });
    server.Get(
        "/api/recording/frame.png", [which](const httplib::Request& req, httplib::Response& res) {
            size_t m = 0;
            const vuview::RecordingView* r = which(req);
            thread_local auto finder = std::make_unique<jtuvra::spot::SpotFinder>();
            std::optional<vuview::RecordedFrame> frame;
            if (!r || !parseIndex(req, "m", m) || !(frame = r->frame(m, *finder))) {
                res.status = 404;
                return;
            }
            const auto spot = [](const std::optional<jtuvra::spot::Point>& p) {
                return p ? std::to_string(p->x) + "," + std::to_string(p->y) : std::string("none");
            };
            res.set_header("X-Red-Spot", spot(frame->red));
            res.set_header("X-Green-Spot", spot(frame->green));
            res.set_content(frame->png, "image/png");
        });
}

// Standard input copied to a file as it comes, so that it is read as a
// file being written is: an unlinked file in $TMPDIR, named by its
// descriptor, which goes when the viewer does however it ends.
class StandardInput {
public:
    bool open() {
        std::string name = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                           "/tuvra-view.XXXXXX";
        fd_ = mkstemp(name.data());
        if (fd_ < 0) return false;
        unlink(name.c_str());
        thread_ = std::thread([this] {
            std::vector<char> buffer(1 << 16);
            for (;;) {
                const ssize_t n = ::read(0, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(fd_, buffer.data() + done, n - done);
                    if (w < 0 && errno == EINTR) continue;
                    if (w < 0) {
                        std::fprintf(stderr, "tuvra-view: cannot keep standard input: %s\n",
                                     std::strerror(errno));
                        return;
                    }
                    done += w;
                }
            }
        });
        thread_.detach();  // a read of a pipe that stays open never returns
        return true;
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_ = -1;
    std::thread thread_;
};

// Takes each connection as it comes, on a thread of its own up to a bound:
// slow clients (a line of headers every few seconds) hold their threads,
// and must not leave the page without one.
class GrowingPool : public httplib::TaskQueue {
public:
    static constexpr size_t kMaxThreads = 256;

    void enqueue(std::function<void()> job) override {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() > idle_ && threads_.size() < kMaxThreads) {
            try {
                threads_.emplace_back([this] { work(); });
                ++idle_;
            } catch (const std::system_error&) {
                // The threads there take it in turn.
            }
        }
        ready_.notify_one();
    }

    void shutdown() override {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        ready_.notify_all();
        // A client that sends a byte every few seconds holds its thread for
        // ever; nothing is left to write, so the viewer ends without it.
        if (!ended_.wait_for(lock, std::chrono::seconds(2),
                             [this] { return endedThreads_ == threads_.size(); })) {
            std::fflush(nullptr);
            _exit(0);
        }
        lock.unlock();
        for (std::thread& t : threads_) t.join();
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                ++endedThreads_;
                ended_.notify_all();
                return;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            --idle_;
            lock.unlock();
            job();
            lock.lock();
            ++idle_;
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_, ended_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0, endedThreads_ = 0;
    bool stopping_ = false;
};

// Whether a request names this machine's loopback as its Host, with the
// viewer's port or none: a page of another site, reaching here through a
// DNS name rebound to 127.0.0.1, names its own site.
bool loopbackHost(const httplib::Request& req, int port) {
    if (req.get_header_value_count("Host") != 1) return false;
    std::string host = req.get_header_value("Host");
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        if (host.compare(colon + 1, std::string::npos, std::to_string(port)) != 0) return false;
        host.resize(colon);
    }
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

int usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s [--port N] TRACE\n       %s [--port N] RECORDING|- [RECORDING...]\n",
                 argv0, argv0);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = kDefaultPort;
    std::vector<std::string> paths;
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
                "       %s [--port N] RECORDING|- [RECORDING...]\n"
                "Shows the simulated run that TRACE records in a browser, and follows the file\n"
                "while a run still writes it; stays for a replay until interrupted.\n"
                "Shows recordings that libjtuvra wrote (TUVRA_RECORD, tuvra-run --record) side\n"
                "by side on one timeline, each followed while it grows; - reads one from\n"
                "standard input (ssh robot tail -c +1 -f run.mcap | tuvra-view -).\n\n"
                "  --port N    serve on 127.0.0.1:N (default %d; 0 takes a free port)\n"
                "  --help      print this and exit\n",
                argv[0], argv[0], kDefaultPort);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage(argv[0]);
        } else {
            paths.push_back(a);
        }
    }
    if (paths.empty()) return usage(argv[0]);
    // Recordings: standard input, or files of which the first begins as
    // MCAP does; anything else is one trace.
    const bool recording =
        std::count(paths.begin(), paths.end(), "-") > 0 || vuview::looksLikeRecording(paths[0]);
    if (!recording && paths.size() > 1) return usage(argv[0]);
    if (std::count(paths.begin(), paths.end(), "-") > 1) return usage(argv[0]);

    // A fault in what is there already ends the viewer before it serves.
    const std::string tracePath = recording ? std::string() : paths[0];
    Run run(tracePath);
    if (const std::string error = recording ? "" : run.poll(); !error.empty()) {
        std::fprintf(stderr, "tuvra-view: %s\n", error.c_str());
        return 1;
    }
    StandardInput input;
    std::vector<std::unique_ptr<vuview::RecordingView>> recordings;
    for (const std::string& p : paths) {
        if (!recording) break;
        if (p == "-" && !input.open()) {
            std::fprintf(stderr, "tuvra-view: cannot keep standard input: %s\n",
                         std::strerror(errno));
            return 1;
        }
        recordings.push_back(std::make_unique<vuview::RecordingView>(
            p == "-" ? input.path() : p, p == "-" ? "standard input" : p));
        if (const std::string error = recordings.back()->poll(); !error.empty()) {
            std::fprintf(stderr, "tuvra-view: %s\n", error.c_str());
            return 1;
        }
    }

    // Signals reach only the thread that waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    httplib::Server server;
    server.new_task_queue = [] { return new GrowingPool; };
    // Not the library's default SO_REUSEPORT: a second viewer on the same
    // port must fail, not share it.
    int listener = -1;
    server.set_socket_options([&listener](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listener = sock;
    });
    const std::string page = pageDirectory();
    if (!server.set_mount_point("/", page)) {
        std::fprintf(stderr, "tuvra-view: the page's files are missing from %s\n", page.c_str());
        return 1;
    }
    // A recording's page is its own.
    const bool recordingPage = recording;
    // Only the loopback's names as the Host. Nothing compressed: on loopback
    // it only costs time, and the library's brotli takes seconds over a long
    // trace's series.
    std::atomic<int> bound{-1};
    server.set_pre_routing_handler(
        [&bound, recordingPage](const httplib::Request& req, httplib::Response& res) {
            if (!loopbackHost(req, bound)) {
                res.status = 403;
                res.set_content("tuvra-view serves a Host of 127.0.0.1, localhost or [::1] only\n",
                                "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (recordingPage && req.path == "/") {
                res.set_redirect("/recording.html" + (req.params.empty() ? "" : "?" + query(req)));
                return httplib::Server::HandlerResponse::Handled;
            }
            // The request is the server's own, not const; only its handlers see it so.
            const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
            return httplib::Server::HandlerResponse::Unhandled;
        });
    if (recording) {
        recordingRoutes(server, recordings);
    } else {
        routes(server, run);
    }

    errno = 0;
    if (port == 0)
        bound = server.bind_to_any_port("127.0.0.1");
    else
        bound = server.bind_to_port("127.0.0.1", port) ? port : -1;
    if (bound < 0) {
        std::fprintf(
            stderr,
            "tuvra-view: cannot listen on 127.0.0.1:%d: %s; choose another port "
            "with --port N\n",
            port, errno == EADDRINUSE || errno == 0 ? "the port is taken" : std::strerror(errno));
        return 1;
    }
    // The library listens with a backlog of 5: more connections at once
    // would wait for the client to try again.
    ::listen(listener, SOMAXCONN);
    std::string shown;
    for (const std::string& p : paths)
        shown += (shown.empty() ? "" : " and ") + (p == "-" ? "standard input" : p);
    std::printf("tuvra-view: http://127.0.0.1:%d/ shows %s\n", bound.load(), shown.c_str());
    std::fflush(stdout);

    std::atomic<bool> stopping{false};
    std::thread follower([&] {
        while (!stopping) {
            std::this_thread::sleep_for(kPollInterval);
            std::vector<std::string> errors;
            if (!recording) errors.push_back(run.poll());
            for (const auto& r : recordings) errors.push_back(r->poll());
            for (const std::string& error : errors)
                if (!error.empty()) std::fprintf(stderr, "tuvra-view: %s\n", error.c_str());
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
