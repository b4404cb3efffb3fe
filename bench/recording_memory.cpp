// The viewer's memory over a long recording (the library's recorder over
// made-up calls, as the tests' fixture writes it): its resident memory once
// it has read the recording, its peak under a burst of simultaneous series
// requests as a page's first look asks them, and what stays resident after
// the burst. The file's own mapping is counted apart (RssFile): the kernel
// takes those pages back when it needs them.
//
//   recording_memory [STEPS] [REQUESTS]   (62500 steps of 16 calls, 8 requests)
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time in seconds on the steady clock, so a change of the system's time can't distort a
// measurement.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sizes in the kernel's kB of 1024 bytes; a field stays 0 when its line isn't found in the status
// file.
struct Memory {
    long peakKb = 0, residentKb = 0, anonymousKb = 0, fileKb = 0;
};

// A snapshot of the process from /proc. If the process has gone, the file doesn't open, the loop
// never runs and every size is 0.
Memory memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Memory m;
    // Reads word by word: after a matching label the next word is its number, and the unit "kB"
    // then passes as a key that matches nothing.
    for (std::string key; status >> key;) {
        if (key == "VmHWM:") status >> m.peakKb;
        if (key == "VmRSS:") status >> m.residentKb;
        if (key == "RssAnon:") status >> m.anonymousKb;
        if (key == "RssFile:") status >> m.fileKb;
    }
    return m;
}

// Divides by 1024 for MB: 524288 kB prints as 512 MB.
std::string said(const Memory& m) {
    char s[160];
    std::snprintf(
        s, sizeof s, "resident %.0f MB (%.0f MB anonymous, %.0f MB of files), peak %.0f MB",
        m.residentKb / 1024.0, m.anonymousKb / 1024.0, m.fileKb / 1024.0, m.peakKb / 1024.0);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const long steps = argc > 1 ? std::atol(argv[1]) : 62500;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 8;
    // Text that isn't a number becomes 0 in atol and atoi, so it ends here too.
    if (steps <= 0 || requests <= 0) {
        std::fprintf(stderr, "usage: %s [STEPS] [REQUESTS]\n", argv[0]);
        return 2;
    }
    testview::TempDir dir;
    const std::string file = dir / "long.mcap";
    auto start = Clock::now();
    {
        Process writer({RECORD_FIXTURE, file, std::to_string(steps), "--long"});
        if (writer.wait(std::chrono::hours(1)) != 0) {
            std::fprintf(stderr, "recording_memory: the writer failed: %s\n",
                         writer.rest().c_str());
            return 1;
        }
    }
    // Opened at its end, so tellg() gives the file's size.
    std::ifstream sized(file, std::ios::ate | std::ios::binary);
    std::printf("recording: %.0f MB, %ld steps, written in %.1f s\n",
                static_cast<double>(sized.tellg()) / (1 << 20), steps, secondsSince(start));

    start = Clock::now();
    // Port 0 lets the system choose a free port; the real one is learnt from the viewer below.
    Process viewer({TUVRA_VIEW, "--port", "0", file});
    const auto port = testview::viewerPort(viewer);
    if (!port) return 1;
    viewer.discardOutput();
    httplib::Client client("127.0.0.1", std::stoi(*port));
    client.set_read_timeout(std::chrono::seconds(600));
    long calls = 0;
    // Polls until the first recording is listed as complete. A refused connection, another status,
    // unparsable JSON (discarded, not thrown) or an empty list just means another try, so the time
    // printed is only as fine as the 100 ms pause.
    for (bool complete = false; !complete;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto r = client.Get("/api/recordings");
        if (!r || r->status != 200) continue;
        const nlohmann::json all = nlohmann::json::parse(r->body, nullptr, false);
        if (!all.is_array() || all.empty()) continue;
        complete = all[0].value("complete", false);
        calls = all[0].value("steps", 0L);
    }
    std::printf("viewer reads its %ld calls in %.1f s: %s\n", calls, secondsSince(start),
                said(memory(viewer.pid())).c_str());

    // The burst, its anonymous memory sampled all along: the peak that
    // counts beside the mapping.
    std::atomic<bool> sampling{true};
    // A plain long suffices: only the sampler writes it, and it is read here after the join.
    long peakAnonymousKb = 0;
    std::thread sampler([&] {
        while (sampling) {
            // VmHWM also counts file pages, so the anonymous peak has to be sampled; a spike
            // shorter than the 2 ms pause can be missed.
            peakAnonymousKb = std::max(peakAnonymousKb, memory(viewer.pid()).anonymousKb);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    start = Clock::now();
    std::vector<std::thread> burst;
    std::atomic<long> bytes{0};
    std::atomic<int> failed{0};
    for (int k = 0; k < requests; ++k) {
        burst.emplace_back([&] {
            // A client for each thread, so that the requests run at the same time on connections
            // of their own.
            httplib::Client c("127.0.0.1", std::stoi(*port));
            c.set_read_timeout(std::chrono::seconds(600));
            const auto r = c.Get("/api/recording/series?from=0");
            if (r && r->status == 200) {
                bytes += static_cast<long>(r->body.size());
            } else {
                ++failed;
            }
        });
    }
    for (std::thread& t : burst) t.join();
    const double took = secondsSince(start);
    // Cleared only once every request has ended, so the samples cover the whole burst; the time is
    // taken first, to leave out the sampler's last pause.
    sampling = false;
    sampler.join();
    // The peak in it is the highest since the viewer started, its reading of the recording
    // included.
    const Memory during = memory(viewer.pid());
    std::printf(
        "%d simultaneous series?from=0 in %.1f s, %.1f MB each%s: peak %.0f MB, "
        "anonymous at most %.0f MB\n",
        requests, took, static_cast<double>(bytes) / requests / (1 << 20),
        failed ? " (some failed)" : "", during.peakKb / 1024.0, peakAnonymousKb / 1024.0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("2 s after the burst: %s\n", said(memory(viewer.pid())).c_str());
    kill(viewer.pid(), SIGTERM);
    viewer.wait();
    return failed ? 1 : 0;
}
