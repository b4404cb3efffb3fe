/*
 * Moves a two-wheeled robot in fixed steps and derives what it would report. A step ramps each
 * wheel towards its command, gives the physics a forward and a turning speed, and works out
 * encoder counts, current and overload from the motion that really resulted. Readings come from
 * that wheel state and the charge used, while sensor rows are measured on demand and cached until
 * the step number changes or forget() drops them. Wheel 0 is the left one, wheel 1 the right.
 */
#include "simulation.h"

#include <algorithm>
#include <cmath>

#include "robot/management.h"

namespace vuworld {

namespace {

// Clamped first, as casting a double outside int's range is undefined.
int toInt(double value) { return static_cast<int>(std::clamp(value, -2147483648.0, 2147483647.0)); }

static_assert(std::tuple_size_v<decltype(Readings::management)> ==
              jtuvra::robot::kManagementScales.size());

// A motor that drives against a load it cannot move for this long reports
// an error.
constexpr double kOverloadSeconds = 1.0;

}  // namespace

// The physics is built from the member world_, so world_ must stay declared before physics_. Each
// channel gets its own stream number: with a firstStream of 10, the third channel has 12.
Simulation::Simulation(const World& world, uint64_t seed)
    : world_(world), physics_(std::make_unique<Physics>(world_)), noise_(world.sensors.noise) {
    for (size_t k = 0; k < kSensorKindCount; ++k) {
        const SensorKind& kind = kSensorKinds[k];
        std::vector<Channel>& channels = sensors_[k].channels;
        channels.reserve(kind.count);
        for (uint64_t i = 0; i < kind.count; ++i) {
            channels.emplace_back(world.sensors.models[k], seed, kind.firstStream + i);
        }
    }
}

void Simulation::step() {
    const RobotGeometry& g = world_.robot;
    const double dt = kStepSeconds;
    // A flat battery sets the target to 0, so the wheels slow along the ramp instead of stopping
    // dead.
    const bool flat = chargeFraction() <= 0;
    std::array<double, 2> turning{};  // speed units at which each wheel turns
    for (size_t i = 0; i < 2; ++i) {
        Wheel& w = wheels_[i];
        const double target = flat ? 0.0 : std::clamp<double>(w.command, -g.maxSpeed, g.maxSpeed);
        const double ramp = g.acceleration * dt;
        // At 2000 units per second a step changes the drive by at most 20: a command of 50 from
        // rest gives 20, 40, 50.
        w.drive += std::clamp(target - w.drive, -ramp, ramp);
        // A stalled wheel's drive still ramps up, which is what makes its load and current rise
        // below.
        turning[i] = w.stalled ? 0 : w.drive;
    }
    const double metres = g.metresPerSecondPerUnit;
    const double forward = (turning[0] + turning[1]) / 2 * metres;
    // Positive is anticlockwise: 100 left and 200 right, at 0.001 m/s a unit and a base of 0.27 m,
    // turn at about 0.37 rad/s.
    const double turn = (turning[1] - turning[0]) * metres / g.wheelBase;
    const Pose before = physics_->robot();
    physics_->step(dt, forward, turn);
    const Pose after = physics_->robot();

    // What each wheel travelled: the motion along the mean heading of the
    // step, as an arc, with the turn shared between the wheels. Sideways
    // motion (a push) turns no wheel.
    const double dTheta = after.heading - before.heading;
    const double mid = before.heading + dTheta / 2;
    const double along =
        (after.x - before.x) * std::cos(mid) + (after.y - before.y) * std::sin(mid);
    const double half = dTheta / 2;
    // Lengthens the chord to its arc; the small-angle case avoids dividing 0 by 0.
    const double arc = std::abs(half) < 1e-9 ? along : along * half / std::sin(half);
    std::array<double, 2> travel{arc - dTheta * g.wheelBase / 2, arc + dTheta * g.wheelBase / 2};
    // Box2D works in single precision: a wheel that stands still moves by
    // its rounding, which no encoder would count.
    for (double& t : travel) t = std::abs(t) < 1e-6 ? 0 : t;
    const double countsPerMetre = g.countsPerRevolution / (2 * kPi * g.wheelRadius);
    const Battery& b = world_.battery;
    double total = b.idleCurrent;
    for (size_t i = 0; i < 2; ++i) {
        Wheel& w = wheels_[i];
        const double free = turning[i] * metres * dt;
        // Slip blends real travel with free travel. A blocked wheel driven at 600 would run 0.006
        // m free; a slip of 0.5 counts 0.003 m of it, which measured gives as 300 units.
        const double counts = (travel[i] + g.slip * (free - travel[i])) * countsPerMetre;
        w.counted += counts;
        w.measured = counts / countsPerMetre / (metres * dt);
        const double moving = travel[i] / (metres * dt);  // speed units
        const double load = std::abs(w.drive - moving);
        // With the default battery a wheel running free at 600 draws 240 mA, and one held still at
        // that drive 480 mA.
        w.current = b.currentPerSpeed * std::abs(moving) + b.stallCurrent * load;
        total += w.current;
        const bool overloaded = std::abs(w.drive) >= 20 && load > 0.5 * std::abs(w.drive);
        // One step without overload restarts the time from 0.
        w.overloadedFor = overloaded ? w.overloadedFor + dt : 0;
    }
    usedMilliampHours_ += total * dt / 3600;
    ++steps_;
}

// Kept as given: step() clamps its own copy, so readings() reports the unclamped command.
void Simulation::setSpeed(int left, int right) {
    wheels_[0].command = left;
    wheels_[1].command = right;
}

void Simulation::setPositions(int left, int right) {
    wheels_[0].counted = left;
    wheels_[1].counted = right;
}

void Simulation::setHead(double panDegrees, double tiltDegrees) {
    panDegrees_ = panDegrees;
    tiltDegrees_ = tiltDegrees;
}

// The ball goes into both world_ and the physics, since sensor measurements take both.
bool Simulation::addBall(const Ball& ball) {
    if (physics_->movableCount() >= kMaxMovables) return false;
    world_.balls.push_back(ball);
    physics_->addBall(ball);
    forget();
    return true;
}

// A fixed box takes no place in the view, so the limit on movables does not apply to it.
bool Simulation::addBox(const Box& box) {
    if (box.movable && physics_->movableCount() >= kMaxMovables) return false;
    world_.boxes.push_back(box);
    physics_->addBox(box);
    forget();
    return true;
}

void Simulation::stallWheel(int wheel, bool stalled) {
    if (wheel == 0 || wheel == 1) wheels_[static_cast<size_t>(wheel)].stalled = stalled;
}

double Simulation::chargeFraction() const {
    return std::max(0.0, world_.battery.charge - usedMilliampHours_ / world_.battery.capacity);
}

Readings Simulation::readings() const {
    Readings r;
    const Battery& b = world_.battery;
    double total = b.idleCurrent;
    for (size_t i = 0; i < 2; ++i) {
        r.speed[i] = wheels_[i].command;
        // Rounds down on both sides of zero, so -0.5 reads as -1; the fraction stays in counted.
        r.position[i] = toInt(std::floor(wheels_[i].counted));
        total += wheels_[i].current;
    }
    const double charge = chargeFraction();
    r.charge = toInt(std::round(charge * b.capacity));
    const double voltage = b.emptyVoltage + (b.fullVoltage - b.emptyVoltage) * charge;
    // Each channel in the raw units that the natives scale back.
    using namespace jtuvra::robot;
    const std::pair<Scale, double> channels[] = {{kBatteryVoltage, voltage},
                                                 {kConsumptionCurrent, total},
                                                 {kTemperature, b.temperature},
                                                 {kLeftMotorCurrent, wheels_[0].current},
                                                 {kRightMotorCurrent, wheels_[1].current},
                                                 {kBatteryTemperature, b.batteryTemperature}};
    for (const auto& [scale, value] : channels) {
        // Undoes the natives' scaling: with a divisor of 10 and a multiplier of 1, 25.4 becomes
        // 254.
        r.management[static_cast<size_t>(scale.channel)] =
            toInt(std::round(value * scale.divisor / scale.multiplier));
    }
    r.motorStatus[2] = wheels_[0].overloadedFor >= kOverloadSeconds ? 1 : 0;
    r.motorStatus[5] = wheels_[1].overloadedFor >= kOverloadSeconds ? 1 : 0;
    return r;
}

// Repeated calls within a step return the same values, noise included. The reference is to the
// cached row, which a later measurement overwrites in place. kind must be below kSensorKindCount.
const std::vector<int>& Simulation::sensor(size_t kind) {
    Row& row = sensors_[kind];
    if (row.step != steps_) {
        const std::vector<double> raw = kSensorKinds[kind].measure(world_, *physics_, robot());
        row.values.resize(row.channels.size());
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
    v.panDegrees = panDegrees_;
    v.tiltDegrees = tiltDegrees_;
    v.movableCount = std::min(physics_->movableCount(), kMaxMovables);
    for (int i = 0; i < v.movableCount; ++i)
        v.movables[static_cast<size_t>(i)] = physics_->movable(i);
    return v;
}

}  // namespace vuworld
