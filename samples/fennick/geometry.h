// fennick's two geometry helpers. They live in the controller's namespace so
// that `abs` keeps its name without colliding with the standard library's.
// Defined inline: the step calls them many times and an out-of-line call
// costs more than the arithmetic.
#pragma once

#include <cmath>

namespace fennick {

// -v when 0 > v, else v unchanged: -0 and NaN come back as they are.
inline float abs(float v) { return 0 > v ? -v : v; }

// Euclidean distance between (xa, ya) and (xb, yb): both x first, then both y.
// Despite the name it is the distance, not its square.
inline float distance_au_carre(float xa, float xb, float ya, float yb) {
    const float dx = xb - xa;
    const float dy = yb - ya;
    // Squares and sum in single precision, square root in double.
    return static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

}  // namespace fennick
