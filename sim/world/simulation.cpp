/*
 * Advances every robot of a world in fixed steps and turns the result into what each robot would
 * report. A step ramps the wheel speeds towards their commands, hands them to the physics as body
 * velocities, then works back from the poses that come out to encoder counts, motor currents and
 * battery use. Sensor rows are measured only when asked for and kept until the step count moves on
 * or the world is altered. Setters and queries act on the selected robot, while stepping covers
 * them all.
 */
#include "simulation.h"

#include <algorithm>
#include <cmath>

#include "robot/management.h"

namespace vuworld {

namespace {

// Clamps first because converting a double outside int's range is undefined behaviour.
int toInt(double value) { return static_cast<int>(std::clamp(value, -2147483648.0, 2147483647.0)); }

// readings() indexes the management array by each scale's channel, so the two sizes must agree.
static_assert(std::tuple_size_v<decltype(Readings::management)> ==
              jtuvra::robot::kManagementScales.size());

// A motor that drives against a load it cannot move for this long reports
// an error.
constexpr double kOverloadSeconds = 1.0;

// Each robot's sensors draw from a block of noise streams of its own.
constexpr uint64_t kStreamsPerRobot = 1024;

}  // namespace

// The physics is built on the member copy of the world, and the robots are counted from the
// physics, so the members must stay declared in that order.
Simulation::Simulation(const World& world, uint64_t seed)
    : world_(world),
      physics_(std::make_unique<Physics>(world_)),
      robots_(static_cast<size_t>(physics_->robotCount())),
      noise_(world.sensors.noise) {
    for (size_t r = 0; r < robots_.size(); ++r) {
        for (size_t k = 0; k < kSensorKindCount; ++k) {
            const SensorKind& kind = kSensorKinds[k];
            std::vector<Channel>& channels = robots_[r].sensors[k].channels;
            channels.reserve(kind.count);
            // The first robot's streams are those of a world of one.
            for (uint64_t i = 0; i < kind.count; ++i) {
                // Stream numbers must not overlap: robot 1's first channel of a kind draws from
                // firstStream + 1024. This holds while the registry's own streams stay below 1024.
                channels.emplace_back(world.sensors.models[k], seed,
                                      kind.firstStream + i + kStreamsPerRobot * r);
            }
        }
    }
}

// An index out of range leaves the selection as it was. The physics keeps a selection too, and
// both must change together, as robot() reads the pose from there.
void Simulation::select(int robot) {
    if (robot < 0 || robot >= robotCount()) return;
    selected_ = robot;
    physics_->select(robot);
}

void Simulation::step() {
    const RobotGeometry& g = world_.robot;
    const double dt = kStepSeconds;
    const double metres = g.metresPerSecondPerUnit;
    const size_t n = robots_.size();
    std::vector<std::array<double, 2>> turnings(n);  // speed units at which each wheel turns
    std::vector<Physics::Drive> drives(n);
    std::vector<Pose> before(n);
    for (size_t r = 0; r < n; ++r) {
        RobotState& robot = robots_[r];
        // With an empty battery the target is zero, so the wheels ramp down rather than stop at
        // once.
        const bool flat = chargeOf(robot) <= 0;
        std::array<double, 2>& turning = turnings[r];
        for (size_t i = 0; i < 2; ++i) {
            Wheel& w = robot.wheels[i];
            const double target =
                flat ? 0.0 : std::clamp<double>(w.command, -g.maxSpeed, g.maxSpeed);
            const double ramp = g.acceleration * dt;
            // With the default acceleration the ramp is 2000 * 0.01 = 20 units a step, so reaching
            // 600 from rest takes 30 steps. The last change is cut to the remainder, which lets
            // the drive land on exactly 0, as wheelsStill() tests.
            w.drive += std::clamp(target - w.drive, -ramp, ramp);
            // A stalled wheel keeps its drive, so the load further down still sees the motor
            // pushing.
            turning[i] = w.stalled ? 0 : w.drive;
        }
        // Forward speed, then turn rate, anticlockwise positive: 100 left and 200 right at 0.001
        // m/s a unit give 0.15 m/s and 0.1 / 0.27 = 0.37 rad/s.
        drives[r] = {(turning[0] + turning[1]) / 2 * metres,
                     (turning[1] - turning[0]) * metres / g.wheelBase};
        before[r] = physics_->robotPose(static_cast<int>(r));
    }
    // All robots move in one call, so every drive and starting pose has to be gathered before it.
    physics_->stepAll(dt, drives.data(), n);

    for (size_t r = 0; r < n; ++r) {
        RobotState& robot = robots_[r];
        const std::array<double, 2>& turning = turnings[r];
        const Pose after = physics_->robotPose(static_cast<int>(r));
        // What each wheel travelled: the motion along the mean heading of the
        // step, as an arc, with the turn shared between the wheels. Sideways
        // motion (a push) turns no wheel.
        const double dTheta = after.heading - before[r].heading;
        // The heading change is not wrapped, so this relies on the physics letting a heading run
        // on past pi instead of jumping a full turn.
        const double mid = before[r].heading + dTheta / 2;
        const double along =
            (after.x - before[r].x) * std::cos(mid) + (after.y - before[r].y) * std::sin(mid);
        const double half = dTheta / 2;
        // Stretches the chord to its arc; near zero turn the two are equal and the division would
        // be 0 / 0.
        const double arc = std::abs(half) < 1e-9 ? along : along * half / std::sin(half);
        std::array<double, 2> travel{arc - dTheta * g.wheelBase / 2,
                                     arc + dTheta * g.wheelBase / 2};
        // Box2D works in single precision: a wheel that stands still moves by
        // its rounding, which no encoder would count.
        for (double& t : travel) t = std::abs(t) < 1e-6 ? 0 : t;
        const double countsPerMetre = g.countsPerRevolution / (2 * kPi * g.wheelRadius);
        const Battery& b = world_.battery;
        double total = b.idleCurrent;
        for (size_t i = 0; i < 2; ++i) {
            Wheel& w = robot.wheels[i];
            const double free = turning[i] * metres * dt;
            // Slip blends real travel with what a free wheel would cover. Blocked at 100 units
            // with slip 0.5, a step counts half of 0.001 m, about 2 counts at the default wheel
            // size.
            const double counts = (travel[i] + g.slip * (free - travel[i])) * countsPerMetre;
            w.counted += counts;
            w.measured = counts / countsPerMetre / (metres * dt);
            const double moving = travel[i] / (metres * dt);  // speed units
            const double load = std::abs(w.drive - moving);
            w.current = b.currentPerSpeed * std::abs(moving) + b.stallCurrent * load;
            total += w.current;
            const bool overloaded = std::abs(w.drive) >= 20 && load > 0.5 * std::abs(w.drive);
            // A single step without overload starts the time again from zero.
            w.overloadedFor = overloaded ? w.overloadedFor + dt : 0;
        }
        // Milliamps over dt seconds, as mAh.
        robot.usedMilliampHours += total * dt / 3600;
    }
    // Moving the count on is also what makes every cached sensor row stale.
    ++steps_;
}

void Simulation::setSpeed(int left, int right) {
    me().wheels[0].command = left;
    me().wheels[1].command = right;
}

// Sets the counters outright, dropping any fraction of a count; later travel adds to these values.
void Simulation::setPositions(int left, int right) {
    me().wheels[0].counted = left;
    me().wheels[1].counted = right;
}

void Simulation::setHead(double panDegrees, double tiltDegrees) {
    me().panDegrees = panDegrees;
    me().tiltDegrees = tiltDegrees;
}

bool Simulation::addBall(const Ball& ball) {
    // Refused before anything changes, so the world and the physics keep the same objects.
    if (physics_->movableCount() >= kMaxMovables) return false;
    world_.balls.push_back(ball);
    physics_->addBall(ball);
    forget();
    return true;
}

bool Simulation::addBox(const Box& box) {
    // Fixed boxes take no place in the view and are not limited here.
    if (box.movable && physics_->movableCount() >= kMaxMovables) return false;
    world_.boxes.push_back(box);
    physics_->addBox(box);
    forget();
    return true;
}

void Simulation::stallWheel(int wheel, bool stalled) {
    if (wheel == 0 || wheel == 1) me().wheels[static_cast<size_t>(wheel)].stalled = stalled;
}

double Simulation::chargeOf(const RobotState& r) const {
    // A fraction of capacity, held at zero once more is used than there was: 300 mAh used of a
    // full 1500 leaves 0.8.
    return std::max(0.0, world_.battery.charge - r.usedMilliampHours / world_.battery.capacity);
}

double Simulation::chargeFraction() const { return chargeOf(me()); }

Readings Simulation::readings() const {
    const std::array<Wheel, 2>& wheels = me().wheels;
    Readings r;
    const Battery& b = world_.battery;
    double total = b.idleCurrent;
    for (size_t i = 0; i < 2; ++i) {
        // The command as given, even beyond maxSpeed, where the drive is clamped.
        r.speed[i] = wheels[i].command;
        // Whole counts, rounded down: 12.7 reads 12 and -0.3 reads -1.
        r.position[i] = toInt(std::floor(wheels[i].counted));
        total += wheels[i].current;
    }
    const double charge = chargeFraction();
    r.charge = toInt(std::round(charge * b.capacity));
    const double voltage = b.emptyVoltage + (b.fullVoltage - b.emptyVoltage) * charge;
    // Each channel in the raw units that the natives scale back.
    using namespace jtuvra::robot;
    const std::pair<Scale, double> channels[] = {{kBatteryVoltage, voltage},
                                                 {kConsumptionCurrent, total},
                                                 {kTemperature, b.temperature},
                                                 {kLeftMotorCurrent, wheels[0].current},
                                                 {kRightMotorCurrent, wheels[1].current},
                                                 {kBatteryTemperature, b.batteryTemperature}};
    for (const auto& [scale, value] : channels) {
        r.management[static_cast<size_t>(scale.channel)] =
            toInt(std::round(value * scale.divisor / scale.multiplier));
    }
    r.motorStatus[2] = wheels[0].overloadedFor >= kOverloadSeconds ? 1 : 0;
    r.motorStatus[5] = wheels[1].overloadedFor >= kOverloadSeconds ? 1 : 0;
    return r;
}

const std::vector<int>& Simulation::sensor(size_t kind) {
    Row& row = me().sensors[kind];
    if (row.step != steps_) {
        const std::vector<double> raw = kSensorKinds[kind].measure(world_, *physics_, robot());
        row.values.resize(row.channels.size());
        // The shorter length bounds the loop; a channel without a measure keeps its earlier value,
        // zero at first.
        for (size_t i = 0; i < std::min(raw.size(), row.values.size()); ++i) {
            row.values[i] = row.channels[i].report(raw[i], steps_, noise_);
        }
        row.step = steps_;
    }
    return row.values;
}

View Simulation::view() const {
    View v;
    v.robot = robot();
    v.panDegrees = me().panDegrees;
    v.tiltDegrees = me().tiltDegrees;
    v.movableCount = std::min(physics_->movableCount(), kMaxMovables);
    for (int i = 0; i < v.movableCount; ++i)
        v.movables[static_cast<size_t>(i)] = physics_->movable(i);
    // A world without a robot list leaves robotCount at 0.
    if (!world_.robots.empty()) {
        v.robotCount = std::min(physics_->robotCount(), static_cast<int>(kMaxRobots));
        v.self = selected_;
        for (int i = 0; i < v.robotCount; ++i)
            v.robots[static_cast<size_t>(i)] = physics_->robotPose(i);
    }
    return v;
}

}  // namespace vuworld
