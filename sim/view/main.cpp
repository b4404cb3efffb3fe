// tuvra-view: shows a run of the simulated robot in a web browser, live
// while its trace grows, or as a replay of a finished one; or recordings
// that libjtuvra wrote, side by side on one timeline, live while they grow
// ("-" reads one from standard input).
//
//   tuvra-view [--port N] TRACE
//   tuvra-view [--port N] [--input-limit BYTES] RECORDING|- [RECORDING...]
//
// Serves on 127.0.0.1 only (port 8870 unless given; 0 takes any free port)
// and prints the page's address on its first line of output. Here: the
// arguments, the server's start and its end; what it serves is in routes.h.
#include <httplib.h>
#include <malloc.h>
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
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "recording_view.h"
#include "routes.h"

namespace {

constexpr int kDefaultPort = 8870;
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// What standard input may fill of $TMPDIR (and of the memory that reads it)
// unless told otherwise: a long run's recording, not a stream without end.
constexpr uint64_t kDefaultInputLimit = uint64_t{4} << 30;

// A count of bytes with an optional K, M or G (of 1024s); none when it is not one.
std::optional<uint64_t> bytesOf(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (!std::isdigit(static_cast<unsigned char>(*text)) || errno != 0) return std::nullopt;
    int shift = 0;
    if (*end != '\0') {
        const char* units = "KMG";
        const char* unit = std::strchr(units, std::toupper(static_cast<unsigned char>(*end)));
        if (unit == nullptr || end[1] != '\0') return std::nullopt;
        shift = 10 * static_cast<int>(unit - units + 1);
    }
    if (n == 0 || n > (UINT64_MAX >> shift)) return std::nullopt;
    return static_cast<uint64_t>(n) << shift;
}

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

// The request's query again, for a redirect that keeps it.
std::string query(const httplib::Request& req) {
    std::string q;
    for (const auto& [key, value] : req.params)
        q += (q.empty() ? "" : "&") + httplib::detail::encode_query_param(key) + "=" +
             httplib::detail::encode_query_param(value);
    return q;
}

// Standard input copied to a file as it comes, so that it is read as a
// file being written is: an unlinked file in $TMPDIR, named by its
// descriptor, which goes when the viewer does however it ends. No more
// than limit bytes are kept; then standard input is closed, so that what
// writes it stops.
class StandardInput {
public:
    bool open(uint64_t limit) {
        std::string name = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                           "/tuvra-view.XXXXXX";
        fd_ = mkstemp(name.data());
        if (fd_ < 0) return false;
        unlink(name.c_str());
        thread_ = std::thread([this, limit] {
            std::vector<char> buffer(1 << 16);
            for (uint64_t kept = 0;;) {
                ssize_t n = ::read(0, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                // Said once a byte past the limit comes, not at the limit:
                // input of just that length is whole.
                const bool passed = static_cast<uint64_t>(n) > limit - kept;
                if (passed) {
                    n = static_cast<ssize_t>(limit - kept);
                    std::fprintf(stderr,
                                 "tuvra-view: standard input passed its limit of %llu bytes "
                                 "(--input-limit); the rest is not read\n",
                                 static_cast<unsigned long long>(limit));
                    ::close(0);
                }
                kept += static_cast<uint64_t>(n);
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
                if (passed) return;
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
                 "usage: %s [--port N] TRACE\n"
                 "       %s [--port N] [--input-limit BYTES] RECORDING|- [RECORDING...]\n",
                 argv0, argv0);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Recordings are mapped, not copied: a file cut under them reads as zeros.
    jtuvra::recording::guardMappedReads();
    // A response of some megabytes goes back to the system once sent. Left
    // to itself the allocator raises this bound to the largest block freed,
    // and each of the server's threads keeps its own: after a burst of
    // requests, tens of megabytes would stay resident.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    int port = kDefaultPort;
    uint64_t inputLimit = kDefaultInputLimit;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long p = std::strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || p < 0 || p > 65535) return usage(argv[0]);
            port = static_cast<int>(p);
        } else if (a == "--input-limit" && i + 1 < argc) {
            const std::optional<uint64_t> limit = bytesOf(argv[++i]);
            if (!limit) return usage(argv[0]);
            inputLimit = *limit;
        } else if (a == "--help" || a == "-h") {
            std::printf(
                "usage: %s [--port N] TRACE\n"
                "       %s [--port N] [--input-limit BYTES] RECORDING|- [RECORDING...]\n"
                "Shows the simulated run that TRACE records in a browser, and follows the file\n"
                "while a run still writes it; stays for a replay until interrupted.\n"
                "Shows recordings that libjtuvra wrote (TUVRA_RECORD, tuvra-run --record) side\n"
                "by side on one timeline, each followed while it grows; - reads one from\n"
                "standard input (ssh robot tail -c +1 -f run.mcap | tuvra-view -).\n\n"
                "  --port N    serve on 127.0.0.1:N (default %d; 0 takes a free port)\n"
                "  --input-limit BYTES\n"
                "              keep no more of standard input than this (K, M, G: of 1024s;\n"
                "              default 4G); it is closed there\n"
                "  --help      print this and exit\n"
                "Standard input that is not a recording ends the viewer.\n",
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
    vuview::Run run(tracePath);
    if (const std::string error = recording ? "" : run.poll(); !error.empty()) {
        std::fprintf(stderr, "tuvra-view: %s\n", error.c_str());
        return 1;
    }
    StandardInput input;
    std::vector<std::unique_ptr<vuview::RecordingView>> recordings;
    for (const std::string& p : paths) {
        if (!recording) break;
        if (p == "-" && !input.open(inputLimit)) {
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
        vuview::recordingRoutes(server, recordings);
    } else {
        vuview::routes(server, run);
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
            for (size_t i = 0; i < errors.size(); ++i) {
                if (errors[i].empty()) continue;
                std::fprintf(stderr, "tuvra-view: %s\n", errors[i].c_str());
                // Standard input refused: nothing more of it would be read,
                // so none is kept. Its copy may be blocked in a read that
                // never returns, and nothing here needs ending.
                if (recording && paths[i] == "-") {
                    std::fflush(nullptr);
                    _exit(1);
                }
            }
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
