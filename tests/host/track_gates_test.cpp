// The track's pass rule: a step passes a waypoint when it comes within the
// pass radius of it, or crosses its gate (square to the course there) within
// one road width of it, going along the course.
#include <gtest/gtest.h>

#include "karvona/host/track.h"

namespace karvona::test {
namespace {

// A square lap (0, 0) -> (100, 0) -> (100, 100) -> (0, 100): at (100, 0) the
// course turns from +x to +y, so that waypoint's gate runs along the diagonal
// from (100, 0) toward (0, 100) and beyond, square to the mean direction (1, 1).
host::Track square() {
    host::Track t;
    t.name = "square";
    t.pass_radius = 8.0;
    t.road_width = 20.0;
    for (auto [x, y] : {std::pair{0.0f, 0.0f}, {100.0f, 0.0f}, {100.0f, 100.0f}, {0.0f, 100.0f}})
        t.waypoints.push_back(WAYPOINT{x, y, 0.0f});
    return t;
}

TEST(TrackGates, PassRule) {
    const host::TrackGates gates(square());
    struct Case {
        const char* name;
        double ax, ay, bx, by;
        bool passes;
    };
    const Case cases[] = {
        // Within the pass radius of (100, 0), at the closest point of the step.
        {"through the waypoint", 95, 0, 105, 0, true},
        {"7.9 beside it", 95, 7.9, 105, 7.9, true},
        {"8.1 beside it, before the gate", 90, 8.1, 91, 8.1, false},
        // The gate: x + y = 100 seen from (100, 0), crossed going along (1, 1).
        {"wide through the gate, 14 from the waypoint", 109, -10, 111, -8, true},
        {"across the gate 21 from the waypoint", 114.6, -15, 115.6, -14, false},
        {"back across the gate", 111, -8, 109, -10, false},
        {"up to the gate, not across", 105, -10, 109, -10.1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gates.passes(1, c.ax, c.ay, c.bx, c.by), c.passes);
    }
}

TEST(TrackGates, ACourseThatTurnsStraightBackHasItsGateFacingTheWayIn) {
    // Out along +x to (50, 0) and straight back: the gate at (50, 0) is the
    // line x = 50, crossed going +x.
    host::Track t;
    t.pass_radius = 1.0;
    t.road_width = 20.0;
    t.waypoints = {WAYPOINT{0, 0, 0}, WAYPOINT{50, 0, 0}};
    const host::TrackGates gates(t);
    EXPECT_TRUE(gates.passes(1, 49, 5, 51, 5));
    EXPECT_FALSE(gates.passes(1, 51, 5, 49, 5));
    EXPECT_FALSE(gates.passes(1, 49, 25, 51, 25));  // beyond the road width
}

}  // namespace
}  // namespace karvona::test
