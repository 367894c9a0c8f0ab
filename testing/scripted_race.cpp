/*
 * Drives a simple car along a course once, in the constructor, and keeps every step; context()
 * later turns a kept step into the record a controller receives. The course is laid out lap after
 * lap in one array, so the waypoints ahead of a step are just a pointer into that array. There is
 * no random input, so the same course and step count give the same race.
 */
#include "scripted_race.h"

#include <cmath>

namespace karvona::test {

namespace {
constexpr float kDt = 1.0f / 30.0f;
constexpr float kPassRadius = 4.0f;
constexpr float kTopSpeed = 25.0f;
constexpr float kAcceleration = 15.0f;
constexpr float kTurnRate = 120.0f;  // degrees per second
constexpr double kPi = 3.14159265358979323846;
}  // namespace

// Gives 16 points: four corners with four points each, 30 degrees apart, counterclockwise. Corner
// 0 runs from (120, 30) to (90, 60), and corner 1 starts at (-90, 60), so the straights are the
// gaps between corners.
std::vector<WAYPOINT> ScriptedRace::default_course() {
    std::vector<WAYPOINT> course;
    const float half_w = 120.0f, half_h = 60.0f, r = 30.0f;
    const float cx[4] = {half_w - r, -(half_w - r), -(half_w - r), half_w - r};
    const float cy[4] = {half_h - r, half_h - r, -(half_h - r), -(half_h - r)};
    for (int corner = 0; corner < 4; ++corner) {
        for (int k = 0; k <= 3; ++k) {
            double a = (corner * 90.0 + k * 30.0) * kPi / 180.0;
            course.push_back({cx[corner] + r * static_cast<float>(std::cos(a)),
                              cy[corner] + r * static_cast<float>(std::sin(a)), 0.0f});
        }
    }
    return course;
}

ScriptedRace::ScriptedRace(std::vector<WAYPOINT> course, int steps) {
    const std::size_t per_lap = course.size();
    // The car starts at rest on the last waypoint with the first as its target, so the course must
    // hold at least one point.
    float x = course.back().x, y = course.back().y, heading = 0.0f, speed = 0.0f, t = 0.0f;
    int current = 0;
    steps_.reserve(static_cast<std::size_t>(steps));
    for (int i = 0; i < steps; ++i) {
        const WAYPOINT& target = course[static_cast<std::size_t>(current) % per_lap];
        double bearing = std::atan2(target.y - y, target.x - x) * 180.0 / kPi;
        // Gives the shorter signed turn. With bearing -170 and heading 170, -170 - 170 + 540 is
        // 200, and taking off 180 leaves a turn of +20, not -340. Both angles stay within 180 of
        // zero, so fmod never sees a negative value.
        double error = std::fmod(bearing - heading + 540.0, 360.0) - 180.0;
        // 120 degrees per second over 1/30 s allows 4 degrees a step.
        double max_turn = kTurnRate * kDt;
        heading += static_cast<float>(error > max_turn ? max_turn : error < -max_turn ? -max_turn : error);
        if (heading > 180.0f) heading -= 360.0f;
        if (heading < -180.0f) heading += 360.0f;
        speed = std::fmin(kTopSpeed, speed + kAcceleration * kDt);
        x += speed * kDt * static_cast<float>(std::cos(heading * kPi / 180.0));
        y += speed * kDt * static_cast<float>(std::sin(heading * kPi / 180.0));
        t += kDt;
        // A step covers at most 25/30, about 0.83, so the car cannot jump over the pass radius of
        // 4. The index keeps rising from lap to lap and is wrapped only when a target is looked
        // up.
        if (std::hypot(target.x - x, target.y - y) < kPassRadius) ++current;
        unsigned char blocked = (i % 97) == 96 ? 1 : 0;  // an occasional blocked step
        steps_.push_back({kDt, t, x, y, heading, current, blocked});
    }
    // The race goes on for one more lap after the recording ends; the window
    // of every step, with its readable tail, lies inside the storage.
    race_length_ = current + static_cast<int>(per_lap);
    // With 16 points a lap and a final index of 40, the race length is 56, so the last step still
    // has 16 waypoints ahead.
    storage_.reserve(static_cast<std::size_t>(race_length_) + KARVONA_MIN_READABLE_WAYPOINTS);
    for (std::size_t i = 0; i < static_cast<std::size_t>(race_length_) + KARVONA_MIN_READABLE_WAYPOINTS; ++i)
        storage_.push_back(course[i % per_lap]);
}

VEHICLE_CONTEXT ScriptedRace::context(const ScriptedStep& step) const {
    VEHICLE_CONTEXT ctx{};
    ctx.x = step.x;
    ctx.y = step.y;
    ctx.heading = step.heading;
    ctx.nWpCount = race_length_ - step.current;
    // The cast is there because the contract's field is not const. The contexts share this storage
    // and hold no copy of it.
    ctx.waypoints = const_cast<WAYPOINT*>(storage_.data()) + step.current;
    ctx.bIsBlocked = step.blocked;
    return ctx;
}

}  // namespace karvona::test
