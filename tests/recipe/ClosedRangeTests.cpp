/*
 * Checks that clamping moves outside values to the nearest bound, keeps inside ones, and that the
 * upper bound itself counts as contained.
 */
#include <gtest/gtest.h>

#include "recipe/ClosedRange.h"

using namespace veldra;

TEST(ClosedRangeTest, ClampedLimitsToTheBoundsAndKeepsInsideValues) {
    constexpr ClosedRange<double> range{-5, 5};
    EXPECT_EQ(clamped(7.0, range), 5);
    EXPECT_EQ(clamped(-7.0, range), -5);
    EXPECT_EQ(clamped(3.0, range), 3);
    EXPECT_EQ(clamped(9, ClosedRange<int>{0, 5}), 5);
    EXPECT_TRUE(range.contains(5));
    EXPECT_FALSE(range.contains(5.0001));
}
