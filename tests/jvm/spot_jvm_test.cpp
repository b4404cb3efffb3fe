// Spot tracking end to end: the virtual webcam's picture through the grab,
// the hand-over and the labelling, into a java.awt.Point.
#include "jvm.h"
#include "png_file.h"

namespace {

std::optional<std::pair<int, int>> spot(bool red) {
    jvm::StdoutCapture quiet;
    jobject point = jvm::call<jobject>(jvm::cameraClass(), "getSpotPosition",
                                       "(Z)Ljava/awt/Point;", red ? JNI_TRUE : JNI_FALSE);
    if (point == nullptr) return std::nullopt;
    return std::pair{jvm::intField(point, "x"), jvm::intField(point, "y")};
}

void show(const testpng::Frame& picture) {
    const std::string path = ::testing::TempDir() + "spot.png";
    ASSERT_TRUE(testpng::write(path, picture));
    setenv("VWEBCAM_PICTURE", path.c_str(), 1);
    unsetenv("VWEBCAM_FAIL");
}

TEST(SpotTracking, FindsTheCentreOfARedDisc) {
    testpng::Frame picture;
    picture.fill(90, 100, 110);
    picture.disc(200, 120, 25, 220, 40, 40);
    show(picture);
    EXPECT_EQ(spot(true), (std::pair{200, 120}));
}

TEST(SpotTracking, GivesNullWithoutASpot) {
    testpng::Frame picture;
    picture.fill(90, 100, 110);
    picture.disc(200, 120, 9, 220, 40, 40);  // 253 pixels: too small
    show(picture);
    EXPECT_EQ(spot(true), std::nullopt);
    EXPECT_EQ(spot(false), std::nullopt);
}

TEST(SpotTracking, GreenModeFindsTheGreenSpotOnly) {
    testpng::Frame picture;
    picture.fill(90, 100, 110);
    picture.disc(80, 200, 40, 255, 0, 0);  // pure red, larger
    picture.disc(280, 60, 20, 30, 200, 40);
    show(picture);
    EXPECT_EQ(spot(false), (std::pair{280, 60}));
    EXPECT_EQ(spot(true), (std::pair{80, 200}));
}

TEST(SpotTracking, NoFrameGivesNull) {
    testpng::Frame picture;
    picture.disc(200, 120, 25, 220, 40, 40);
    show(picture);
    ASSERT_NE(spot(true), std::nullopt);
    setenv("VWEBCAM_FAIL", "capture", 1);
    EXPECT_EQ(spot(true), std::nullopt);
}

}  // namespace
