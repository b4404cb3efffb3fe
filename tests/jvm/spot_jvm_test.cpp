// Spot tracking end to end: the virtual webcam's picture through the grab,
// the hand-over and the labelling, into a java.awt.Point.
#include <array>
#include <string>
#include <vector>

#include "jvm.h"
#include "png_file.h"
#include "webcam_environment.h"

namespace {

// Asks for one spot in a fresh frame, red or green, and turns a null Point into nullopt so that
// tests can compare plain values. What the camera natives print is swallowed.
std::optional<std::pair<int, int>> spot(bool red) {
    jvm::StdoutCapture quiet;
    jobject point = jvm::call<jobject>(jvm::cameraClass(), "getSpotPosition", "(Z)Ljava/awt/Point;",
                                       red ? JNI_TRUE : JNI_FALSE);
    if (point == nullptr) return std::nullopt;
    return std::pair{jvm::intField(point, "x"), jvm::intField(point, "y")};
}

// Each case shows its own picture; after it the webcam is as it was.
class Shown : public ::testing::Test {
protected:
    void show(const testpng::Frame& picture) { webcam_.show(picture, "spot.png"); }
    WebcamEnvironment webcam_;
};
using SpotTracking = Shown;
using SpotInAFrame = Shown;
using EverySpot = Shown;

// A frame of the picture shown, through the native hand-over; its lines
// are not the test's.
jintArray quietFrame() {
    jvm::StdoutCapture quiet;
    return jvm::call<jintArray>(jvm::cameraClass(), "getImage", "()[I");
}

TEST_F(SpotTracking, FindsTheCentreOfARedDisc) {
    testpng::Frame picture;
    picture.fill(90, 100, 110);
    // Centre, radius, then red, green and blue. The disc is symmetric, so its centre of mass is
    // its centre and can be compared exactly.
    picture.disc(200, 120, 25, 220, 40, 40);
    show(picture);
    EXPECT_EQ(spot(true), (std::pair{200, 120}));
}

TEST_F(SpotTracking, GivesNullWithoutASpot) {
    testpng::Frame picture;
    picture.fill(90, 100, 110);
    // The smallest size that counts lies above this and at most at 441 pixels, the radius 12 disc
    // that EverySpot finds.
    picture.disc(200, 120, 9, 220, 40, 40);  // 253 pixels: too small
    show(picture);
    EXPECT_EQ(spot(true), std::nullopt);
    EXPECT_EQ(spot(false), std::nullopt);
}

// The red disc is the larger one, so a green search that went by size alone would return it. Both
// colours are asked for on the same picture.
TEST_F(SpotTracking, GreenModeFindsTheGreenSpotOnly) {
    testpng::Frame picture;
    picture.fill(90, 100, 110);
    picture.disc(80, 200, 40, 255, 0, 0);  // pure red, larger
    picture.disc(280, 60, 20, 30, 200, 40);
    show(picture);
    EXPECT_EQ(spot(false), (std::pair{280, 60}));
    EXPECT_EQ(spot(true), (std::pair{80, 200}));
}

TEST_F(SpotTracking, NoFrameGivesNull) {
    testpng::Frame picture;
    picture.disc(200, 120, 25, 220, 40, 40);
    show(picture);
    // Proves that this picture does have a spot, so the null below can only come from the failed
    // capture.
    ASSERT_NE(spot(true), std::nullopt);
    webcam_.set("VWEBCAM_FAIL", "capture");
    EXPECT_EQ(spot(true), std::nullopt);
}

}  // namespace

namespace {

TEST_F(SpotInAFrame, FindsTheSameSpotAndDrawsIt) {
    testpng::Frame picture;
    picture.fill(90, 100, 110);
    picture.disc(100, 100, 20, 220, 40, 40);
    show(picture);
    JNIEnv* env = jvm::env();
    // One frame serves both natives, so the point and the drawing are about the same pixels.
    jintArray frame = quietFrame();
    ASSERT_NE(frame, nullptr);
    jobject point = jvm::call<jobject>(jvm::cameraClass(), "findSpotIn", "([IZ)Ljava/awt/Point;",
                                       frame, JNI_TRUE);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(jvm::intField(point, "x"), 100);
    EXPECT_EQ(jvm::intField(point, "y"), 100);

    auto drawn =
        jvm::call<jintArray>(jvm::cameraClass(), "spotPicture", "([IZ)[I", frame, JNI_TRUE);
    ASSERT_NE(drawn, nullptr);
    // A frame is 352 * 288 = 101376 pixels, one int each.
    std::vector<jint> pixels(101376);
    env->GetIntArrayRegion(drawn, 0, 101376, pixels.data());
    // Pixels lie row by row, so (x, y) is at y * 352 + x. The centre (100, 100) is therefore at
    // 35300.
    EXPECT_EQ(pixels[100 * 352 + 100], 0xffffff) << "the centre is crossed";
    // The radius is 20, so the disc's top row is 100 - 20 = 80.
    EXPECT_EQ(pixels[80 * 352 + 100], 0x00ffff) << "the disc's top is outlined";
    // 0x5a646e is the fill colour 90, 100, 110 as one number.
    EXPECT_EQ(pixels[0], 0x5a646e) << "the background is untouched";

    // Only whole frames are searched.
    jintArray small = env->NewIntArray(10);
    EXPECT_EQ(jvm::call<jobject>(jvm::cameraClass(), "findSpotIn", "([IZ)Ljava/awt/Point;", small,
                                 JNI_TRUE),
              nullptr);
    // A null array is refused in the same way as one of the wrong length, without an exception.
    EXPECT_EQ(jvm::call<jintArray>(jvm::cameraClass(), "spotPicture", "([IZ)[I", nullptr, JNI_TRUE),
              nullptr);
}

}  // namespace

namespace {

// Each tuvra.Spot of an array through its accessors: x, y, pixels, left, top,
// right, bottom.
std::vector<std::array<jint, 7>> spotValues(jobjectArray spots) {
    JNIEnv* env = jvm::env();
    std::vector<std::array<jint, 7>> values;
    // A null array looks like an empty one here, so tests that must tell them apart check the
    // array itself.
    if (spots == nullptr) return values;
    jclass cls = env->FindClass("tuvra/Spot");
    // The order fixes which place of the result each accessor fills; the expected rows in the
    // tests depend on it.
    const char* names[] = {"x", "y", "pixels", "left", "top", "right", "bottom"};
    for (jsize i = 0; i < env->GetArrayLength(spots); ++i) {
        jobject spot = env->GetObjectArrayElement(spots, i);
        std::array<jint, 7> v{};
        for (size_t k = 0; k < v.size(); ++k) {
            v[k] = env->CallIntMethod(spot, env->GetMethodID(cls, names[k], "()I"));
            jvm::expectNoException(names[k]);
        }
        values.push_back(v);
        // Local references last until the native frame ends, so each spot's is dropped once its
        // values are read.
        env->DeleteLocalRef(spot);
    }
    return values;
}

std::string text(jobject object) {
    JNIEnv* env = jvm::env();
    jclass cls = env->FindClass("java/lang/Object");
    // The method is looked up in Object but called virtually, so the object's own toString runs,
    // be it a Spot, a Rectangle or a Point.
    auto s = static_cast<jstring>(
        env->CallObjectMethod(object, env->GetMethodID(cls, "toString", "()Ljava/lang/String;")));
    jvm::expectNoException("toString");
    if (s == nullptr) return "";
    const char* chars = env->GetStringUTFChars(s, nullptr);
    std::string result = chars;
    env->ReleaseStringUTFChars(s, chars);
    return result;
}

TEST_F(EverySpot, LargestFirstWithCentresSizesAndBoxesThroughTheJavaApi) {
    testpng::Frame picture;
    picture.fill(90, 100, 110);
    // The smaller red disc is drawn first, so the order of the result cannot come from the order
    // of drawing.
    picture.disc(250, 200, 12, 220, 40, 40);
    picture.disc(100, 100, 20, 220, 40, 40);
    picture.disc(300, 50, 8, 220, 40, 40);  // 197 pixels: no spot
    picture.disc(40, 240, 15, 30, 200, 40);
    show(picture);
    JNIEnv* env = jvm::env();
    jintArray frame = quietFrame();
    ASSERT_NE(frame, nullptr);
    const auto spots = jvm::call<jobjectArray>(jvm::cameraClass(), "findSpots",
                                               "([IZ)[Ltuvra/Spot;", frame, JNI_TRUE);
    // The box edges are the outermost pixels themselves: radius 20 around 100 gives 80 to 120, and
    // radius 12 around (250, 200) gives 238 to 262 and 188 to 212. The disc of radius 8 has no
    // row, and the green one belongs to the other search.
    const std::vector<std::array<jint, 7>> expected = {{100, 100, 1257, 80, 80, 120, 120},
                                                       {250, 200, 441, 238, 188, 262, 212}};
    EXPECT_EQ(spotValues(spots), expected);
    // Stops the test before element 0 is fetched from an array that may be empty.
    ASSERT_EQ(env->GetArrayLength(spots), 2);
    jobject largest = env->GetObjectArrayElement(spots, 0);
    EXPECT_EQ(text(largest), "(100, 100), 1257 pixels, (80, 80) to (120, 120)");
    jclass spotClass = env->GetObjectClass(largest);
    jobject bounds = env->CallObjectMethod(
        largest, env->GetMethodID(spotClass, "bounds", "()Ljava/awt/Rectangle;"));
    jvm::expectNoException("bounds");
    // Both edges belong to the spot, so the width is 120 - 80 + 1 = 41.
    EXPECT_EQ(text(bounds), "java.awt.Rectangle[x=80,y=80,width=41,height=41]");
    jobject centre = env->CallObjectMethod(
        largest, env->GetMethodID(spotClass, "centre", "()Ljava/awt/Point;"));
    jvm::expectNoException("centre");
    EXPECT_EQ(text(centre), "java.awt.Point[x=100,y=100]");
    // The search for a single spot must agree with the first, largest entry of the list.
    jobject point = jvm::call<jobject>(jvm::cameraClass(), "findSpotIn", "([IZ)Ljava/awt/Point;",
                                       frame, JNI_TRUE);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(jvm::intField(point, "x"), 100);
    EXPECT_EQ(jvm::intField(point, "y"), 100);

    // The green search of the same frame sees only the disc of radius 15: 40 - 15 = 25 to 55
    // across and 225 to 255 down.
    EXPECT_EQ(spotValues(jvm::call<jobjectArray>(jvm::cameraClass(), "findSpotsIn",
                                                 "([IZ)[Ltuvra/Spot;", frame, JNI_FALSE)),
              (std::vector<std::array<jint, 7>>{{40, 240, 709, 25, 225, 55, 255}}));
    {
        jvm::StdoutCapture quiet;  // a fresh frame of the same picture
        EXPECT_EQ(spotValues(jvm::call<jobjectArray>(jvm::cameraClass(), "findSpots",
                                                     "(Z)[Ltuvra/Spot;", JNI_TRUE)),
                  expected);
    }
    // Only whole frames are searched: the native gives null, the API throws.
    jintArray small = env->NewIntArray(10);
    // findSpotsIn is the native beneath findSpots, so its null is what the Java method has to turn
    // into an exception.
    EXPECT_EQ(jvm::call<jobjectArray>(jvm::cameraClass(), "findSpotsIn", "([IZ)[Ltuvra/Spot;",
                                      small, JNI_TRUE),
              nullptr);
    jmethodID findSpots =
        env->GetStaticMethodID(jvm::cameraClass(), "findSpots", "([IZ)[Ltuvra/Spot;");
    env->CallStaticObjectMethod(jvm::cameraClass(), findSpots, small, JNI_TRUE);
    // The exception is fetched and cleared first, because FindClass and IsInstanceOf must not be
    // called while one is pending. The reference stays valid after the clearing.
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    ASSERT_NE(thrown, nullptr);
    EXPECT_TRUE(env->IsInstanceOf(thrown, env->FindClass("java/lang/IllegalArgumentException")));
}

}  // namespace
