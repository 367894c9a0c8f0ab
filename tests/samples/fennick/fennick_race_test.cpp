// A short scripted race through fennick, its whole standard output compared
// byte for byte with the golden file beside this test. The car is moved by a
// fixed script, not by the commands, so the speeds, step counts and blocked
// steps that the statistics report are known independently of the plug-in.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "fennick_fixture.h"

namespace fennick_test {
namespace {

struct ScriptStep {
    float dt;
    float x, y, heading;
    int current;  // index of the current waypoint
    unsigned char blocked;
};

// The car follows the polyline start -> waypoints at `speed(step, arc)`,
// passing a waypoint when it reaches it, its heading wobbling around the
// direction of travel; blocked steps stand still. The script stops `margin`
// before the last waypoint.
template <typename Speed>
std::vector<ScriptStep> script(const std::vector<WAYPOINT>& course, WAYPOINT start, float dt, Speed speed,
                               int blocked_from, int blocked_to, double margin) {
    std::vector<WAYPOINT> points{start};
    points.insert(points.end(), course.begin(), course.end());
    std::vector<double> at_waypoint;  // arc length at each waypoint
    double total = 0.0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        total += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
        at_waypoint.push_back(total);
    }

    std::vector<ScriptStep> steps;
    double arc = 0.0;
    for (int k = 0;; ++k) {
        const bool blocked = k >= blocked_from && k < blocked_to;
        if (!blocked && k > 0) arc += speed(k, arc) * dt;
        if (arc > total - margin) break;
        std::size_t seg = 0;
        while (arc >= at_waypoint[seg]) ++seg;
        const double seg_start = seg == 0 ? 0.0 : at_waypoint[seg - 1];
        const WAYPOINT& a = points[seg];
        const WAYPOINT& b = points[seg + 1];
        const double f = (arc - seg_start) / (at_waypoint[seg] - seg_start);
        const double direction = std::atan2(b.y - a.y, b.x - a.x) / kDegree;
        steps.push_back(ScriptStep{dt, static_cast<float>(a.x + f * (b.x - a.x)),
                                   static_cast<float>(a.y + f * (b.y - a.y)),
                                   static_cast<float>(direction + 12.0 * std::sin(k / 3.0)), static_cast<int>(seg),
                                   static_cast<unsigned char>(blocked ? 1 : 0)});
    }
    return steps;
}

// A course with straights fast enough to overspeed, square corners, a
// hairpin after the second waypoint and a short last leg.
const std::vector<WAYPOINT> kCourse{{150, 0, 0}, {300, 0, 0}, {290, 60, 0}, {100, 60, 0}, {100, 140, 0}, {160, 140, 0}};

double speed_profile(int step, double arc) {
    if (arc < 120.0) return std::min(20.0 + 4.0 * step, 62.0);
    if (arc < 270.0) return 62.0;
    if (arc < 760.0) return 30.0;
    return 15.0;
}

const std::vector<WAYPOINT> kShortCourse{{40, 0, 0}, {80, 0, 0}};

struct Block {
    double max, mean;
    int points, brakes, blocked;
};

// Reads one statistics block at `in`, in its exact layout.
bool read_block(std::istream& in, Block& block) {
    std::string line[6];
    for (std::string& l : line) {
        if (!std::getline(in, l)) return false;
    }
    return line[0] == "STATISTIQUES-------------" &&
           std::sscanf(line[1].c_str(), "VITESSE MAX     :%lf ", &block.max) == 1 &&
           std::sscanf(line[2].c_str(), "VITESSE MOYENNE :%lf ", &block.mean) == 1 &&
           std::sscanf(line[3].c_str(), "NB POINT        :%d ", &block.points) == 1 &&
           std::sscanf(line[4].c_str(), "NB BRAKES       :%d ", &block.brakes) == 1 &&
           std::sscanf(line[5].c_str(), "NB BLOCKED      :%d ", &block.blocked) == 1;
}

class FennickRace : public Fennick {
protected:
    // Drives one race and checks every statistics block it prints against
    // the script and the commands seen so far.
    void race(const std::vector<WAYPOINT>& waypoints, const std::vector<ScriptStep>& steps) {
        Course course(waypoints);
        double max = 0.0, sum = 0.0;
        int brakes = 0, blocked = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const ScriptStep& s = steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i + 1);
            const double speed = i == 0 ? 0.0 : std::hypot(s.x - steps[i - 1].x, s.y - steps[i - 1].y) / s.dt;
            max = std::max(max, speed);
            sum += speed;
            blocked += s.blocked;

            const Commands out = at(course, {s.x, s.y, s.heading}, s.current, s.dt, s.blocked);
            if (speed > 55.0) {
                EXPECT_EQ(out.brakes, 1.0f) << "overspeed always brakes";
            }

            std::istringstream printed(take_printed());
            if (course.size() - s.current <= 1) {
                Block block{};
                ASSERT_TRUE(read_block(printed, block)) << "a statistics block on the last waypoint";
                EXPECT_NEAR(block.max, max, 1e-3);
                EXPECT_NEAR(block.mean, sum / static_cast<double>(i + 1), 1e-3);
                EXPECT_EQ(block.points, static_cast<int>(i + 1));
                EXPECT_EQ(block.brakes, brakes) << "brakes of the earlier steps";
                EXPECT_EQ(block.blocked, blocked);
                ++blocks_;
            }
            std::string rest;
            EXPECT_FALSE(std::getline(printed, rest)) << "unexpected output: " << rest;
            if (out.brakes == 1.0f) ++brakes;
            whole_ += printed.str();
        }
    }

    void record(const std::string& text) { whole_ += text; }

    std::string whole_;
    int blocks_ = 0;
};

TEST_F(FennickRace, ScriptedRaceMatchesGoldenOutput) {
    const auto first = script(kCourse, WAYPOINT{0, 0, 0}, 0.25f, speed_profile, 45, 49, 10.0);
    const auto second = script(
        kShortCourse, WAYPOINT{0, 0, 0}, 0.5f, [](int, double) { return 20.0; }, 5, 6, 5.0);
    ASSERT_GT(first.size(), 40u);

    init();
    record(take_printed());
    race(kCourse, first);
    reset();
    record(take_printed());
    race(kShortCourse, second);
    capture([&] { api().cleanup(); });
    record(take_printed());

    EXPECT_GE(blocks_, 6) << "the script should spend a few steps on each last waypoint";
    EXPECT_EQ(whole_.rfind("Init\n", 0), 0u);
    EXPECT_EQ(std::count(whole_.begin(), whole_.end(), '\n'), 2 + 6 * blocks_) << "Init, Close and the blocks";

    const fs::path golden = fs::path(KARVONA_TEST_SOURCE_DIR) / "scripted_race.golden";
    if (whole_ != karvona::test::read_file(golden)) {
        const fs::path actual = fs::temp_directory_path() / "fennick_scripted_race.actual";
        karvona::test::write_file(actual, whole_);
        ADD_FAILURE() << "standard output differs from " << golden << "; this run's output is in " << actual;
    }
}

}  // namespace
}  // namespace fennick_test
