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

// In a world of several robots every robot has its wheels, battery, head and
// sensors; the calls below act on the selected one (the first at the start).
class Simulation {
public:
    Simulation(const World& world, uint64_t seed);

    int robotCount() const { return static_cast<int>(robots_.size()); }
    void select(int robot);
    int selected() const { return selected_; }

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
        return {me().wheels[0].measured, me().wheels[1].measured};
    }
    // Whether both motors have come to rest.
    bool wheelsStill() const { return me().wheels[0].drive == 0 && me().wheels[1].drive == 0; }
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

    struct RobotState {
        std::array<Wheel, 2> wheels;
        double usedMilliampHours = 0;
        double panDegrees = 90, tiltDegrees = -30;
        std::array<Row, kSensorKindCount> sensors;
    };

    // Readings measured in this step no longer hold.
    void forget() {
        for (RobotState& r : robots_) {
            for (Row& row : r.sensors) row.step = UINT64_MAX;
        }
    }
    RobotState& me() { return robots_[static_cast<size_t>(selected_)]; }
    const RobotState& me() const { return robots_[static_cast<size_t>(selected_)]; }
    double chargeOf(const RobotState& r) const;

    World world_;
    std::unique_ptr<Physics> physics_;
    std::vector<RobotState> robots_;
    int selected_ = 0;
    bool noise_;
    uint64_t steps_ = 0;
};

}  // namespace vuworld

#endif
