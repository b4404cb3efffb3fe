// The camera's frames, seen by the library's own spot tracker.
#include "world/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "spot/spot.h"
#include "world/render_rows.h"
#include "world/trace.h"
#include "world/world_json.h"

namespace {

using jtuvra::spot::Blob;
using jtuvra::spot::Point;
using jtuvra::spot::SpotFinder;
using Tracked = jtuvra::spot::Colour;
using namespace vuworld;

constexpr Colour kRedBall{200, 30, 30};
constexpr Colour kGreenBall{40, 200, 60};
constexpr double kBallRadius = 0.04;

// Takes no height: expected() puts a ball's centre one radius above the floor.
Ball ball(double x, double y, Colour colour) {
    Ball b;
    b.centre = {x, y};
    b.radius = kBallRadius;
    b.material.colour = colour;
    return b;
}

// Grey unless told otherwise, so that a wall adds nothing the tracker takes for red or green.
Wall wall(Vec2 a, Vec2 b, Colour colour = {200, 200, 200}) {
    Wall w;
    w.a = a, w.b = b;
    w.material.colour = colour;
    return w;
}

// A movable box takes its pose from the view's movables, after those of the balls, once
// movableCount reaches that far.
Box box(double x, double y, bool movable = false) {
    Box b;
    b.centre = {x, y};
    b.material.colour = {150, 110, 70};
    b.movable = movable;
    return b;
}

// The robot at the origin looking along x, the head straight ahead and level.
View ahead() { return View{}; }

// One picture in two forms: three bytes a pixel as the renderer writes them, and one integer a
// pixel as the tracker reads them.
struct Frame {
    std::vector<unsigned char> bgr = std::vector<unsigned char>(kFrameBytes);
    std::vector<int32_t> packed = std::vector<int32_t>(jtuvra::capture::kPixels);
};

struct Spot {
    // Empty when the tracker did not find the colour.
    std::optional<Point> centre;
    int size = 0;  // of the largest blob of the colour
};

class RenderTest : public ::testing::Test {
protected:
    // Runs the whole path from world to tracker: render the bytes, pack them, then search the
    // packed pixels. Each call draws over frame_, so a test that needs an earlier picture must
    // keep its own copy; the returned Spot does not refer to the frame.
    Spot track(const World& world, const View& view, Tracked colour) {
        render(world, view, frame_.bgr.data());
        jtuvra::capture::packFrame(frame_.bgr.data(), frame_.packed.data());
        std::vector<Blob> blobs;
        Spot spot;
        spot.centre = finder_->find(frame_.packed.data(), colour, blobs, nullptr);
        for (const Blob& b : blobs) spot.size = std::max(spot.size, b.size);
        return spot;
    }

    // Where the tracker should find the ball: the column and row holding
    // its centre's projection.
    static std::optional<ImagePoint> expected(const World& world, const View& view,
                                              size_t index = 0) {
        // Balls come first among the movables, so a ball's index is also the index of its pose.
        // Below movableCount the pose replaces the place the world gives.
        const Pose* moved =
            index < static_cast<size_t>(view.movableCount) ? &view.movables[index] : nullptr;
        const Ball& b = world.balls[index];
        // A ball rests on the floor wherever it is pushed, so its height stays its radius.
        const Vec3 centre{moved ? moved->x : b.centre.x, moved ? moved->y : b.centre.y, b.radius};
        std::optional<ImagePoint> at = project(cameraPose(world, view), centre);
        // The projection counts from the frame's edge, the tracker from the first pixel's middle.
        // A point 10.5 columns from the edge is the middle of pixel 10.
        if (at) at->column -= 0.5, at->row -= 0.5;
        return at;
    }

    // The ASSERT lines leave only this helper, not the test that called it, so a caller that goes
    // on to use the spot has to check it again.
    static void expectNear(const Spot& spot, const std::optional<ImagePoint>& at) {
        ASSERT_TRUE(at);
        ASSERT_TRUE(spot.centre) << "expected at " << at->column << ", " << at->row;
        EXPECT_NEAR(spot.centre->x, at->column, 2.0);
        EXPECT_NEAR(spot.centre->y, at->row, 2.0);
    }

    // gtest builds a new fixture for each test, so neither the frame nor the finder carries
    // anything from one test to the next.
    Frame frame_;
    std::unique_ptr<SpotFinder> finder_ = std::make_unique<SpotFinder>();
};

TEST_F(RenderTest, BallAheadIsFoundWhereItsCentreProjectsWithItsWholeDisc) {
    const struct {
        Colour colour;
        Tracked tracked;
        double distance;
    } cases[] = {
        {kRedBall, Tracked::kRed, 0.4},     {kRedBall, Tracked::kRed, 0.7},
        {kRedBall, Tracked::kRed, 1.0},     {kGreenBall, Tracked::kGreen, 0.4},
        {kGreenBall, Tracked::kGreen, 0.7}, {kGreenBall, Tracked::kGreen, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("distance " + std::to_string(c.distance));
        World world;
        world.balls = {ball(c.distance, 0, c.colour)};
        // The head looks down at the ball's centre.
        View view = ahead();
        // A tilt of -30 is the level head, and the angle down to the ball is taken off that. Were
        // the camera 0.4 above the ball's centre and the ball 0.4 away, the angle would be 45
        // degrees and the tilt -75.
        view.tiltDegrees =
            -30 - std::atan2(world.robot.cameraHeight - kBallRadius, c.distance) * 180 / M_PI;
        const Spot spot = track(world, view, c.tracked);
        const std::optional<ImagePoint> at = expected(world, view);
        expectNear(spot, at);
        // With the head aimed at the centre, the projection must hit the exact middle of the
        // frame. This checks the aim and expected() themselves, hence the tight tolerance; the
        // tracker was checked just above.
        EXPECT_NEAR(at->column, kFrameWidth / 2.0 - 0.5, 1e-9);
        EXPECT_NEAR(at->row, kFrameHeight / 2.0 - 0.5, 1e-9);
        // Shading keeps the ball's colour everywhere but at its rim.
        const double focal = kFrameWidth / 2.0 / std::tan(world.robot.cameraFieldOfView / 2);
        // The disc's radius in pixels, using the straight distance from camera to centre. With a
        // focal length of 304 and a distance of 1, a ball of 0.04 has a radius of about 12 pixels.
        const double radius =
            focal * kBallRadius / std::hypot(c.distance, world.robot.cameraHeight - kBallRadius);
        // A tenth of the disc's area may be lost at the dark rim. For a radius of 12.16 pixels the
        // disc has about 465 pixels, and the blob must have more than 418.
        EXPECT_GT(spot.size, 0.9 * M_PI * radius * radius);
        // The same view searched for the other colour must find nothing, so a tracker that
        // accepted either colour would fail here.
        EXPECT_FALSE(
            track(world, view, c.tracked == Tracked::kRed ? Tracked::kGreen : Tracked::kRed)
                .centre);
    }
}

// The sample arena's own balls, as its colours and sizes are: found from
// near and far with the head on them.
TEST_F(RenderTest, TheArenasBallsAreFoundFromNearAndFar) {
    World world;
    std::string error;
    ASSERT_TRUE(loadWorldFile(JTUVRA_SOURCE_DIR "/demo/worlds/arena.json", world, error)) << error;
    ASSERT_EQ(world.balls.size(), 2u);
    const struct {
        size_t ball;
        Tracked tracked;
        // Also the robot's heading, as it stands back from the ball along this line and faces it.
        double direction;  // from the robot to the ball, clear of obstacles
    } balls[] = {{0, Tracked::kRed, 0}, {1, Tracked::kGreen, M_PI / 2}};
    for (const auto& b : balls) {
        for (double distance : {0.5, 1.0, 1.4}) {
            SCOPED_TRACE("ball " + std::to_string(b.ball) + " at " + std::to_string(distance));
            const Ball& target = world.balls[b.ball];
            View view = ahead();
            // Steps back from the ball by the distance. For a direction of a quarter turn and a
            // distance of 0.5, the robot has the ball's x, stands 0.5 lower in y and looks along
            // y.
            view.robot = {target.centre.x - distance * std::cos(b.direction),
                          target.centre.y - distance * std::sin(b.direction), b.direction};
            view.tiltDegrees =
                -30 - std::atan2(world.robot.cameraHeight - target.radius, distance) * 180 / M_PI;
            // No movables are set in this view, so expected() uses the place the arena file gives
            // the ball.
            expectNear(track(world, view, b.tracked), expected(world, view, b.ball));
        }
    }
}

TEST_F(RenderTest, TurningTheRobotOrTheHeadMovesTheBallTheRightWay) {
    World world;
    world.balls = {ball(1.0, 0, kRedBall)};
    // The reference all cases are compared with; it is a copy, so the later frames do not disturb
    // it.
    const Spot still = track(world, ahead(), Tracked::kRed);
    ASSERT_TRUE(still.centre);
    // The ball moves in the picture against the camera: turning or stepping left sends it right,
    // and tilting up sends it down. Columns grow to the right and rows downwards.
    const struct {
        const char* name;
        void (*change)(View&);
        int right;  // the sign of the change of column
        int down;   // the sign of the change of row
    } cases[] = {
        {"robot turns left", [](View& v) { v.robot.heading = 0.15; }, 1, 0},
        {"robot turns right", [](View& v) { v.robot.heading = -0.15; }, -1, 0},
        {"head pans left", [](View& v) { v.panDegrees = 100; }, 1, 0},
        {"head pans right", [](View& v) { v.panDegrees = 80; }, -1, 0},
        {"head tilts up", [](View& v) { v.tiltDegrees = -22; }, 0, 1},
        {"head tilts down", [](View& v) { v.tiltDegrees = -40; }, 0, -1},
        {"robot steps left", [](View& v) { v.robot.y = 0.1; }, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        View view = ahead();
        c.change(view);
        const Spot spot = track(world, view, Tracked::kRed);
        expectNear(spot, expected(world, view));
        // expectNear has already reported a missing spot, but its ASSERT did not end this loop's
        // turn, and the lines below read the centre.
        if (!spot.centre) continue;
        const int dx = spot.centre->x - still.centre->x;
        const int dy = spot.centre->y - still.centre->y;
        // A shift of up to two pixels counts as none, the same slack as expectNear allows. A
        // case's zero thus means no more than two pixels along that axis.
        const auto sign = [](int v) { return std::abs(v) <= 2 ? 0 : v > 0 ? 1 : -1; };
        EXPECT_EQ(sign(dx), c.right) << dx;
        EXPECT_EQ(sign(dy), c.down) << dy;
    }
}

TEST_F(RenderTest, TheNearestSurfaceWins) {
    const struct {
        const char* name;
        // Called once the red ball is in place at 1.0 ahead, to add what may hide it or to move
        // it.
        void (*build)(World&, View&);
        bool redSeen;
    } cases[] = {
        {"a wall between",
         [](World& w, View&) {
             w.walls = {wall({0.5, -1}, {0.5, 1})};
         },
         false},
        {"a box between", [](World& w, View&) { w.boxes = {box(0.5, 0)}; }, false},
        {"a green ball between",
         [](World& w, View&) {
             // Added behind the red ball in the list, which must stay at index 0 for expected().
             // Its larger radius lets it cover the red one.
             w.balls.push_back(ball(0.5, 0, kGreenBall));
             w.balls.back().radius = 0.1;
         },
         false},
        {"a movable box pushed between",
         [](World& w, View& v) {
             // The world puts this box far to the side; only its pose in the view brings it in
             // front of the ball. A renderer that ignored the poses would show red.
             w.boxes = {box(0.5, 2, true)};
             // Two poses are needed because the ball's comes first; it is given the place the ball
             // already has.
             v.movableCount = 2;
             v.movables[0] = {1.0, 0, 0};
             v.movables[1] = {0.5, 0, 0.3};
         },
         false},
        {"a wall behind",
         [](World& w, View&) {
             w.walls = {wall({1.5, -1}, {1.5, 1})};
         },
         true},
        {"a box behind", [](World& w, View&) { w.boxes = {box(1.5, 0)}; }, true},
        {"a box beside", [](World& w, View&) { w.boxes = {box(0.5, 0.3)}; }, true},
        {"the ball pushed aside",
         [](World& w, View& v) {
             // The wall hides the ball's place in the world but not its pose. The line from the
             // origin to (1.0, 0.3) crosses x = 0.5 at y = 0.15, past the wall's end at 0.1.
             w.walls = {wall({0.5, -0.1}, {0.5, 0.1})};
             v.movableCount = 1;
             v.movables[0] = {1.0, 0.3, 0};
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.balls = {ball(1.0, 0, kRedBall)};
        View view = ahead();
        c.build(world, view);
        const Spot spot = track(world, view, Tracked::kRed);
        if (c.redSeen) {
            expectNear(spot, expected(world, view));
        } else {
            EXPECT_FALSE(spot.centre);
        }
    }
}

// Grey walls on a grey floor around the robot, a box, and the sky above.
World plainArena() {
    World world;
    // The four walls join end to end into a closed rectangle, so that no heading looks out through
    // a gap.
    world.walls = {wall({-1, -1}, {2, -1}), wall({2, -1}, {2, 1}), wall({2, 1}, {-1, 1}),
                   wall({-1, 1}, {-1, -1})};
    world.boxes = {box(1.0, -0.4)};
    return world;
}

TEST_F(RenderTest, FloorWallsBoxesAndSkyAreNeitherRedNorGreen) {
    const World world = plainArena();
    // Looking down, level and up, to bring floor, walls and sky into the frames in turn.
    for (double tilt : {-60.0, -30.0, 10.0}) {
        for (double heading : {0.0, 1.5, 3.0, 4.5}) {
            View view = ahead();
            view.tiltDegrees = tilt;
            view.robot.heading = heading;
            render(world, view, frame_.bgr.data());
            jtuvra::capture::packFrame(frame_.bgr.data(), frame_.packed.data());
            // Counts pixels directly instead of asking the finder, so a single stray coloured
            // pixel is enough to fail.
            const auto marked =
                std::count_if(frame_.packed.begin(), frame_.packed.end(), [](int32_t p) {
                    return jtuvra::spot::hasColour(p, Tracked::kRed) ||
                           jtuvra::spot::hasColour(p, Tracked::kGreen);
                });
            EXPECT_EQ(marked, 0) << "tilt " << tilt << " heading " << heading;
        }
    }
}

TEST_F(RenderTest, AWallCloseAheadFillsTheViewBrightestInTheMiddle) {
    World world;
    // Three different channels, so that a swapped order of bytes or a channel shaded by itself
    // shows up.
    const Colour colour{220, 180, 40};
    world.walls = {wall({0.05, -1}, {0.05, 1}, colour)};
    world.walls[0].thickness = 0.01;
    render(world, ahead(), frame_.bgr.data());
    int darkest = 255, brightest = 0;
    for (size_t i = 0; i < frame_.bgr.size(); i += 3) {
        const int b = frame_.bgr[i], g = frame_.bgr[i + 1], r = frame_.bgr[i + 2];
        // The share of light is worked out from red, the largest channel, where rounding costs
        // least. A red of 110 gives 0.5, so green must be near 90 and blue near 20. A pixel of
        // anything but the wall would break these ratios.
        const double light = r / 220.0;
        // The slack of 0.01 covers rounding to whole bytes, as one step of red is 1/220, about
        // 0.0045.
        ASSERT_GE(light, kAmbient - 0.01) << "pixel " << i / 3;
        ASSERT_NEAR(g, 180 * light, 1.0) << "pixel " << i / 3;
        ASSERT_NEAR(b, 40 * light, 1.0) << "pixel " << i / 3;
        darkest = std::min(darkest, r), brightest = std::max(brightest, r);
    }
    // Index of the pixel at half the height and half the width; three bytes a pixel, and red the
    // last of them.
    const size_t middle = (static_cast<size_t>(kFrameHeight / 2) * kFrameWidth + kFrameWidth / 2);
    EXPECT_EQ(frame_.bgr[3 * middle + 2], brightest);
    // Without this, a wall drawn in one flat shade would pass as brightest in the middle.
    EXPECT_LT(darkest, brightest);
}

TEST_F(RenderTest, TheSameWorldAndViewGiveTheSameBytes) {
    World world = plainArena();
    world.balls = {ball(1.0, 0.2, kRedBall), ball(1.4, -0.3, kGreenBall)};
    View view = ahead();
    view.robot = {0.1, -0.05, 0.2};
    view.panDegrees = 97;
    view.tiltDegrees = -35;
    Frame other;
    render(world, view, frame_.bgr.data());
    // A second renderer with nothing kept from earlier frames must agree with the one behind the
    // free function.
    Renderer fresh;
    fresh.render(world, view, other.bgr.data());
    EXPECT_EQ(frame_.bgr, other.bgr);
    // The same renderer after another view and another field of view.
    View elsewhere = view;
    elsewhere.robot.heading = 2;
    world.robot.cameraFieldOfView = 0.8;
    fresh.render(world, elsewhere, other.bgr.data());
    // Shows that the detour really changed the picture, so the last comparison cannot pass on
    // bytes left from before.
    EXPECT_NE(frame_.bgr, other.bgr);
    // Has to be the field the world began with, since the frame is compared with the very first
    // one.
    world.robot.cameraFieldOfView = 1.05;
    fresh.render(world, view, other.bgr.data());
    EXPECT_EQ(frame_.bgr, other.bgr);
}

// What no physics gives, but a viewer might ask for: a frame all the same,
// every byte of it drawn, with no undefined behaviour on the way (the
// sanitizers watch).
TEST_F(RenderTest, NonsensicalViewsStillGiveAFrame) {
    World world = plainArena();
    world.balls = {ball(1.0, 0, kRedBall)};
    const struct {
        const char* name;
        void (*change)(World&, View&);
    } cases[] = {
        {"heading NaN", [](World&, View& v) { v.robot.heading = std::nan(""); }},
        {"position infinite", [](World&, View& v) { v.robot.x = INFINITY; }},
        {"pan NaN", [](World&, View& v) { v.panDegrees = std::nan(""); }},
        {"tilt straight down", [](World&, View& v) { v.tiltDegrees = -120; }},
        {"camera under the floor", [](World& w, View&) { w.robot.cameraHeight = -1; }},
        {"no field of view", [](World& w, View&) { w.robot.cameraFieldOfView = 0; }},
        {"a half turn of view", [](World& w, View&) { w.robot.cameraFieldOfView = M_PI; }},
        {"a ball of no size", [](World& w, View&) { w.balls[0].radius = 0; }},
        {"a movable count beyond the array",
         [](World&, View& v) { v.movableCount = kMaxMovables + 5; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for each case, so one case's nonsense does not reach the next.
        World w = world;
        View view = ahead();
        c.change(w, view);
        // Drawn over two different fillings, the frames are the same only
        // when every byte was drawn.
        Frame other;
        std::fill(frame_.bgr.begin(), frame_.bgr.end(), 0x00);
        std::fill(other.bgr.begin(), other.bgr.end(), 0xff);
        // Both fillings are drawn over by one renderer, so the second drawing also runs on
        // whatever the first one kept from the odd view.
        Renderer renderer;
        renderer.render(w, view, frame_.bgr.data());
        renderer.render(w, view, other.bgr.data());
        EXPECT_EQ(frame_.bgr, other.bgr);
    }
}

// The frames of many views, hashed: every byte stays what it was when these
// hashes were taken, whatever the renderer does to be quick. A renderer
// keeps what it can from frame to frame, so one renderer draws every set in
// turn, the world and the camera changing under it, and a fresh one draws
// some of the same views again.
class Draws {
public:
    explicit Draws(uint64_t seed) : state_(seed) {}
    // Our own generator and scaling: the same numbers on every platform.
    double in(double low, double high) {
        // Unsigned arithmetic wraps at 64 bits by the language's rules, so the sequence does not
        // depend on the platform.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits, scaled by 2 to the power -53, give a share from 0 up to but not
        // including 1, and a double holds it exactly. A state of 2 to the power 63 gives 0.5, so
        // in(-1, 3) returns 1.
        return low + (high - low) * static_cast<double>(state_ >> 11) * 0x1p-53;
    }
    // The minimum keeps the result below n even if the product rounds up to n. Needs n of at least
    // 1; zero would give -1.
    int below(int n) { return std::min(static_cast<int>(in(0, n)), n - 1); }

private:
    // Every draw moves this on, so adding, dropping or reordering a draw changes all later numbers
    // of the set, and with them its hash.
    uint64_t state_;
};

World arenaFile() {
    World world;
    std::string error;
    // EXPECT and not ASSERT, because gtest's ASSERT can only return from a function without a
    // result.
    EXPECT_TRUE(loadWorldFile(JTUVRA_SOURCE_DIR "/demo/worlds/arena.json", world, error)) << error;
    return world;
}

World ballAheadFile() {
    World world;
    std::string error;
    EXPECT_TRUE(loadWorldFile(JTUVRA_SOURCE_DIR "/tests/support/ball_ahead.json", world, error))
        << error;
    return world;
}

// The largest world a file may describe, its objects piled on each other:
// equal depths everywhere, where the first drawn must stay.
World piledWorld() {
    World world;
    Wall w = wall({0.5, -1}, {0.5, 1});
    // Identical walls lie at equal depth in every pixel they cover.
    world.walls.assign(kMaxWalls, w);
    for (size_t i = 0; i < kMaxBoxes; ++i) {
        world.boxes.push_back(box(0.8, 0, i < kMaxMovables / 2));
        // The index goes into the red channel, so showing another box of the pile changes the
        // bytes.
        world.boxes.back().material.colour = {static_cast<uint8_t>(i), 100, 200};
    }
    // The balls take one half of the movables and the first boxes the other.
    world.balls.assign(kMaxMovables / 2, ball(0.3, 0, kRedBall));
    return world;
}

// Shapes at the ends of what a world may hold: thin, low, tall, turned,
// touching, tiny and huge, in colours from black to white.
World oddShapes() {
    World world;
    world.floor = {255, 255, 255};
    world.walls = {
        wall({-2, -2}, {3, -2}, {0, 0, 0}),          wall({3, -2}, {3, 2}, {255, 255, 255}),
        wall({3, 2}, {-2, 2}, {255, 0, 128}),        wall({-2, 2}, {-2, -2}, {1, 2, 3}),
        wall({0.7, 0.3}, {0.7, 0.3}, {90, 200, 10}), wall({1.2, -0.5}, {1.9, 0.4}, {30, 60, 90})};
    // This wall begins and ends at the same point, so its thickness alone gives it an extent.
    world.walls[4].thickness = 0.3;
    world.walls[5].height = 0.05;
    world.walls[5].thickness = 0.001;
    world.walls[1].height = 3;
    world.boxes = {box(0.6, -0.6), box(1.0, 0.9), box(2.4, 0), box(-1.0, -1.5)};
    world.boxes[0].height = 0.5, world.boxes[0].angle = 0.3;
    world.boxes[1].width = 0.001, world.boxes[1].depth = 1.2, world.boxes[1].angle = -1.1;
    world.boxes[2].width = world.boxes[2].depth = world.boxes[2].height = 0.9;
    world.boxes[3].height = 0.001, world.boxes[3].width = 2;
    world.balls = {ball(0.9, -0.1, kGreenBall), ball(1.5, 0.6, kRedBall),
                   ball(2.0, -1.2, {255, 255, 255}), ball(0.4, 1.3, {0, 0, 0})};
    world.balls[1].radius = 0.001;
    world.balls[2].radius = 0.6;
    world.balls[3].radius = 0.2;
    return world;
}

// A robot about the arena, its head anywhere it can turn.
void anywhere(Draws& d, View& v) {
    // Values in braces are evaluated from left to right, so each draw lands in the same field with
    // every compiler. The arguments of an ordinary function call have no such order.
    v.robot = {d.in(-1.45, 1.45), d.in(-0.95, 0.95), d.in(-M_PI, M_PI)};
    v.panDegrees = d.in(0, 180);
    v.tiltDegrees = d.in(-80, 20);
}

struct ViewSet {
    const char* name;
    // Called once a set; each view then works on its own copy of the result.
    World (*world)();
    int count;
    // Receives the view's index, the set's generator, and a fresh copy of the world and of the
    // level view to change.
    std::function<void(int, Draws&, World&, View&)> make;
    uint64_t hash;  // FNV-1a of all its frames in order
};

TEST_F(RenderTest, ManyViewsKeepTheirBytes) {
    const ViewSet sets[] = {
        {"arena, about", arenaFile, 300, [](int, Draws& d, World&, View& v) { anywhere(d, v); },
         0x53a9db8f7e92d14a},
        {"arena, level head, every way", arenaFile, 192,
         [](int i, Draws&, World&, View& v) {
             // Eight headings at each of six x and four y, 192 views in all. For i = 57 the
             // heading is an eighth of a turn, x is -0.72 and y is -0.25.
             v.robot = {-1.2 + 0.48 * (i / 8 % 6), -0.75 + 0.5 * (i / 48), i % 8 * M_PI / 4};
         },
         0x32311e5830c7629c},
        {"arena, against walls and in corners", arenaFile, 160,
         [](int i, Draws& d, World&, View& v) {
             // Up to the walls' faces and into them, the boxes' too.
             constexpr Vec2 kPlaces[] = {
                 {1.49, 0},      {1.509, 0.3},  {1.45, -0.95},  {-1.49, 0.99},
                 {0.0, 0.99},    {0.2, 0.5},    {0.19, 0.7},    {0.211, 0.8},
                 {0.75, -0.451}, {0.64, -0.35}, {-0.35, -0.66}, {-1.4999, -0.9999},
                 {1.5, 1.0},     {-1.51, 0},    {0.2, 0.55},    {0.85, -0.25}};
             const Vec2 at = kPlaces[i % 16];
             // The integer division comes first: every sixteen views the heading moves on by a
             // tenth of a turn, so 160 views go once round at each place.
             v.robot = {at.x, at.y, i / 16 * M_PI / 5 + d.in(-0.05, 0.05)};
             v.tiltDegrees = d.in(-60, 0);
         },
         0xb520bc34192bc8ec},
        {"arena, balls near and far", arenaFile, 120,
         [](int i, Draws& d, World& w, View& v) {
             const Ball& b = w.balls[i % 2];
             constexpr double kDistances[] = {0.0801, 0.09, 0.12, 0.2, 0.35, 0.6, 1.2, 2.6};
             // Balls alternate and the distance changes every second view, so sixteen views cover
             // every pair. The first 64 do so four times with the balls at rest.
             const double distance = kDistances[i / 2 % 8];
             const double direction = d.in(-M_PI, M_PI);
             v.robot = {b.centre.x - distance * std::cos(direction),
                        b.centre.y - distance * std::sin(direction), direction + d.in(-0.6, 0.6)};
             v.tiltDegrees = -30 -
                             std::atan2(w.robot.cameraHeight - b.radius, distance) * 180 / M_PI +
                             d.in(-10, 10);
             if (i >= 64) {
                 // Pushed into the camera's face, half out of the frame, away.
                 v.movableCount = 2;
                 // These poses replace the balls' places only after the robot was aimed at the
                 // places in the file, so the balls may lie anywhere in the frame or outside it.
                 v.movables[0] = {v.robot.x + d.in(-0.3, 0.3), v.robot.y + d.in(-0.3, 0.3), 0};
                 v.movables[1] = {v.robot.x + d.in(-2, 2), v.robot.y + d.in(-2, 2), 0};
             }
         },
         0x137d9619be879a37},
        {"arena, head angles", arenaFile, 120,
         [](int i, Draws& d, World& w, View& v) {
             v.robot = w.start;
             constexpr double kTilts[] = {-120, -90, -60, -31, -30, -29.999, 0, 20, 60, 90};
             v.tiltDegrees = kTilts[i % 10];
             // Ten tilts at each of twelve pans, 15 degrees apart. For i = 47 the tilt is 20 and
             // the pan 60 plus a jitter. Each third view draws no number, so changing that
             // condition shifts all later draws.
             v.panDegrees = i / 10 * 15 + (i % 3 == 0 ? 0 : d.in(-7, 7));
         },
         0xcb65248473f9ded3},
        {"arena, odd angles", arenaFile, 96,
         [](int i, Draws& d, World&, View& v) {
             constexpr double kHeadings[] = {0,        M_PI / 2, M_PI,        -M_PI / 2,
                                             M_PI / 4, 1e-12,    -1e-12,      3 * M_PI / 4,
                                             1000,     -62.8,    M_PI - 1e-9, 2 * M_PI};
             v.robot = {d.below(3) * 0.2 - 0.2, d.below(3) * 0.55 - 0.55, kHeadings[i % 12]};
             // Each round of twelve headings has the head straight, then the next has it panned at
             // random.
             v.panDegrees = i / 12 % 2 == 0 ? 90 : d.in(0, 180);
         },
         0x7c72f384dd2ec754},
        {"arena, other cameras", arenaFile, 120,
         [](int i, Draws& d, World& w, View& v) {
             constexpr double kFields[] = {0.01, 0.3, 1.05, 1.6, 2.5, 3.0, M_PI, 1.0500001};
             constexpr double kHeights[] = {0.001, 0.08, 0.16, 0.25, 0.3, 0.31, 1.0, 5.0};
             w.robot.cameraFieldOfView = kFields[i % 8];
             // The height moves on after all eight fields were used, so 64 views cover every pair
             // of them.
             w.robot.cameraHeight = kHeights[i / 8 % 8];
             w.robot.cameraOffset = {d.in(-0.1, 0.1), d.in(-0.1, 0.1)};
             w.floor = {static_cast<uint8_t>(d.below(256)), static_cast<uint8_t>(d.below(256)),
                        static_cast<uint8_t>(d.below(256))};
             anywhere(d, v);
         },
         0xf956979c86957bad},
        {"arena, pushed about", arenaFile, 80,
         [](int i, Draws& d, World&, View& v) {
             anywhere(d, v);
             constexpr int kCounts[] = {0, 1, 2, 3, 4, kMaxMovables, -1, 40};
             v.movableCount = kCounts[i % 8];
             // Fills every pose whatever the count is, so each view uses up the same number of
             // draws, and poses past the count must have no effect on the frame.
             for (Pose& p : v.movables) p = {d.in(-1.5, 1.5), d.in(-1, 1), d.in(-M_PI, M_PI)};
         },
         0x478ed658b342b083},
        {"ball ahead", ballAheadFile, 80,
         [](int, Draws& d, World&, View& v) {
             v.robot = {d.in(-0.5, 1.4), d.in(-0.8, 0.8), d.in(-1.2, 1.2)};
             v.tiltDegrees = d.in(-70, -10);
         },
         0xd60089e49146028f},
        {"plain arena", plainArena, 80, [](int, Draws& d, World&, View& v) { anywhere(d, v); },
         0x6cac7bfaa7689aff},
        {"piled", piledWorld, 12,
         [](int i, Draws& d, World&, View& v) {
             v.robot = {d.in(-0.5, 0.45), d.in(-0.3, 0.3),
                        d.in(-0.5, 0.5) + (i % 3 == 2 ? M_PI : 0)};
             v.tiltDegrees = d.in(-60, 0);
             // Turns between the pile as the world has it and all movables scattered.
             v.movableCount = i % 2 == 0 ? 0 : kMaxMovables;
             for (Pose& p : v.movables) p = {d.in(0, 1), d.in(-0.3, 0.3), d.in(-M_PI, M_PI)};
         },
         0xb699cf2dadee75d3},
        {"odd shapes", oddShapes, 160,
         [](int i, Draws& d, World& w, View& v) {
             v.robot = {d.in(-1.9, 2.9), d.in(-1.9, 1.9), d.in(-M_PI, M_PI)};
             v.panDegrees = d.in(30, 150);
             v.tiltDegrees = d.in(-70, 10);
             // Three views in four keep the world's own camera height, as w starts again from the
             // base each time.
             if (i % 4 == 0) w.robot.cameraHeight = d.in(0.001, 1.5);
         },
         0xc2cdffc8cec63ce7},
        {"ends of the ranges", oddShapes, 40,
         [](int i, Draws& d, World& w, View& v) {
             const double far = i % 2 == 0 ? 1000 : -1000;
             v.robot = {far, d.in(-1000, 1000), d.in(-M_PI, M_PI)};
             // With the sign of far, four views in a row give each pair of side and height.
             w.robot.cameraHeight = i % 4 < 2 ? 0.001 : 1000;
             w.balls[2].radius = 1000;
             w.balls[2].centre = {d.in(-1000, 1000), d.in(-1000, 1000)};
             w.walls[0].b = {1000, 1000};
             v.tiltDegrees = d.in(-90, 0);
         },
         0x1a198c4668d3a2d7},
        {"nonsense", plainArena, 14,
         [](int i, Draws&, World& w, View& v) {
             w.balls = {ball(1.0, 0, kRedBall)};
             // One view for each index from 0 to 13, the last under default. A new case needs the
             // set's count raised and changes its hash.
             switch (i) {
                 case 0: v.robot.heading = std::nan(""); break;
                 case 1: v.robot.x = INFINITY; break;
                 case 2: v.robot.y = -INFINITY; break;
                 case 3: v.panDegrees = std::nan(""); break;
                 case 4: v.tiltDegrees = std::nan(""); break;
                 case 5: v.tiltDegrees = INFINITY; break;
                 case 6: w.robot.cameraHeight = -1; break;
                 case 7: w.robot.cameraFieldOfView = 0; break;
                 case 8: w.robot.cameraFieldOfView = M_PI; break;
                 case 9: w.balls[0].radius = 0; break;
                 case 10: w.balls[0].radius = -1; break;
                 case 11: v.robot.x = 1e300, v.robot.y = -1e300; break;
                 case 12: w.robot.cameraFieldOfView = std::nan(""); break;
                 default: v.movableCount = 1, v.movables[0] = {std::nan(""), 0, 0}; break;
             }
         },
         0xa9970dcf5436b856},
    };
    // The widest groups of pixels this processor takes, and groups of four
    // where those are others (an emulated board is slow).
    Renderer shared, four(PixelGroups::kFour);
    // Compares addresses: where the widest groups are already those of four, both calls give the
    // same object and a second drawing would prove nothing.
    const bool inFoursToo = &rows::widest() != &rows::four();
    Frame fresh, inFours;
    for (const ViewSet& set : sets) {
        const World base = set.world();
        // Each set starts from the same seed, so adding or moving a set leaves the numbers of the
        // others as they are.
        Draws draws(0x5eed);
        // FNV-1a's 64-bit start value. It is set once a set and runs on through all frames, so the
        // order of the views counts too.
        uint64_t hash = 0xcbf29ce484222325ULL;
        for (int i = 0; i < set.count; ++i) {
            World w = base;
            View v = ahead();
            set.make(i, draws, w, v);
            // This renderer is never replaced between sets, so anything it wrongly kept from an
            // earlier world or camera shows in the hash.
            shared.render(w, v, frame_.bgr.data());
            for (unsigned char byte : frame_.bgr) hash = (hash ^ byte) * 0x100000001b3ULL;
            if (inFoursToo) {
                four.render(w, v, inFours.bgr.data());
                // Names the first view that differs, which the hash cannot do, and ends the whole
                // test there.
                ASSERT_EQ(inFours.bgr, frame_.bgr) << set.name << ", view " << i << " in fours";
            }
            // A fresh renderer draws every sixteenth view. If it disagrees, the fault lies in what
            // the shared one kept; if only the hash differs, the drawing itself changed.
            if (i % 16 == 0) {
                Renderer renderer;
                renderer.render(w, v, fresh.bgr.data());
                ASSERT_EQ(fresh.bgr, frame_.bgr) << set.name << ", view " << i;
            }
        }
        // Prints the new hash in hexadecimal and goes on, so one run lists every set whose frames
        // changed.
        EXPECT_EQ(hash, set.hash) << set.name << ": 0x" << std::hex << hash;
    }
}

}  // namespace
