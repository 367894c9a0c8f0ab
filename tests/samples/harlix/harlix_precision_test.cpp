// harlix computes in single precision: float constants (pi is the float
// 3.14159274), every addition, multiplication, division and comparison on
// floats, and each library call (cosine, atan, atan2, square root) taken in
// double and rounded to float before the next operation. Each case below sits
// where evaluating part of that in double gives another result, and checks the
// single-precision one through the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "karvona_test.h"

namespace {

using karvona::test::Course;

constexpr float kPiF = 3.141592653589793f;
constexpr double kPiD = 3.141592653589793;

// The plug-in's unit conversions, left to right in single precision.
float radian_f(float d) { return d * kPiF / 180.0f; }
float degree_f(float r) { return r * 180.0f / kPiF; }
float round_f(double v) { return static_cast<float>(v); }

std::string text_of(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

class Harlix : public karvona::test::PrintingPlugin {
public:
    Harlix() : PrintingPlugin("harlix") {}
    using PrintingPlugin::step;
};

bool has_line(const std::string& text, const std::string& line) {
    return text.compare(0, line.size(), line) == 0 || text.find("\n" + line) != std::string::npos;
}

// The arc through a waypoint almost straight up from a car heading 90
// degrees: cos(a + pi/2) and cos(2b - a + pi/2) are both close to -1, so their
// difference, and the radius, depend on each cosine being rounded to float
// before the subtraction.
TEST(HarlixSinglePrecision, ArcRadiusSubtractsTheCosinesAsFloats) {
    struct Case {
        float wx, wy;
    };
    const Case cases[] = {{-0.06f, 40}, {0.06f, 40}, {-0.05f, 40}, {-0.06f, 50}, {0.1f, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE("waypoint " + std::to_string(c.wx) + ", " + std::to_string(c.wy));
        // The car stays at the origin, which counts as no previous position:
        // speed 0, so no skid, big turn or squeal alters the arc's steering.
        const float heading_rad = radian_f(90);
        const float course_wp = round_f(std::atan2(double{c.wy}, double{c.wx}));
        ASSERT_GT(std::fabs(heading_rad - course_wp), 0.001f);  // not the straight radius
        const float mirrored = 2 * course_wp - heading_rad;
        const float cos_a = round_f(std::cos(double{heading_rad + kPiF / 2}));
        const float cos_m = round_f(std::cos(double{mirrored + kPiF / 2}));
        const float radius = c.wx / (cos_a - cos_m);
        const float steer = degree_f(round_f(std::atan(double{5 / radius}))) / 40;
        // The same radius with the cosines subtracted in double steers otherwise.
        const float mixed_radius = round_f(c.wx / (std::cos(heading_rad + kPiD / 2) - std::cos(mirrored + kPiD / 2)));
        ASSERT_NE(text_of("%f", mixed_radius), text_of("%f", radius));

        Harlix harlix;
        Course course({{c.wx, c.wy, 0}});
        const auto s = harlix.step(1.0f / 30, 0.1f, course.context(0, 0, 90));
        EXPECT_EQ(s.out.steer, steer);
        EXPECT_TRUE(has_line(s.text, "st:" + text_of("%f", steer) + "   tq:")) << s.text;
    }
}

// Each angle threshold is radian() of its degrees in single precision. A
// value equal to that float is not above it, though it lies above the exact
// angle in double.
TEST(HarlixSinglePrecision, AngleThresholdsAreFloatRadians) {
    struct Case {
        const char* what;
        float x0, y0, x1, y1, heading;  // two steps: from (x0, y0) to (x1, y1)
        WAYPOINT wp;
        float degrees;         // the threshold the case sits on
        const char* line;      // printed at exactly the threshold
        const char* not_line;  // printed by a comparison made in double
    };
    // From the origin toward (30, 25.17299): atan2 rounds to radian(40) exactly.
    const Case cases[] = {
        {"waypoint exactly 40 degrees off the heading",
         0,
         0,
         0,
         0,
         0,
         {30, 25.172990798950195f, 0},
         40,
         "st:",
         "BIG TURN \n"},
        {"skid of exactly 15 degrees at speed 5", 10, 20, 15, 20, 15, {65, 20, 0}, 15, "SKID 1\n", "SKID 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const float threshold = radian_f(c.degrees);
        EXPECT_GT(double{threshold}, c.degrees * kPiD / 180);
        Harlix harlix;
        Course course({c.wp});
        harlix.step(1.0f, 1.0f, course.context(c.x0, c.y0, c.heading));
        const auto s = harlix.step(1.0f, 2.0f, course.context(c.x1, c.y1, c.heading));
        EXPECT_TRUE(has_line(s.text, c.line)) << s.text;
        EXPECT_FALSE(has_line(s.text, c.not_line)) << s.text;
    }
    // One float further, the big turn starts.
    Harlix harlix;
    Course course({{30, std::nextafter(25.172990798950195f, 100.0f), 0}});
    EXPECT_TRUE(has_line(harlix.step(1.0f, 1.0f, course.context(0, 0, 0)).text, "BIG TURN \n"));
}

// A step of a race on the classic-b track: heading -127.43898 degrees, moving
// from (-376.58527, -69.691765) to (-376.96112, -69.980804) in 1/30 s. In
// single precision the skid is 0.26179934, just below radian(15) =
// 0.26179940: the skid halves the torque ("SKID 1"). With the heading
// converted in double the skid comes out as 0.26179957, above 15 degrees,
// and would cut steering and torque ("SKID 2").
TEST(HarlixSinglePrecision, BorderlineSkidOfTheClassicBRace) {
    const float dt = 0x1.111112p-5f;
    const float x0 = -0x1.7895d4p+8f, y0 = -0x1.16c45ep+6f;
    const float x1 = -0x1.78f60cp+8f, y1 = -0x1.17ec58p+6f, heading = -0x1.fdc184p+6f;
    const std::vector<WAYPOINT> waypoints = {{-0x1.763ae2p+8f, -0x1.da3334p+6f, 0},
                                             {-0x1.6ab852p+8f, -0x1.54851ep+7f, 0},
                                             {-0x1.b4d70ap+7f, -0x1.a57ae2p+7f, 0}};

    const float course = round_f(std::atan2(double{y1 - y0}, double{x1 - x0}));
    const float skid = std::fabs(course - radian_f(heading));
    EXPECT_LT(skid, radian_f(15));
    const float mixed_skid = std::fabs(course - round_f(heading * kPiD / 180));
    EXPECT_GT(mixed_skid, 15 * kPiD / 180);

    Harlix harlix;
    Course track(waypoints);
    harlix.step(dt, 0x1.48p+6f, track.context(x0, y0, -0x1.03a15p+7f));
    const auto s = harlix.step(dt, 0x1.482222p+6f, track.context(x1, y1, heading));
    EXPECT_TRUE(has_line(s.text, "SKID 1\n")) << s.text;
    EXPECT_FALSE(has_line(s.text, "SKID 2\n")) << s.text;
    EXPECT_NE(s.out.steer, 0.0f);
}

}  // namespace
