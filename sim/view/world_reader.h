// The world of a trace's header, as the viewer needs it.
#ifndef VUVIEW_WORLD_READER_H
#define VUVIEW_WORLD_READER_H

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "world/world.h"

namespace vuview {

// The world a trace's header describes; error says what is wrong with it.
std::optional<vuworld::World> readWorld(const nlohmann::json& world, std::string& error);

}  // namespace vuview

#endif
