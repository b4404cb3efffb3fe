#include "world_link.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/sim_clock.h"
#include "board_state.h"
#include "sim_control.h"
#include "world/session.h"
#include "world/shared_view.h"
#include "world_remote.h"

namespace vurobot_board {

vuworld::Session* world() { return vuworld::Session::current(); }

double boardNow() {
    if (vuworld::Session* w = world()) return w->simulation().seconds();
    if (const RemoteWorld* r = RemoteWorld::current()) {
        return static_cast<double>(r->nowMicros()) / 1e6;
    }
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double secondsSince(double& last) {
    const double now = boardNow();
    const double seconds = std::max(0.0, now - last);
    last = now;
    return seconds;
}

void showHead(vuworld::Session& w) {
    Board& b = board();
    advance(b.pan);
    advance(b.tilt);
    w.simulation().setHead(panDegrees(b.pan), tiltDegrees(b.tilt));
    vuworld::shared::publish(w.simulation().view());
}

bool remoteCall(RemoteWorld& world, int64_t micros, const std::string& line, std::string& reply) {
    Board& b = board();
    advance(b.pan);
    advance(b.tilt);
    return world.call(micros, panDegrees(b.pan), tiltDegrees(b.tilt), line, reply);
}

vuworld::Session* deterministicWorld() {
    vuworld::Session* w = world();
    return w != nullptr && w->clock().mode() == vuworld::ClockMode::kDeterministic ? w : nullptr;
}

}  // namespace vurobot_board

using vurobot_board::board;
using vurobot_board::showHead;

void vurobot_sim::tickWorld() {
    std::lock_guard lock(board().mutex);
    if (vurobot_board::RemoteWorld* r = vurobot_board::RemoteWorld::current()) {
        // The host's world moves on its own; this brings the camera's view
        // (the other robots too) and the head up to it.
        std::string reply;
        if (!r->deterministic()) vurobot_board::remoteCall(*r, 0, "", reply);
        return;
    }
    vuworld::Session* w = vurobot_board::world();
    if (w == nullptr || w->clock().mode() != vuworld::ClockMode::kRealtime) return;
    w->catchUp();
    showHead(*w);
}

// The program's clock (tuvra.Clock) in deterministic time: not board calls,
// so they are neither logged nor made to fail.
extern "C" int64_t vurobot_sim_clock_micros(void) {
    std::lock_guard lock(board().mutex);
    if (vurobot_board::RemoteWorld* r = vurobot_board::RemoteWorld::current()) {
        std::string reply;
        if (!r->deterministic() || !vurobot_board::remoteCall(*r, 0, "", reply)) return -1;
        return r->nowMicros();
    }
    vuworld::Session* w = vurobot_board::deterministicWorld();
    if (w == nullptr) return -1;
    // The frames rendered since the last board call count from here on.
    w->catchUp();
    showHead(*w);
    return w->clock().now();
}

extern "C" int vurobot_sim_clock_sleep(int64_t micros) {
    std::lock_guard lock(board().mutex);
    if (vurobot_board::RemoteWorld* r = vurobot_board::RemoteWorld::current()) {
        std::string reply;
        if (!r->deterministic() || micros < 0) return -1;
        return vurobot_board::remoteCall(*r, micros, "", reply) ? 0 : -1;
    }
    vuworld::Session* w = vurobot_board::deterministicWorld();
    if (w == nullptr || micros < 0) return -1;
    w->spend(micros);
    w->catchUp();
    showHead(*w);
    return 0;
}

namespace {

// In real time the world also moves between board calls, so that a capture
// process and a trace see the robot drive on while the program sleeps.
void tickInRealTime() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        vurobot_sim::tickWorld();
    }
}

// The world the environment selects starts as the board's library loads:
// before the program can fork a process that must see it.
__attribute__((constructor)) void startFromEnvironment() {
    // A robot of a world of several: the world is its host's.
    vurobot_board::RemoteWorld::joinFromEnvironment();
    if (vurobot_board::RemoteWorld::asked()) {
        const auto* r = vurobot_board::RemoteWorld::current();
        if (r != nullptr && !r->deterministic()) std::thread(tickInRealTime).detach();
        return;
    }
    vuworld::Session::startFromEnvironment();
    const vuworld::Session* s = vuworld::Session::current();
    if (s != nullptr && s->clock().mode() == vuworld::ClockMode::kRealtime) {
        std::thread(tickInRealTime).detach();
    }
}

// The program has ended (its shutdown stopped the wheels): so does the world.
__attribute__((destructor)) void endWithTheProgram() {
    vurobot_sim::locked([] {
        if (vuworld::Session* s = vuworld::Session::current()) s->end();
        if (vurobot_board::RemoteWorld* r = vurobot_board::RemoteWorld::current()) r->leave();
    });
}

}  // namespace
