// Plane geometry of the harlix driver. Angles are radians. Every function
// takes and returns single precision and computes in single precision; the
// library calls (square root, atan2, cosine) run in double precision and
// their results are rounded to float before the next operation.
#pragma once

namespace harlix {

// The float nearest pi (3.14159274): every angle operation is single precision.
constexpr float kPi = 3.141592653589793f;

// Distance between two points (the squares and the root in double precision).
float get_dist(float x1, float y1, float x2, float y2);

// Direction from point 2 to point 1; a nearly vertical line of sight counts
// as exactly +pi/2 or -pi/2 (coincident points give -pi/2).
float get_course(float x1, float y1, float x2, float y2);

// Signed radius of the circle through the point at x2, where its tangent has
// direction a, and the point at x1, seen along the chord direction b.
// Only the x coordinates take part. Nearly equal directions give the
// straight-line radius 9999999.
float get_radius(float x1, float y1, float x2, float y2, float a, float b);

// Radians to degrees and back, left to right in single precision: r * 180 / pi
// and d * pi / 180. constexpr so that the law's angle thresholds are these
// very values.
constexpr float degree(float r) { return r * 180.0f / kPi; }
constexpr float radian(float d) { return d * kPi / 180.0f; }

// One correction by a full turn toward -pi..pi.
float norm_rad(float r);

// Unsigned difference of two angles, 0..pi for differences up to 3pi.
float diff_rad(float a, float b);

}  // namespace harlix
