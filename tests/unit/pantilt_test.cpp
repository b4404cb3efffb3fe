// Degrees to motor counts and back.
#include "pantilt/pantilt.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using jtuvra::pantilt::countsToDegrees;
using jtuvra::pantilt::degreesToCounts;
using jtuvra::pantilt::kPan;
using jtuvra::pantilt::kTilt;

// The cases fit 6.11 counts a degree from 90 for pan and -5.8 from -30 for tilt. Rounding goes
// towards minus infinity, not zero: pan 89 gives -6.11 and so -7, tilt -29 gives -5.8 and so -6.
TEST(Conversion, DegreesToCountsRoundDown) {
    const struct {
        int panDegrees, panCounts, tiltDegrees, tiltCounts;
    } cases[] = {{90, 0, -30, 0},
                 {0, -550, 0, -174},
                 {180, 549, 60, -522},
                 {91, 6, -29, -6},
                 {89, -7, -31, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(degreesToCounts(kPan, c.panDegrees), c.panCounts) << c.panDegrees;
        EXPECT_EQ(degreesToCounts(kTilt, c.tiltDegrees), c.tiltCounts) << c.tiltDegrees;
    }
}

// Rounding down twice can lose a degree: pan 0 became -550 above, and -550 comes back as -1.
TEST(Conversion, CountsToDegreesRoundDown) {
    const struct {
        int counts, pan, tilt;
    } cases[] = {{0, 90, -30}, {-550, -1, 64}, {549, 179, -125}, {-174, 61, 0}, {1, 90, -31}};
    for (const auto& c : cases) {
        EXPECT_EQ(countsToDegrees(kPan, c.counts), c.pan) << c.counts;
        EXPECT_EQ(countsToDegrees(kTilt, c.counts), c.tilt) << c.counts;
    }
}

// Tilt counts fall as degrees rise, so its limits swap. Counts to degrees divides, so even the
// extremes fit an int.
TEST(Conversion, FarAnglesClampToIntsRange) {
    EXPECT_EQ(degreesToCounts(kPan, INT_MAX), INT_MAX);
    EXPECT_EQ(degreesToCounts(kPan, INT_MIN), INT_MIN);
    EXPECT_EQ(degreesToCounts(kTilt, INT_MAX), INT_MIN);
    EXPECT_EQ(degreesToCounts(kTilt, INT_MIN), INT_MAX);
    EXPECT_EQ(countsToDegrees(kPan, INT_MAX), 351470408);
    EXPECT_EQ(countsToDegrees(kTilt, INT_MIN), 370255771);
}

}  // namespace
