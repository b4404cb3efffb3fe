// The trace's routes and the Run they read (routes.h), and the helpers
// that the recordings' routes share.
#include "routes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "frame.h"
#include "scene.h"
#include "world/world_json.h"

namespace vuview {

using nlohmann::json;

// The -1 keeps the text on one line and false leaves characters beyond ASCII as UTF-8. With the
// default error handler, dump() would throw on a malformed byte.
std::string text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

bool parseIndex(const httplib::Request& req, const char* key, size_t& out) {
    if (!req.has_param(key)) return false;
    const std::string v = req.get_param_value(key);
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so an older ERANGE would refuse a
    // good number. The end pointer catches trailing text such as "12x". On refusal out keeps its
    // value, which lets callers preset a default.
    errno = 0;
    const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno == ERANGE || v[0] == '-') return false;
    out = static_cast<size_t>(n);
    return true;
}

void sendJson(httplib::Response& res, std::string body) {
    res.set_header("Cache-Control", "no-store");
    // Moved, not copied as set_content would: a series is megabytes.
    res.body = std::move(body);
    res.set_header("Content-Type", "application/json");
}

std::string Run::poll() {
    std::string error;
    // Goes on until the reader has reached the file's end. Each update is applied, even after a
    // fault, but only the first fault is returned.
    for (bool more = true; more;) {
        // Called without the lock, so requests are answered during a long read. The readSteps()
        // they may run meanwhile opens the file for itself and uses only the reader's path.
        vuview::TraceUpdate update = reader_.poll();
        more = update.more;
        if (update.restarted) {
            const std::string notice =
                reader_.path() + " was written anew: read again from its start";
            std::fprintf(stderr, "tuvra-view: %s\n", notice.c_str());
            // The lock ends with this block, before apply() takes the same mutex, which is not
            // recursive. The clearing comes first because this very update may already carry the
            // new file's header and steps.
            std::lock_guard<std::mutex> lock(mutex_);
            header_.reset(), world_.reset(), index_.clear();
            error_.clear();
            notice_ = notice;
            ++rewritten_;
        }
        if (const std::string e = apply(std::move(update)); error.empty()) error = e;
    }
    return error;
}

json Run::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    json s = {{"trace", reader_.path()},
              {"steps", index_.steps()},
              {"partial", partial_},
              {"error", error_},
              {"ready", world_.has_value()}};
    if (rewritten_ > 0) s["rewritten"] = rewritten_, s["notice"] = notice_;
    if (header_) {
        s["clock"] = header_->clock;
        s["seed"] = header_->seed;
        s["step"] = header_->step;
    }
    if (index_.steps() > 0) {
        // Step 0 is kept at every stride, so the first entry is the true start. The last step may
        // not be: with stride 4 and ten steps the last one kept is step 8, so the end comes from
        // lastT().
        s["start"] = index_.kept().front().t;
        s["end"] = index_.lastT();
    }
    return s;
}

std::optional<std::string> Run::scene() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // world_ tells whether scene_ holds: a restart resets world_ and leaves the old text in place.
    if (!world_) return std::nullopt;
    return scene_;
}

std::string Run::series(size_t first) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t stride = index_.stride();
    // Rounded up to the next kept step: first 5 at stride 4 gives entry 2, which is step 8. A
    // start past the end is held to the size and gives empty series.
    const size_t k = std::min<size_t>((first + stride - 1) / stride, index_.kept().size());
    json s = vuview::seriesJson(index_.kept(), k);
    s["first"] = k * stride;
    // Sent each time, since the stride doubles when the index fills up and the page's earlier
    // spacing then no longer applies.
    s["stride"] = stride;
    return text(s);
}

std::optional<std::string> Run::state(size_t i) const {
    long frame = -1;
    std::vector<Sample> steps = read(i, 1, frame);
    if (steps.empty()) return std::nullopt;
    return text(vuview::stateJson(steps.back(), frame));
}

bool Run::frameInputs(size_t i, vuworld::World& world, Sample& sample,
                      std::optional<Sample>& before) const {
    {
        // Released before read(), which locks the mutex itself.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!world_) return false;
        world = *world_;
    }
    long frame = -1;
    // Step 0 has no step before it, so one step is asked for and before is left as the caller
    // passed it.
    std::vector<Sample> steps = read(i, i > 0 ? 2 : 1, frame);
    if (steps.empty()) return false;
    sample = std::move(steps.back());
    if (steps.size() > 1) before = std::move(steps.front());
    return true;
}

std::string Run::apply(vuview::TraceUpdate update) {
    std::optional<vuworld::World> world;
    json scene;
    // The world is parsed and its scene built before the lock is taken, so requests do not wait
    // for it.
    if (update.header && update.error.empty()) {
        std::string reason;
        world.emplace();
        if (vuworld::parseWorld(update.header->world.dump(), *world, reason)) {
            scene = vuview::sceneJson(*world);
        } else {
            world.reset();
            update.error = reader_.path() + ": line 1: " + reason;
            // Without a world the steps are dropped too, so none are indexed for a trace that
            // cannot be drawn.
            update.samples.clear();
        }
    }
    // Header, world, scene and steps go in under one lock, so a request sees all of an update or
    // none of it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (update.header && world) {
        header_ = std::move(update.header);
        world_ = std::move(world);
        scene_ = text(scene);
    }
    for (size_t k = 0; k < update.samples.size(); ++k)
        index_.add(update.samples[k], update.offsets[k]);
    partial_ = update.partial;
    // An update without a fault leaves the earlier one standing; only a restart clears it.
    if (!update.error.empty()) error_ = update.error;
    return update.error;
}

// Starts at the kept step at or before the first one wanted and drops the surplus. With stride 4,
// last 10 and count 2, step 9 is wanted first: place() gives step 8 and skip 1, steps 8 to 10 are
// read, and the last two are returned.
std::vector<Sample> Run::read(size_t last, size_t count, long& frame) const {
    vuview::StepIndex::Place place{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The second test keeps last + 1 - count from wrapping below zero.
        if (last >= index_.steps() || count > last + 1) return {};
        place = index_.place(last + 1 - count);
    }
    std::string error;
    std::vector<Sample> steps = reader_.readSteps(place.offset, place.skip + count, error);
    if (steps.empty()) return {};
    frame = place.frame;
    const size_t from = last + 1 - steps.size();
    // Begins at 1 because place.frame already takes in the kept step itself; a later frame among
    // the steps read replaces it.
    for (size_t k = 1; k < steps.size(); ++k)
        if (!steps[k].frame.empty()) frame = static_cast<long>(from + k);
    steps.erase(steps.begin(), steps.end() - static_cast<long>(count));
    return steps;
}

// The handlers hold run by reference, so it must outlive the server.
void routes(httplib::Server& server, const Run& run) {
    server.Get("/api/status", [&](const httplib::Request&, httplib::Response& res) {
        sendJson(res, text(run.status()));
    });
    server.Get("/api/world", [&](const httplib::Request&, httplib::Response& res) {
        if (std::optional<std::string> scene = run.scene()) {
            sendJson(res, *scene);
        } else {
            res.status = 503;  // the header is still to come
        }
    });
    server.Get("/api/series", [&](const httplib::Request& req, httplib::Response& res) {
        size_t first = 0;
        // A missing "from" means the whole series, while a malformed one is refused.
        if (req.has_param("from") && !parseIndex(req, "from", first)) {
            res.status = 400;
            return;
        }
        sendJson(res, run.series(first));
    });
    server.Get("/api/state", [&](const httplib::Request& req, httplib::Response& res) {
        size_t i = 0;
        std::optional<std::string> state;
        // A missing or malformed index and a step that cannot be read all give 404; state() runs
        // only after the index has parsed.
        if (!parseIndex(req, "i", i) || !(state = run.state(i))) {
            res.status = 404;
            return;
        }
        sendJson(res, *state);
    });
    server.Get("/api/frame.png", [&](const httplib::Request& req, httplib::Response& res) {
        size_t i = 0;
        vuworld::World world;
        Sample sample;
        std::optional<Sample> before;
        if (!parseIndex(req, "i", i) || !run.frameInputs(i, world, sample, before)) {
            res.status = 404;
            return;
        }
        // Anything but "green", a missing parameter included, means red.
        const auto colour = req.get_param_value("colour") == "green" ? jtuvra::spot::Colour::kGreen
                                                                     : jtuvra::spot::Colour::kRed;
        // One finder for each server thread, built at its first frame and reused, so requests
        // drawn at the same time do not share one.
        thread_local auto finder = std::make_unique<jtuvra::spot::SpotFinder>();
        const vuview::CameraFrame frame =
            vuview::cameraFrame(world, sample, before ? &*before : nullptr, colour, *finder);
        if (frame.png.empty()) {
            res.status = 500;
            return;
        }
        res.set_header("X-Spot", frame.spot ? std::to_string(frame.spot->x) + "," +
                                                  std::to_string(frame.spot->y)
                                            : std::string("none"));
        res.set_header("X-Spots", std::to_string(frame.spots));
        res.set_header("X-Frame-Hash", frame.hash);
        if (frame.fromStepBefore) res.set_header("X-Frame-View", "step before");
        res.set_content(frame.png, "image/png");
    });
}

}  // namespace vuview
