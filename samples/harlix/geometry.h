// Plane geometry of the harlix driver. Angles are radians; every function
// takes and returns single precision and evaluates the library calls in
// double precision.
#pragma once

namespace harlix {

constexpr double kPi = 3.141592653589793;

// Distance between two points.
float get_dist(float x1, float y1, float x2, float y2);

// Direction from point 2 to point 1; a nearly vertical line of sight counts
// as exactly +pi/2 or -pi/2 (coincident points give -pi/2).
float get_course(float x1, float y1, float x2, float y2);

// Signed radius of the circle through the point at x2, where its tangent has
// direction a, and the point at x1, seen along the chord direction b.
// Only the x coordinates take part. Nearly equal directions give the
// straight-line radius 9999999.
float get_radius(float x1, float y1, float x2, float y2, float a, float b);

float degree(float r);
float radian(float d);

// One correction by a full turn toward -pi..pi.
float norm_rad(float r);

// Unsigned difference of two angles, 0..pi for differences up to 3pi.
float diff_rad(float a, float b);

}  // namespace harlix
