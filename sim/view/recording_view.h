// A recording (an MCAP file that libjtuvra wrote, on the robot or in the
// arena) as the viewer shows it: followed while it grows, read up to its
// last whole record, and turned into what the page draws.
#ifndef VUVIEW_RECORDING_VIEW_H
#define VUVIEW_RECORDING_VIEW_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "reader.h"
#include "readings.h"
#include "recording_index.h"
#include "spot/spot.h"

namespace vuview {

// Whether a file begins as a recording does (its first bytes are MCAP's).
bool looksLikeRecording(const std::string& path);

struct RecordedFrame {
    std::string png;
    // The spots found, when the frame has the size the spot finder takes.
    std::optional<jtuvra::spot::Point> red, green;
    int width = 0, height = 0;
};

class RecordingView {
public:
    // name: what the page calls it (a file's path, "standard input").
    RecordingView(std::string path, std::string name);

    // Reads what was appended since; returns a fault that ends the reading
    // (not a recording, a newer version), once.
    std::string poll();

    nlohmann::json status() const;
    // Each quantity where a call gave it, in the request's range and
    // thinned to its points (RecordingIndex::series), as JSON text.
    std::string series(const SeriesRequest& request) const;
    // Everything known after call i.
    std::optional<nlohmann::json> state(size_t i) const;
    // The last call at or before t seconds; -1 before the first.
    long callAt(double t) const;
    // The frame that message holds, its red and its green spots marked as
    // the spot picture marks them. The spot finder is large; the caller
    // keeps one per thread.
    std::optional<RecordedFrame> frame(size_t message, jtuvra::spot::SpotFinder& finder) const;

private:
    const std::string path_, name_;
    mutable std::mutex mutex_;
    std::unique_ptr<jtuvra::recording::Recording> recording_;
    // Reads the calls; what the viewer keeps of each is in index_.
    jtuvra::recording::Readings readings_;
    RecordingIndex index_;
    std::string error_;
};

}  // namespace vuview

#endif
