// A small walled room with a box, a low wall and a red and a green ball,
// seen from the robot's start: the camera's test and benchmark scene.
#ifndef JTUVRA_TESTS_SAMPLE_ROOM_H
#define JTUVRA_TESTS_SAMPLE_ROOM_H

#include "world/world.h"

namespace sampleroom {

inline vuworld::World world() {
    using namespace vuworld;
    World w;
    w.name = "sample room";
    const auto wall = [](Vec2 a, Vec2 b, Colour colour, double height = 0.3) {
        Wall x;
        x.a = a, x.b = b, x.height = height;
        x.material.colour = colour;
        return x;
    };
    const Colour white{210, 205, 195};
    w.walls = {wall({-1.5, -1.0}, {1.5, -1.0}, white), wall({1.5, -1.0}, {1.5, 1.0}, white),
               wall({1.5, 1.0}, {-1.5, 1.0}, white), wall({-1.5, 1.0}, {-1.5, -1.0}, white),
               wall({0.9, 0.15}, {0.9, 0.8}, {120, 140, 170}, 0.2)};
    Box box;
    box.centre = {0.7, -0.5};
    box.width = 0.25, box.depth = 0.2, box.height = 0.15;
    box.angle = 0.5;
    box.material.colour = {170, 120, 60};
    w.boxes = {box};
    Ball red, green;
    red.centre = {0.45, -0.05};
    red.radius = 0.05;
    red.material.colour = {200, 30, 30};
    green.centre = {0.6, 0.35};
    green.radius = 0.05;
    green.material.colour = {40, 200, 60};
    w.balls = {red, green};
    w.start = {-0.4, -0.1, 0.1};
    return w;
}

inline vuworld::View startView(const vuworld::World& w) {
    vuworld::View v;
    v.robot = w.start;
    v.tiltDegrees = -38;
    return v;
}

}  // namespace sampleroom

#endif
