// The simulated board's calls for the virtual webcam (board_camera.h): the
// world's camera, the head it looks through, and the stream's pace.
#include <mutex>

#include "board_camera.h"
#include "board_state.h"
#include "world/render.h"
#include "world/session.h"
#include "world/shared_view.h"
#include "world_link.h"

namespace {

// In a forked child this is the parent's world as it was at the fork; what
// moves comes from the shared view. No lock: a child must not wait for a
// lock a parent's thread held at the fork.
int renderFrame(unsigned char* bgr, size_t bytes, bool streamed) {
    using vuworld::Session;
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
    const vuworld::Session* s = vuworld::Session::current();
    if (s == nullptr || s->clock().mode() != vuworld::ClockMode::kDeterministic) return -1;
    return s->clock().now();
}

// See Session::waitForStreamFrame.
extern "C" int64_t vurobot_sim_wait_for_stream_frame(int64_t origin, int64_t period, int64_t last) {
    std::lock_guard lock(vurobot_board::board().mutex);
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
