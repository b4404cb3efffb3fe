// The world file: a JSON description of the arena and the robot. Lengths in
// metres, angles in degrees, colours as [r, g, b]; every key may be left out
// and takes its default.
#ifndef VUWORLD_WORLD_JSON_H
#define VUWORLD_WORLD_JSON_H

#include <string>

#include "world.h"

namespace vuworld {

// Fills world from a world file's text. On failure world is unchanged and
// error says what is wrong and where ("walls[2].from: expected [x, y]").
bool parseWorld(const std::string& json, World& world, std::string& error);

// The world as a world file, every default filled in; parseWorld reads it
// back to the same world.
std::string worldToJson(const World& world);

// Reads and parses a file; error begins with the file's name.
bool loadWorldFile(const std::string& path, World& world, std::string& error);

}  // namespace vuworld

#endif
