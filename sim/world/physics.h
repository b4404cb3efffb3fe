// The physics of the arena: the robot's body, the walls, boxes and balls, and
// the rays the sensors cast. Box2D does the work; nothing else sees it.
#ifndef VUWORLD_PHYSICS_H
#define VUWORLD_PHYSICS_H

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "world.h"

namespace vuworld {

// What a ray met.
struct Hit {
    double distance = 0;  // metres from the ray's start
    double reflectivity = 1;
    double height = 0;  // of the thing hit, metres
};

class Physics {
public:
    explicit Physics(const World& world);
    ~Physics();
    Physics(const Physics&) = delete;
    Physics& operator=(const Physics&) = delete;

    // After the start: a ball goes after the other balls, a movable box last.
    void addBall(const Ball& ball);
    void addBox(const Box& box);

    // One step of dt seconds, the robot driven at forward metres per second
    // and turn radians per second for the whole step, unless something
    // stops it.
    void step(double dt, double forward, double turn);

    // In a world of several robots, each in the world's order; the first is
    // selected at the start. What follows (the robot's pose, its contacts,
    // the rays that never meet it) is about the selected one.
    int robotCount() const;
    void select(int i);
    Pose robotPose(int i) const;
    struct Drive {
        double forward, turn;
    };
    // One step with each robot driven as step drives the one.
    void stepAll(double dt, const Drive* drives, size_t count);

    Pose robot() const;
    void placeRobot(const Pose& pose);
    // Touching anything; touching a wall or a fixed box.
    bool robotTouches() const;
    bool robotTouchesFixed() const;

    // Balls, then movable boxes, in the world's order.
    int movableCount() const;
    Pose movable(int i) const;
    void placeMovable(int i, const Pose& pose);

    // The nearest thing other than the robot on the segment, if any (other
    // robots are things).
    std::optional<Hit> cast(Vec2 from, Vec2 to) const;
    // The same, looking only at what lies near the robot (within reach of
    // its body): cheap when nothing does.
    bool anythingNearRobot(double reach);
    std::optional<Hit> castNear(Vec2 from, Vec2 to, double length) const;
    // Everything other than the robot on the segment.
    std::vector<Hit> castAll(Vec2 from, Vec2 to) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vuworld

#endif
