// Robustness over a campaign of courses: per controller how often it
// finished, why it did not, how far it was from the best time, and the
// courses where it did worst. See host/README.md ("Campaigns").
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvona/host/race.h"
#include "karvona/host/standings.h"

namespace karvona::host {

enum class DnfCause { TimeLimit, Blocked, Wrecked, Fault };
const char* dnf_cause_name(DnfCause cause);  // "time limit", "blocked", "wrecked", "fault"

// A car blocked without a break for this long when the race ended was
// blocked for ever: the time limit only ended the wait.
constexpr double kBlockedForEver = 10.0;

// Why a car that did not finish did not.
DnfCause dnf_cause(const CarResult& car);

struct CourseOutcome {
    std::string track;
    bool finished = false;
    DnfCause cause = DnfCause::TimeLimit;  // when not finished
    double time_ratio = 0.0;               // race time over the course's best, when finished
    int waypoints_passed = 0, waypoints_total = 0;
    long impacts = 0;
    double damage = 0.0;
};

struct ControllerRobustness {
    std::string label, controller;
    int courses = 0, finished = 0;
    int time_limit = 0, blocked = 0, wrecked = 0, fault = 0;  // DNFs by cause
    // Against the road's edge: impacts over all its courses, and its median
    // damage per course.
    long impacts = 0;
    double median_damage = 0.0;
    // Time over the best time, over the courses it finished (NaN: none):
    // median and 90th percentile (nearest rank).
    double median_ratio = 0.0, p90_ratio = 0.0;
    // Its worst courses, worst first: DNFs (fewest waypoints first), then the
    // highest time ratios.
    std::vector<CourseOutcome> worst;
    int rank = 0, points = 0;  // from the standings (rank_by); 0: not ranked
};

struct RobustnessReport {
    int courses = 0;
    std::vector<ControllerRobustness> controllers;  // in order of first appearance
};

// Folds courses into the report one at a time, as they end, keeping of each
// controller only its figures, its time ratios and damage (for the
// percentiles) and its `worst` worst courses so far.
class RobustnessTally {
public:
    explicit RobustnessTally(std::size_t worst = 5) : worst_(worst) {}
    // One course: every car that drove on `track`. Each track once.
    void add_course(const std::string& track, const std::vector<const CarResult*>& cars);
    RobustnessReport finish() const;

private:
    struct Controller {
        ControllerRobustness figures;
        std::vector<double> ratios, damage;
    };
    std::size_t worst_;
    int courses_ = 0;
    std::vector<Controller> controllers_;  // in order of first appearance
};

// Every distinct track of `races` is one course; `worst` courses are kept per controller.
RobustnessReport robustness_report(const std::vector<RaceResult>& races, std::size_t worst = 5);

// Gives each controller its rank and points and lists the controllers in
// rank order (the table and the picture then show both).
void rank_by(RobustnessReport& report, const Standings& standings);

std::string robustness_table(const RobustnessReport& report);
nlohmann::ordered_json robustness_to_json(const RobustnessReport& report);

// A picture of the report: per controller the share finished, split by DNF
// cause, and the median and 90th percentile of its time over the best.
// PNG or SVG by the extension. Throws std::runtime_error naming the file,
// also in a build without cairo.
void plot_robustness(const RobustnessReport& report, const std::string& file);

}  // namespace karvona::host
