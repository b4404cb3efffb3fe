#include "trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace vuview {
namespace {

using nlohmann::json;
namespace trace = vuworld::trace;

// Whether brackets outside strings nest deeper than a trace may.
bool tooDeep(std::string_view line) {
    // Closing brackets aren't matched to their openers; a malformed line is left for the parser to
    // refuse.
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : line) {
        if (inString) {
            // An escaped character can't end the string, so a bracket after \" is still text and
            // isn't counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // 64 open brackets pass and the 65th is refused, without looking at the rest of the
            // line.
            if (++depth > kMaxJsonDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Parses one line; error holds the parser's reason without its prefix.
std::optional<json> parseJson(std::string_view line, std::string& error) {
    // Must come before the parse, since the limit is there to keep deep values from being built at
    // all.
    if (tooDeep(line)) {
        error = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return std::nullopt;
    }
    try {
        return json::parse(line.begin(), line.end());
    } catch (const json::exception& e) {
        // Besides syntax, a number beyond a double's range (1e400).
        const char* what = e.what();
        // The library's messages open with a bracketed tag such as
        // [json.exception.parse_error.101]; the text after "] " is the part worth showing.
        const char* reason = std::strstr(what, "] ");
        error = std::string(dynamic_cast<const json::parse_error*>(&e) ? "not JSON: " : "") +
                (reason ? reason + 2 : what);
        return std::nullopt;
    }
}

// Field readers: each names the key when the value is missing or of another kind.
class Fields {
public:
    // Only references are kept, so the object and the error string must outlive this reader. Each
    // method returns false once it has written the error, which lets callers chain them with &&
    // and keep the first reason.
    Fields(const json& object, std::string& error) : object_(object), error_(error) {}

    // A missing key reaches the private overload as null, with the error already written by
    // find().
    bool number(const char* key, double& out) { return number(find(key), key, out); }

    bool pair(const char* key, std::array<double, 2>& out) {
        const json* v = find(key);
        if (!v) return false;
        if (!v->is_array() || v->size() != 2) return fail(key, "must be a pair of numbers");
        return number(&(*v)[0], key, out[0]) && number(&(*v)[1], key, out[1]);
    }

    template <size_t N>
    bool integers(const char* key, std::array<int, N>& out) {
        // One message for each N, built on first use. The language makes that initialisation safe
        // when several parsing threads get here together.
        static const std::string what = "must be " + std::to_string(N) + " integers";
        const json* v = find(key);
        if (!v) return false;
        if (!v->is_array() || v->size() != out.size()) return fail(key, what.c_str());
        // Elements before a bad one are already written to out by then, so out is usable only when
        // the result is true.
        for (size_t i = 0; i < out.size(); ++i) {
            const json& e = (*v)[i];
            // As a double, so that an unsigned beyond int64_t's range is no wrapped value.
            if (!e.is_number_integer() || e.get<double>() < INT32_MIN ||
                e.get<double>() > INT32_MAX)
                return fail(key, what.c_str());
            // The range test above makes this narrowing exact.
            out[i] = static_cast<int>(e.get<int64_t>());
        }
        return true;
    }

    // The key may be absent; when present it must be a pair of numbers.
    bool optionalPair(const char* key, std::optional<std::array<double, 2>>& out) {
        // An absent key leaves out empty, which is how a sample without measured speeds is told
        // from one whose speeds are zero.
        if (object_.find(key) == object_.end()) return true;
        // pair() needs storage to write into, so the value exists even if the check then fails;
        // parseSample drops the whole sample in that case.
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
        // Absent leaves out as it was, so a fresh struct keeps its empty string.
        if (it == object_.end()) return true;
        if (!it->is_string()) return fail(key, "must be a string");
        out = it->get<std::string>();
        return true;
    }

    bool poses(const char* key, std::vector<vuworld::Pose>& out) {
        const auto it = object_.find(key);
        // No key means no poses, not a fault.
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
    // The pointer leads into object_ and stays good only while that object is unchanged.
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
    // The object test comes first because a line may be valid JSON and yet be a bare number or a
    // list.
    if (!j->is_object() || !j->contains(trace::kVersionKey)) {
        error =
            std::string("not a trace: its first line has no '") + trace::kVersionKey + "' version";
        return std::nullopt;
    }
    const json& version = (*j)[trace::kVersionKey];
    // Checked before the other fields, so a trace of another version is reported as such and not
    // as one with a missing key.
    if (!version.is_number_integer() || version.get<int64_t>() != kTraceVersion) {
        error = "trace version " + version.dump() + " is not one this viewer reads (" +
                std::to_string(kTraceVersion) + ")";
        return std::nullopt;
    }
    TraceHeader header;
    Fields fields(*j, error);
    if (!fields.number(trace::kStep, header.step) ||
        !fields.optionalString(trace::kClock, header.clock))
        return std::nullopt;
    const auto world = j->find(trace::kWorld);
    if (world == j->end() || !world->is_object()) {
        error = std::string("'") + trace::kWorld + "' must be the world, as a JSON object";
        return std::nullopt;
    }
    const auto seed = j->find(trace::kSeed);
    if (seed != j->end()) {
        // The parser stores whole numbers without a minus sign as unsigned, so 7 passes while -7
        // and 7.0 are refused. Without the key the seed stays 0.
        if (!seed->is_number_unsigned()) {
            error = std::string("'") + trace::kSeed + "' must be a whole number";
            return std::nullopt;
        }
        header.seed = seed->get<uint64_t>();
    }
    // Moved rather than copied, as the world can be large; nothing reads j after this.
    header.world = std::move(*world);
    return header;
}

std::optional<Sample> parseSampleAsJson(std::string_view line, std::string& error) {
    std::optional<json> j = parseJson(line, error);
    if (!j) return std::nullopt;
    if (!j->is_object()) {
        error = "a step must be a JSON object";
        return std::nullopt;
    }
    Sample s;
    Fields f(*j, error);
    const bool ok =
        f.number(trace::kTime, s.t) && f.number(trace::kX, s.x) && f.number(trace::kY, s.y) &&
        f.number(trace::kHeading, s.heading) && f.boolean(trace::kContact, s.contact) &&
        f.pair(trace::kSpeed, s.speed) && f.optionalPair(trace::kMeasured, s.measured) &&
        f.pair(trace::kPosition, s.position) && f.integers(trace::kProximity, s.proximity) &&
        f.number(trace::kPan, s.pan) && f.number(trace::kTilt, s.tilt) &&
        f.number(trace::kBattery, s.battery) && f.optionalString(trace::kFrame, s.frame) &&
        f.poses(trace::kMovables, s.movables);
    if (!ok) return std::nullopt;
    return s;
}

namespace {

enum class Field {
    kT,
    kX,
    kY,
    kHeading,
    kContact,
    kSpeed,
    kMeasured,
    kPosition,
    kProximity,
    kPan,
    kTilt,
    kBattery,
    kFrame,
    kMovables
};
struct Key {
    std::string_view key;
    Field field;
    bool required;
    bool indexed;  // kept by the step index: read on every look, the rest only checked
};
// In the order the world writes them (its keys sorted), which the reader tries first.
constexpr std::array<Key, 14> kFields{{
    {trace::kBattery, Field::kBattery, true, true},
    {trace::kContact, Field::kContact, true, false},
    {trace::kFrame, Field::kFrame, false, true},
    {trace::kHeading, Field::kHeading, true, true},
    {trace::kMeasured, Field::kMeasured, false, false},
    {trace::kMovables, Field::kMovables, false, false},
    {trace::kPan, Field::kPan, true, false},
    {trace::kPosition, Field::kPosition, true, false},
    {trace::kProximity, Field::kProximity, true, false},
    {trace::kSpeed, Field::kSpeed, true, true},
    {trace::kTime, Field::kT, true, true},
    {trace::kTilt, Field::kTilt, true, false},
    {trace::kX, Field::kX, true, true},
    {trace::kY, Field::kY, true, true},
}};
static_assert(kFields.size() <= 32, "a step's keys seen are a 32-bit mask");

constexpr unsigned requiredKeys() {
    unsigned mask = 0;
    for (size_t k = 0; k < kFields.size(); ++k)
        if (kFields[k].required) mask |= 1u << k;
    return mask;
}

// A step's line in the plain form the world writes, read in one pass with
// no JSON tree: building one takes most of the time a trace takes to read.
// It gives up (false) on anything outside that form, and on every fault,
// and the JSON parser reads the line instead: so both readings give the same
// step, and a fault the same reason. Outside the form: escapes and bytes
// beyond ASCII in strings, a key given twice, nesting deeper than kMaxDepth,
// numbers that are no exact int64_t or finite double.
class PlainStep {
public:
    // Unless whole, only the indexed fields are read; the others are
    // checked just as closely, without their values.
    PlainStep(std::string_view line, bool whole)
        : p_(line.data()), end_(p_ + line.size()), whole_(whole) {}

    bool read(Sample& s) {
        if (!eat('{')) return false;
        if (eat('}')) return false;  // no 't'
        unsigned seen = 0;
        size_t next = 0;
        do {
            std::string_view key;
            if (!string(key) || !eat(':')) return false;
            const size_t k = fieldOf(key, next);
            if (k == kFields.size()) {
                if (!skip(0)) return false;
                continue;
            }
            next = k + 1;
            if (seen & 1u << k) return false;
            seen |= 1u << k;
            if (!value(kFields[k], s)) return false;
        } while (eat(','));
        if (!eat('}')) return false;
        space();
        return p_ == end_ && (seen & kRequired) == kRequired;
    }

private:
    static constexpr unsigned kRequired = requiredKeys();
    static constexpr int kMaxDepth = 16;  // within kMaxJsonDepth; no trace nests deeper

    // Tried first at guess, the key that follows the last in the writer's
    // order; kFields.size() for a key that steps do not have.
    static size_t fieldOf(std::string_view key, size_t guess) {
        if (guess < kFields.size() && same(key, kFields[guess].key)) return guess;
        size_t k = 0;
        while (k < kFields.size() && !same(key, kFields[k].key)) ++k;
        return k;
    }

    // Keys are a few letters: a loop, where == would call memcmp for each.
    static bool same(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

    bool value(const Key& key, Sample& s) {
        const bool keep = whole_ || key.indexed;
        // Where a value goes; null when it is only checked.
        const auto at = [keep](auto& field) { return keep ? &field : nullptr; };
        switch (key.field) {
            case Field::kT: return number(at(s.t));
            case Field::kX: return number(at(s.x));
            case Field::kY: return number(at(s.y));
            case Field::kHeading: return number(at(s.heading));
            case Field::kContact: return boolean(at(s.contact));
            case Field::kSpeed: return numbers(keep ? s.speed.data() : nullptr, 2);
            case Field::kMeasured: return numbers(keep ? s.measured.emplace().data() : nullptr, 2);
            case Field::kPosition: return numbers(keep ? s.position.data() : nullptr, 2);
            case Field::kProximity:
                return integers(keep ? s.proximity.data() : nullptr, s.proximity.size());
            case Field::kPan: return number(at(s.pan));
            case Field::kTilt: return number(at(s.tilt));
            case Field::kBattery: return number(at(s.battery));
            case Field::kFrame: {
                std::string_view v;
                if (!string(v)) return false;
                if (keep) s.frame.assign(v);
                return true;
            }
            case Field::kMovables: return poses(at(s.movables));
        }
        return false;
    }

    // JSON's white space; a line holds no newline.
    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r')) ++p_;
    }

    bool eat(char c) {
        space();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // A string of printable ASCII without escapes.
    bool string(std::string_view& out) {
        if (!eat('"')) return false;
        const char* const start = p_;
        while (p_ < end_ && *p_ != '"') {
            if (*p_ < 0x20 || *p_ > 0x7e || *p_ == '\\') return false;
            ++p_;
        }
        if (p_ == end_) return false;
        out = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // A number token as JSON spells it; integral when it has neither a
    // fraction nor an exponent.
    bool token(std::string_view& out, bool& integral) {
        bool exponent = false;
        return token(out, integral, exponent);
    }

    bool token(std::string_view& out, bool& integral, bool& exponent) {
        space();
        const char* q = p_;
        if (q < end_ && *q == '-') ++q;
        if (q == end_ || !digit(*q)) return false;
        if (*q == '0') {
            ++q;
        } else {
            while (q < end_ && digit(*q)) ++q;
        }
        integral = true;
        if (q < end_ && *q == '.') {
            integral = false;
            if (++q == end_ || !digit(*q)) return false;
            while (q < end_ && digit(*q)) ++q;
        }
        exponent = q < end_ && (*q == 'e' || *q == 'E');
        if (exponent) {
            integral = false;
            if (++q < end_ && (*q == '+' || *q == '-')) ++q;
            if (q == end_ || !digit(*q)) return false;
            while (q < end_ && digit(*q)) ++q;
        }
        out = std::string_view(p_, static_cast<size_t>(q - p_));
        p_ = q;
        return true;
    }

    // As the JSON parser reads it: an integer as an int64_t (so -0 is 0),
    // then as a double.
    bool number(double* out) {
        std::string_view t;
        bool integral = false, exponent = false;
        if (!token(t, integral, exponent)) return false;
        // 18 characters, a sign among them, are an int64_t for sure; and
        // without an exponent, 300 are a finite double.
        if (!out && integral && t.size() <= 18) return true;
        if (!out && !exponent && t.size() <= 300) return true;
        double v = 0;
        const char* const last = t.data() + t.size();
        if (integral) {
            int64_t i = 0;
            const auto r = std::from_chars(t.data(), last, i);
            if (r.ec != std::errc() || r.ptr != last) return false;
            v = static_cast<double>(i);
        } else {
            const auto r = std::from_chars(t.data(), last, v);
            if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return false;
        }
        if (out) *out = v;
        return true;
    }

    bool integer(int* out) {
        std::string_view t;
        bool integral = false;
        if (!token(t, integral) || !integral) return false;
        // 9 digits and a sign are an int for sure.
        if (!out && t.size() <= 9) return true;
        int v = 0;
        const char* const last = t.data() + t.size();
        const auto r = std::from_chars(t.data(), last, v);
        if (r.ec != std::errc() || r.ptr != last) return false;
        if (out) *out = v;
        return true;
    }

    bool boolean(bool* out) {
        space();
        for (const bool v : {true, false}) {
            const std::string_view word = v ? "true" : "false";
            if (static_cast<size_t>(end_ - p_) >= word.size() &&
                std::string_view(p_, word.size()) == word) {
                p_ += word.size();
                if (out) *out = v;
                return true;
            }
        }
        return false;
    }

    bool numbers(double* out, size_t n) {
        if (!eat('[')) return false;
        for (size_t i = 0; i < n; ++i)
            if ((i > 0 && !eat(',')) || !number(out ? &out[i] : nullptr)) return false;
        return eat(']');
    }

    bool integers(int* out, size_t n) {
        if (!eat('[')) return false;
        for (size_t i = 0; i < n; ++i)
            if ((i > 0 && !eat(',')) || !integer(out ? &out[i] : nullptr)) return false;
        return eat(']');
    }

    bool poses(std::vector<vuworld::Pose>* out) {
        if (!eat('[')) return false;
        if (eat(']')) return true;
        do {
            double v[3];
            if (!numbers(out ? v : nullptr, 3)) return false;
            if (out) out->push_back({v[0], v[1], v[2]});
        } while (eat(','));
        return eat(']');
    }

    // Any value, of a key that steps do not have.
    bool skip(int depth) {
        if (depth > kMaxDepth) return false;
        space();
        if (p_ == end_) return false;
        std::string_view t;
        switch (*p_) {
            case '"': return string(t);
            case '[':
                ++p_;
                if (eat(']')) return true;
                do {
                    if (!skip(depth + 1)) return false;
                } while (eat(','));
                return eat(']');
            case '{':
                ++p_;
                if (eat('}')) return true;
                do {
                    if (!string(t) || !eat(':') || !skip(depth + 1)) return false;
                } while (eat(','));
                return eat('}');
            case 't':
            case 'f': return boolean(nullptr);
            case 'n':
                if (end_ - p_ < 4 || std::string_view(p_, 4) != "null") return false;
                p_ += 4;
                return true;
            default: return number(nullptr);
        }
    }

    const char* p_;
    const char* const end_;
    const bool whole_;
};

// Into out, which is a Sample as constructed; unless whole, only the
// indexed fields, as PlainStep reads them.
bool readSample(std::string_view line, Sample& out, std::string& error, bool whole) {
    if (PlainStep(line, whole).read(out)) return true;
    std::optional<Sample> s = parseSampleAsJson(line, error);
    out = {};
    if (s && whole) {
        out = std::move(*s);
    } else if (s) {
        out.t = s->t, out.x = s->x, out.y = s->y, out.heading = s->heading;
        out.speed = s->speed, out.battery = s->battery, out.frame = std::move(s->frame);
    }
    return s.has_value();
}

}  // namespace

bool identical(const Sample& a, const Sample& b) {
    const auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    const auto samePair = [&](const std::array<double, 2>& x, const std::array<double, 2>& y) {
        return same(x[0], y[0]) && same(x[1], y[1]);
    };
    if (!same(a.t, b.t) || !same(a.x, b.x) || !same(a.y, b.y) || !same(a.heading, b.heading) ||
        a.contact != b.contact || !samePair(a.speed, b.speed) ||
        !samePair(a.position, b.position) || a.measured.has_value() != b.measured.has_value() ||
        (a.measured && !samePair(*a.measured, *b.measured)) || a.proximity != b.proximity ||
        !same(a.pan, b.pan) || !same(a.tilt, b.tilt) || !same(a.battery, b.battery) ||
        a.frame != b.frame || a.movables.size() != b.movables.size())
        return false;
    for (size_t i = 0; i < a.movables.size(); ++i)
        if (!same(a.movables[i].x, b.movables[i].x) || !same(a.movables[i].y, b.movables[i].y) ||
            !same(a.movables[i].heading, b.movables[i].heading))
            return false;
    return true;
}

std::optional<Sample> parseSample(std::string_view line, std::string& error) {
    Sample s;
    if (!readSample(line, s, error, true)) return std::nullopt;
    return s;
}

namespace {

constexpr size_t kFingerprintBytes = 4096;

bool blank(std::string_view line) {
    // The newline is already cut off; '\r' is listed so that an empty line ending in CRLF counts
    // as blank too.
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

const std::string kTooLong = "longer than " + std::to_string(kMaxLineBytes >> 20) + " MB";

class FileCloser {
public:
    // Takes over a descriptor that was opened successfully. Copying is ruled out because two
    // owners would close it twice.
    explicit FileCloser(int fd) : fd_(fd) {}
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    ~FileCloser() { ::close(fd_); }

private:
    int fd_;
};

// Up to size bytes from offset, fewer at the file's end; false (errno set)
// when reading fails.
bool readInto(int fd, uint64_t offset, size_t size, char* out, size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool readAt(int fd, uint64_t offset, size_t size, std::string& out) {
    out.resize(size);
    size_t got = 0;
    const bool read = readInto(fd, offset, size, out.data(), got);
    out.resize(got);
    return read;
}

}  // namespace

// Threads kept for a reader's looks: starting a dozen anew for each look of
// a few megabytes took a tenth of the reading.
class TraceReader::Workers {
public:
    // As many as the system gives, up to count.
    explicit Workers(size_t count) {
        // With every signal blocked, as they inherit it: the viewer waits
        // for its stop signals on its own thread, and one taken by a worker
        // would end it at once.
        sigset_t all, original;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &original);
        try {
            for (size_t k = 1; k <= count; ++k) threads_.emplace_back([this, k] { loop(k); });
        } catch (const std::system_error&) {
            // Fewer threads; the looks are read all the same.
        }
        pthread_sigmask(SIG_SETMASK, &original, nullptr);
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    size_t size() const { return threads_.size(); }

    // job(k) for each k below parts (at most size() + 1): 0 on this thread,
    // the others on the workers; returns once all have.
    template <typename Job>
    void run(size_t parts, const Job& job) {
        const std::function<void(size_t)> f = job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &f;
            parts_ = parts;
            pending_ = parts - 1;
            ++generation_;
        }
        wake_.notify_all();
        f(0);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
        job_ = nullptr;
    }

private:
    void loop(size_t k) {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            if (k >= parts_) continue;
            const std::function<void(size_t)>* job = job_;
            lock.unlock();
            (*job)(k);
            lock.lock();
            if (--pending_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(size_t)>* job_ = nullptr;
    size_t parts_ = 0, pending_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
};

TraceReader::TraceReader(std::string path) : path_(std::move(path)) {}
TraceReader::~TraceReader() = default;

// Another run writing the same path truncates it, or replaces it; either
// way the bytes already read are no longer there.
bool TraceReader::rewritten(int fd, const struct stat& st) {
    // Another device or inode means the path was replaced; a size below offset_ means bytes
    // already consumed are gone.
    if (st.st_dev != device_ || st.st_ino != inode_ || static_cast<uint64_t>(st.st_size) < offset_)
        return true;
    // Same size and time: taken as unchanged, which spares an idle look the two reads below.
    if (st.st_size == size_ && st.st_mtim.tv_sec == modified_.tv_sec &&
        st.st_mtim.tv_nsec == modified_.tv_nsec)
        return false;
    // Growth and rewriting both change size or time, so the bytes decide. A read that fails counts
    // as rewritten.
    std::string bytes;
    if (!readAt(fd, 0, head_.size(), bytes) || bytes != head_) return true;
    // tail_ holds only consumed bytes, so it can't be longer than offset_ and the subtraction
    // can't wrap.
    return !readAt(fd, offset_ - tail_.size(), tail_.size(), bytes) || bytes != tail_;
}

// data: the bytes consumed last, ending at offset_.
void TraceReader::keepFingerprint(std::string_view data) {
    // The head may fill over several looks: after 1000 bytes, a look of 5000 adds its first 3096
    // and the head is then fixed.
    if (head_.size() < kFingerprintBytes)
        head_.append(data.substr(0, kFingerprintBytes - head_.size()));
    // Old and new bytes are joined before trimming, so many small looks still leave the last 4096
    // bytes.
    tail_.append(data.substr(data.size() - std::min(data.size(), kFingerprintBytes)));
    if (tail_.size() > kFingerprintBytes) tail_.erase(0, tail_.size() - kFingerprintBytes);
    seen_ = true;
}

TraceUpdate TraceReader::poll(uint64_t budget) {
    TraceUpdate update;
    // After a fault only a new file is read.
    if (failed_ && !seen_) return update;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (!failed_) update.error = "cannot open " + path_ + ": " + std::strerror(errno);
        failed_ = true;
        return update;
    }
    const FileCloser closer(fd);
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        // A FIFO or a device never ends, and is no trace a run wrote.
        if (!failed_)
            update.error = statted ? path_ + " is not a regular file"
                                   : "cannot read " + path_ + ": " + std::strerror(errno);
        failed_ = true;
        return update;
    }
    if (seen_ && rewritten(fd, st)) {
        offset_ = restOffset_ = restBytes_ = lineNumber_ = 0;
        haveHeader_ = failed_ = seen_ = false;
        lastT_ = -INFINITY;
        head_.clear(), tail_.clear();
        update.restarted = true;
    } else if (failed_) {
        return update;
    }

    const uint64_t base = offset_;
    const uint64_t available = static_cast<uint64_t>(st.st_size) - offset_;
    // Into the same buffer on every look while a long file is read: a new
    // one would cost as much in the kernel's zeroed pages as the read
    // itself. It goes with the look that reaches the file's end, so that
    // a trace followed as it grows holds no more than its next lines.
    const size_t wanted = static_cast<size_t>(std::min(budget, available));
    if (wanted > bufferSize_) buffer_.reset(new char[bufferSize_ = wanted]);
    struct Release {
        TraceReader& reader;
        bool keep = false;
        ~Release() {
            if (!keep) reader.buffer_.reset(), reader.bufferSize_ = 0;
        }
    } release{*this};
    size_t got = 0;
    if (!readInto(fd, base, wanted, buffer_.get(), got)) {
        update.error = "cannot read " + path_ + ": " + std::strerror(errno);
        failed_ = true;
        return update;
    }
    const std::string_view data(buffer_.get(), got);
    offset_ += data.size();
    update.more = release.keep = data.size() < available;
    device_ = st.st_dev, inode_ = st.st_ino, size_ = st.st_size, modified_ = st.st_mtim;
    keepFingerprint(data);

    // The complete lines; the first may finish the line cut off last time.
    std::string_view rest(data);
    std::string joined;
    std::vector<std::string_view> lines;
    std::vector<uint64_t> starts;
    for (size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
        std::string_view line = rest.substr(0, end);
        uint64_t start = base + static_cast<uint64_t>(line.data() - data.data());
        rest.remove_prefix(end + 1);
        if (restBytes_ > 0) {
            // The only line that can be longer than a look reads, and the
            // first of this one.
            if (restBytes_ + line.size() > kMaxLineBytes) {
                update.error =
                    path_ + ": line " + std::to_string(lineNumber_ + 1) + ": " + kTooLong;
                failed_ = true;
                return update;
            }
            start = restOffset_;
            if (!readAt(fd, start, restBytes_ + line.size(), joined)) {
                update.error = "cannot read " + path_ + ": " + std::strerror(errno);
                failed_ = true;
                return update;
            }
            line = joined;
            restBytes_ = 0;
        }
        lines.push_back(line);
        starts.push_back(start);
    }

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

    // A long trace read at once is parsed on several threads, each step
    // in its place in the update.
    enum class Line : char { kBlank, kStep, kFault };
    const size_t count = lines.size() - first;
    std::vector<Line> kinds(count, Line::kBlank);
    std::vector<std::string> reasons(count);
    update.samples.resize(count);
    const auto parseRange = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const std::string_view line = lines[first + i];
            if (blank(line)) continue;
            const bool read = readSample(line, update.samples[i], reasons[i], false);
            kinds[i] = read ? Line::kStep : Line::kFault;
        }
    };
    constexpr size_t kLinesPerThread = 1024;
    if (!workers_ && count >= 2 * kLinesPerThread)
        workers_ = std::make_unique<Workers>(std::max(1u, std::thread::hardware_concurrency()) - 1);
    const size_t threads =
        std::clamp<size_t>(count / kLinesPerThread, 1, workers_ ? workers_->size() + 1 : 1);
    const auto part = [&](size_t k) { parseRange(count * k / threads, count * (k + 1) / threads); };
    if (threads > 1)
        workers_->run(threads, part);
    else
        part(0);

    lineNumber_ += first;
    update.offsets.reserve(count);
    size_t kept = 0;
    for (size_t i = 0; i < count && !failed_; ++i) {
        ++lineNumber_;
        if (kinds[i] == Line::kBlank) continue;
        reason = std::move(reasons[i]);
        if (kinds[i] == Line::kStep) {
            // The viewer finds times by bisection.
            if (update.samples[i].t < lastT_)
                reason = std::string("'") + trace::kTime + "' goes back in time";
            lastT_ = update.samples[i].t;
            if (reason.empty()) {
                if (kept != i) update.samples[kept] = std::move(update.samples[i]);
                ++kept;
                update.offsets.push_back(starts[first + i]);
            }
        }
        if (!reason.empty()) {
            update.error = path_ + ": line " + std::to_string(lineNumber_) + ": " + reason;
            failed_ = true;
        }
    }
    update.samples.resize(kept);
    if (!failed_) {
        if (restBytes_ == 0) restOffset_ = base + static_cast<uint64_t>(rest.data() - data.data());
        restBytes_ += rest.size();
        if (restBytes_ > kMaxLineBytes) {
            update.error = path_ + ": line " + std::to_string(lineNumber_ + 1) + ": " + kTooLong;
            failed_ = true;
            restBytes_ = 0;
        }
    }
    update.partial = restBytes_ > 0;
    return update;
}

std::vector<Sample> TraceReader::readSteps(uint64_t offset, size_t count,
                                           std::string& error) const {
    std::vector<Sample> steps;
    // Has its own descriptor and reads no member but the constant path_, so poll() can move the
    // others on meanwhile.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path_ + ": " + std::strerror(errno);
        return {};
    }
    const FileCloser closer(fd);
    std::string chunk, line;
    while (steps.size() < count) {
        if (!readAt(fd, offset, 1 << 16, chunk)) {
            error = "cannot read " + path_ + ": " + std::strerror(errno);
            return {};
        }
        // An empty chunk means the file ended before count complete lines were found; a last line
        // without its newline isn't returned. The length is tested once a chunk.
        if (chunk.empty() || line.size() > kMaxLineBytes) {
            error = path_ + " no longer holds the step";
            return {};
        }
        offset += chunk.size();
        std::string_view rest(chunk);
        for (size_t end;
             steps.size() < count && (end = rest.find('\n')) != std::string_view::npos;) {
            // A line that crosses chunks is gathered here: the end of one chunk was appended
            // below, and this adds the rest up to the newline.
            line.append(rest.substr(0, end));
            rest.remove_prefix(end + 1);
            // Blank lines don't count as steps, just as in poll(), so both agree on which step is
            // the n-th after an offset.
            if (!blank(line)) {
                std::string reason;
                std::optional<Sample> s = parseSample(line, reason);
                if (!s) {
                    error = path_ + ": " + reason;
                    return {};
                }
                steps.push_back(std::move(*s));
            }
            line.clear();
        }
        // Keeps the cut-off end of this chunk for the next round.
        line.append(rest);
    }
    return steps;
}

}  // namespace vuview
