// The camera's frames, seen by the library's own spot tracker.
#include "world/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "spot/spot.h"
#include "world/world_json.h"

namespace {

using jtuvra::spot::Blob;
using jtuvra::spot::Point;
using jtuvra::spot::SpotFinder;
using Tracked = jtuvra::spot::Colour;
using namespace vuworld;

// Draws small hand-built worlds and checks the pictures, mostly by letting the spot finder look
// for a red or green ball in them. The fixture's track draws, packs and searches a frame, expected
// projects the ball's centre to where it should appear, and expectNear compares the two within two
// pixels. The fixture's buffers are overwritten by the next drawing, so a test that compares two
// frames keeps a second Frame. The last tests read the raw bytes instead, for shading,
// repeatability and views that make no sense.
constexpr Colour kRedBall{200, 30, 30};
// Shading scales the three channels together, so the ratios the tracker tests hold and its
// brightness floor decides. Green must stay above 114, which 200 does while the light is over
// 0.57; the red ball's 200 must stay above 80, a light over 0.4.
constexpr Colour kGreenBall{40, 200, 60};
constexpr double kBallRadius = 0.04;

// The ball rests on the floor: there is no height to give, and expected takes the radius as the
// height of the centre.
Ball ball(double x, double y, Colour colour) {
    Ball b;
    b.centre = {x, y};
    b.radius = kBallRadius;
    b.material.colour = colour;
    return b;
}

Wall wall(Vec2 a, Vec2 b, Colour colour = {200, 200, 200}) {
    Wall w;
    w.a = a, w.b = b;
    w.material.colour = colour;
    return w;
}

// The brown is chosen to fail the red test: 150 is above 80 and above 70 * 1.9 = 133, but not
// above 110 * 1.65 = 181.5. Darker shades of it keep the same ratios.
Box box(double x, double y, bool movable = false) {
    Box b;
    b.centre = {x, y};
    b.material.colour = {150, 110, 70};
    b.movable = movable;
    return b;
}

// The robot at the origin looking along x, the head straight ahead and level.
View ahead() { return View{}; }

// The picture in both forms the tests need: three bytes a pixel as drawn, blue first, and one
// integer a pixel as the spot finder reads it.
struct Frame {
    std::vector<unsigned char> bgr = std::vector<unsigned char>(kFrameBytes);
    std::vector<int32_t> packed = std::vector<int32_t>(jtuvra::capture::kPixels);
};

// The size can be above zero while the centre is empty, because blobs of 300 pixels or fewer are
// listed but give no spot.
struct Spot {
    std::optional<Point> centre;
    int size = 0;  // of the largest blob of the colour
};

class RenderTest : public ::testing::Test {
protected:
    // Draws into frame_, packs it and searches the packed copy, so the order of the three calls
    // matters and the previous frame is lost.
    Spot track(const World& world, const View& view, Tracked colour) {
        render(world, view, frame_.bgr.data());
        jtuvra::capture::packFrame(frame_.bgr.data(), frame_.packed.data());
        std::vector<Blob> blobs;
        Spot spot;
        // The blobs are asked for to learn the size, which the returned point does not carry. No
        // label map is wanted, hence the null.
        spot.centre = finder_->find(frame_.packed.data(), colour, blobs, nullptr);
        for (const Blob& b : blobs) spot.size = std::max(spot.size, b.size);
        return spot;
    }

    // Where the tracker should find the ball: the column and row holding
    // its centre's projection.
    static std::optional<ImagePoint> expected(const World& world, const View& view,
                                              size_t index = 0) {
        // A pose in the view overrides the place the world gives. The ball's index serves as the
        // pose's index, which holds because the balls' poses come before those of the movable
        // boxes.
        const Pose* moved =
            index < static_cast<size_t>(view.movableCount) ? &view.movables[index] : nullptr;
        const Ball& b = world.balls[index];
        const Vec3 centre{moved ? moved->x : b.centre.x, moved ? moved->y : b.centre.y, b.radius};
        std::optional<ImagePoint> at = project(cameraPose(world, view), centre);
        // The projection measures from the frame's edge, while the tracker averages whole pixel
        // indices, whose centres lie half a pixel further in. In a row of 352 pixels the middle is
        // 176.0 by the first and 175.5 by the second.
        if (at) at->column -= 0.5, at->row -= 0.5;
        return at;
    }

    // The ASSERTs here return from this helper but do not end the test that called it, so a caller
    // that goes on to read the spot must check it again.
    static void expectNear(const Spot& spot, const std::optional<ImagePoint>& at) {
        ASSERT_TRUE(at);
        ASSERT_TRUE(spot.centre) << "expected at " << at->column << ", " << at->row;
        EXPECT_NEAR(spot.centre->x, at->column, 2.0);
        EXPECT_NEAR(spot.centre->y, at->row, 2.0);
    }

    // gtest builds a new fixture for each test, so the buffers and the finder are reused within a
    // test but not between tests.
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
        // A tilt of -30 is level, so the angle down to the ball's centre is subtracted from it.
        // With the ball on the optical axis its centre must fall in the exact middle of the frame,
        // which the two checks at 1e-9 confirm.
        view.tiltDegrees =
            -30 - std::atan2(world.robot.cameraHeight - kBallRadius, c.distance) * 180 / M_PI;
        const Spot spot = track(world, view, c.tracked);
        const std::optional<ImagePoint> at = expected(world, view);
        expectNear(spot, at);
        EXPECT_NEAR(at->column, kFrameWidth / 2.0 - 0.5, 1e-9);
        EXPECT_NEAR(at->row, kFrameHeight / 2.0 - 0.5, 1e-9);
        // Shading keeps the ball's colour everywhere but at its rim.
        const double focal = kFrameWidth / 2.0 / std::tan(world.robot.cameraFieldOfView / 2);
        // A ball of radius r at slant distance d covers about focal * r / d pixels of radius. With
        // 352 columns and a field of view of 1.05 the focal length is about 304, so at a slant
        // distance of 1.0 the ball's radius is 12 pixels and its disc about 460. A tenth of that
        // may be lost to the dark rim.
        const double radius =
            focal * kBallRadius / std::hypot(c.distance, world.robot.cameraHeight - kBallRadius);
        EXPECT_GT(spot.size, 0.9 * M_PI * radius * radius);
        // The same picture searched for the other colour must give nothing, so a match cannot come
        // from a test that accepts any bright ball.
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
        double direction;  // from the robot to the ball, clear of obstacles
    } balls[] = {{0, Tracked::kRed, 0}, {1, Tracked::kGreen, M_PI / 2}};
    for (const auto& b : balls) {
        for (double distance : {0.5, 1.0, 1.4}) {
            SCOPED_TRACE("ball " + std::to_string(b.ball) + " at " + std::to_string(distance));
            const Ball& target = world.balls[b.ball];
            View view = ahead();
            // The robot is set back from the ball along the direction and turned to face it. For
            // the second ball the direction is a quarter turn, so the robot stands at the ball's
            // x, with its y smaller by the distance.
            view.robot = {target.centre.x - distance * std::cos(b.direction),
                          target.centre.y - distance * std::sin(b.direction), b.direction};
            view.tiltDegrees =
                -30 - std::atan2(world.robot.cameraHeight - target.radius, distance) * 180 / M_PI;
            expectNear(track(world, view, b.tracked), expected(world, view, b.ball));
        }
    }
}

TEST_F(RenderTest, TurningTheRobotOrTheHeadMovesTheBallTheRightWay) {
    World world;
    world.balls = {ball(1.0, 0, kRedBall)};
    // The reference picture that the changed views are measured against.
    const Spot still = track(world, ahead(), Tracked::kRed);
    ASSERT_TRUE(still.centre);
    const struct {
        const char* name;
        // Lambdas without captures convert to plain function pointers, which lets each row of the
        // table carry its own change.
        void (*change)(View&);
        // Columns grow to the right and rows downwards, while y and positive headings go to the
        // robot's left. Turning left therefore moves the ball right, and tilting up moves it down.
        // The rows with a pan of 100 and 80 turn the head ten degrees to either side of straight
        // ahead, which is 90.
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
        // expectNear has already reported a missing spot, but the test is still running, and
        // reading the empty centre would be undefined.
        if (!spot.centre) continue;
        const int dx = spot.centre->x - still.centre->x;
        const int dy = spot.centre->y - still.centre->y;
        // Shifts of up to two pixels count as none, the same slack expectNear allows, so rounding
        // on the axis that should stay still does not fail the row.
        const auto sign = [](int v) { return std::abs(v) <= 2 ? 0 : v > 0 ? 1 : -1; };
        EXPECT_EQ(sign(dx), c.right) << dx;
        EXPECT_EQ(sign(dy), c.down) << dy;
    }
}

TEST_F(RenderTest, TheNearestSurfaceWins) {
    const struct {
        const char* name;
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
             w.balls.push_back(ball(0.5, 0, kGreenBall));
             // With a radius of 0.1 the near ball stands 0.2 high against 0.08 for the red one
             // behind it, enough to cover it.
             w.balls.back().radius = 0.1;
         },
         false},
        {"a movable box pushed between",
         [](World& w, View& v) {
             // The world puts the box at y 2, well out of the line of sight, and the pose brings
             // it to y 0. A renderer that drew it where the world says would leave the red ball in
             // view.
             w.boxes = {box(0.5, 2, true)};
             v.movableCount = 2;
             // A count of two covers the ball too, so its unchanged place has to be stated again
             // before the box's pose can follow.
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
             // The wall would hide the ball at its old place. Seen from the origin, the line to
             // the new place passes x 0.5 at y 0.15, beyond the wall's end at 0.1.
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
            // No spot means no red blob above 300 pixels; a thin sliver of red past the edge would
            // not fail the row.
            EXPECT_FALSE(spot.centre);
        }
    }
}

// Grey walls on a grey floor around the robot, a box, and the sky above.
World plainArena() {
    World world;
    world.walls = {wall({-1, -1}, {2, -1}), wall({2, -1}, {2, 1}), wall({2, 1}, {-1, 1}),
                   wall({-1, 1}, {-1, -1})};
    world.boxes = {box(1.0, -0.4)};
    return world;
}

TEST_F(RenderTest, FloorWallsBoxesAndSkyAreNeitherRedNorGreen) {
    const World world = plainArena();
    // Relative to level at -30, the tilts look 30 degrees down, straight ahead and 40 degrees up.
    // With four headings about a quarter turn apart they take in the floor, the walls around, the
    // box and the sky.
    for (double tilt : {-60.0, -30.0, 10.0}) {
        for (double heading : {0.0, 1.5, 3.0, 4.5}) {
            View view = ahead();
            view.tiltDegrees = tilt;
            view.robot.heading = heading;
            render(world, view, frame_.bgr.data());
            jtuvra::capture::packFrame(frame_.bgr.data(), frame_.packed.data());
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
    const Colour colour{220, 180, 40};
    world.walls = {wall({0.05, -1}, {0.05, 1}, colour)};
    world.walls[0].thickness = 0.01;
    render(world, ahead(), frame_.bgr.data());
    int darkest = 255, brightest = 0;
    for (size_t i = 0; i < frame_.bgr.size(); i += 3) {
        const int b = frame_.bgr[i], g = frame_.bgr[i + 1], r = frame_.bgr[i + 2];
        // The red byte gives the light on the pixel, and the other two must follow from it: a red
        // of 110 means a light of 0.5, so green must be near 90 and blue near 20. The slack of 1
        // covers rounding in both bytes, and a grey floor or sky pixel would break the ratio.
        const double light = r / 220.0;
        // ASSERT rather than EXPECT, so a wrong picture stops at its first bad pixel instead of
        // reporting one after another.
        ASSERT_GE(light, kAmbient - 0.01) << "pixel " << i / 3;
        ASSERT_NEAR(g, 180 * light, 1.0) << "pixel " << i / 3;
        ASSERT_NEAR(b, 40 * light, 1.0) << "pixel " << i / 3;
        darkest = std::min(darkest, r), brightest = std::max(brightest, r);
    }
    // The pixel at half the width and half the height, counted in pixels; the factor 3 comes with
    // the byte index, and the 2 picks red.
    const size_t middle = (static_cast<size_t>(kFrameHeight / 2) * kFrameWidth + kFrameWidth / 2);
    EXPECT_EQ(frame_.bgr[3 * middle + 2], brightest);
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
    // One picture comes from the free function and one from a new renderer, so equal bytes show
    // that the two ways agree as well.
    Renderer fresh;
    fresh.render(world, view, other.bgr.data());
    EXPECT_EQ(frame_.bgr, other.bgr);
    // The same renderer after another view and another field of view.
    View elsewhere = view;
    elsewhere.robot.heading = 2;
    world.robot.cameraFieldOfView = 0.8;
    fresh.render(world, elsewhere, other.bgr.data());
    // The picture in between must really differ, or the comparison after it could pass without the
    // renderer having drawn anything new.
    EXPECT_NE(frame_.bgr, other.bgr);
    // This must be the field of view the world started with, since the result is compared with the
    // frame drawn before it was changed.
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
        // Each case changes its own copy, so one odd value does not reach the next case.
        World w = world;
        View view = ahead();
        c.change(w, view);
        // Drawn over two different fillings, the frames are the same only
        // when every byte was drawn.
        Frame other;
        std::fill(frame_.bgr.begin(), frame_.bgr.end(), 0x00);
        std::fill(other.bgr.begin(), other.bgr.end(), 0xff);
        Renderer renderer;
        renderer.render(w, view, frame_.bgr.data());
        renderer.render(w, view, other.bgr.data());
        EXPECT_EQ(frame_.bgr, other.bgr);
    }
}

}  // namespace
