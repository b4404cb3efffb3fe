// A run's trace as the viewer reads it: a header line with the world, then
// one JSON line per traced step. The file may still be growing.
#ifndef VUVIEW_TRACE_H
#define VUVIEW_TRACE_H

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "world/trace_format.h"
#include "world/world.h"

namespace vuview {

inline constexpr int kTraceVersion = vuworld::trace::kVersion;

// Longer lines are refused: no trace writes them, and a file of other bytes
// (or a sparse one of zeros) must not be held whole.
inline constexpr size_t kMaxLineBytes = 16 << 20;
// Deeper JSON is refused before it is parsed: no trace nests it, and a
// recursive walk over it (dumping it) would overflow the stack.
inline constexpr int kMaxJsonDepth = 64;

struct TraceHeader {
    nlohmann::json world;  // as the world file gives it
    std::string clock;     // "realtime" or "deterministic"
    uint64_t seed = 0;
    double step = 0;  // simulated seconds
};

// One traced step.
struct Sample {
    double t = 0;  // simulated seconds
    double x = 0, y = 0, heading = 0;
    bool contact = false;
    std::array<double, 2> speed{}, position{};  // left, right; speed as commanded
    // The speeds the wheels turned at; older traces have none.
    std::optional<std::array<double, 2>> measured;
    std::array<int, vuworld::trace::kProximityCount> proximity{};  // raw values
    double pan = 0, tilt = 0;         // degrees
    double battery = 0;
    std::string frame;                    // the frame's hash; empty on steps without a frame
    std::vector<vuworld::Pose> movables;  // the world's balls, then its movable boxes
};

// Each gives the reason in error when the line is not what a trace holds.
std::optional<TraceHeader> parseHeader(std::string_view line, std::string& error);
std::optional<Sample> parseSample(std::string_view line, std::string& error);
// The same through a JSON tree: what parseSample gives for every line, at
// some eight times the cost; parseSample reads through it a line that is
// not as plain as a trace writes them.
std::optional<Sample> parseSampleAsJson(std::string_view line, std::string& error);
// Whether two steps are the same bit for bit, the sign of a zero too: as
// the two readings above must give them.
bool identical(const Sample& a, const Sample& b);

// What a look at the file found since the last one.
struct TraceUpdate {
    // The file was written anew (replaced, shorter, or other bytes where
    // some were read): what came before is void, and this update reads it
    // again from its start.
    bool restarted = false;
    std::optional<TraceHeader> header;  // on the look that read it
    // The steps as the index keeps them: time, pose, commanded speeds,
    // battery and frame hash. Their other fields are checked as closely but
    // not kept: readSteps() gives every field when a step is shown.
    std::vector<Sample> samples;
    std::vector<uint64_t> offsets;  // where each sample's line begins in the file
    std::string error;     // the first fault, naming its line; nothing is read after it
    bool partial = false;  // a line begun but not yet ended: its rest is still to come
    bool more = false;     // the look stopped at its byte budget: more is there to read now
};

// Reads a trace as it grows, complete lines only: a line cut off while it is
// being written waits until its newline arrives.
class TraceReader {
public:
    static constexpr uint64_t kPollBytes = 4 << 20;
    static_assert(kPollBytes < kMaxLineBytes, "a longer line spans looks, and is checked then");

    explicit TraceReader(std::string path);
    TraceReader(const TraceReader&) = delete;
    TraceReader& operator=(const TraceReader&) = delete;
    ~TraceReader();

    // Reads at most about budget bytes more.
    TraceUpdate poll(uint64_t budget = kPollBytes);
    const std::string& path() const { return path_; }

    // The count steps whose lines begin at offset (one given by an update),
    // read again from the file; empty with the reason in error when the file
    // no longer holds them. Safe beside poll() on another thread.
    std::vector<Sample> readSteps(uint64_t offset, size_t count, std::string& error) const;

private:
    bool rewritten(int fd, const struct stat& st);
    void keepFingerprint(std::string_view data);

    const std::string path_;
    uint64_t offset_ = 0;  // bytes consumed
    // The unfinished line, left in the file until its end comes: a file of
    // other bytes may hold no newline at all.
    uint64_t restOffset_ = 0, restBytes_ = 0;
    uint64_t lineNumber_ = 0;
    bool haveHeader_ = false;
    double lastT_ = -INFINITY;
    bool failed_ = false;
    // What tells the file read so far from one written anew: its identity,
    // its size and time at the last look, its first bytes and the last ones
    // consumed.
    bool seen_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t size_ = 0;
    timespec modified_{};
    std::string head_, tail_;
    std::unique_ptr<char[]> buffer_;  // what a look reads
    size_t bufferSize_ = 0;
    // Started by the first look long enough to share out; they parse its
    // lines, and the next long looks', beside the caller's thread.
    class Workers;
    std::unique_ptr<Workers> workers_;
};

}  // namespace vuview

#endif
