// The simulated board's tie to the running world, when there is one: its
// time, and the head the world's camera looks through.
#ifndef VUROBOT_SIM_WORLD_LINK_H
#define VUROBOT_SIM_WORLD_LINK_H

#include <cstdint>
#include <string>

namespace vuworld {
class Session;
}

#pragma GCC visibility push(hidden)
namespace vurobot_board {

// The running world, or null: then the board is the state machine it always
// was.
vuworld::Session* world();

// The running world in deterministic time, or null.
vuworld::Session* deterministicWorld();

// The board's time in seconds: the world's when there is one.
double boardNow();
// The seconds from last to now, which becomes the new last.
double secondsSince(double& last);

// Moves the head on to now and shows it to the world's camera, in this
// process and the ones that render its frames. With the board's lock held.
void showHead(vuworld::Session& w);

class RemoteWorld;
// A call of a robot of a world of several, the head where it has turned to;
// false when it failed. With the board's lock held.
bool remoteCall(RemoteWorld& world, int64_t micros, const std::string& line, std::string& reply);

}  // namespace vurobot_board
#pragma GCC visibility pop

#endif
