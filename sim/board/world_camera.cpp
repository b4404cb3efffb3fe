// The simulated board's calls for the virtual webcam (board_camera.h): the
// world's camera, the head it looks through, and the stream's pace.
#include <algorithm>
#include <mutex>
#include <string>

#include "board_camera.h"
#include "board_state.h"
#include "world/render.h"
#include "world/session.h"
#include "world/shared_view.h"
#include "world_link.h"
#include "world_remote.h"

namespace {

// In a forked child this is the parent's world as it was at the fork; what
// moves comes from the shared view. No lock: a child must not wait for a
// lock a parent's thread held at the fork.
int renderFrame(unsigned char* bgr, size_t bytes, bool streamed) {
    using vuworld::Session;
    if (const auto* remote = vurobot_board::RemoteWorld::current()) {
        if (!vuworld::shared::loaded() || bgr == nullptr || bytes < vuworld::kFrameBytes) return -1;
        vuworld::render(remote->world(), vuworld::shared::read(), bgr);
        vuworld::shared::frameRendered(vuworld::frameHash(bgr, vuworld::kFrameBytes), streamed);
        return 0;
    }
    const Session* session = Session::current();
    if (session == nullptr || !vuworld::shared::loaded() || bgr == nullptr ||
        bytes < vuworld::kFrameBytes) {
        return -1;
    }
    vuworld::render(session->simulation().world(), vuworld::shared::read(), bgr);
    vuworld::shared::frameRendered(vuworld::frameHash(bgr, vuworld::kFrameBytes), streamed);
    return 0;
}

}  // namespace

// The camera's calls, which the virtual webcam finds by name.
extern "C" __attribute__((visibility("default"))) int vurobot_sim_render_frame(unsigned char* bgr,
                                                                               size_t bytes) {
    return renderFrame(bgr, bytes, false);
}

extern "C" __attribute__((visibility("default"))) int vurobot_sim_render_stream_frame(
    unsigned char* bgr, size_t bytes) {
    return renderFrame(bgr, bytes, true);
}

// No lock, as above: in a child, the time of the fork.
extern "C" __attribute__((visibility("default"))) int64_t vurobot_sim_deterministic_micros() {
    if (const auto* remote = vurobot_board::RemoteWorld::current()) {
        return remote->deterministic() ? remote->nowMicros() : -1;
    }
    const vuworld::Session* s = vuworld::Session::current();
    if (s == nullptr || s->clock().mode() != vuworld::ClockMode::kDeterministic) return -1;
    return s->clock().now();
}

// See Session::waitForStreamFrame.
extern "C" int64_t vurobot_sim_wait_for_stream_frame(int64_t origin, int64_t period, int64_t last) {
    std::lock_guard lock(vurobot_board::board().mutex);
    if (auto* remote = vurobot_board::RemoteWorld::current()) {
        if (!remote->deterministic()) return -1;
        // As the world of one robot waits (Session::waitForStreamFrame).
        const int64_t now = remote->nowMicros();
        int64_t frame = last + 1;
        if (period > 0 && now > origin) frame = std::max(frame, (now - origin) / period);
        const int64_t due = origin + frame * period;
        std::string reply;
        if (!vurobot_board::remoteCall(*remote, due > now ? due - now : 0, "", reply)) return -1;
        return frame;
    }
    vuworld::Session* w = vurobot_board::deterministicWorld();
    if (w == nullptr) return -1;
    const int64_t frame = w->waitForStreamFrame(origin, period, last);
    vurobot_board::showHead(*w);
    return frame;
}

// For the virtual webcam's view of its scene.
extern "C" int vurobot_sim_head_counts(int* pan, int* tilt) {
    vurobot_board::Board& b = vurobot_board::board();
    std::lock_guard lock(b.mutex);
    vurobot_board::advance(b.pan);
    vurobot_board::advance(b.tilt);
    *pan = vurobot_board::measuredCounts(b.pan);
    *tilt = vurobot_board::measuredCounts(b.tilt);
    return 0;
}
