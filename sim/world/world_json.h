// The world file: a JSON description of the arena and the robot. Lengths in
// metres, angles in degrees, colours as [r, g, b]; every key may be left out
// and takes its default.
#ifndef VUWORLD_WORLD_JSON_H
#define VUWORLD_WORLD_JSON_H

#include <functional>
#include <string>

#include "world.h"

namespace vuworld {

// Fills world from a world file's text. On failure world is unchanged and
// error says what is wrong and where ("walls[2].from: expected [x, y]").
bool parseWorld(const std::string& json, World& world, std::string& error);

// The world as a world file, every default filled in; parseWorld reads it
// back to the same world.
std::string worldToJson(const World& world);

// Reads and parses a regular file of at most kMaxWorldFileBytes (with parse,
// which may draw a randomised world first), whose robot starts clear of
// everything (blockingStart); error begins with the file's name.
using ParseWorld = std::function<bool(const std::string& text, World& world, std::string& error)>;
bool loadWorldFile(const std::string& path, World& world, std::string& error,
                   const ParseWorld& parse = parseWorld);

// "" when value lies in range, else what is wrong, what named:
// "radius: expected a number from 0.001 to 1000, not 1e+30".
std::string outOfRange(const std::string& what, double value, Range range);

// The object that the robot's body overlaps at the world's start
// ("walls[2]"), or "".
std::string blockingStart(const World& world);

// What is wrong with an object or a pose of the test API (metres, radians),
// named as its arguments are; "" when nothing is.
std::string checkPose(const Pose& pose);
std::string checkBall(const Ball& ball);
std::string checkBox(const Box& box);

}  // namespace vuworld

#endif
