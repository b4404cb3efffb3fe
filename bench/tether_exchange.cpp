// What a tethered board adds to one robot exchange (a command line sent, its
// reply read: two requests): the simulated board called in this process,
// against the same calls made of a jtuvra-serve through a socket pair, and
// against bare round trips of the same frames through `cat` (the transport
// alone). With a host, the same over ssh: the server there, and ssh's bare
// round trip. Then a stream's frames as a program's stream asks for them,
// one request each, from a server whose camera makes 30 a second (and as
// many as asked, for the transport's own rate), and whether zlib would send
// a frame sooner than its raw bytes do.
//   build/bench/tether_exchange [rounds] [ssh-host [server-command-there]]
// (TUVRA_TETHER_SSH: the ssh command and its options, as for tuvra-run;
// bench/tether_ssh.sh runs it through an OpenSSH server on loopback).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/board.h"
#include "link.h"

namespace {

using jtuvra::tether::Message;
using jtuvra::tether::request;
using jtuvra::tether::Type;
using std::chrono::milliseconds;
using vurobot_tether::Link;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kDeadline(10000);

void row(const char* what, int rounds, const std::function<bool(int)>& exchange) {
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!exchange(i)) {
            std::printf("| %s | failed at round %d | | |\n", what, i);
            return;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("| %s | %.1f | %.1f | %zu |\n", what, us[us.size() / 2], us[us.size() * 99 / 100],
                us.size());
    std::fflush(stdout);
}

// The two requests of an exchange through a server.
std::function<bool(int)> throughServer(Link& link) {
    link.call(request(Type::kHello, {jtuvra::tether::kVersion}), kDeadline);
    link.call(request(Type::kInit, {0, 0}), kDeadline);
    link.call(request(Type::kOpen, {-1, 0, 0}, "Tuvra:Robot"), kDeadline);
    return [&link](int i) {
        const std::string line = "D," + std::to_string(i % 100) + ",0\r\n";
        return link.call(request(Type::kPrintf, {1}, line), kDeadline) &&
               link.call(request(Type::kReadString, {1, 31, 10}), kDeadline);
    };
}

// The same frames, each echoed by cat: the transport's two round trips.
std::function<bool(int)> echoed(Link& link) {
    return [&link](int i) {
        const std::string line = "D," + std::to_string(i % 100) + ",0\r\n";
        const std::string a = jtuvra::tether::encode(request(Type::kPrintf, {1}, line));
        const std::string b = jtuvra::tether::encode(request(Type::kReadString, {1, 31, 10}));
        return link.sendRaw(a, kDeadline) && link.receive(kDeadline) &&
               link.sendRaw(b, kDeadline) && link.receive(kDeadline);
    };
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A stream's frames, each asked for once the one before it has come: the
// rate and the median time of one, its first frame (the camera's start) left
// out. The last frame in last.
void streamRow(const char* what, const std::vector<std::string>& server, int frames,
               std::string& last) {
    Link link(server);
    link.call(request(Type::kHello, {jtuvra::tether::kVersion}), kDeadline);
    if (!link.call(request(Type::kStreamFrame, {}), kDeadline)) {
        std::printf("| %s | no frame: %s | | |\n", what, link.why().c_str());
        return;
    }
    std::vector<double> ms;
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        const auto asked = Clock::now();
        std::optional<Message> frame = link.call(request(Type::kStreamFrame, {}), kDeadline);
        if (!frame || frame->type != static_cast<uint16_t>(Type::kReply)) {
            std::printf("| %s | failed at frame %d | | |\n", what, i);
            return;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        last = std::move(frame->bytes);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("| %s | %.1f | %.2f | %d |\n", what, frames / seconds, median(ms), frames);
    std::fflush(stdout);
}

// The median time of f over n runs, in ms.
double timed(int n, const std::function<bool()>& f) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto start = Clock::now();
        if (!f()) return -1;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(ms);
}

// A frame's raw bytes against zlib's fastest level, each sent there and back
// through cat over the link: half of that is one way.
void compressionRows(const std::vector<std::string>& cat, const std::string& frame, int n) {
    std::string packed(compressBound(frame.size()), '\0');
    uLongf packedSize = packed.size();
    const double compressMs = timed(n, [&] {
        packedSize = packed.size();
        return compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                         reinterpret_cast<const Bytef*>(frame.data()), frame.size(),
                         Z_BEST_SPEED) == Z_OK;
    });
    packed.resize(packedSize);
    std::string unpacked(frame.size(), '\0');
    const double decompressMs = timed(n, [&] {
        uLongf size = unpacked.size();
        return uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &size,
                          reinterpret_cast<const Bytef*>(packed.data()), packed.size()) == Z_OK &&
               size == frame.size();
    });
    Link link(cat);
    const auto echo = [&link](const std::string& bytes) {
        Message m;
        m.type = static_cast<uint16_t>(Type::kReply);
        m.bytes = bytes;
        const std::string encoded = jtuvra::tether::encode(m);
        return timed(30, [&] { return link.sendRaw(encoded, kDeadline) && link.receive(kDeadline); });
    };
    const double rawMs = echo(frame) / 2;
    const double packedMs = echo(packed) / 2;
    std::printf(
        "| a frame one way, raw (%zu bytes) | %.2f |\n"
        "| zlib level 1: compress (to %lu bytes, %.1f %%) | %.2f |\n"
        "| zlib: decompress | %.2f |\n"
        "| a frame one way, compressed | %.2f |\n"
        "| a frame one way, compressed, with compress and decompress | %.2f |\n",
        frame.size(), rawMs, static_cast<unsigned long>(packed.size()),
        100.0 * packed.size() / frame.size(), compressMs, decompressMs, packedMs,
        compressMs + packedMs + decompressMs);
    std::fflush(stdout);
}

// The server's command with the camera's rate set (a robot's camera keeps
// its own).
std::vector<std::string> atRate(std::vector<std::string> server, int fps) {
    server.insert(server.begin(), {"env", "VWEBCAM_FPS=" + std::to_string(fps)});
    return server;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    std::printf(
        "| one robot exchange | median µs | 99th percentile µs | rounds |\n"
        "|---|---|---|---|\n");
    vb_init(0, 0);
    const VnetHandle robot = vnet_open("Tuvra:Robot", -1, 0, 0);
    row("the simulated board, in this process", rounds, [robot](int i) {
        char line[32];
        return vnet_printf(robot, "D,%d,%d\r\n", i % 100, 0) >= 0 &&
               vnet_read_string(robot, line, 31, 10) >= 0;
    });
    {
        Link cat({"cat"});
        row("bare round trips through cat (socket pair)", rounds, echoed(cat));
    }
    {
        Link server({JTUVRA_SERVE});
        row("jtuvra-serve through a socket pair", rounds, throughServer(server));
    }
    // A stream's server: at the camera's own rate, and as fast as asked.
    struct Stream {
        const char* what;
        std::vector<std::string> paced, fast;
    };
    const std::vector<std::string> local = {"env", "LD_PRELOAD=" VWEBCAM,
                                            "VWEBCAM_SCENE=" SAMPLE_SCENE, JTUVRA_SERVE};
    std::vector<Stream> streams = {{"through a socket pair", atRate(local, 30), atRate(local, 0)}};
    std::vector<std::string> cat;
    if (argc > 2) {
        // ssh as the tethered board starts it (TUVRA_TETHER_SSH, split at spaces).
        const char* custom = std::getenv("TUVRA_TETHER_SSH");
        std::vector<std::string> ssh;
        std::istringstream words(custom != nullptr && *custom != '\0' ? custom
                                                                      : "ssh -T -o BatchMode=yes");
        for (std::string w; words >> w;) ssh.push_back(w);
        ssh.push_back(argv[2]);
        const auto with = [ssh](const std::string& command) {
            std::vector<std::string> argv = ssh;
            argv.push_back(command);
            return argv;
        };
        {
            Link cat(with("cat"));
            row("bare round trips through ssh cat", rounds, echoed(cat));
        }
        const std::string command = argc > 3 ? argv[3] : "jtuvra-serve";
        {
            Link server(with(command));
            row("jtuvra-serve through ssh", rounds, throughServer(server));
        }
        streams.push_back({"through ssh", with("env VWEBCAM_FPS=30 " + command),
                           with("env VWEBCAM_FPS=0 " + command)});
        std::vector<std::string> compressed = with("env VWEBCAM_FPS=0 " + command);
        compressed.insert(compressed.begin() + 1, {"-o", "Compression=yes"});
        streams.push_back({"through ssh -o Compression=yes", {}, compressed});
        cat = with("cat");
    }
    std::printf(
        "\n| a stream's frames | frames per second | median ms per frame | frames |\n"
        "|---|---|---|---|\n");
    std::string frame;
    for (const Stream& s : streams) {
        if (!s.paced.empty()) {
            streamRow((std::string(s.what) + ", camera at 30 fps").c_str(), s.paced, 90, frame);
        }
        streamRow((std::string(s.what) + ", camera as fast as asked").c_str(), s.fast, 300, frame);
    }
    if (!cat.empty() && frame.size() == jtuvra::kFrameBytes) {
        std::printf("\n| a stream's frame (the last one seen) | median ms |\n|---|---|\n");
        compressionRows(cat, frame, 30);
        // A simulated frame is far smoother than a camera's: the same with a
        // sensor's noise, a few levels each way on every byte.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> noise(-4, 4);
        for (char& c : frame) {
            c = static_cast<char>(std::clamp(static_cast<unsigned char>(c) + noise(random), 0, 255));
        }
        std::printf("\n| the same frame with noise of 4 levels | median ms |\n|---|---|\n");
        compressionRows(cat, frame, 30);
    }
    return 0;
}
