// What the page receives: the world to draw, the trace's series over time,
// and the whole state at one step.
#ifndef VUVIEW_SCENE_H
#define VUVIEW_SCENE_H

#include <nlohmann/json.hpp>
#include <vector>

#include "trace.h"
#include "world/world.h"

namespace vuview {

// Walls, boxes, balls, lights and the robot's geometry, with colours as
// "#rrggbb" and the arena's bounds, for drawing from above.
nlohmann::json sceneJson(const vuworld::World& world);

// Time, pose, wheel speeds and battery of the samples from the first one on,
// one array a quantity, for the path and the plots.
nlohmann::json seriesJson(const std::vector<Sample>& samples, size_t first);

// Everything a sample holds; frameIndex is the sample whose frame is the
// current one (-1 when none came yet).
nlohmann::json stateJson(const Sample& sample, long frameIndex);

}  // namespace vuview

#endif
