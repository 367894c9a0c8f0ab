// A deterministic stand-in for a race, for benchmarks, fuzz seeds and
// allocation checks: a simple car that chases each waypoint in turn, recorded
// step by step so that replaying it costs nothing but the plug-in's own work.
#pragma once

#include <vector>

#include "karvona/controller.h"

namespace karvona::test {

struct ScriptedStep {
    float dt;
    float t;
    float x, y, heading;
    int current;  // index of the current waypoint
    unsigned char blocked;
};

class ScriptedRace {
public:
    // Records `steps` steps of 1/30 s along `course`, lap after lap.
    ScriptedRace(std::vector<WAYPOINT> course, int steps);

    // A closed course of rounded-rectangle shape with straights and turns.
    static std::vector<WAYPOINT> default_course();

    const std::vector<ScriptedStep>& steps() const { return steps_; }
    // The context of one recorded step; the waypoint window stays valid while
    // this object lives (every lap's waypoints follow each other in storage).
    VEHICLE_CONTEXT context(const ScriptedStep& step) const;

private:
    std::vector<WAYPOINT> storage_;
    int race_length_ = 0;
    std::vector<ScriptedStep> steps_;
};

}  // namespace karvona::test
