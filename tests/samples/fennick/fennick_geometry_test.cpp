// fennick's two internal geometry helpers, compiled into the test directly:
// they are not exported.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry.h"

namespace {

TEST(FennickGeometry, AbsReturnsMinusZeroAndNaNAsTheyAre) {
    EXPECT_EQ(fennick::abs(-2.5f), 2.5f);
    EXPECT_EQ(fennick::abs(3.0f), 3.0f);
    EXPECT_EQ(fennick::abs(-std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
    const float minus_zero = fennick::abs(-0.0f);
    EXPECT_EQ(minus_zero, 0.0f);
    EXPECT_TRUE(std::signbit(minus_zero)) << "-0 is not below 0, so it comes back unchanged";
    const float nan = -std::numeric_limits<float>::quiet_NaN();
    const float back = fennick::abs(nan);
    EXPECT_TRUE(std::isnan(back));
    EXPECT_TRUE(std::signbit(back)) << "NaN comes back unchanged, sign included";
}

TEST(FennickGeometry, DistanceTakesBothXThenBothY) {
    // (xa, xb, ya, yb): from (1, 2) to (4, 6) is 5, not its square 25; read
    // as (xa, ya, xb, yb) the same numbers would give sqrt(5).
    EXPECT_EQ(fennick::distance_au_carre(1.0f, 4.0f, 2.0f, 6.0f), 5.0f);
    EXPECT_EQ(fennick::distance_au_carre(4.0f, 1.0f, 6.0f, 2.0f), 5.0f);
    EXPECT_EQ(fennick::distance_au_carre(0.0f, 3.0f, 0.0f, -4.0f), 5.0f);
    EXPECT_FLOAT_EQ(fennick::distance_au_carre(-1.5f, 1.5f, 10.0f, 10.0f), 3.0f);
}

}  // namespace
