// What the viewer's tests share beyond the runner of processes: traces
// written and grown, a fresh folder, the port a viewer serves on.
#ifndef TUVRA_TESTS_VIEW_PROCESS_H
#define TUVRA_TESTS_VIEW_PROCESS_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "../support/processes.h"

namespace testview {

inline void appendFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text << std::flush;
}

// A trace of the fixture's world (its header line given) and steps a
// hundredth of a second apart: step i at x = 0.5 + (i % 1000) / 10000, with a
// frame every tenth step. Returns its size in bytes.
inline long writeSteps(const std::string& path, const std::string& header, long steps) {
    std::ofstream out(path, std::ios::binary);
    out << header << '\n';
    char line[512];
    for (long i = 0; i < steps; ++i) {
        std::snprintf(line, sizeof line,
                      R"({"t":%ld.%02ld,"x":%.4f,"y":0.75,"heading":0.0,"contact":false,)"
                      R"("speed":[40,40],"position":[%ld,%ld],"proximity":[40,41,42,43,44,45,)"
                      R"(46,47,48,49,50,51,52,53,54,55],"pan":90.0,"tilt":-30,"battery":87,)"
                      R"(%s"movables":[[1.3,0.8,0],[0.4,0.3,0],[0.5,1.2,0]]})"
                      "\n",
                      i / 100, i % 100, 0.5 + static_cast<double>(i % 1000) * 1e-4, i, i,
                      i % 10 == 0 ? R"("frame":"00000000000000ff",)" : "");
        out << line;
    }
    out.flush();
    return out ? static_cast<long>(out.tellp()) : -1;
}

// A fresh directory, removed with what it holds.
class TempDir {
public:
    TempDir() {
        std::string t = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        t += "/tuvra-view-test.XXXXXX";
        path_ = mkdtemp(t.data()) ? t : std::string();
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The port a viewer started with --port 0 says it serves on.
inline std::optional<std::string> viewerPort(Process& viewer) {
    return viewer.waitFor(R"(http://127\.0\.0\.1:(\d+)/)");
}

}  // namespace testview

#endif
