// The recordings' routes (routes.h): each recording's series, state and
// camera frames, and all of their statuses.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "routes.h"

namespace vuview {
namespace {

using nlohmann::json;

// Times a request may name: seconds from a recording's start, up to some
// thirty years.
constexpr double kMaxSeconds = 1e9;

// A decimal number, all of the parameter: no hexadecimal, infinity or NaN.
std::optional<double> number(const std::string& v) {
    if (v.empty() || v.find_first_not_of("0123456789.eE+-") != std::string::npos) return {};
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (*end != '\0' || !std::isfinite(d)) return {};
    return d;
}

// A series request from its parameters: from and to (seconds, from the
// start to the last call unless given), points (the most values of each
// quantity, from 4; more than kMaxSeriesPoints are kMaxSeriesPoints) and
// quantities (names, comma-separated; all unless given). Empty, with why,
// when a parameter is not of its form.
std::optional<SeriesRequest> seriesRequest(const httplib::Request& req, std::string& why) {
    SeriesRequest request;
    request.to = std::numeric_limits<double>::infinity();
    for (const auto& [key, into] : {std::pair<const char*, double*>{"from", &request.from},
                                    std::pair<const char*, double*>{"to", &request.to}}) {
        if (!req.has_param(key)) continue;
        const std::optional<double> v = number(req.get_param_value(key));
        if (!v || *v < 0 || *v > kMaxSeconds) {
            why = std::string(key) + ": seconds from the recording's start, from 0 to 1e9";
            return std::nullopt;
        }
        *into = *v;
    }
    if (request.to < request.from) {
        why = "to: not before from";
        return std::nullopt;
    }
    if (req.has_param("points")) {
        const std::string v = req.get_param_value("points");
        const std::optional<double> n = number(v);
        if (!n || v.find_first_not_of("0123456789") != std::string::npos || *n < 4 || *n > 1e9) {
            why = "points: a whole number from 4 (at most " + std::to_string(kMaxSeriesPoints) +
                  " are given)";
            return std::nullopt;
        }
        request.points = std::min(static_cast<size_t>(*n), kMaxSeriesPoints);
    }
    if (req.has_param("quantities")) {
        request.quantities = 0;
        const std::string names = req.get_param_value("quantities") + ",";
        for (size_t at = 0, comma; (comma = names.find(',', at)) != std::string::npos;
             at = comma + 1) {
            const uint32_t q = RecordingIndex::quantity(names.substr(at, comma - at));
            if (q == 0) {
                why =
                    "quantities: names among commanded, measured, position, path, proximity, "
                    "ambient, longRange, charge, management, motorErrors, head";
                return std::nullopt;
            }
            request.quantities |= q;
        }
    }
    return request;
}

void refuse(httplib::Response& res, const std::string& why) {
    res.status = 400;
    res.set_content(why + "\n", "text/plain");
}

}  // namespace

void recordingRoutes(httplib::Server& server,
                     const std::vector<std::unique_ptr<vuview::RecordingView>>& recordings) {
    // Kept by each handler: this function returns before they run.
    const auto which = [&recordings](const httplib::Request& req) -> const vuview::RecordingView* {
        size_t r = 0;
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
                   const vuview::RecordingView* r = which(req);
                   std::string why = "r: the place of a recording among the viewer's";
                   std::optional<SeriesRequest> request;
                   if (!r || !(request = seriesRequest(req, why))) {
                       refuse(res, why);
                       return;
                   }
                   sendJson(res, r->series(*request));
               });
    server.Get("/api/recording/state",
               [which](const httplib::Request& req, httplib::Response& res) {
                   size_t i = 0;
                   const vuview::RecordingView* r = which(req);
                   std::optional<json> state;
                   // By time (any number of seconds; before the first call,
                   // none), else by index.
                   if (r && req.has_param("t")) {
                       const std::optional<double> t = number(req.get_param_value("t"));
                       if (!t) {
                           refuse(res, "t: a number of seconds");
                           return;
                       }
                       const long at = r->callAt(*t);
                       if (at < 0) {
                           sendJson(res, text(json{{"index", -1}}));
                           return;
                       }
                       i = static_cast<size_t>(at);
                   } else if (!r || !parseIndex(req, "i", i)) {
                       res.status = 404;
                       return;
                   }
                   if (!(state = r->state(i))) {
                       res.status = 404;
                       return;
                   }
                   sendJson(res, text(*state));
               });
    server.Get(
        "/api/recording/frame.png", [which](const httplib::Request& req, httplib::Response& res) {
            size_t m = 0;
            const vuview::RecordingView* r = which(req);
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
