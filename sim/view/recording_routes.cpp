// The recordings' routes (routes.h): each recording's series, state and
// camera frames, and all of their statuses.
#include <memory>
#include <optional>
#include <string>

#include "routes.h"

namespace vuview {

using nlohmann::json;

// The handlers keep references to recordings and not a copy, so the vector must outlive the
// server's use of them. Each handler that serves one recording finds it through which and answers
// an error status when that gives null. No lock is taken here, as RecordingView's own methods
// lock.
void recordingRoutes(httplib::Server& server,
                     const std::vector<std::unique_ptr<vuview::RecordingView>>& recordings) {
    // Kept by each handler: this function returns before they run.
    const auto which = [&recordings](const httplib::Request& req) -> const vuview::RecordingView* {
        size_t r = 0;
        // Without r the index stays 0 and the first recording is served. An r that does not parse,
        // or one past the end, gives null: with two recordings, r=2 does.
        if (req.has_param("r") && !parseIndex(req, "r", r)) return nullptr;
        return r < recordings.size() ? recordings[r].get() : nullptr;
    };
    server.Get("/api/recordings", [&](const httplib::Request&, httplib::Response& res) {
        json all = json::array();
        for (const auto& r : recordings) all.push_back(r->status());
        sendJson(res, text(all));
    });
    server.Get("/api/recording/series",
               [which](const httplib::Request& req, httplib::Response& res) {
                   size_t first = 0;
                   const vuview::RecordingView* r = which(req);
                   // A from past the last state is no error, since series answers it with empty
                   // arrays.
                   if (!r || (req.has_param("from") && !parseIndex(req, "from", first))) {
                       res.status = 400;
                       return;
                   }
                   sendJson(res, text(r->series(first)));
               });
    server.Get("/api/recording/state",
               [which](const httplib::Request& req, httplib::Response& res) {
                   size_t i = 0;
                   const vuview::RecordingView* r = which(req);
                   std::optional<json> state;
                   // The order matters: r is tested before it is used, and i is parsed before
                   // state reads it.
                   if (!r || !parseIndex(req, "i", i) || !(state = r->state(i))) {
                       res.status = 404;
                       return;
                   }
                   sendJson(res, text(*state));
               });
    server.Get(
        "/api/recording/frame.png", [which](const httplib::Request& req, httplib::Response& res) {
            size_t m = 0;
            const vuview::RecordingView* r = which(req);
            // Made at a thread's first request and kept for its later ones, so no two threads draw
            // with the same finder.
            thread_local auto finder = std::make_unique<jtuvra::spot::SpotFinder>();
            std::optional<vuview::RecordedFrame> frame;
            if (!r || !parseIndex(req, "m", m) || !(frame = r->frame(m, *finder))) {
                res.status = 404;
                return;
            }
            const auto spot = [](const std::optional<jtuvra::spot::Point>& p) {
                return p ? std::to_string(p->x) + "," + std::to_string(p->y) : std::string("none");
            };
            res.set_header("X-Red-Spot", spot(frame->red));
            res.set_header("X-Green-Spot", spot(frame->green));
            res.set_content(frame->png, "image/png");
        });
}

}  // namespace vuview
