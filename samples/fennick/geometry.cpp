#include "geometry.h"

#include <cmath>

namespace fennick {

float abs(float v) {
    return 0 > v ? -v : v;
}

float distance_au_carre(float xa, float xb, float ya, float yb) {
    const float dx = xb - xa;
    const float dy = yb - ya;
    // Squares and sum in single precision, square root in double.
    return static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

}  // namespace fennick
