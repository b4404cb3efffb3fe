/*
 * Turns a world text whose values may be distributions into one concrete World for a given seed.
 * drawWorld parses the text once, then lets draw copy the JSON tree with a value in place of each
 * distribution, sends the copy through parseWorld and tests the result with overlap, until a draw
 * is free of overlaps. One DrawRandom serves all attempts of a call, so a redraw continues the
 * same stream and the seed fixes the whole sequence. A text without distributions goes straight to
 * parseWorld. loadDrawnWorldFile hands all this to loadWorldFile as its parser.
 */
#include "world_draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "world_json.h"

namespace vuworld {

using nlohmann::json;

namespace {

// Steps x and returns a mixed copy of it. The mixing maps different inputs to different outputs,
// so the four words of a DrawRandom differ and cannot all be zero, a state the generator would
// never leave.
uint64_t splitmix64(uint64_t& x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// k must lie from 1 to 63: with 0 the right shift would be by 64, which is undefined.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// draw handles "choice" and "uniform" by name and takes whatever is left as "normal", so a new
// kind needs a branch there too.
const char* const kKinds[] = {"uniform", "normal", "choice"};

// A distribution is an object of exactly one of the kinds' keys; no key of a
// world file is one of them.
const char* kindOf(const json& v) {
    // An object with a second key beside "uniform" is no distribution and is copied as an ordinary
    // object.
    if (!v.is_object() || v.size() != 1) return nullptr;
    for (const char* k : kKinds) {
        if (v.contains(k)) return k;
    }
    return nullptr;
}

// The places where the loader takes only whole numbers.
bool wantsWhole(const std::string& key) {
    // The key is that of the nearest enclosing object, so each of the three numbers of a "colour"
    // array is asked about under "colour".
    return key == "colour" || key == "floor" || key == "countsPerRevolution" || key == "maxSpeed" ||
           key == "rays";
}

// Leaves the recursion of draw from any depth; drawOnce turns it into false and a message.
struct DrawError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Copies v recursively. The key passes unchanged through arrays and choices, for wantsWhole; the
// path grows at each level, for messages such as "walls[0].height.uniform". Objects are walked in
// sorted key order, so reordering the keys in a file does not change what a seed draws.
json draw(const json& v, DrawRandom& random, const std::string& key, const std::string& path) {
    if (const char* kind = kindOf(v)) {
        const json& args = v.at(kind);
        const std::string where = (path.empty() ? std::string("the world") : path) + "." + kind;
        if (std::string(kind) == "choice") {
            if (!args.is_array() || args.empty())
                throw DrawError(where + ": expected [value, ...]");
            // The chosen element is drawn in its turn, so a choice may hold distributions or
            // further choices. Elements not chosen use up no random numbers.
            const size_t i = random.index(args.size());
            return draw(args[i], random, key, path);
        }
        if (!args.is_array() || args.size() != 2 || !args[0].is_number() || !args[1].is_number()) {
            throw DrawError(where + (std::string(kind) == "uniform" ? ": expected [low, high]"
                                                                    : ": expected [mean, sd]"));
        }
        const double a = args[0].get<double>(), b = args[1].get<double>();
        double x;
        if (std::string(kind) == "uniform") {
            // Equal bounds are allowed and give exactly that number.
            if (!(a <= b)) throw DrawError(where + ": low must not lie above high");
            x = random.uniform(a, b);
        } else {
            // An sd of 0 gives the mean itself, but still takes two numbers from the stream.
            if (!(b >= 0)) throw DrawError(where + ": sd must be 0 or more");
            x = random.normal(a, b);
        }
        // The loader refuses 128.0 where it wants a whole number, so the result must be stored as
        // an integer. Rounding gives the end values half a share: of uniform [0, 255], 0 comes
        // only from draws below 0.5.
        if (wantsWhole(key)) return static_cast<long long>(std::llround(x));
        return x;
    }
    if (v.is_object()) {
        json out = json::object();
        for (const auto& item : v.items()) {
            out[item.key()] = draw(item.value(), random, item.key(),
                                   path.empty() ? item.key() : path + "." + item.key());
        }
        return out;
    }
    if (v.is_array()) {
        json out = json::array();
        for (size_t i = 0; i < v.size(); ++i) {
            out.push_back(draw(v[i], random, key, path + "[" + std::to_string(i) + "]"));
        }
        return out;
    }
    return v;
}

// Seen from above: a robot's body or a ball.
struct Circle {
    Vec2 c;
    double r;
};

// A wall or box from above: hw is half the extent along angle, hd half the extent across it, with
// angle in radians.
struct Rect {
    Vec2 c;
    double hw, hd, angle;
};

// Turns p into the rectangle's own frame by rotating back through its angle. For a centre of (1,
// 0) and a quarter turn, the point (1, 2) becomes (2, 0).
Vec2 local(const Rect& r, Vec2 p) {
    const double dx = p.x - r.c.x, dy = p.y - r.c.y;
    const double cs = std::cos(r.angle), sn = std::sin(r.angle);
    return {cs * dx + sn * dy, -sn * dx + cs * dy};
}

// Strictly less, so discs that only touch do not meet: radii 1 and 2 at distance 3 pass.
bool meets(const Circle& a, const Circle& b) {
    return std::hypot(a.c.x - b.c.x, a.c.y - b.c.y) < a.r + b.r;
}

// Clamping gives the rectangle's point nearest to the disc's centre. With hw 2, hd 1 and a local
// centre of (5, 5) that is (2, 1), at distance 5, so a radius of 5 only touches. A centre inside
// has distance 0.
bool meets(const Circle& a, const Rect& b) {
    const Vec2 p = local(b, a.c);
    const double dx = p.x - std::clamp(p.x, -b.hw, b.hw);
    const double dy = p.y - std::clamp(p.y, -b.hd, b.hd);
    return std::hypot(dx, dy) < a.r;
}

std::array<Vec2, 4> corners(const Rect& r) {
    const double cs = std::cos(r.angle), sn = std::sin(r.angle);
    std::array<Vec2, 4> out;
    const double sx[] = {1, -1, -1, 1}, sy[] = {1, 1, -1, -1};
    for (size_t i = 0; i < 4; ++i) {
        const double x = sx[i] * r.hw, y = sy[i] * r.hd;
        out[i] = {r.c.x + cs * x - sn * y, r.c.y + sn * x + cs * y};
    }
    return out;
}

// Separating axes: the rectangles meet unless one of their four edge
// directions parts them.
bool meets(const Rect& a, const Rect& b) {
    // Opposite edges are parallel, so two directions a rectangle are enough. On each one both
    // rectangles shrink to an interval of projected corners.
    const auto ca = corners(a), cb = corners(b);
    for (const double angle : {a.angle, a.angle + kPi / 2, b.angle, b.angle + kPi / 2}) {
        const double ax = std::cos(angle), ay = std::sin(angle);
        double loA = 1e300, hiA = -1e300, loB = 1e300, hiB = -1e300;
        for (const Vec2& p : ca) {
            loA = std::min(loA, p.x * ax + p.y * ay);
            hiA = std::max(hiA, p.x * ax + p.y * ay);
        }
        for (const Vec2& p : cb) {
            loB = std::min(loB, p.x * ax + p.y * ay);
            hiB = std::max(hiB, p.x * ax + p.y * ay);
        }
        // One gap proves them apart. Equality counts as a gap, so a box standing flush against
        // another is no overlap.
        if (hiA <= loB || hiB <= loA) return false;
    }
    return true;
}

// The wall's line becomes the rectangle's long axis. From (0, 0) to (4, 0) with thickness 0.2 it
// gives centre (2, 0), hw 2, hd 0.1 and angle 0.
Rect wallRect(const Wall& w) {
    const double dx = w.b.x - w.a.x, dy = w.b.y - w.a.y;
    return {{(w.a.x + w.b.x) / 2, (w.a.y + w.b.y) / 2},
            std::hypot(dx, dy) / 2,
            w.thickness / 2,
            std::atan2(dy, dx)};
}

Rect boxRect(const Box& b) { return {b.centre, b.width / 2, b.depth / 2, b.angle}; }

std::string item(const char* list, size_t i) {
    return std::string(list) + "[" + std::to_string(i) + "]";
}

}  // namespace

DrawRandom::DrawRandom(uint64_t seed) {
    uint64_t x = seed;
    for (uint64_t& s : s_) s = splitmix64(x);
}

// The result comes from s_[1] before the state moves on, and t must be saved before s_[1] changes.
// The order of the updates is part of the generator: another order gives other worlds for the same
// seeds.
uint64_t DrawRandom::next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

// Dropping 11 bits leaves 53, as many as a double holds exactly, so the largest result is 1 -
// 2^-53 and never 1.
double DrawRandom::unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double DrawRandom::uniform(double low, double high) { return low + (high - low) * unit(); }

// Takes two numbers a call and keeps nothing for the next one. They are drawn in separate
// statements because the order of calls within one expression is not fixed.
double DrawRandom::normal(double mean, double sd) {
    const double u1 = 1.0 - unit();  // (0, 1]: the logarithm stays finite
    const double u2 = unit();
    return mean + sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

// n must be at least 1, or n - 1 wraps round; draw refuses an empty choice first. For n = 3 a unit
// of 0.7 gives 2.1 and so index 2; the minimum guards against a product rounded up to n.
size_t DrawRandom::index(size_t n) {
    return std::min(n - 1, static_cast<size_t>(unit() * static_cast<double>(n)));
}

bool hasDistribution(const json& v) {
    if (kindOf(v)) return true;
    if (v.is_object() || v.is_array()) {
        for (const auto& x : v) {
            if (hasDistribution(x)) return true;
        }
    }
    return false;
}

// drawn is assigned only once the whole document has been drawn, so a failure leaves it as it was,
// though random has moved on.
bool drawOnce(const json& document, DrawRandom& random, json& drawn, std::string& error) {
    try {
        drawn = draw(document, random, "", "");
        return true;
    } catch (const DrawError& e) {
        error = e.what();
        return false;
    }
}

// Works on the floor plan alone, without heights, and returns the first overlap it finds. Walls
// are not compared with one another, so they may cross and join at corners.
std::string overlap(const World& w) {
    const Circle robot{{w.start.x, w.start.y}, w.robot.bodyRadius};
    std::vector<Rect> walls, boxes;
    std::vector<Circle> balls;
    for (const Wall& x : w.walls) walls.push_back(wallRect(x));
    for (const Box& x : w.boxes) boxes.push_back(boxRect(x));
    for (const Ball& x : w.balls) balls.push_back({x.centre, x.radius});
    // With robots of its own a world's start is only their default.
    for (size_t i = 0; i < walls.size() && w.robots.empty(); ++i) {
        if (meets(robot, walls[i])) return "the robot's start meets " + item("walls", i);
    }
    for (size_t i = 0; i < boxes.size() && w.robots.empty(); ++i) {
        if (meets(robot, boxes[i])) return "the robot's start meets " + item("boxes", i);
    }
    for (size_t i = 0; i < balls.size() && w.robots.empty(); ++i) {
        if (meets(robot, balls[i])) return "the robot's start meets " + item("balls", i);
    }
    // A world of several robots: each one's start, as the world's own above.
    std::vector<Circle> robots;
    // The entries have no size of their own: all robots share the world's bodyRadius.
    for (const RobotEntry& r : w.robots)
        robots.push_back({{r.start.x, r.start.y}, w.robot.bodyRadius});
    for (size_t i = 0; i < robots.size(); ++i) {
        const std::string who = "robot " + w.robots[i].name + "'s start meets ";
        for (size_t j = 0; j < walls.size(); ++j) {
            if (meets(robots[i], walls[j])) return who + item("walls", j);
        }
        for (size_t j = 0; j < boxes.size(); ++j) {
            if (meets(robots[i], boxes[j])) return who + item("boxes", j);
        }
        for (size_t j = 0; j < balls.size(); ++j) {
            if (meets(robots[i], balls[j])) return who + item("balls", j);
        }
        // Only earlier robots are compared, so each pair is tested once and no robot meets itself.
        for (size_t j = 0; j < i; ++j) {
            if (meets(robots[i], robots[j])) return who + "robot " + w.robots[j].name + "'s";
        }
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
        for (size_t j = 0; j < walls.size(); ++j) {
            if (meets(boxes[i], walls[j])) return item("boxes", i) + " meets " + item("walls", j);
        }
        for (size_t j = i + 1; j < boxes.size(); ++j) {
            if (meets(boxes[i], boxes[j])) return item("boxes", i) + " meets " + item("boxes", j);
        }
    }
    for (size_t i = 0; i < balls.size(); ++i) {
        for (size_t j = 0; j < walls.size(); ++j) {
            if (meets(balls[i], walls[j])) return item("balls", i) + " meets " + item("walls", j);
        }
        for (size_t j = 0; j < boxes.size(); ++j) {
            if (meets(balls[i], boxes[j])) return item("balls", i) + " meets " + item("boxes", j);
        }
        for (size_t j = i + 1; j < balls.size(); ++j) {
            if (meets(balls[i], balls[j])) return item("balls", i) + " meets " + item("balls", j);
        }
    }
    return {};
}

// world is written only on success. say is called between attempts without a test, so it must hold
// a function.
bool drawWorld(const std::string& text, uint64_t seed, World& world, std::string& error,
               const std::function<void(const std::string&)>& say) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error&) {
        return parseWorld(text, world, error);  // its message for what is not JSON
    }
    if (!hasDistribution(document)) return parseWorld(text, world, error);
    // A stream apart from the sensors' noise, which the same seed also seeds.
    DrawRandom random(seed ^ 0x5eedd2a3f1e1d000ULL);
    std::string last;
    for (int attempt = 1; attempt <= kMostDraws; ++attempt) {
        json drawn;
        World w;
        // Only an overlap leads to another draw; a malformed distribution or a value the loader
        // refuses ends the call at once. Going through text again puts drawn values under the same
        // checks as written ones.
        if (!drawOnce(document, random, drawn, error) || !parseWorld(drawn.dump(), w, error)) {
            if (attempt > 1) error = "draw " + std::to_string(attempt) + ": " + error;
            return false;
        }
        last = overlap(w);
        if (last.empty()) {
            world = std::move(w);
            return true;
        }
        // The last attempt is not announced, as nothing is drawn after it; its overlap goes into
        // the error instead.
        if (attempt < kMostDraws) {
            say("draw " + std::to_string(attempt) + " of seed " + std::to_string(seed) + ": " +
                last + "; drawn again");
        }
    }
    error = "no draw of " + std::to_string(kMostDraws) + " for seed " + std::to_string(seed) +
            " was free of overlaps (the last: " + last + "); widen the arena or narrow the ranges";
    return false;
}

bool loadDrawnWorldFile(const std::string& path, uint64_t seed, World& world, std::string& error) {
    const auto say = [&](const std::string& line) {
        std::fprintf(stderr, "simulated world: %s: %s\n", path.c_str(), line.c_str());
    };
    // The lambda holds references to locals and parameters, so it must not outlive this call.
    return loadWorldFile(path, world, error, [&](const std::string& text, World& w, std::string& e) {
        return drawWorld(text, seed, w, e, say);
    });
}

}  // namespace vuworld
