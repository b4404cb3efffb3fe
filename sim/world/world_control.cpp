#include "world_control.h"

#include <chrono>
#include <thread>

#include "render.h"
#include "session.h"
#include "shared_view.h"
#include "sim_control.h"
#include "world_draw.h"
#include "world_json.h"

namespace vuworld::control {
namespace {

// Runs f on the running simulation under the board's lock; false when none.
template <typename F>
bool withWorld(F f) {
    bool ran = false;
    vurobot_sim::locked([&] {
        Session* s = Session::current();
        if (s == nullptr) return;
        f(s->simulation());
        shared::publish(s->simulation().view());
        ran = true;
    });
    return ran;
}

// Whether there is a reason to refuse a call; if so, it goes to refusal.
bool refused(Refusal& refusal, Refusal::Kind kind, std::string why) {
    if (why.empty()) return false;
    refusal = {kind, std::move(why)};
    return true;
}

std::string movablesFull() {
    return "no room: at most " + std::to_string(kMaxMovables) + " balls and movable boxes";
}

}  // namespace

bool start(const std::string& worldFile, bool deterministic, uint64_t seed,
           const std::string& trace, std::string& error) {
    World world;
    if (!loadDrawnWorldFile(worldFile, seed, world, error)) return false;
    SessionOptions o;
    o.worldFile = worldFile;
    o.clock = deterministic ? ClockMode::kDeterministic : ClockMode::kRealtime;
    o.seed = seed;
    o.trace = trace;
    // A fresh world on a fresh board: no reply left over, no fault pending.
    vurobot_sim::reset();
    bool ok = false;
    vurobot_sim::locked([&] { ok = Session::start(world, o, error); });
    return ok;
}

bool running() {
    return withWorld([](Simulation&) {});
}

double seconds() {
    double t = -1;
    withWorld([&](Simulation& s) { t = s.seconds(); });
    return t;
}

bool robotPose(Pose& pose) {
    return withWorld([&](Simulation& s) { pose = s.robot(); });
}

bool placeRobot(const Pose& pose, Refusal& refusal) {
    if (refused(refusal, Refusal::kBadArgument, checkPose(pose))) return false;
    return withWorld([&](Simulation& s) { s.placeRobot(pose); });
}

bool touching(bool& anything, bool& fixed) {
    return withWorld([&](Simulation& s) {
        anything = s.touches();
        fixed = s.touchesFixed();
    });
}

int addBall(const Ball& ball, Refusal& refusal) {
    if (refused(refusal, Refusal::kBadArgument, checkBall(ball))) return -1;
    int index = -1;
    withWorld([&](Simulation& s) {
        if (s.addBall(ball)) {
            index = static_cast<int>(s.world().balls.size()) - 1;
        } else {
            refused(refusal, Refusal::kNoRoom, movablesFull());
        }
    });
    return index;
}

int addBox(const Box& box, Refusal& refusal) {
    if (refused(refusal, Refusal::kBadArgument, checkBox(box))) return -1;
    int index = -1;
    withWorld([&](Simulation& s) {
        // The count that keeps a step short holds for added boxes too.
        if (s.world().boxes.size() >= kMaxBoxes) {
            refused(refusal, Refusal::kNoRoom,
                    "no room: at most " + std::to_string(kMaxBoxes) + " boxes");
        } else if (s.addBox(box)) {
            index = box.movable ? s.view().movableCount - 1 : 0;
        } else {
            refused(refusal, Refusal::kNoRoom, movablesFull());
        }
    });
    return index;
}

int movableCount() {
    int n = -1;
    withWorld([&](Simulation& s) { n = s.view().movableCount; });
    return n;
}

bool movablePose(int index, Pose& pose) {
    bool found = false;
    withWorld([&](Simulation& s) {
        const View v = s.view();
        if (index < 0 || index >= v.movableCount) return;
        pose = v.movables[static_cast<size_t>(index)];
        found = true;
    });
    return found;
}

bool placeMovable(int index, const Pose& pose, Refusal& refusal) {
    if (refused(refusal, Refusal::kBadArgument, checkPose(pose))) return false;
    bool found = false;
    withWorld([&](Simulation& s) {
        if (index < 0 || index >= s.view().movableCount) return;
        s.placeMovable(index, pose);
        found = true;
    });
    return found;
}

bool setNoise(bool on) {
    return withWorld([&](Simulation& s) { s.setNoise(on); });
}

bool stallWheel(int wheel, bool stalled) {
    if (wheel != 0 && wheel != 1) return false;
    return withWorld([&](Simulation& s) { s.stallWheel(wheel, stalled); });
}

}  // namespace vuworld::control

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
    });
}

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

// The camera's entry points, called by name from the virtual webcam.
extern "C" __attribute__((visibility("default"))) int vurobot_sim_render_frame(unsigned char* bgr,
                                                                               size_t bytes) {
    return renderFrame(bgr, bytes, false);
}

// A frame of a stream, whose time the program's wait for it has spent.
extern "C" __attribute__((visibility("default"))) int vurobot_sim_render_stream_frame(
    unsigned char* bgr, size_t bytes) {
    return renderFrame(bgr, bytes, true);
}

// Simulated microseconds when a world runs in deterministic time, else -1.
// No lock, as above: in a child, the time of the fork.
extern "C" __attribute__((visibility("default"))) int64_t vurobot_sim_deterministic_micros() {
    const vuworld::Session* s = vuworld::Session::current();
    if (s == nullptr || s->clock().mode() != vuworld::ClockMode::kDeterministic) return -1;
    return s->clock().now();
}
