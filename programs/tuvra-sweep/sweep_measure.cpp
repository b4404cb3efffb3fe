// Reads a run's trace and outcome file for tuvra-sweep (sweep_measure.h).
#include "sweep_measure.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "trace_format.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace sweep_measure {

namespace {

// A file's lines, read a large block at a time: a trace is megabytes of
// short lines, and the sweep reads one as each run ends.
class Lines {
public:
    explicit Lines(const fs::path& p)
        : fd_(::open(p.c_str(), O_RDONLY)), size_(1 << 20), buffer_(new char[size_]) {}
    ~Lines() {
        if (fd_ >= 0) ::close(fd_);
    }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    // The next line without its newline, as std::getline gives it (a last
    // line without one included); false at the end.
    bool next(std::string_view& line) {
        for (;;) {
            const char* from = buffer_.get() + start_;
            const auto* nl = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
            if (nl != nullptr) {
                line = std::string_view(from, static_cast<size_t>(nl - from));
                start_ = static_cast<size_t>(nl - buffer_.get()) + 1;
                return true;
            }
            if (eof_ || fd_ < 0) {
                if (start_ == end_) return false;
                line = std::string_view(from, end_ - start_);
                start_ = end_;
                return true;
            }
            // Keep the line begun, and make room for the rest of it.
            std::memmove(buffer_.get(), from, end_ - start_);
            end_ -= start_;
            start_ = 0;
            if (end_ == size_) {
                std::unique_ptr<char[]> larger(new char[size_ * 2]);
                std::memcpy(larger.get(), buffer_.get(), end_);
                buffer_ = std::move(larger);
                size_ *= 2;
            }
            const ssize_t n = ::read(fd_, buffer_.get() + end_, size_ - end_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                eof_ = true;
            } else {
                end_ += static_cast<size_t>(n);
            }
        }
    }

private:
    int fd_;
    size_t size_;
    std::unique_ptr<char[]> buffer_;  // not cleared: a megabyte a trace
    size_t start_ = 0, end_ = 0;
    bool eof_ = false;
};

struct Segment {
    double ax, ay, bx, by, half;
};

}  // namespace

bool readStep(std::string_view line, Step& s) {
    if (line.size() < 2 || line.front() != '{' || line.back() != '}') return false;
    namespace trace = vuworld::trace;
    static constexpr std::array<std::string_view, 6> kKeys = {
        trace::kFixed, trace::kTime, trace::kX, trace::kY, trace::kHeading, trace::kBattery};
    std::array<const char*, kKeys.size()> at{};  // just after each key's colon
    const char* const end = line.data() + line.size();
    const char* p = line.data();
    size_t found = 0;
    // Each "key": ends at a colon, and a line has far fewer colons than
    // quotes: the first "key": of each key, as a search for it would find.
    while (found < kKeys.size()) {
        const auto* colon = static_cast<const char*>(std::memchr(p, ':', end - p));
        if (colon == nullptr) break;
        p = colon + 1;
        for (size_t k = 0; k < kKeys.size(); ++k) {
            const size_t n = kKeys[k].size();
            if (at[k] == nullptr && static_cast<size_t>(colon - line.data()) >= n + 2 &&
                colon[-1] == '"' && colon[-2 - static_cast<long>(n)] == '"' &&
                std::memcmp(colon - 1 - n, kKeys[k].data(), n) == 0) {
                at[k] = p;
                ++found;
                break;
            }
        }
    }
    if (found < kKeys.size()) return false;
    const char* fixed = at[0];
    if (end - fixed >= 4 && std::memcmp(fixed, "true", 4) == 0) {
        s.fixed = true;
    } else if (end - fixed >= 5 && std::memcmp(fixed, "false", 5) == 0) {
        s.fixed = false;
    } else {
        return false;
    }
    const auto number = [&](const char* from, double& v) {
        return std::from_chars(from, end, v).ec == std::errc();
    };
    return number(at[1], s.t) && number(at[2], s.x) && number(at[3], s.y) &&
           number(at[4], s.heading) && number(at[5], s.battery);
}

Trace readTrace(const fs::path& file, bool measure) {
    Trace out;
    Lines in(file);
    std::string_view first;
    if (!in.next(first)) return out;
    out.found = true;
    json header;
    try {
        header = json::parse(first);
    } catch (const json::exception&) {
        return out;
    }
    // The measures need the walls, the body and the battery; the path the
    // arena and its balls. Either may be read from a header without the
    // other's.
    std::vector<Segment> walls;
    double body = 0, startCharge = 0;
    bool measuring = measure, drawing = true;
    if (measuring) {
        try {
            const json& w = header.at("world");
            for (const json& x : w.at("walls")) {
                walls.push_back({x.at("from").at(0).get<double>(), x.at("from").at(1).get<double>(),
                                 x.at("to").at(0).get<double>(), x.at("to").at(1).get<double>(),
                                 x.at("thickness").get<double>() / 2});
            }
            body = w.at("robot").at("bodyRadius").get<double>();
            startCharge = w.at("battery").at("capacity").get<double>() *
                          w.at("battery").at("charge").get<double>();
        } catch (const json::exception&) {
            measuring = false;
        }
    }
    try {
        out.path.world = header.at("world");
        for (const json& b : header.at("world").at("balls")) {
            const json& c = b.at("colour");
            out.path.balls.push_back(
                {b.at("centre").at(0).get<double>(), b.at("centre").at(1).get<double>(),
                 "rgb(" + c.at(0).dump() + "," + c.at(1).dump() + "," + c.at(2).dump() + ")"});
        }
    } catch (const json::exception&) {
        drawing = false;  // what was read is drawn: no path
    }
    if (!measuring && !drawing) return out;
    long collisions = 0;
    bool touching = false, any = false;
    double distance = 0, closest = INFINITY, x = 0, y = 0, heading = 0, charge = startCharge, t = 0;
    std::vector<std::pair<double, double>> all;
    Step step;
    std::string_view line;
    // To the end, or to a line cut short by a kill.
    while (in.next(line) && readStep(line, step)) {
        if (drawing) all.emplace_back(step.x, step.y);
        if (!measuring) continue;
        if (any) distance += std::hypot(step.x - x, step.y - y);
        x = step.x;
        y = step.y;
        heading = step.heading;
        charge = step.battery;
        t = step.t;
        if (step.fixed && !touching) ++collisions;
        touching = step.fixed;
        any = true;
        for (const Segment& s : walls) {
            const double dx = s.bx - s.ax, dy = s.by - s.ay;
            const double len2 = dx * dx + dy * dy;
            const double u =
                len2 > 0 ? std::clamp(((x - s.ax) * dx + (y - s.ay) * dy) / len2, 0.0, 1.0) : 0;
            const double d = std::hypot(x - s.ax - u * dx, y - s.ay - u * dy) - s.half - body;
            closest = std::min(closest, d);
        }
    }
    const size_t every = std::max<size_t>(1, all.size() / kPathPoints);
    for (size_t i = 0; i < all.size(); i += every) out.path.points.push_back(all[i]);
    if (!all.empty()) out.path.points.push_back(all.back());
    if (!any) return out;
    json& m = out.measured;
    m["time"] = t;
    m["collisions"] = collisions;
    m["distance"] = distance;
    m["closestWall"] = std::isfinite(closest) ? json(std::max(0.0, closest)) : json(nullptr);
    m["finalX"] = x;
    m["finalY"] = y;
    m["finalHeading"] = heading;
    m["batteryUsed"] = startCharge - charge;
    return out;
}

json reported(const fs::path& file) {
    json out = json::object();
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        try {
            const json r = json::parse(line);
            out[r.at("name").get<std::string>()] = r.at("value");
        } catch (const json::exception&) {
            // a line cut short by a kill
        }
    }
    return out;
}

}  // namespace sweep_measure
