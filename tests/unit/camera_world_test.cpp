// The virtual webcam with a world on the simulated board: the real
// /dev/video0 call sequence brings back the world's view from the robot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "jtuvra/jtuvra.h"
#include "spot/spot.h"
#include "world/render.h"
#include "world/world_json.h"

namespace {

using namespace vuworld;

TEST(CameraWithAWorld, TheGrabShowsTheWorldFromTheRobotsStart) {
    // The board loaded the same file as it started (TUVRA_WORLD).
    const char* file = std::getenv("TUVRA_WORLD");
    ASSERT_NE(file, nullptr);
    World world;
    std::string error;
    ASSERT_TRUE(loadWorldFile(file, world, error)) << error;

    const std::unique_ptr<unsigned char, decltype(&std::free)> grabbed(getImage(), &std::free);
    ASSERT_TRUE(grabbed);

    // The board keeps the robot's pose in single precision: a pixel on an
    // edge may come out either way, no more.
    View start;
    start.robot = world.start;
    std::vector<unsigned char> expected(kFrameBytes);
    render(world, start, expected.data());
    int differing = 0;
    for (size_t i = 0; i < kFrameBytes; i += 3) {
        differing += expected[i] != grabbed.get()[i] || expected[i + 1] != grabbed.get()[i + 1] ||
                     expected[i + 2] != grabbed.get()[i + 2];
    }
    EXPECT_LT(differing, jtuvra::capture::kPixels / 500);

    // And the spot tracker finds the ball where its centre projects.
    std::vector<int32_t> pixels(jtuvra::capture::kPixels);
    jtuvra::capture::packFrame(grabbed.get(), pixels.data());
    const auto finder = std::make_unique<jtuvra::spot::SpotFinder>();
    const auto spot = finder->find(pixels.data(), jtuvra::spot::Colour::kRed);
    const Ball& ball = world.balls.at(0);
    const auto at = project(cameraPose(world, start), {ball.centre.x, ball.centre.y, ball.radius});
    ASSERT_TRUE(spot);
    ASSERT_TRUE(at);
    EXPECT_NEAR(spot->x, at->column - 0.5, 2.0);
    EXPECT_NEAR(spot->y, at->row - 0.5, 2.0);
}

}  // namespace
