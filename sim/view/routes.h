// The viewer's server: what its routes serve, each a JSON document or a
// PNG frame. A trace's routes read a Run, which the viewer's follower
// thread feeds while the server's threads read it; the recordings' routes
// (recording_routes.cpp) read their RecordingViews.
#ifndef VUVIEW_ROUTES_H
#define VUVIEW_ROUTES_H

#include <httplib.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "recording_view.h"
#include "steps.h"
#include "trace.h"
#include "world/world.h"

namespace vuview {

// Text the server sends: bytes of a trace or a path that are not UTF-8 come
// out replaced, never as a failed request.
std::string text(const nlohmann::json& j);

// The request's parameter key as an index; false when it is missing or not
// a number from 0 that fits.
bool parseIndex(const httplib::Request& req, const char* key, size_t& out);

// A JSON body the browser must not keep: what it holds grows.
void sendJson(httplib::Response& res, std::string body);

// What the reader has found so far; the server's threads read it. Steps are
// read again from the file when asked for, so that memory stays bounded
// whatever the trace's length.
class Run {
public:
    explicit Run(std::string path) : reader_(std::move(path)) {}

    // Reads what was appended; returns the first fault, once.
    std::string poll();

    nlohmann::json status() const;

    std::optional<std::string> scene() const;

    // The kept steps from step first on; "first" names the step of the
    // first, and each is "stride" steps after the one before.
    std::string series(size_t first) const;

    std::optional<std::string> state(size_t i) const;

    // The world, the sample and the one before it, copied so that drawing
    // needs no lock.
    bool frameInputs(size_t i, vuworld::World& world, Sample& sample,
                     std::optional<Sample>& before) const;

private:
    std::string apply(TraceUpdate update);

    // count steps ending at step last, read from the file; frame: the
    // latest step with a frame at or before last.
    std::vector<Sample> read(size_t last, size_t count, long& frame) const;

    TraceReader reader_;
    mutable std::mutex mutex_;
    std::optional<TraceHeader> header_;
    std::optional<vuworld::World> world_;
    std::string scene_;
    StepIndex index_;
    bool partial_ = false;
    std::string error_;
    int rewritten_ = 0;
    std::string notice_;
};

// The trace's routes under /api/, reading run.
void routes(httplib::Server& server, const Run& run);

// The recordings' routes (/api/recordings, /api/recording/...); a request's
// r names a recording by its place, the first when none is given.
void recordingRoutes(httplib::Server& server,
                     const std::vector<std::unique_ptr<RecordingView>>& recordings);

}  // namespace vuview

#endif  // VUVIEW_ROUTES_H
