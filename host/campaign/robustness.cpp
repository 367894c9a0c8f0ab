/*
 * Boils many courses down to one set of figures per controller label and writes them as a text
 * table or as JSON. add_course takes one course at a time and keeps counts, sorted worst outcomes
 * and raw samples; finish turns the samples into medians and percentiles on copies, so the tally
 * can go on afterwards. rank_by may then join in rank and points by label, which adds two columns
 * to the table. Both writers take the controllers in the order the report holds them.
 */
#include "karvona/host/robustness.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "karvona/host/number_text.h"
#include "report/text_table.h"

namespace karvona::host {

using nlohmann::ordered_json;

// TimeLimit leaves the switch for the return below it, so a value outside the enum also gets a
// text.
const char* dnf_cause_name(DnfCause cause) {
    switch (cause) {
        case DnfCause::Blocked:
            return "blocked";
        case DnfCause::Wrecked:
            return "wrecked";
        case DnfCause::Fault:
            return "fault";
        case DnfCause::TimeLimit:
            break;
    }
    return "time limit";
}

// The order of the tests is the order of precedence: a car with an error text and wrecked_step 40
// counts as a fault, not as wrecked. Ask only about a car that did not finish, since a finished
// one would come out as some cause too.
DnfCause dnf_cause(const CarResult& car) {
    if (!car.error.empty()) return DnfCause::Fault;
    if (car.wrecked_step > 0) return DnfCause::Wrecked;
    if (car.blocked_at_end >= kBlockedForEver) return DnfCause::Blocked;
    return DnfCause::TimeLimit;
}

namespace {

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double p) {
    // NAN stands for "no samples", as for the time ratios of a controller that finished nothing.
    if (sorted.empty()) return NAN;
    // With 5 values and p = 0.9 the rank is ceil(4.5) = 5, the largest value. With 4 values the
    // median is rank 2, the lower of the middle two, never their mean.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    // Ranks count from 1; the lower bound keeps p = 0 from reaching index -1.
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

// Orders worst first: a DNF before any finisher, then the smaller share of waypoints, then the
// larger time ratio. Shares are compared by cross-multiplying, which needs no division by a total:
// 3/10 is worse than 2/5 because 3 * 5 = 15 is less than 2 * 10 = 20.
bool worse(const CourseOutcome& a, const CourseOutcome& b) {
    if (a.finished != b.finished) return !a.finished;
    if (!a.finished)
        return a.waypoints_passed * static_cast<long>(b.waypoints_total) <
               b.waypoints_passed * static_cast<long>(a.waypoints_total);
    return a.time_ratio > b.time_ratio;
}

std::string outcome_text(const CourseOutcome& o) {
    if (o.finished) return o.track + " (x" + fixed(o.time_ratio, 2) + ")";
    return o.track + " (" + dnf_cause_name(o.cause) + ", " + std::to_string(o.waypoints_passed) + "/" +
           std::to_string(o.waypoints_total) + ")";
}

}  // namespace

// Needs all cars of the course in one call, because the best time is taken from these cars alone
// and every call counts as a new course.
void RobustnessTally::add_course(const std::string& track, const std::vector<const CarResult*>& cars) {
    ++courses_;
    // Stays INFINITY when nobody finishes; it is then not used, as only a finisher is divided by
    // it.
    double best = INFINITY;
    for (const CarResult* c : cars)
        if (c->finished) best = std::min(best, c->race_time);
    for (const CarResult* c : cars) {
        // A linear search instead of a map keeps the controllers in the order in which their
        // labels first appear.
        auto it = std::find_if(controllers_.begin(), controllers_.end(),
                               [&](const Controller& k) { return k.figures.label == c->label; });
        if (it == controllers_.end()) {
            controllers_.emplace_back();
            it = controllers_.end() - 1;
            it->figures.label = c->label;
            it->figures.controller = c->controller;
        }
        CourseOutcome o;
        o.track = track;
        o.finished = c->finished;
        // With a best time of 80, a car that took 100 gets 1.25 and the fastest one gets 1.
        if (c->finished) o.time_ratio = c->race_time / best;
        else o.cause = dnf_cause(*c);
        o.waypoints_passed = c->waypoints_passed;
        o.waypoints_total = c->waypoints_total;
        o.impacts = c->wall.impacts;
        o.damage = c->wall.damage;

        ControllerRobustness& r = it->figures;
        ++r.courses;
        r.impacts += o.impacts;
        // Damage is sampled for every car, the time ratio for finishers alone, so the two medians
        // can rest on different numbers of courses.
        it->damage.push_back(o.damage);
        if (o.finished) {
            ++r.finished;
            it->ratios.push_back(o.time_ratio);
        } else if (o.cause == DnfCause::Fault) ++r.fault;
        else if (o.cause == DnfCause::Blocked) ++r.blocked;
        else if (o.cause == DnfCause::Wrecked) ++r.wrecked;
        else ++r.time_limit;
        // After every course at least as bad that came before it, as a stable sort places it.
        std::vector<CourseOutcome>& list = r.worst;
        // The list is kept sorted at each insertion, which upper_bound depends on. With room for
        // two and 1.5 and 1.2 held, a new 1.3 goes between them and 1.2 drops off the end. With
        // worst_ at 0 the new entry is removed again at once.
        list.insert(std::upper_bound(list.begin(), list.end(), o, worse), o);
        if (list.size() > worst_) list.pop_back();
    }
}

RobustnessReport RobustnessTally::finish() const {
    RobustnessReport report;
    report.courses = courses_;
    for (const Controller& k : controllers_) {
        ControllerRobustness r = k.figures;
        // Sorted as copies, because the tally is const here and may still take more courses.
        std::vector<double> ratios = k.ratios, damage = k.damage;
        std::sort(ratios.begin(), ratios.end());
        r.median_ratio = percentile(ratios, 0.5);
        r.p90_ratio = percentile(ratios, 0.9);
        std::sort(damage.begin(), damage.end());
        r.median_damage = percentile(damage, 0.5);
        report.controllers.push_back(std::move(r));
    }
    return report;
}

// Races on the same track are merged into one course by cars_by_track, so repeated runs share one
// best time.
RobustnessReport robustness_report(const std::vector<RaceResult>& races, std::size_t worst) {
    RobustnessTally tally(worst);
    for (const TrackCars& t : cars_by_track(races)) tally.add_course(t.track, t.cars);
    return tally.finish();
}

// A label missing from the standings keeps the rank and points it had.
void rank_by(RobustnessReport& report, const Standings& standings) {
    for (ControllerRobustness& r : report.controllers)
        for (const Standing& s : standings.table)
            if (s.label == r.label) {
                r.rank = s.rank;
                r.points = s.points;
            }
    // Unranked last, in their order.
    std::stable_sort(report.controllers.begin(), report.controllers.end(),
                     [](const ControllerRobustness& a, const ControllerRobustness& b) {
                         // Any rank below 1 means unranked and is compared as INT_MAX, behind
                         // every real rank.
                         return (a.rank > 0 ? a.rank : INT_MAX) < (b.rank > 0 ? b.rank : INT_MAX);
                     });
}

std::string robustness_table(const RobustnessReport& report) {
    const bool ranked = std::any_of(report.controllers.begin(), report.controllers.end(),
                                    [](const ControllerRobustness& r) { return r.rank > 0; });
    std::vector<std::string> header{"Plug-in", "Finished", "Share", "Time limit", "Blocked", "Wrecked",
                                    "Fault",   "Median",   "90%",   "Impacts",    "Damage",  "Worst course"};
    std::vector<bool> right{false, true, true, true, true, true, true, true, true, true, true, false};
    if (ranked) {
        // Once "#" is in front, position 2 lies behind "Plug-in", which gives "#", "Plug-in",
        // "Points", "Finished". The alignment flags here and each row below must repeat the same
        // two insertions, or cells land under the wrong heading.
        header.insert(header.begin(), "#");
        header.insert(header.begin() + 2, "Points");
        right.insert(right.begin(), true);
        right.insert(right.begin() + 2, true);
    }
    Table table(header);
    for (const ControllerRobustness& r : report.controllers) {
        // 100.0 comes first so that the division is not an integer one: 7 of 8 gives 87.5. No
        // courses gives 0 instead of a division by zero.
        const double share = r.courses > 0 ? 100.0 * r.finished / r.courses : 0.0;
        const double impacts = r.courses > 0 ? static_cast<double>(r.impacts) / r.courses : 0.0;
        // The cells follow the order of the header. The front of the worst list is the worst
        // course, as add_course keeps it sorted.
        std::vector<std::string> row{r.label,
                                     std::to_string(r.finished) + "/" + std::to_string(r.courses),
                                     fixed(share, 1) + "%",
                                     std::to_string(r.time_limit),
                                     std::to_string(r.blocked),
                                     std::to_string(r.wrecked),
                                     std::to_string(r.fault),
                                     ratio_text(r.median_ratio),
                                     ratio_text(r.p90_ratio),
                                     fixed(impacts, 1),
                                     std::isnan(r.median_damage) ? "-" : fixed(r.median_damage, 0),
                                     r.worst.empty() ? "-" : outcome_text(r.worst.front())};
        if (ranked) {
            row.insert(row.begin(), r.rank > 0 ? std::to_string(r.rank) : "-");
            row.insert(row.begin() + 2, std::to_string(r.points));
        }
        table.add(row);
    }
    std::string text = table.render(right);
    text +=
        "Median and 90%: its time over the course's best time, over the courses it finished. Impacts: per "
        "course; damage: the median per course.\n";
    return text;
}

// Writes the figures unrounded and leaves out rank and points, even if rank_by has set them.
ordered_json robustness_to_json(const RobustnessReport& report) {
    ordered_json doc;
    doc["courses"] = report.courses;
    doc["blocked_for_ever_s"] = kBlockedForEver;
    doc["controllers"] = ordered_json::array();
    for (const ControllerRobustness& r : report.controllers) {
        ordered_json row;
        row["label"] = r.label;
        row["controller"] = r.controller;
        row["courses"] = r.courses;
        row["finished"] = r.finished;
        row["dnf"] = {{"time_limit", r.time_limit}, {"blocked", r.blocked}, {"wrecked", r.wrecked}, {"fault", r.fault}};
        row["impacts"] = r.impacts;
        // These three can be NAN, for which JSON has no number.
        row["median_damage"] = number_or_null(r.median_damage);
        row["median_time_ratio"] = number_or_null(r.median_ratio);
        row["p90_time_ratio"] = number_or_null(r.p90_ratio);
        row["worst"] = ordered_json::array();
        for (const CourseOutcome& o : r.worst) {
            ordered_json w;
            w["track"] = o.track;
            w["finished"] = o.finished;
            // An entry has either a time_ratio or a cause, depending on "finished", so a reader
            // should test that first.
            if (o.finished) w["time_ratio"] = o.time_ratio;
            else w["cause"] = dnf_cause_name(o.cause);
            w["waypoints_passed"] = o.waypoints_passed;
            w["waypoints_total"] = o.waypoints_total;
            row["worst"].push_back(w);
        }
        doc["controllers"].push_back(row);
    }
    return doc;
}

}  // namespace karvona::host
