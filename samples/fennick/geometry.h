// fennick's two geometry helpers. They live in the controller's namespace so
// that `abs` keeps its name without colliding with the standard library's.
#pragma once

namespace fennick {

// -v when 0 > v, else v unchanged: -0 and NaN come back as they are.
float abs(float v);

// Euclidean distance between (xa, ya) and (xb, yb): both x first, then both y.
// Despite the name it is the distance, not its square.
float distance_au_carre(float xa, float xb, float ya, float yb);

}  // namespace fennick
