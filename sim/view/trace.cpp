/*
 * Reads a trace file piece by piece while it may still be growing, and reads single steps again on
 * demand. Each poll() opens the file afresh, decides whether it is still the one read before,
 * takes the next bytes, cuts them into lines, and parses the header and then the samples. Parsing
 * may be spread over threads, but results are checked and handed out in file order up to the first
 * fault. That fault sticks until the file is found rewritten. readSteps() works from the offsets
 * poll() gave out and shares only the path with it.
 */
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

std::optional<Sample> parseSample(std::string_view line, std::string& error) {
    std::optional<json> j = parseJson(line, error);
    if (!j) return std::nullopt;
    if (!j->is_object()) {
        error = "a step must be a JSON object";
        return std::nullopt;
    }
    // Touches no shared state, so poll() can run many of these at once, each with its own error
    // string.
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
bool readAt(int fd, uint64_t offset, size_t size, std::string& out) {
    out.resize(size);
    size_t got = 0;
    while (got < size) {
        // pread takes its own offset and may return fewer bytes than asked for, hence the loop.
        const ssize_t n = ::pread(fd, &out[got], size - got, static_cast<off_t>(offset + got));
        // A signal interrupted the call before any data came, so the same range is asked for
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // The file ends here. It may have shrunk since its size was taken, so this isn't an error
        // and out is cut to what came.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return true;
}

}  // namespace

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
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, so the file type can be
    // checked below.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Reported once: while failed_ stays set, further looks that can't open the file return
        // without an error.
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
    // Asked even after a fault, since a rewritten file is what clears it.
    if (seen_ && rewritten(fd, st)) {
        // Everything learnt from the old bytes goes together; a leftover offset, unfinished line
        // or time would be applied to the new contents.
        offset_ = restOffset_ = restBytes_ = lineNumber_ = 0;
        haveHeader_ = failed_ = seen_ = false;
        lastT_ = -INFINITY;
        head_.clear(), tail_.clear();
        update.restarted = true;
    } else if (failed_) {
        return update;
    }

    const uint64_t base = offset_;
    // Can't wrap: a size below offset_ was caught as rewritten, and before the first read offset_
    // is 0.
    const uint64_t available = static_cast<uint64_t>(st.st_size) - offset_;
    std::string data;
    if (!readAt(fd, base, static_cast<size_t>(std::min(budget, available)), data)) {
        update.error = "cannot read " + path_ + ": " + std::strerror(errno);
        failed_ = true;
        return update;
    }
    // Counts what was really read, which can be less than was asked for.
    offset_ += data.size();
    update.more = data.size() < available;
    // The status was taken before the read, so a write that came later shows up as a change at the
    // next look.
    device_ = st.st_dev, inode_ = st.st_ino, size_ = st.st_size, modified_ = st.st_mtim;
    keepFingerprint(data);

    // The complete lines; the first may finish the line cut off last time.
    std::string_view rest(data);
    // The views in lines point into data or joined, so both must stay untouched until the parsing
    // is done. joined is filled at most once a look, because restBytes_ drops to 0 right after.
    std::string joined;
    std::vector<std::string_view> lines;
    std::vector<uint64_t> starts;
    for (size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
        std::string_view line = rest.substr(0, end);
        uint64_t start = base + static_cast<uint64_t>(line.data() - data.data());
        rest.remove_prefix(end + 1);
        // The earlier part was left in the file, so the whole line is read again. If it began at
        // 100 with 20 bytes pending and its newline comes 30 bytes into this look, 50 bytes are
        // read from 100.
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

    // Ends as the count of lines used up to and including the header, blank ones too; parsed[i]
    // therefore belongs to lines[first + i].
    size_t first = 0;
    std::string reason;
    while (!haveHeader_ && first < lines.size()) {
        const std::string_view line = lines[first++];
        if (blank(line)) continue;
        update.header = parseHeader(line, reason);
        haveHeader_ = update.header.has_value();
        if (!haveHeader_) {
            // lineNumber_ still counts only lines of earlier looks, and first has already moved
            // past this one, so the sum is its number counted from 1.
            update.error = path_ + ": line " + std::to_string(lineNumber_ + first) + ": " + reason;
            failed_ = true;
            return update;
        }
    }

    // A long trace read at once is parsed on several threads.
    std::vector<std::optional<Sample>> parsed(lines.size() - first);
    // Every line has its own slot here and in parsed, so the threads need no lock.
    std::vector<std::string> reasons(parsed.size());
    // A blank line leaves both its slots empty, and the loop further down then only counts it.
    const auto parseRange = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (!blank(lines[first + i])) parsed[i] = parseSample(lines[first + i], reasons[i]);
    };
    constexpr size_t kLinesPerThread = 1024;
    // 5000 lines give 4 threads if the machine has that many, and fewer than 2048 stay on this
    // one. hardware_concurrency() may return 0, so the upper limit is raised to at least 1.
    const size_t threads = std::clamp<size_t>(parsed.size() / kLinesPerThread, 1,
                                              std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (size_t k = 1; k < threads; ++k)
        workers.emplace_back(parseRange, parsed.size() * k / threads,
                             parsed.size() * (k + 1) / threads);
    // This thread does the first share. Neighbouring shares use the same formula for their common
    // edge, so no line is left out or parsed twice.
    parseRange(0, parsed.size() / threads);
    // The results may be read only after every worker has finished.
    for (std::thread& w : workers) w.join();

    lineNumber_ += first;
    update.samples.reserve(parsed.size());
    update.offsets.reserve(parsed.size());
    // Goes in file order, so the earliest fault is the one reported; samples before it are kept,
    // later ones dropped though already parsed.
    for (size_t i = 0; i < parsed.size() && !failed_; ++i) {
        ++lineNumber_;
        reason = std::move(reasons[i]);
        if (parsed[i]) {
            // The viewer finds times by bisection.
            if (parsed[i]->t < lastT_)
                reason = std::string("'") + trace::kTime + "' goes back in time";
            // Equal times are accepted. The start value of -infinity lets the first sample have
            // any time.
            lastT_ = parsed[i]->t;
            if (reason.empty()) {
                update.samples.push_back(std::move(*parsed[i]));
                update.offsets.push_back(starts[first + i]);
            }
        }
        if (!reason.empty()) {
            update.error = path_ + ": line " + std::to_string(lineNumber_) + ": " + reason;
            failed_ = true;
        }
    }
    if (!failed_) {
        // If a line is still pending here, no newline came in this look, so its start stays and
        // only its length grows.
        if (restBytes_ == 0) restOffset_ = base + static_cast<uint64_t>(rest.data() - data.data());
        restBytes_ += rest.size();
        // Refused as soon as it is too long, without waiting for a newline that may not come.
        if (restBytes_ > kMaxLineBytes) {
            update.error = path_ + ": line " + std::to_string(lineNumber_ + 1) + ": " + kTooLong;
            failed_ = true;
            // The line has been given up, so it must not be reported as partial below.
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
