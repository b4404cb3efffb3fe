// The robot in its arena, stepped in fixed steps: its drive, battery and
// sensors over the physics of the arena. It knows nothing of time's source,
// of the board's protocol or of files.
#ifndef VUWORLD_SIMULATION_H
#define VUWORLD_SIMULATION_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "physics.h"
#include "sensors/registry.h"
#include "sensors/response.h"
#include "world.h"

namespace vuworld {

inline constexpr double kStepSeconds = 0.01;

// What the robot reports, in its own units.
struct Readings {
    std::array<int, 2> speed{};     // as commanded
    std::array<int, 2> position{};  // counted by the encoders
    int charge = 0;                 // mAh left
    std::array<int, 6> management{};
    std::array<int, 6> motorStatus{};  // the third and sixth: error flags
};

class Simulation {
public:
    Simulation(const World& world, uint64_t seed);

    void step();
    uint64_t steps() const { return steps_; }
    double seconds() const { return static_cast<double>(steps_) * kStepSeconds; }

    void setSpeed(int left, int right);
    void setPositions(int left, int right);
    void setHead(double panDegrees, double tiltDegrees);

    // For tests of robot programs.
    void stallWheel(int wheel, bool stalled);
    void setNoise(bool on) {
        noise_ = on;
        forget();
    }
    bool noise() const { return noise_; }
    void placeRobot(const Pose& pose) {
        physics_->placeRobot(pose);
        forget();
    }
    // Adds to the world; false when the view has no room for another movable.
    bool addBall(const Ball& ball);
    bool addBox(const Box& box);
    void placeMovable(int i, const Pose& pose) {
        physics_->placeMovable(i, pose);
        forget();
    }

    Readings readings() const;
    // The speeds the wheels turned at in the last step, as their counts
    // measure them, in speed units.
    std::array<double, 2> measuredSpeeds() const {
        return {wheels_[0].measured, wheels_[1].measured};
    }
    // Whether both motors have come to rest.
    bool wheelsStill() const { return wheels_[0].drive == 0 && wheels_[1].drive == 0; }
    // A sensor row's raw values (kind: sensors/registry.h) as the robot
    // reports them now; each is measured once a step.
    const std::vector<int>& sensor(size_t kind);

    View view() const;
    Pose robot() const { return physics_->robot(); }
    bool touches() const { return physics_->robotTouches(); }
    bool touchesFixed() const { return physics_->robotTouchesFixed(); }
    const World& world() const { return world_; }
    double chargeFraction() const;

private:
    struct Wheel {
        int command = 0;
        double drive = 0;     // speed units the motor drives at, after the ramp
        double counted = 0;   // encoder counts
        double measured = 0;  // speed units, from the counts of the last step
        double current = 0;   // mA
        bool stalled = false;
        double overloadedFor = 0;  // seconds
    };
    struct Row {
        std::vector<Channel> channels;
        uint64_t step = UINT64_MAX;  // when values were measured
        std::vector<int> values;
    };

    // Readings measured in this step no longer hold.
    void forget() {
        for (Row& row : sensors_) row.step = UINT64_MAX;
    }

    World world_;
    std::unique_ptr<Physics> physics_;
    std::array<Wheel, 2> wheels_;
    double usedMilliampHours_ = 0;
    double panDegrees_ = 90, tiltDegrees_ = -30;
    bool noise_;
    uint64_t steps_ = 0;
    std::array<Row, kSensorKindCount> sensors_;
};

}  // namespace vuworld

#endif
