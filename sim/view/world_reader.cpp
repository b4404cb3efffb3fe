/*
 * Turns a parsed JSON object into a world in two passes: top-level names are checked against a
 * fixed list, then each array is read entry by entry. Positions are required, while sizes, angles
 * and materials fall back to defaults. The helpers throw on malformed JSON, and readWorld turns
 * that into an error text and an empty result.
 */
#include "world_reader.h"

namespace vuview {
namespace {

using nlohmann::json;

// at() throws on a missing element, which readWorld catches; elements past the second are ignored,
// so [1, 2, 3] gives {1, 2}.
vuworld::Vec2 vec(const json& j) { return {j.at(0).get<double>(), j.at(1).get<double>()}; }

vuworld::Material material(const json& j) {
    vuworld::Material m;
    // The check must come first: operator[] on a const json must not be given an absent key.
    if (j.contains("colour")) {
        const json& c = j["colour"];
        m.colour = {c.at(0).get<uint8_t>(), c.at(1).get<uint8_t>(), c.at(2).get<uint8_t>()};
    }
    m.reflectivity = j.value("reflectivity", m.reflectivity);
    return m;
}

}  // namespace

std::optional<vuworld::World> readWorld(const json& j, std::string& error) {
    // floor, robot and start are accepted here but not read below.
    static const char* const kKnown[] = {"name", "floor", "walls", "boxes", "balls",
                                         "lights", "robot", "start"};
    for (const auto& [key, value] : j.items()) {
        bool known = false;
        for (const char* k : kKnown) known = known || key == k;
        // A misspelt "ball" thus fails instead of giving a world without balls.
        if (!known) {
            error = "the world has an unknown object '" + key + "'";
            return std::nullopt;
        }
    }
    try {
        vuworld::World w;
        w.name = j.value("name", "");
        for (const json& e : j.value("walls", json::array())) {
            vuworld::Wall wall;
            wall.a = vec(e.at("a"));
            wall.b = vec(e.at("b"));
            // The default is the new wall's own value; a thickness of the wrong type still throws.
            wall.thickness = e.value("thickness", wall.thickness);
            wall.material = material(e);
            w.walls.push_back(wall);
        }
        for (const json& e : j.value("boxes", json::array())) {
            vuworld::Box box;
            box.centre = vec(e.at("centre"));
            box.width = e.value("width", box.width);
            box.depth = e.value("depth", box.depth);
            box.angle = e.value("angle", box.angle);
            // Fixed here, whatever default Box has.
            box.movable = e.value("movable", false);
            box.material = material(e);
            w.boxes.push_back(box);
        }
        for (const json& e : j.value("balls", json::array())) {
            vuworld::Ball ball;
            ball.centre = vec(e.at("centre"));
            ball.radius = e.value("radius", ball.radius);
            ball.material = material(e);
            w.balls.push_back(ball);
        }
        for (const json& e : j.value("lights", json::array())) {
            vuworld::Light light;
            light.position = vec(e.at("position"));
            w.lights.push_back(light);
        }
        return w;
    } catch (const json::exception& e) {
        // One bad entry discards the whole world, including what was already read.
        error = std::string("the world is not as a world file describes it: ") + e.what();
        return std::nullopt;
    }
}

}  // namespace vuview
