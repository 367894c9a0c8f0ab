// Generated courses: closed circuits made from a seed, the same on every
// platform, each a valid track file. See host/README.md ("Generated courses").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "karvona/host/track.h"

namespace karvona::host {

// The ranges every generated course keeps (course_problems checks them).
struct CourseRanges {
    static constexpr double kMinLapLength = 1000.0, kMaxLapLength = 4500.0;
    static constexpr double kMinRoadWidth = 10.0, kMaxRoadWidth = 24.0;
    static constexpr double kMinLeg = 5.0, kMaxLeg = 60.0;  // distance between waypoints
    static constexpr double kMaxCoordinate = 1500.0;        // |x|, |y| of every point
    static constexpr double kMaxTurnDeg = 100.0;            // turn at one waypoint
    static constexpr double kMinCoordinateStep = 0.5;       // consecutive waypoints differ in x and in y
    // Tightest corner, centre line: 6 units, and never less than half the
    // road width plus 1, so the inside edge of a hairpin still exists.
    static double min_radius(double road_width);
    // Legs that lie far apart along the course keep this much between their
    // centre lines, so that no two stretches of road overlap.
    static double clearance(double road_width) { return road_width + 3.0; }
};

// The generator's random numbers: splitmix64 (to seed) and xoshiro256**,
// both defined bit for bit, so a seed gives the same stream everywhere.
class CourseRandom {
public:
    CourseRandom(std::uint64_t seed, std::uint64_t index);
    std::uint64_t next();
    double uniform();                      // [0, 1), 53 random bits
    double uniform(double lo, double hi);  // [lo, hi)
    unsigned below(unsigned n);            // 0 .. n-1

private:
    std::uint64_t s_[4];
};

// Course `index` (from 1) of `seed`, as the text of a track file. Every
// coordinate is written with two decimals from whole hundredths, so the text
// is the same byte for byte on every platform.
std::string generated_track_text(std::uint64_t seed, std::uint64_t index);
// The same course, parsed as a track file is.
Track generated_track(std::uint64_t seed, std::uint64_t index);
// The name of a generated course: "gen-S-K".
std::string generated_track_name(std::uint64_t seed, std::uint64_t index);

// "gen:S:K" names course K of seed S; anything else is not a generated name.
// Throws std::runtime_error for a "gen:" name that is malformed.
struct GeneratedName {
    std::uint64_t seed = 0, index = 0;
};
std::optional<GeneratedName> parse_generated_name(const std::string& text);

// What keeps `track` from being a course the generator may hand out, one
// line per fault; empty when it is one. Checks the ranges above, that no two
// legs that do not follow each other cross, and the clearance between legs
// far apart along the course.
std::vector<std::string> course_problems(const Track& track);

}  // namespace karvona::host
