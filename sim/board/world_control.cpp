/*
 * Lets a test change or read the running simulation one call at a time. Arguments are checked
 * first, without the lock, so bad ones are refused even when no world runs. The work then goes as
 * a lambda through one helper, which finds the session, runs the lambda under the board's lock and
 * publishes the new view. Results come back through captured variables, preset to what the caller
 * gets when nothing ran.
 */
#include "world_control.h"

#include "sim_control.h"
#include "world/session.h"
#include "world/shared_view.h"
#include "world/world_draw.h"
#include "world/world_json.h"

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
        // Published after f and still under the lock, so that processes rendering camera frames
        // see the change without waiting for the next board call.
        shared::publish(s->simulation().view());
        ran = true;
    });
    return ran;
}

// Whether there is a reason to refuse a call; if so, it goes to refusal.
bool refused(Refusal& refusal, Refusal::Kind kind, std::string why) {
    // An empty reason means accepted and leaves refusal as it was, so a caller should pass in a
    // fresh one.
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
    // Loaded before the reset: a file that fails to load leaves the board and the running world as
    // they were.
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

// -1 when no world runs.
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
            // The new ball is the last in balls: with three there now, its index is 2.
            index = static_cast<int>(s.world().balls.size()) - 1;
        } else {
            // Called only to fill in refusal; index stays -1.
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
            // Counted after the add: with two balls and one movable box before, the new box gets
            // 3.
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
    // Kept apart from withWorld's result, which is true even for an index out of range.
    bool found = false;
    withWorld([&](Simulation& s) {
        const View v = s.view();
        if (index < 0 || index >= v.movableCount) return;
        pose = v.movables[static_cast<size_t>(index)];
        found = true;
    });
    return found;
}

// False with refusal untouched means no world or no such index.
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
