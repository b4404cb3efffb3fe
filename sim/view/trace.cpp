#include "trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

namespace vuview {
namespace {

using nlohmann::json;

// Parses one line; error holds the parser's reason without its prefix.
std::optional<json> parseJson(std::string_view line, std::string& error) {
    try {
        return json::parse(line.begin(), line.end());
    } catch (const json::parse_error& e) {
        const char* what = e.what();
        const char* reason = std::strstr(what, "] ");
        error = std::string("not JSON: ") + (reason ? reason + 2 : what);
        return std::nullopt;
    }
}

// Field readers: each names the key when the value is missing or of another kind.
class Fields {
public:
    Fields(const json& object, std::string& error) : object_(object), error_(error) {}

    bool number(const char* key, double& out) { return number(find(key), key, out); }

    bool pair(const char* key, std::array<double, 2>& out) {
        const json* v = find(key);
        if (!v) return false;
        if (!v->is_array() || v->size() != 2) return fail(key, "must be a pair of numbers");
        return number(&(*v)[0], key, out[0]) && number(&(*v)[1], key, out[1]);
    }

    bool integers(const char* key, std::array<int, 16>& out) {
        const json* v = find(key);
        if (!v) return false;
        if (!v->is_array() || v->size() != out.size()) return fail(key, "must be 16 integers");
        for (size_t i = 0; i < out.size(); ++i) {
            const json& e = (*v)[i];
            if (!e.is_number_integer() || e.get<int64_t>() < INT32_MIN ||
                e.get<int64_t>() > INT32_MAX)
                return fail(key, "must be 16 integers");
            out[i] = static_cast<int>(e.get<int64_t>());
        }
        return true;
    }

    // The key may be absent; when present it must be a pair of numbers.
    bool optionalPair(const char* key, std::optional<std::array<double, 2>>& out) {
        if (object_.find(key) == object_.end()) return true;
        out.emplace();
        return pair(key, *out);
    }

    bool boolean(const char* key, bool& out) {
        const json* v = find(key);
        if (!v) return false;
        if (!v->is_boolean()) return fail(key, "must be true or false");
        out = v->get<bool>();
        return true;
    }

    // The key may be absent; when present it must be a string.
    bool optionalString(const char* key, std::string& out) {
        const auto it = object_.find(key);
        if (it == object_.end()) return true;
        if (!it->is_string()) return fail(key, "must be a string");
        out = it->get<std::string>();
        return true;
    }

    bool poses(const char* key, std::vector<vuworld::Pose>& out) {
        const auto it = object_.find(key);
        if (it == object_.end()) return true;
        if (!it->is_array()) return fail(key, "must be a list of [x, y, heading]");
        out.reserve(it->size());
        for (const json& p : *it) {
            if (!p.is_array() || p.size() != 3 || !p[0].is_number() || !p[1].is_number() ||
                !p[2].is_number())
                return fail(key, "must be a list of [x, y, heading]");
            out.push_back({p[0].get<double>(), p[1].get<double>(), p[2].get<double>()});
        }
        return true;
    }

private:
    const json* find(const char* key) {
        const auto it = object_.find(key);
        if (it != object_.end()) return &*it;
        fail(key, "is missing");
        return nullptr;
    }

    bool number(const json* v, const char* key, double& out) {
        if (!v) return false;
        if (!v->is_number()) return fail(key, "must be a number");
        out = v->get<double>();
        return true;
    }

    bool fail(const char* key, const char* what) {
        error_ = std::string("'") + key + "' " + what;
        return false;
    }

    const json& object_;
    std::string& error_;
};

}  // namespace

std::optional<TraceHeader> parseHeader(std::string_view line, std::string& error) {
    std::optional<json> j = parseJson(line, error);
    if (!j) return std::nullopt;
    if (!j->is_object() || !j->contains("trace")) {
        error = "not a trace: its first line has no 'trace' version";
        return std::nullopt;
    }
    const json& version = (*j)["trace"];
    if (!version.is_number_integer() || version.get<int64_t>() != kTraceVersion) {
        error = "trace version " + version.dump() + " is not one this viewer reads (" +
                std::to_string(kTraceVersion) + ")";
        return std::nullopt;
    }
    TraceHeader header;
    Fields fields(*j, error);
    if (!fields.number("step", header.step) || !fields.optionalString("clock", header.clock))
        return std::nullopt;
    const auto world = j->find("world");
    if (world == j->end() || !world->is_object()) {
        error = "'world' must be the world, as a JSON object";
        return std::nullopt;
    }
    const auto seed = j->find("seed");
    if (seed != j->end()) {
        if (!seed->is_number_unsigned()) {
            error = "'seed' must be a whole number";
            return std::nullopt;
        }
        header.seed = seed->get<uint64_t>();
    }
    header.world = std::move(*world);
    return header;
}

std::optional<Sample> parseSample(std::string_view line, std::string& error) {
    std::optional<json> j = parseJson(line, error);
    if (!j) return std::nullopt;
    if (!j->is_object()) {
        error = "a step must be a JSON object";
        return std::nullopt;
    }
    Sample s;
    Fields f(*j, error);
    const bool ok = f.number("t", s.t) && f.number("x", s.x) && f.number("y", s.y) &&
                    f.number("heading", s.heading) && f.boolean("contact", s.contact) &&
                    f.pair("speed", s.speed) && f.optionalPair("measured", s.measured) &&
                    f.pair("position", s.position) && f.integers("proximity", s.proximity) &&
                    f.number("pan", s.pan) && f.number("tilt", s.tilt) &&
                    f.number("battery", s.battery) && f.optionalString("frame", s.frame) &&
                    f.poses("movables", s.movables);
    if (!ok) return std::nullopt;
    return s;
}

TraceUpdate TraceReader::poll() {
    TraceUpdate update;
    if (failed_) return update;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        update.error = "cannot open " + path_ + ": " + std::strerror(errno);
        failed_ = true;
        return update;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < offset_) {
        ::close(fd);
        update.error = path_ + " became shorter: a new run writes it; start the viewer again";
        failed_ = true;
        return update;
    }
    std::string data;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            update.error = "cannot read " + path_ + ": " + std::strerror(errno);
            failed_ = true;
            break;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
        offset_ += static_cast<uint64_t>(n);
    }
    ::close(fd);
    if (failed_) return update;

    // The complete lines; the first may finish the line cut off last time.
    std::string_view rest(data);
    std::string joined;
    std::vector<std::string_view> lines;
    for (size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (!rest_.empty()) {
            joined = std::move(rest_);
            rest_.clear();
            joined.append(line);
            line = joined;
        }
        lines.push_back(line);
    }

    const auto blank = [](std::string_view line) {
        return line.find_first_not_of(" \t\r") == std::string_view::npos;
    };
    size_t first = 0;
    std::string reason;
    while (!haveHeader_ && first < lines.size()) {
        const std::string_view line = lines[first++];
        if (blank(line)) continue;
        update.header = parseHeader(line, reason);
        haveHeader_ = update.header.has_value();
        if (!haveHeader_) {
            update.error = path_ + ": line " + std::to_string(lineNumber_ + first) + ": " + reason;
            failed_ = true;
            return update;
        }
    }

    // A long trace read at once is parsed on several threads.
    std::vector<std::optional<Sample>> parsed(lines.size() - first);
    std::vector<std::string> reasons(parsed.size());
    const auto parseRange = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (!blank(lines[first + i])) parsed[i] = parseSample(lines[first + i], reasons[i]);
    };
    constexpr size_t kLinesPerThread = 4096;
    const size_t threads = std::clamp<size_t>(parsed.size() / kLinesPerThread, 1,
                                              std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (size_t k = 1; k < threads; ++k)
        workers.emplace_back(parseRange, parsed.size() * k / threads,
                             parsed.size() * (k + 1) / threads);
    parseRange(0, parsed.size() / threads);
    for (std::thread& w : workers) w.join();

    lineNumber_ += first;
    update.samples.reserve(parsed.size());
    for (size_t i = 0; i < parsed.size() && !failed_; ++i) {
        ++lineNumber_;
        if (blank(lines[first + i])) continue;
        reason = std::move(reasons[i]);
        if (parsed[i]) {
            // The viewer finds times by bisection.
            if (parsed[i]->t < lastT_) reason = "'t' goes back in time";
            lastT_ = parsed[i]->t;
            if (reason.empty()) update.samples.push_back(std::move(*parsed[i]));
        }
        if (!reason.empty()) {
            update.error = path_ + ": line " + std::to_string(lineNumber_) + ": " + reason;
            failed_ = true;
        }
    }
    if (!failed_) rest_.append(rest);
    update.partial = !rest_.empty();
    return update;
}

}  // namespace vuview
