/*
 * Models the arena from above as a flat Box2D world, in centimetres inside and metres outside. The
 * constructor turns walls, balls, boxes and robots into bodies, and each fixture points at a Tag
 * that tells rays and contact checks what it is. stepAll sets the robots' velocities, lets Box2D
 * resolve the collisions and stops the robots again. Poses, contacts and rays concern the robot
 * chosen by select. castNear reads the list that anythingNearRobot last gathered, so that call
 * must come first and be repeated after things move.
 */
#include "physics.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <optional>

namespace vuworld {
namespace {

// Box2D keeps contact skins and slops of a few of its length units, tuned
// for bodies of about a unit; centimetres put a 3 cm ball and a 15 cm robot
// in that range and make the skins a fraction of a millimetre.
constexpr double kUnits = 100;

b2Vec2 toUnits(Vec2 p) {
    return {static_cast<float>(p.x * kUnits), static_cast<float>(p.y * kUnits)};
}
Vec2 toMetres(const b2Vec2& p) { return {p.x / kUnits, p.y / kUnits}; }

enum class Kind : uint8_t { kRobot, kFixed, kMovable };

// What the rays and contacts need to know of a fixture.
struct Tag {
    Kind kind;
    double reflectivity;
    double height;
};

const Tag& tagOf(const b2Fixture* f) {
    // Box2D 2.4.1 offers the user data only from a non-const fixture.
    return *reinterpret_cast<const Tag*>(const_cast<b2Fixture*>(f)->GetUserData().pointer);
}

// Floor friction for things that slide or roll, as velocity damping.
constexpr float kBallDamping = 1.5f;
// Box2D divides the speed by about 1 + dt * damping in each step: in 10 ms a box loses nearly 6 %
// of its speed and a ball about 1.5 %.
constexpr float kBoxDamping = 6.0f;

}  // namespace

struct Physics::Impl {
    // No gravity, because the plane is the floor; damping and contacts are what slow things down.
    b2World world{b2Vec2(0, 0)};
    // Every robot's body; robot is the selected one, the one whose sensors
    // cast the rays and which they never meet.
    std::vector<b2Body*> robots;
    b2Body* robot = nullptr;
    std::vector<b2Body*> movables;
    std::deque<Tag> tags;  // stable: the fixtures point at them
    // How many balls stand at the front of movables, and so the index the next ball takes. With
    // two balls and one box, a third ball goes in at 2 and the box moves from 2 to 3, so an index
    // kept from before may name another body.
    int balls = 0;
    // Filled by anythingNearRobot and read by castNear; it does not follow later steps or a new
    // selection.
    std::vector<b2Fixture*> near;

    // The fixture keeps a bare pointer to the entry, so entries may be added at the end of the
    // deque but not erased while their fixture lives.
    b2FixtureUserData tag(Kind kind, double reflectivity, double height) {
        tags.push_back({kind, reflectivity, height});
        b2FixtureUserData data;
        data.pointer = reinterpret_cast<uintptr_t>(&tags.back());
        return data;
    }

    void addPolygon(b2BodyType type, Vec2 centre, double halfWidth, double halfDepth, double angle,
                    double height, const Material& m, double mass) {
        b2BodyDef def;
        def.type = type;
        def.position = toUnits(centre);
        def.angle = static_cast<float>(angle);
        def.linearDamping = kBoxDamping;
        def.angularDamping = kBoxDamping;
        b2Body* body = world.CreateBody(&def);
        b2PolygonShape shape;
        const float hw = static_cast<float>(halfWidth * kUnits);
        const float hd = static_cast<float>(halfDepth * kUnits);
        shape.SetAsBox(hw, hd);
        b2FixtureDef fixture;
        fixture.shape = &shape;
        // Box2D derives mass from density and area. SetAsBox takes half sides, so a 10 cm by 20 cm
        // box has 4 * 5 * 10 = 200 square units, and 0.1 kg gives a density of 0.0005. A static
        // body ignores it.
        fixture.density = static_cast<float>(mass / (4.0 * hw * hd));
        fixture.friction = 0.4f;
        fixture.userData =
            tag(type == b2_staticBody ? Kind::kFixed : Kind::kMovable, m.reflectivity, height);
        body->CreateFixture(&fixture);
        if (type == b2_dynamicBody) movables.push_back(body);
    }

    void addBall(const Ball& ball) {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.position = toUnits(ball.centre);
        def.linearDamping = kBallDamping;
        def.angularDamping = kBallDamping;
        b2Body* body = world.CreateBody(&def);
        b2CircleShape shape;
        shape.m_radius = static_cast<float>(ball.radius * kUnits);
        b2FixtureDef fixture;
        fixture.shape = &shape;
        // Mass over the disc's area in square units, so that the body weighs ball.mass whatever
        // its radius.
        fixture.density = static_cast<float>(ball.mass / (kPi * shape.m_radius * shape.m_radius));
        fixture.friction = 0.2f;
        fixture.restitution = 0.3f;
        fixture.userData = tag(Kind::kMovable, ball.material.reflectivity, 2 * ball.radius);
        body->CreateFixture(&fixture);
        // After the balls there are before it, ahead of the movable boxes.
        movables.insert(movables.begin() + balls++, body);
    }

    void addBox(const Box& box) {
        addPolygon(box.movable ? b2_dynamicBody : b2_staticBody, box.centre, box.width / 2,
                   box.depth / 2, box.angle, box.height, box.material, box.mass);
    }
};

Physics::Physics(const World& w) : impl_(std::make_unique<Impl>()) {
    Impl& p = *impl_;
    for (const Wall& wall : w.walls) {
        const double dx = wall.b.x - wall.a.x, dy = wall.b.y - wall.a.y;
        const double length = std::hypot(dx, dy);
        // Lengthened by half its thickness at each end, so that walls meeting
        // at a corner close it.
        p.addPolygon(b2_staticBody, {(wall.a.x + wall.b.x) / 2, (wall.a.y + wall.b.y) / 2},
                     (length + wall.thickness) / 2, wall.thickness / 2, std::atan2(dy, dx),
                     wall.height, wall.material, 1);
    }
    // Balls first, then movable boxes: the order of the view's movables.
    for (const Ball& ball : w.balls) p.addBall(ball);
    // Fixed boxes come through here too, but do not enter movables.
    for (const Box& box : w.boxes) p.addBox(box);

    // All robots share the radius and mass of w.robot; start, reflectivity and height are their
    // own.
    const auto addRobot = [&](const Pose& start, double reflectivity, double height) {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.position = toUnits({start.x, start.y});
        def.angle = static_cast<float>(start.heading);
        // A robot standing still would otherwise fall asleep, and its contacts with other resting
        // bodies would no longer be updated.
        def.allowSleep = false;
        // Box2D then sweeps the robot against moving bodies as well as static ones, so that a long
        // step does not carry it through a ball.
        def.bullet = true;
        b2Body* body = p.world.CreateBody(&def);
        b2CircleShape shape;
        shape.m_radius = static_cast<float>(w.robot.bodyRadius * kUnits);
        b2FixtureDef fixture;
        fixture.shape = &shape;
        fixture.density =
            static_cast<float>(w.robot.mass / (kPi * shape.m_radius * shape.m_radius));
        fixture.friction = 0.2f;
        fixture.userData = p.tag(Kind::kRobot, reflectivity, height);
        body->CreateFixture(&fixture);
        p.robots.push_back(body);
    };
    if (w.robots.empty()) {
        // Reflectivity and height can stay 0: this robot is the only one, and rays leave out the
        // selected robot.
        addRobot(w.start, 0, 0);
    } else {
        for (const RobotEntry& r : w.robots) {
            addRobot(r.start, r.body.reflectivity,
                     kRobotBodyHeight + (r.hasMarker ? kMarkerHeight : 0));
        }
    }
    // Both branches add at least one robot when the list is not empty or is empty, so there is a
    // first.
    p.robot = p.robots.front();
}

int Physics::robotCount() const { return static_cast<int>(impl_->robots.size()); }

// An index out of range throws std::out_of_range. The list for castNear still belongs to the robot
// selected before, until anythingNearRobot runs again.
void Physics::select(int i) { impl_->robot = impl_->robots.at(static_cast<size_t>(i)); }

Pose Physics::robotPose(int i) const {
    const b2Body* body = impl_->robots.at(static_cast<size_t>(i));
    const Vec2 p = toMetres(body->GetPosition());
    return {p.x, p.y, body->GetAngle()};
}

Physics::~Physics() = default;

void Physics::addBall(const Ball& ball) { impl_->addBall(ball); }
void Physics::addBox(const Box& box) { impl_->addBox(box); }

// Drives the first robot, whichever one is selected; others start the step at rest and move only
// if pushed.
void Physics::step(double dt, double forward, double turn) {
    const std::array<Drive, 1> one{{{forward, turn}}};
    stepAll(dt, one.data(), one.size());
}

// Drives beyond the last robot are ignored, and a robot without a drive starts at rest, since each
// step ends with zero velocities.
void Physics::stepAll(double dt, const Drive* drives, size_t count) {
    for (size_t i = 0; i < count && i < impl_->robots.size(); ++i) {
        b2Body* robot = impl_->robots[i];
        const double forward = drives[i].forward, turn = drives[i].turn;
        // Along the chord of the arc that the step would drive, so that a step
        // nothing stops ends exactly on that arc.
        const double half = turn * dt / 2;
        // With forward 0.1 m/s, turn 2 rad/s and dt 0.1 s, half is 0.1 rad: the chord speed is 0.1
        // * sin(0.1) / 0.1, about 0.0998 m/s, at 0.1 rad from the old heading. Near zero turn the
        // quotient would become 0 / 0, so the speed is used as it is.
        const double chord = std::abs(half) < 1e-9 ? forward : forward * std::sin(half) / half;
        const double direction = robot->GetAngle() + half;
        robot->SetLinearVelocity(b2Vec2(static_cast<float>(chord * std::cos(direction) * kUnits),
                                        static_cast<float>(chord * std::sin(direction) * kUnits)));
        robot->SetAngularVelocity(static_cast<float>(turn));
    }
    // Eight velocity and three position iterations of Box2D's solver.
    impl_->world.Step(static_cast<float>(dt), 8, 3);
    // The wheels hold each robot where the step left it.
    for (b2Body* robot : impl_->robots) {
        robot->SetLinearVelocity(b2Vec2(0, 0));
        robot->SetAngularVelocity(0);
    }
}

Pose Physics::robot() const {
    const Vec2 p = toMetres(impl_->robot->GetPosition());
    return {p.x, p.y, impl_->robot->GetAngle()};
}

// A jump, not a drive: nothing on the way stops it, and Box2D looks for new contacts only in the
// next step, so the touch queries lag until then.
void Physics::placeRobot(const Pose& pose) {
    impl_->robot->SetTransform(toUnits({pose.x, pose.y}), static_cast<float>(pose.heading));
}

namespace {
template <typename Accept>
bool touching(const b2Body* body, Accept accept) {
    // The list also holds pairs whose bounding boxes merely overlap, hence the test of IsTouching.
    for (const b2ContactEdge* e = body->GetContactList(); e != nullptr; e = e->next) {
        if (!e->contact->IsTouching()) continue;
        const b2Fixture* a = e->contact->GetFixtureA();
        const b2Fixture* b = e->contact->GetFixtureB();
        // Box2D may put the body on either side of the contact.
        const b2Fixture* other = a->GetBody() == body ? b : a;
        if (accept(tagOf(other))) return true;
    }
    return false;
}
}  // namespace

// Any tag is accepted, so balls, movable boxes and other robots count as well as walls.
bool Physics::robotTouches() const {
    return touching(impl_->robot, [](const Tag&) { return true; });
}

bool Physics::robotTouchesFixed() const {
    return touching(impl_->robot, [](const Tag& t) { return t.kind == Kind::kFixed; });
}

int Physics::movableCount() const { return static_cast<int>(impl_->movables.size()); }

Pose Physics::movable(int i) const {
    const b2Body* body = impl_->movables.at(static_cast<size_t>(i));
    const Vec2 p = toMetres(body->GetPosition());
    return {p.x, p.y, body->GetAngle()};
}

void Physics::placeMovable(int i, const Pose& pose) {
    b2Body* body = impl_->movables.at(static_cast<size_t>(i));
    body->SetTransform(toUnits({pose.x, pose.y}), static_cast<float>(pose.heading));
    // Without this the body would carry its old motion on from the new place.
    body->SetLinearVelocity(b2Vec2(0, 0));
    body->SetAngularVelocity(0);
    // SetTransform does not wake a sleeping body, which would then not react to its new
    // surroundings.
    body->SetAwake(true);
}

namespace {

// Keeps the closest hit of a ray. Box2D reports fixtures in no order of distance, and the value
// returned tells it how to go on.
class Nearest : public b2RayCastCallback {
public:
    explicit Nearest(const b2Body* self) : self_(self) {}
    float ReportFixture(b2Fixture* f, const b2Vec2&, const b2Vec2&, float fraction) override {
        const Tag& t = tagOf(f);
        // -1 makes Box2D pass over this fixture and leave the ray's length alone.
        if (f->GetBody() == self_) return -1;
        if (!hit_ || fraction < fraction_) {
            fraction_ = fraction;
            hit_ = Hit{0, t.reflectivity, t.height};
        }
        // Cuts the ray off at this hit, so that Box2D can skip whatever lies farther away.
        return fraction;
    }
    std::optional<Hit> result(double length) {
        // The fraction is the same in either unit, so the length in metres gives metres: 0.25 of a
        // 0.8 m ray is 0.2 m.
        if (hit_) hit_->distance = fraction_ * length;
        return hit_;
    }

private:
    const b2Body* self_;
    std::optional<Hit> hit_;
    float fraction_ = 1;
};

// Collects each fixture the ray enters except the robot's own, in the order Box2D finds them,
// which need not be by distance.
class Every : public b2RayCastCallback {
public:
    Every(const b2Body* self, double length) : self_(self), length_(length) {}
    float ReportFixture(b2Fixture* f, const b2Vec2&, const b2Vec2&, float fraction) override {
        const Tag& t = tagOf(f);
        if (f->GetBody() != self_) hits.push_back({fraction * length_, t.reflectivity, t.height});
        // 1 keeps the ray at full length, so a near hit does not hide those behind it.
        return 1;
    }
    std::vector<Hit> hits;

private:
    const b2Body* self_;
    double length_;
};

// Box2D asserts that a ray has a length; in single precision, far from the
// origin, a short one may have none.
bool hasLength(const b2Vec2& from, const b2Vec2& to) { return (to - from).LengthSquared() > 0; }

}  // namespace

std::optional<Hit> Physics::cast(Vec2 from, Vec2 to) const {
    Nearest nearest(impl_->robot);
    const b2Vec2 a = toUnits(from), b = toUnits(to);
    // Gives the same answer as a ray that meets nothing.
    if (!hasLength(a, b)) return std::nullopt;
    impl_->world.RayCast(&nearest, a, b);
    return nearest.result(std::hypot(to.x - from.x, to.y - from.y));
}

std::vector<Hit> Physics::castAll(Vec2 from, Vec2 to) const {
    Every every(impl_->robot, std::hypot(to.x - from.x, to.y - from.y));
    const b2Vec2 a = toUnits(from), b = toUnits(to);
    if (hasLength(a, b)) impl_->world.RayCast(&every, a, b);
    return every.hits;
}

// Gathers candidates once so that many castNear calls can share them. reach is half the side of a
// square about the robot's centre, not a distance from its edge, so it has to include the body's
// radius. Box2D compares slightly enlarged boxes, so a fixture just outside may be listed too.
bool Physics::anythingNearRobot(double reach) {
    struct Query : b2QueryCallback {
        std::vector<b2Fixture*>* out;
        const b2Body* self;
        bool ReportFixture(b2Fixture* f) override {
            if (f->GetBody() != self) out->push_back(f);
            return true;
        }
    } query;
    query.self = impl_->robot;
    impl_->near.clear();
    query.out = &impl_->near;
    const b2Vec2 c = impl_->robot->GetPosition();
    const float r = static_cast<float>(reach * kUnits);
    b2AABB box;
    box.lowerBound = c - b2Vec2(r, r);
    box.upperBound = c + b2Vec2(r, r);
    impl_->world.QueryAABB(&query, box);
    return !impl_->near.empty();
}

// Sees only the fixtures in near. The caller supplies length, the metres between from and to,
// which saves a square root per ray; a wrong value scales the distance wrongly.
std::optional<Hit> Physics::castNear(Vec2 from, Vec2 to, double length) const {
    b2RayCastInput input;
    input.p1 = toUnits(from);
    input.p2 = toUnits(to);
    input.maxFraction = 1;
    std::optional<Hit> best;
    float bestFraction = 1;
    const b2Vec2 low = b2Min(input.p1, input.p2), high = b2Max(input.p1, input.p2);
    for (b2Fixture* f : impl_->near) {
        // Child 0 is the whole shape, as circles and polygons have just one.
        const b2AABB& box = f->GetAABB(0);
        // Skips fixtures whose bounding box misses the segment's, before the costlier exact test.
        if (box.lowerBound.x > high.x || box.lowerBound.y > high.y || box.upperBound.x < low.x ||
            box.upperBound.y < low.y) {
            continue;
        }
        b2RayCastOutput output;
        // On equal fractions the fixture found first stays.
        if (!f->RayCast(&output, input, 0) || (best && output.fraction >= bestFraction)) continue;
        const Tag& t = tagOf(f);
        bestFraction = output.fraction;
        best = Hit{0, t.reflectivity, t.height};
    }
    if (best) best->distance = bestFraction * length;
    return best;
}

}  // namespace vuworld
