// A robot of a world of several: the world lives in its host process
// (tuvra-world), and each board call that moves time goes there and waits
// for the world to reach it. Chosen by TUVRA_ROBOT (the robot's name) and
// TUVRA_WORLD_SOCKET (the host's socket) as the board's library loads.
#ifndef VUROBOT_SIM_WORLD_REMOTE_H
#define VUROBOT_SIM_WORLD_REMOTE_H

#include <cstdint>
#include <string>

#include "base/unique_fd.h"
#include "shared64.h"
#include "world/world.h"

#pragma GCC visibility push(hidden)
namespace vurobot_board {

class RemoteWorld {
public:
    // The robot's world, or null when this board runs no robot of a world
    // of several.
    static RemoteWorld* current();
    // Whether a robot was asked for (TUVRA_ROBOT), joined or not.
    static bool asked();
    // Joins the host named by the environment; a failure goes to standard
    // error, and every board call fails.
    static void joinFromEnvironment();

    // One call: spends micros of deterministic time (and the frames rendered
    // since the last), shows the head, gives the robot the line (if any) and
    // waits until the world has reached the call's time. False when the host
    // is gone or refused: then the call fails as a board's would.
    bool call(int64_t micros, double panDegrees, double tiltDegrees, const std::string& line,
              std::string& reply);
    int64_t nowMicros() const { return now_.load(); }
    bool deterministic() const { return deterministic_; }
    const vuworld::World& world() const { return world_; }
    // The program ends: the host sees the robot stop.
    void leave();

private:
    jtuvra::UniqueFd fd_;
    bool deterministic_ = false;
    int robot_ = 0;
    // ARMv5 has no 64-bit atomics of its own.
    vushared::Shared64<int64_t> now_{};
    uint64_t grabsSeen_ = 0, streamedSeen_ = 0;
    vuworld::World world_;
    std::string name_;
    bool join(const std::string& name, const std::string& socketPath, std::string& error);
    void fail(const std::string& why);
};

}  // namespace vurobot_board
#pragma GCC visibility pop

#endif
