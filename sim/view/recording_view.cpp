/*
 * Follows one recording file as it grows and answers the page's requests about it with JSON and
 * PNG frames. poll() opens the file once it is long enough, asks it for changes on later turns,
 * and passes the calls that readings_ finds on to index_; the const methods answer from recording_
 * and index_. One mutex guards this shared state, so a request sees it between two polls, and
 * frame() copies the pixels out so that the slow drawing runs without the lock. A fault kept in
 * error_ ends the polling for good, while what was read before it can still be asked for.
 */
#include "recording_view.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "frame.h"
#include "pantilt/head_axes.h"
#include "record/format.h"
#include "record/mcap.h"
#include "spot/spot_picture.h"
#include "world/world.h"

namespace vuview {
namespace {

using jtuvra::recording::FrameHeader;
using jtuvra::recording::Message;
using jtuvra::recording::State;
using jtuvra::spot::kHeight;
using jtuvra::spot::kPixels;
using jtuvra::spot::kWidth;
namespace mcap = jtuvra::record::mcap;
namespace format = jtuvra::record::format;
using nlohmann::json;

// The path is reckoned with the wheels the simulated robot models on the
// robot's: 1000 counts a turn of a wheel 4 cm in radius, 27 cm apart, a
// speed unit a millimetre a second.
jtuvra::recording::Wheels wheels() {
    const vuworld::RobotGeometry g;
    // The first figure is counts per metre of travel: with the values above, 1000 / (2 * pi *
    // 0.04), about 3979.
    return {g.countsPerRevolution / (2 * vuworld::kPi * g.wheelRadius), g.wheelBase,
            g.metresPerSecondPerUnit};
}

// The head's counts in degrees, on the axes the natives convert with (not
// rounded to whole degrees as they are).
double panDegrees(int counts) {
    return counts / jtuvra::pantilt::kPanCountsPerDegree + jtuvra::pantilt::kPanZeroDegrees;
}
double tiltDegrees(int counts) {
    return counts / jtuvra::pantilt::kTiltCountsPerDegree + jtuvra::pantilt::kTiltZeroDegrees;
}

template <class T>
json orNull(const std::optional<T>& v) {
    return v ? json(*v) : json();
}

// The braces make a JSON array [pan, tilt], and an axis whose counts are unknown is null in its
// own place, so the order holds.
json headOf(const State& s) {
    return {s.panCounts ? json(panDegrees(*s.panCounts)) : json(),
            s.tiltCounts ? json(tiltDegrees(*s.tiltCounts)) : json()};
}

json managementOf(const State& s) {
    json m = json::array();
    for (const auto& v : s.management) m.push_back(orNull(v));
    return m;
}

}  // namespace

bool looksLikeRecording(const std::string& path) {
    // Only a regular file is opened here: a FIFO would block the open.
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes as well.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Zeroed, so that a file that is shorter or cannot be opened leaves bytes that do not match
    // the magic, rather than unset ones.
    char start[5] = {};
    std::ifstream(path, std::ios::binary).read(start, sizeof start);
    return std::memcmp(start, mcap::kMagic, sizeof start) == 0;
}

RecordingView::RecordingView(std::string path, std::string name)
    : path_(std::move(path)), name_(std::move(name)), readings_(wheels()) {}

std::string RecordingView::poll() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_.empty()) return {};
    try {
        using Change = jtuvra::recording::Recording::Change;
        // On the turn that opens the file neither branch below runs: the new recording goes
        // straight to update(). On later turns follow() decides, and kNone leaves before any work
        // is done.
        if (!recording_) {
            // A file being begun may not hold the magic yet.
            std::ifstream in(path_, std::ios::binary | std::ios::ate);
            // Opened at its end, so tellg() is the file's size. A file that cannot be opened is
            // not waited for but goes on to the constructor.
            if (in && static_cast<uint64_t>(in.tellg()) < mcap::kMagicBytes) return {};
            recording_ = std::make_unique<jtuvra::recording::Recording>(path_);
        } else if (const Change change = recording_->follow(); change == Change::kNone) {
            return {};
        } else if (change == Change::kReplaced) {
            // Written anew: its calls from the first.
            readings_ = jtuvra::recording::Readings(wheels());
            // Reset together with readings_: calls are numbered from 0 again, and old entries left
            // here would be mixed with the new file's.
            index_ = RecordingIndex();
        }
    } catch (const jtuvra::recording::Unreadable& e) {
        // Said by the name the page gives it (standard input's file has none).
        const std::string what = e.what();
        // rfind from position 0 only tests for a prefix. With path "/tmp/a" and name "standard
        // input", "/tmp/a: cut" becomes "standard input: cut"; a reason that does not begin with
        // the path gets the name and a colon in front.
        error_ =
            what.rfind(path_, 0) == 0 ? name_ + what.substr(path_.size()) : name_ + ": " + what;
        return error_;
    }
    readings_.update(*recording_, [this](const State& s) { index_.add(s); });
    return {};
}

json RecordingView::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    json s = {{"name", name_},
              {"ready", recording_ != nullptr},
              {"error", error_},
              {"steps", index_.calls()}};
    // Until the file is opened the page gets just the four keys above, with "ready" false.
    if (!recording_) return s;
    const auto& r = *recording_;
    s["bytes"] = r.size();
    s["library"] = r.library();
    s["machine"] = r.meta(format::kLibraryMetadata, format::kMachineKey);
    s["started"] = r.meta(format::kLibraryMetadata, format::kStartKey);
    s["board"] = r.meta(format::kBoardMetadata, format::kBoardVersionKey);
    s["complete"] = r.complete();
    json problems = json::array();
    for (const auto& p : r.problems()) problems.push_back(p.what);
    s["problems"] = problems;
    // Without a call there is no time 0, and calls() - 1 would not be an index; the two keys are
    // then left out.
    if (index_.calls() > 0) {
        s["start"] = index_.time(0);
        s["end"] = index_.time(index_.calls() - 1);
    }
    return s;
}

std::string RecordingView::series(const SeriesRequest& request) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_.series(request);
}

long RecordingView::callAt(double t) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_.callAt(t);
}

std::optional<json> RecordingView::state(size_t i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Index i must be of a call already indexed; one still to come gives nothing, as does a
    // recording not opened yet.
    if (!recording_ || i >= index_.calls()) return std::nullopt;
    // The call's own line from its message; what was known after it from
    // the index.
    State s = readings_.read(*recording_, i, State{});
    index_.fill(i, s);
    return json{{"index", i},
                {"t", s.t},
                {"call", s.call},
                {"failed", s.failed},
                {"commanded", orNull(s.commanded)},
                {"measured", orNull(s.measured)},
                {"position", orNull(s.position)},
                {"x", s.x},
                {"y", s.y},
                {"heading", s.heading},
                {"proximity", orNull(s.proximity)},
                {"ambient", orNull(s.ambient)},
                {"longRange", orNull(s.longRange)},
                {"charge", orNull(s.charge)},
                {"management", managementOf(s)},
                {"motorErrors", orNull(s.motorErrors)},
                {"head", headOf(s)},
                {"headCounts", {orNull(s.panCounts), orNull(s.tiltCounts)}},
                {"frame", s.frame}};
}

std::optional<RecordedFrame> RecordingView::frame(size_t message,
                                                  jtuvra::spot::SpotFinder& finder) const {
    RecordedFrame frame;
    std::vector<unsigned char> rgb;
    {
        // Held only while the message is looked up and its pixels are copied: m and pixels point
        // into the recording, which poll() may change once the lock is gone.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!recording_ || message >= recording_->messages().size()) return std::nullopt;
        const Message& m = recording_->messages()[message];
        const FrameHeader h = jtuvra::recording::frameHeader(m);
        if (m.kind != jtuvra::recording::Kind::kFrame || !h.valid || h.pixelBytes == 0)
            return std::nullopt;
        frame.width = h.width;
        frame.height = h.height;
        const char* pixels = jtuvra::recording::framePixels(m);
        rgb.assign(pixels, pixels + h.pixelBytes);
    }
    // Only frames of the finder's size are marked. Others are encoded as they were recorded, with
    // red and green left empty.
    if (frame.width == kWidth && frame.height == kHeight) {
        std::vector<int32_t> packed(kPixels);
        for (int i = 0; i < kPixels; ++i) {
            const unsigned char* p = &rgb[static_cast<size_t>(i) * 3];
            // Three bytes become one integer, red highest: 0x12, 0x34, 0x56 give 0x123456.
            packed[i] = p[0] << 16 | p[1] << 8 | p[2];
        }
        // Each colour marked on its own, the green marks laid over the red.
        const auto red = drawSpotPicture(packed.data(), jtuvra::spot::Colour::kRed, finder);
        const auto green = drawSpotPicture(packed.data(), jtuvra::spot::Colour::kGreen, finder);
        std::vector<int32_t> marked = red.pixels;
        // A pixel that differs from the unmarked frame is a green mark. Where green left it alone,
        // the red picture's pixel stays, marked or not; where both marked it, green wins.
        for (int i = 0; i < kPixels; ++i)
            if (green.pixels[i] != packed[i]) marked[i] = green.pixels[i];
        rgb = jtuvra::spot::rgbBytes(marked);
        frame.red = red.spot;
        frame.green = green.spot;
    }
    frame.png = encodePng(rgb.data(), frame.width, frame.height);
    // An empty PNG counts as a failure, so a returned frame has image bytes.
    if (frame.png.empty()) return std::nullopt;
    return frame;
}

}  // namespace vuview
