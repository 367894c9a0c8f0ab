// Generated courses: the same text from a seed on every build, and every
// course a valid, closed, smooth circuit within the documented ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "karvona/host/generator.h"

namespace karvona::test {
namespace {

using host::CourseRanges;

// Hashes text with 64-bit FNV-1a: xor one byte, multiply, let the product wrap. The loop takes
// unsigned char so that a byte of 0x80 or more is not sign-extended where char is signed, which
// would change the hash from one platform to another.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

TEST(CourseRandom, IsSplitmixSeededXoshiro256StarStar) {
    // Reference values from an independent implementation of the two.
    struct Case {
        std::uint64_t seed, index, first[3];
    };
    const Case cases[] = {
        {0, 1, {0xef75d62a19ba94edull, 0x8e9490536375f270ull, 0xc05630b1c614195dull}},
        {42, 7, {0x4150452ab869a892ull, 0x63980fc0383ce41bull, 0x6276ee9c4552e56dull}},
        {UINT64_MAX, UINT64_MAX, {0x5a24625849aef5faull, 0x0177bf4162305facull, 0x97359f05bc75e24dull}},
    };
    for (const Case& c : cases) {
        host::CourseRandom rnd(c.seed, c.index);
        for (std::uint64_t expected : c.first) EXPECT_EQ(rnd.next(), expected) << c.seed << ":" << c.index;
    }
}

// The hashes of the track files are committed: the native, the 32-bit and
// the sanitizer builds must all print these courses byte for byte.
TEST(Generator, SameTrackFilesOnEveryBuild) {
    struct Case {
        std::uint64_t seed, index, hash;
    };
    const Case cases[] = {
        {1, 1, 0xa7eab3a15c929e6cull},          {1, 2, 0x8543fc6348d419cbull},
        {2, 1, 0x150225ca10e23000ull},          {7, 3, 0xc19887f2cb920f2aull},
        {42, 1, 0x5df6ec5f2422660aull},         {42, 1000, 0xb7415726b6c8df6bull},
        {123456789, 17, 0xab42dc05225ad4aaull}, {UINT64_MAX, 1, 0xcb6758f5a9ae4a91ull},
        {0, 5, 0x9c3094029064a5e8ull},          {2026, 999999, 0x3577ea9078672dcbull},
    };
    for (const Case& c : cases) {
        const std::string text = host::generated_track_text(c.seed, c.index);
        // std::hex comes after the seed and index, so those print in decimal and only the hash in
        // hex, ready to compare with the table.
        EXPECT_EQ(fnv1a(text), c.hash) << "gen:" << c.seed << ":" << c.index << std::hex << " hash 0x" << fnv1a(text);
        // A second call in the same process must give the same text, so no state may carry over
        // between courses.
        EXPECT_EQ(text, host::generated_track_text(c.seed, c.index));
    }
}

struct P {
    double x, y;
};
// Twice the signed area of triangle a, b, c: positive if c lies left of the line from a to b, zero
// if on it. For (0,0), (2,0), (0,1) it is 2.
double orient(P a, P b, P c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }
// Closed segments that share a point.
bool crosses(P a, P b, P c, P d) {
    const double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    if (o1 == 0 && o2 == 0)  // in one line: do they overlap?
        return std::max(std::min(a.x, b.x), std::min(c.x, d.x)) <= std::min(std::max(a.x, b.x), std::max(c.x, d.x)) &&
               std::max(std::min(a.y, b.y), std::min(c.y, d.y)) <= std::min(std::max(a.y, b.y), std::max(c.y, d.y));
    // Each segment's ends lie on opposite sides of the other's line or on it; with <= a mere touch
    // counts as well.
    return o1 * o2 <= 0 && o3 * o4 <= 0;
}

// Checked here on their own terms, not with the generator's own checker.
TEST(Generator, ThousandsOfCoursesAreClosedSimpleAndWithinRange) {
    int hairpins = 0, with_sweepers = 0;
    for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
        const std::uint64_t index = 1 + seed % 4;
        const host::Track t = host::generated_track(seed, index);
        SCOPED_TRACE(t.name);
        ASSERT_EQ(t.name, "gen-" + std::to_string(seed) + "-" + std::to_string(index));
        ASSERT_GE(t.road_width, CourseRanges::kMinRoadWidth);
        ASSERT_LE(t.road_width, CourseRanges::kMaxRoadWidth);
        ASSERT_GE(t.lap_length(), CourseRanges::kMinLapLength);
        ASSERT_LE(t.lap_length(), CourseRanges::kMaxLapLength);
        const std::size_t n = t.waypoints.size();
        std::vector<P> p;
        for (const WAYPOINT& w : t.waypoints) p.push_back({w.x, w.y});
        double tightest = INFINITY;
        bool sweeper = false;
        for (std::size_t i = 0; i < n; ++i) {
            const P a = p[(i + n - 1) % n], b = p[i], c = p[(i + 1) % n];
            ASSERT_NE(b.x, c.x) << i;  // closed lap of distinct legs, both coordinates changing
            ASSERT_NE(b.y, c.y) << i;
            const double ab = std::hypot(b.x - a.x, b.y - a.y), bc = std::hypot(c.x - b.x, c.y - b.y),
                         ca = std::hypot(a.x - c.x, a.y - c.y), k = std::fabs(orient(a, b, c));
            // The radius of the circle through the three waypoints is the product of the sides
            // over four times the area, and k is already twice the area. Sides 3, 4 and 5 give 60
            // / 24 = 2.5; three waypoints in line give infinity.
            const double radius = k > 0 ? ab * bc * ca / (2 * k) : INFINITY;
            tightest = std::min(tightest, radius);
            // The upper bound keeps nearly straight joints from counting as sweepers.
            sweeper = sweeper || (radius >= 150 && radius <= 2000);
        }
        ASSERT_GE(tightest, CourseRanges::min_radius(t.road_width) - 1e-9);
        if (tightest < 25) ++hairpins;
        if (sweeper) ++with_sweepers;
        // Neighbouring legs share a waypoint and would count as crossing, so j starts two legs on.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 2; j < n; ++j) {
                // The last leg ends at waypoint 0, where the first begins, so these two are
                // neighbours as well.
                if (i == 0 && j == n - 1) continue;
                ASSERT_FALSE(crosses(p[i], p[i + 1], p[j], p[(j + 1) % n])) << "legs " << i << " and " << j;
            }
        // The start lies on the leg that closes the lap.
        const P s{t.start_x, t.start_y}, a = p[n - 1], b = p[0];
        // Twice the triangle's area over its base is the height, here the distance of the start
        // from the line through a and b. The base is not zero, since the loop above has asserted
        // that neighbours differ.
        ASSERT_LE(std::fabs(orient(a, b, s)) / std::hypot(b.x - a.x, b.y - a.y), 0.5 * t.road_width);
    }
    // Corners from hairpins to fast sweepers, most courses having both.
    EXPECT_GT(hairpins, 1000);
    EXPECT_GT(with_sweepers, 1500);
}

TEST(Generator, ProblemsAreFoundInFaultyCourses) {
    const host::Track good = host::generated_track(5, 1);
    ASSERT_TRUE(host::course_problems(good).empty());
    // Each change works on a fresh copy of the good course, so faults do not add up; all problems
    // are joined because one fault may cause several.
    auto with = [&](auto change) {
        host::Track t = good;
        change(t);
        std::string all;
        for (const std::string& p : host::course_problems(t)) all += p + "\n";
        return all;
    };
    struct Case {
        const char* fault;
        std::function<void(host::Track&)> change;
        const char* found;
    };
    const std::size_t n = good.waypoints.size();
    const Case cases[] = {
        {"road too narrow", [](host::Track& t) { t.road_width = 8; }, "road width out of range"},
        {"two waypoints swapped", [&](host::Track& t) { std::swap(t.waypoints[3], t.waypoints[n / 2]); }, "waypoints["},
        {"turning back",
         [](host::Track& t) {
             // Waypoint 4 lands one unit off waypoint 2 on each axis, so the lap doubles back at
             // waypoint 3 without the two coinciding.
             t.waypoints[4] = t.waypoints[2];
             t.waypoints[4].x += 1;
             t.waypoints[4].y += 1;
         },
         "waypoints[3]: turns too sharply"},
        {"start elsewhere", [](host::Track& t) { t.start_x += 80; }, "the start is off the road"},
        {"figure of eight",
         [&](host::Track& t) { std::reverse(t.waypoints.begin() + 2, t.waypoints.begin() + 2 + n / 2); }, "cross"},
    };
    for (const Case& c : cases)
        EXPECT_NE(with(c.change).find(c.found), std::string::npos) << c.fault << ": " << with(c.change);
}

// A name without the "gen:" prefix gives an empty result, while one that has it but is malformed
// throws. Index 0 counts as malformed, and so does a seed of 2^64, one more than fits.
TEST(Generator, NamesGenSeedK) {
    auto name = host::parse_generated_name("gen:18446744073709551615:3");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->seed, UINT64_MAX);
    EXPECT_EQ(name->index, 3u);
    EXPECT_FALSE(host::parse_generated_name("oval"));
    EXPECT_FALSE(host::parse_generated_name("general.json"));
    for (const char* bad :
         {"gen:", "gen:1", "gen:1:0", "gen:x:1", "gen:1:-2", "gen:18446744073709551616:1", "gen:1:2:3"})
        EXPECT_THROW(host::parse_generated_name(bad), std::runtime_error) << bad;
}

}  // namespace
}  // namespace karvona::test
