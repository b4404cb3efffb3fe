// Spot tracking end to end: the virtual webcam's picture through the grab,
// the hand-over and the labelling, into a java.awt.Point.
#include "jvm.h"
#include "png_file.h"

namespace {

std::optional<std::pair<int, int>> spot(bool red) {
    jvm::StdoutCapture quiet;
    jobject point = jvm::call<jobject>(jvm::cameraClass(), "getSpotPosition", "(Z)Ljava/awt/Point;",
                                       red ? JNI_TRUE : JNI_FALSE);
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

namespace {

TEST(SpotInAFrame, FindsTheSameSpotAndDrawsIt) {
    testpng::Frame picture;
    picture.fill(90, 100, 110);
    picture.disc(100, 100, 20, 220, 40, 40);
    show(picture);
    JNIEnv* env = jvm::env();
    jintArray frame;
    {
        jvm::StdoutCapture quiet;
        frame = jvm::call<jintArray>(jvm::cameraClass(), "getImage", "()[I");
    }
    ASSERT_NE(frame, nullptr);
    jobject point = jvm::call<jobject>(jvm::cameraClass(), "findSpotIn", "([IZ)Ljava/awt/Point;",
                                       frame, JNI_TRUE);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(jvm::intField(point, "x"), 100);
    EXPECT_EQ(jvm::intField(point, "y"), 100);

    auto drawn =
        jvm::call<jintArray>(jvm::cameraClass(), "spotPicture", "([IZ)[I", frame, JNI_TRUE);
    ASSERT_NE(drawn, nullptr);
    std::vector<jint> pixels(101376);
    env->GetIntArrayRegion(drawn, 0, 101376, pixels.data());
    EXPECT_EQ(pixels[100 * 352 + 100], 0xffffff) << "the centre is crossed";
    EXPECT_EQ(pixels[80 * 352 + 100], 0x00ffff) << "the disc's top is outlined";
    EXPECT_EQ(pixels[0], 0x5a646e) << "the background is untouched";

    // Only whole frames are searched.
    jintArray small = env->NewIntArray(10);
    EXPECT_EQ(jvm::call<jobject>(jvm::cameraClass(), "findSpotIn", "([IZ)Ljava/awt/Point;", small,
                                 JNI_TRUE),
              nullptr);
    EXPECT_EQ(jvm::call<jintArray>(jvm::cameraClass(), "spotPicture", "([IZ)[I", nullptr, JNI_TRUE),
              nullptr);
}

}  // namespace
