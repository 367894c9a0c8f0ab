// Helpers shared by the fennick tests: a fixture that loads a fresh copy of
// the plug-in, runs inside a temporary working directory (fennick reopens
// "./test.txt" there at each Reset) and captures what it prints.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "karvona_test.h"

namespace fennick_test {

namespace fs = std::filesystem;
using karvona::loader::Plugin;
using karvona::test::Commands;
using karvona::test::Course;
using karvona::test::StdoutCapture;
using karvona::test::TempDir;

inline constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Runs the test inside a directory, restoring the previous one afterwards.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() {
        std::error_code ec;
        fs::current_path(previous_, ec);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    fs::path previous_;
};

struct Pose {
    float x, y, heading;
};

inline WAYPOINT towards(const WAYPOINT& from, double bearing_deg, double distance) {
    return WAYPOINT{static_cast<float>(from.x + distance * std::cos(bearing_deg * kDegree)),
                    static_cast<float>(from.y + distance * std::sin(bearing_deg * kDegree)), 0.0f};
}

// Waypoint 0 `distance` away from the car in direction `bearing`, the next
// segment continuing in that direction and the one after it turning by `turn`.
inline Course ray(Pose car, double bearing, double distance, double turn = 0.0) {
    const WAYPOINT wp0 = towards(WAYPOINT{car.x, car.y, 0.0f}, bearing, distance);
    const WAYPOINT wp1 = towards(wp0, bearing, 100.0);
    const WAYPOINT wp2 = towards(wp1, bearing + turn, 100.0);
    return Course({wp0, wp1, wp2});
}

inline std::string statistics(float max, float mean, int points, int brakes, int blocked) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "STATISTIQUES-------------\n"
                  "VITESSE MAX     :%f \n"
                  "VITESSE MOYENNE :%f \n"
                  "NB POINT        :%d \n"
                  "NB BRAKES       :%d \n"
                  "NB BLOCKED      :%d \n",
                  static_cast<double>(max), static_cast<double>(mean), points, brakes, blocked);
    return text;
}

class Fennick : public ::testing::Test {
protected:
    // Calls an export with standard output captured into printed_.
    template <typename Call>
    void capture(Call call) {
        StdoutCapture out;
        call();
        printed_ += out.finish();
    }

    void init() {
        capture([&] { api().init(); });
    }
    void reset() {
        capture([&] { api().reset(); });
    }

    // One step of the car at `pose`, waypoint `current` of `course` current.
    Commands at(Course& course, Pose pose, int current = 0, float dt = 1.0f, unsigned char blocked = 0) {
        VEHICLE_CONTEXT ctx = course.context(pose.x, pose.y, pose.heading, current, blocked);
        Commands out;
        capture([&] { out = karvona::test::step(plugin_, dt, time_ += dt, ctx); });
        return out;
    }

    // Four steps approaching `pose` along +x at `speed` (timeDelta 1), then
    // the step at `pose`: the speed measured there is `speed`, the count 5.
    Commands arrive(Course& course, Pose pose, float speed, int current = 0) {
        for (int k = 4; k >= 1; --k)
            at(course, {pose.x - static_cast<float>(k) * speed, pose.y, pose.heading}, current);
        return at(course, pose, current);
    }

    std::string take_printed() {
        std::string text;
        text.swap(printed_);
        return text;
    }

    const karvona::loader::ControllerApi& api() const { return plugin_.api(); }

    TempDir dir_;
    ScopedCwd cwd_{dir_.path()};
    Plugin plugin_ = karvona::test::load_fresh("fennick");
    std::string printed_;
    float time_ = 0.0f;
};

}  // namespace fennick_test
