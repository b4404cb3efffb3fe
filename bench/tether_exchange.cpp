// What a tethered board adds to one robot exchange (a command line sent, its
// reply read: two requests): the simulated board called in this process,
// against the same calls made of a jtuvra-serve through a socket pair, and
// against bare round trips of the same frames through `cat` (the transport
// alone). With a host, the same over ssh: the server there, and ssh's bare
// round trip.
//   build/bench/tether_exchange [rounds] [ssh-host [server-command-there]]
// (TUVRA_TETHER_SSH: the ssh command and its options, as for tuvra-run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "jtuvra/board.h"
#include "link.h"

namespace {

using jtuvra::tether::Message;
using jtuvra::tether::Type;
using std::chrono::milliseconds;
using vurobot_tether::Link;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kDeadline(10000);

Message request(Type type, std::vector<int64_t> integers, std::string bytes = {}) {
    Message m;
    m.type = static_cast<uint16_t>(type);
    m.integers = std::move(integers);
    m.bytes = std::move(bytes);
    return m;
}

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
        Link server(with(argc > 3 ? argv[3] : "jtuvra-serve"));
        row("jtuvra-serve through ssh", rounds, throughServer(server));
    }
    return 0;
}
