// The road's nearest-point query: the grid it files the legs in must give
// exactly what measuring every leg in driving order gives, on every kind of
// course, for points on, beside and far from the road.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "karvona/host/track.h"

namespace karvona::test {
namespace {

host::Track course(const std::vector<std::pair<double, double>>& points, double start_x, double start_y,
                   double road_width = 20.0) {
    host::Track t;
    t.name = "test";
    t.start_x = start_x;
    t.start_y = start_y;
    t.road_width = road_width;
    for (auto [x, y] : points) t.waypoints.push_back(WAYPOINT{static_cast<float>(x), static_cast<float>(y), 0.0f});
    return t;
}

host::Track circle(int n, double radius) {
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * i / n;
        points.emplace_back(radius * std::cos(a), radius * std::sin(a));
    }
    return course(points, radius - 1.5, -3.0);
}

// A random walk that crosses itself many times, legs of 1 to 60 units.
host::Track tangle(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> turn(-2.0, 2.0), length(1.0, 60.0);
    std::vector<std::pair<double, double>> points;
    double x = 3.5, y = 1.25, a = 0.0;
    for (int i = 0; i < n; ++i) {
        a += turn(rng);
        const double l = length(rng);
        x = std::round((x + l * std::cos(a)) * 4.0) / 4.0;  // on a quarter grid: many exact ties
        y = std::round((y + l * std::sin(a)) * 4.0) / 4.0;
        if (!points.empty() && points.back() == std::make_pair(x, y)) x += 0.25;
        points.emplace_back(x, y);
    }
    return course(points, -7.0, -9.0, 12.0);
}

// Many tiny legs and a few very long ones (the grid must not blow up).
host::Track comb() {
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < 400; ++i) points.emplace_back(i * 0.5, (i % 2) * 0.75);
    points.emplace_back(5000.0, 4000.0);
    points.emplace_back(-3000.0, 2500.0);
    return course(points, -1.0, -1.0, 4.0);
}

// Two passes along the same line, y = 0 and then y = 20, both toward +x:
// a point at y = 10 is exactly as near to both.
host::Track parallel_passes() {
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i <= 40; ++i) points.emplace_back(i * 5.0, 0.0);
    points.emplace_back(250.0, -60.0);
    points.emplace_back(-60.0, -60.0);
    points.emplace_back(-60.0, 20.0);
    for (int i = 0; i <= 40; ++i) points.emplace_back(i * 5.0, 20.0);
    points.emplace_back(260.0, 90.0);
    points.emplace_back(-70.0, 90.0);
    return course(points, -5.0, 0.0);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same(const host::TrackRoad& road, double x, double y, const std::string& what) {
    const host::RoadPoint grid = road.nearest(x, y), scan = road.nearest_by_scan(x, y);
    EXPECT_EQ(grid.leg, scan.leg) << what << " at " << x << ", " << y;
    EXPECT_TRUE(same_bits(grid.dist_sq, scan.dist_sq) && same_bits(grid.x, scan.x) && same_bits(grid.y, scan.y))
        << what << " at " << x << ", " << y << ": " << grid.dist_sq << " against " << scan.dist_sq;
}

TEST(TrackRoad, NearestIsWhatMeasuringEveryLegGives) {
    struct Case {
        std::string name;
        host::Track track;
    };
    std::vector<Case> cases = {{"circle", circle(2000, 3000.0)},
                               {"tangle", tangle(3000, 7)},
                               {"comb", comb()},
                               {"parallel passes", parallel_passes()}};
    for (const host::Track& t : host::builtin_tracks()) cases.push_back({t.name, t});
    for (const Case& c : cases) {
        const host::TrackRoad road(c.track);
        std::mt19937 rng(11);
        double x_min = c.track.start_x, x_max = x_min, y_min = c.track.start_y, y_max = y_min;
        for (const WAYPOINT& w : c.track.waypoints) {
            x_min = std::min<double>(x_min, w.x);
            x_max = std::max<double>(x_max, w.x);
            y_min = std::min<double>(y_min, w.y);
            y_max = std::max<double>(y_max, w.y);
        }
        const double wx = x_max - x_min, wy = y_max - y_min;
        std::uniform_real_distribution<double> ux(x_min - 0.5 * wx, x_max + 0.5 * wx),
            uy(y_min - 0.5 * wy, y_max + 0.5 * wy);
        std::uniform_real_distribution<double> near(-c.track.road_width, c.track.road_width), unit(0.0, 1.0);
        std::uniform_int_distribution<std::size_t> pick(0, c.track.waypoints.size() - 1);
        for (int k = 0; k < 4000; ++k) {
            // Anywhere around the course.
            expect_same(road, ux(rng), uy(rng), c.name);
            // On and beside the road, where the cars are.
            const WAYPOINT& a = c.track.waypoints[pick(rng)];
            const WAYPOINT& b = c.track.waypoints[pick(rng)];
            const double f = unit(rng);
            expect_same(road, a.x + near(rng), a.y + near(rng), c.name);
            expect_same(road, a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), c.name);
            // On whole and quarter coordinates, where cell borders and ties lie.
            expect_same(road, std::round(ux(rng)), std::round(uy(rng) * 4.0) / 4.0, c.name);
            expect_same(road, a.x, a.y, c.name);
        }
        // Far away, and not a point at all.
        for (double far : {1e4, 1e7, 1e12, -1e9}) expect_same(road, far, 0.5 * far, c.name);
        const host::RoadPoint nan = road.nearest(NAN, 1.0);
        EXPECT_TRUE(std::isinf(nan.dist_sq)) << c.name;
        EXPECT_EQ(nan.leg, static_cast<std::size_t>(-1)) << c.name;
    }
}

// A car keeps a hint between steps; the answer must be the one without it,
// also when the hint is stale or nonsense.
TEST(TrackRoad, OutsideWithAHintAnswersAsWithout) {
    for (const host::Track& t : {circle(2000, 3000.0), tangle(3000, 3), comb(), host::default_track()}) {
        const host::TrackRoad road(t);
        std::mt19937 rng(4);
        std::normal_distribution<double> wobble(0.0, 0.6 * t.road_width);
        std::uniform_int_distribution<std::size_t> nonsense(0, 3 * t.waypoints.size());
        std::size_t hint = 0;
        int off_road = 0;
        // Along the course from waypoint to waypoint, now on the road, now off it.
        for (std::size_t i = 0; i < 3 * t.waypoints.size(); ++i) {
            const WAYPOINT& a = t.waypoints[i % t.waypoints.size()];
            const WAYPOINT& b = t.waypoints[(i + 1) % t.waypoints.size()];
            for (double f = 0.0; f < 1.0; f += 0.25) {
                const double x = a.x + f * (b.x - a.x) + wobble(rng), y = a.y + f * (b.y - a.y) + wobble(rng);
                if (i % 97 == 5) hint = nonsense(rng);
                double e1[4] = {0, 0, 0, 0}, e2[4] = {0, 0, 0, 0};
                const bool plain = road.outside(x, y, e1[0], e1[1], e1[2], e1[3]);
                const bool hinted = road.outside(x, y, e2[0], e2[1], e2[2], e2[3], hint);
                ASSERT_EQ(plain, hinted) << t.name << " at " << x << ", " << y;
                EXPECT_EQ(std::memcmp(e1, e2, sizeof e1), 0) << t.name << " at " << x << ", " << y;
                off_road += plain;
            }
        }
        EXPECT_GT(off_road, 0) << t.name;  // the edge was met too
    }
}

TEST(TrackRoad, OfEquallyNearLegsTheFirstInDrivingOrderWins) {
    const host::TrackRoad road(parallel_passes());
    // Leg 0 is start to first waypoint; legs 1..40 run along y = 0.
    for (double x : {12.5, 51.0, 101.25, 199.0}) {
        const host::RoadPoint p = road.nearest(x, 10.0);
        EXPECT_EQ(p.dist_sq, 100.0) << x;
        EXPECT_EQ(p.y, 0.0) << x;
        EXPECT_EQ(p.leg, static_cast<std::size_t>(std::floor(x / 5.0)) + 1) << x;
        expect_same(road, x, 10.0, "parallel passes");
    }
}

TEST(TrackRoad, OutsideReportsTheEdgeAndItsNormal) {
    const host::TrackRoad road(circle(1000, 500.0));
    double ex = 0, ey = 0, nx = 0, ny = 0;
    EXPECT_FALSE(road.outside(505.0, 0.0, ex, ey, nx, ny));
    ASSERT_TRUE(road.outside(530.0, 0.0, ex, ey, nx, ny));
    EXPECT_NEAR(ex, 510.0, 1e-3);
    EXPECT_NEAR(ey, 0.0, 1e-3);
    EXPECT_NEAR(nx, 1.0, 1e-6);
    EXPECT_NEAR(ny, 0.0, 1e-3);
    EXPECT_NEAR(road.distance_to_centre(0.0, 600.0), 100.0, 1e-2);
}

}  // namespace
}  // namespace karvona::test
