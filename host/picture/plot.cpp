/*
 * Turns finished races, or a bare track, into one PNG or SVG picture. Both public functions end in
 * draw_races, which pairs each car with a colour, sorts and numbers them by finishing place,
 * settles the speed scale, and only then has the layout computed, because the layout depends on
 * the number of cars and the colouring mode. Painting goes from back to front on one Painter:
 * white ground, road, car lines, start, title, legend. The View in the layout maps track units to
 * pixels for everything on the map, while the legend works in pixels alone. The cars hold pointers
 * into the caller's races, which must stay unchanged until the picture is saved.
 */
#include "karvona/host/plot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "karvona/host/replay.h"
#include "karvona/host/report.h"
#include "plot_painter.h"

namespace karvona::host {

namespace {

using detail::Anchor;
using detail::Painter;
using detail::Point;
using detail::Rgb;

constexpr Rgb kBlack{0, 0, 0}, kWhite{1, 1, 1}, kRoad{0.80, 0.80, 0.80}, kCentre{0.55, 0.55, 0.55};
constexpr Rgb kBlocked{0.96, 0.55, 0.05}, kWall{0.80, 0.0, 0.0}, kFault{0.55, 0.0, 0.15};

// Blue (slow) through cyan, green and yellow to red (fast).
Rgb speed_colour(double fraction) {
    // Evenly spaced stops, blended linearly between neighbours. With seven stops the fraction is
    // stretched to 0..6: 0.5 gives 3.0, exactly the fourth stop. The index is held at n - 2 so
    // that stop i + 1 exists even at 1.0, where i is 5 and t is 1, giving the last stop.
    static const Rgb stops[] = {{0.19, 0.07, 0.55}, {0.13, 0.45, 0.95}, {0.10, 0.80, 0.75}, {0.45, 0.90, 0.25},
                                {0.98, 0.80, 0.15}, {0.95, 0.35, 0.10}, {0.70, 0.05, 0.05}};
    constexpr int n = sizeof stops / sizeof stops[0];
    fraction = std::clamp(fraction, 0.0, 1.0) * (n - 1);
    const int i = std::min(static_cast<int>(fraction), n - 2);
    const double t = fraction - i;
    return {stops[i].r + (stops[i + 1].r - stops[i].r) * t, stops[i].g + (stops[i + 1].g - stops[i].g) * t,
            stops[i].b + (stops[i + 1].b - stops[i].b) * t};
}

// Skips the first character and reads the rest as one hexadecimal number, red in the high byte:
// "#ff8000" gives 1.0, about 0.5 and 0. An empty string, or one without hexadecimal digits after
// its first character, makes the standard library throw.
Rgb from_hex(const std::string& hex) {
    const unsigned long v = std::stoul(hex.substr(1), nullptr, 16);
    auto channel = [v](int shift) { return static_cast<double>((v >> shift) & 255) / 255.0; };
    return {channel(16), channel(8), channel(0)};
}

// Maps track units to pixels. Track y grows upwards and picture y downwards, so y is measured down
// from max_y. The scale is the same for both axes, which keeps circles round and lets lengths such
// as the road width be multiplied by it directly.
struct View {
    double min_x, max_y, scale, left, top;
    Point at(double x, double y) const { return {left + (x - min_x) * scale, top + (max_y - y) * scale}; }
};

// Borrows its result from the caller's races. The number is 0 until draw_races has sorted the
// cars.
struct PlotCar {
    const CarResult* result;
    int number;  // in the legend, from 1
    Rgb colour;  // its own colour
};

void draw_track(Painter& p, const Track& track, const View& v) {
    // Road: the strip of road_width around every leg, the lap closing on itself.
    std::vector<Point> road{v.at(track.start_x, track.start_y)};
    // One step more than there are waypoints, so the modulo brings the strip back to waypoint 0.
    // With three waypoints the road runs start, 0, 1, 2, 0, and the centre line below swaps that
    // last point for the start: start, 0, 1, 2, start.
    for (std::size_t i = 0; i <= track.waypoints.size(); ++i) {
        const WAYPOINT& wp = track.waypoints[i % track.waypoints.size()];
        road.push_back(v.at(wp.x, wp.y));
    }
    p.line(road, kRoad, track.road_width * v.scale);
    std::vector<Point> centre(road.begin(), road.end() - 1);
    centre.push_back(road.front());
    p.line(centre, kCentre, 1.0, 1.0, true);

    const Rgb ring{0.25, 0.25, 0.25}, number{0.3, 0.3, 0.3};
    for (std::size_t i = 0; i < track.waypoints.size(); ++i) {
        const Point c = v.at(track.waypoints[i].x, track.waypoints[i].y);
        // At least 2 pixels in radius, so that a pass circle on a very large track still shows.
        p.circle(c, std::max(2.0, track.pass_radius * v.scale), nullptr, &ring, 1.0);
        p.text({c.x + 5, c.y - 5}, std::to_string(i), 10.0, number);
    }
}

// Start: a triangle pointing along the start heading.
void draw_start(Painter& p, const Track& track, const View& v) {
    // The heading is in degrees, counterclockwise from the x axis; the sines are subtracted
    // because picture y points down. The tip lies 14 pixels ahead and the two rear corners 7
    // pixels out, 2.4 radians (about 137 degrees) to either side, whatever the map's scale.
    const double h = track.start_heading * M_PI / 180.0;
    const Point s = v.at(track.start_x, track.start_y);
    p.polygon({{s.x + 14 * std::cos(h), s.y - 14 * std::sin(h)},
               {s.x + 7 * std::cos(h + 2.4), s.y - 7 * std::sin(h + 2.4)},
               {s.x + 7 * std::cos(h - 2.4), s.y - 7 * std::sin(h - 2.4)}},
              kBlack);
}

// Runs of consecutive rows for which `on` holds: [first, last] pairs.
template <typename Test>
std::vector<std::pair<std::size_t, std::size_t>> runs(const std::vector<TelemetryRow>& rows, Test on) {
    // Both ends are inclusive. If the test holds for rows 2, 3, 4 and 7, the answer is [2,4] and
    // [7,7]. Setting i to j makes the loop go on after the run, so no row is reported twice.
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!on(rows[i])) continue;
        std::size_t j = i;
        while (j + 1 < rows.size() && on(rows[j + 1])) ++j;
        out.emplace_back(i, j);
        i = j;
    }
    return out;
}

// The path through rows [from, to], leaving out points less than 0.7 pixel
// from the last one kept.
std::vector<Point> path(const std::vector<TelemetryRow>& rows, std::size_t from, std::size_t to, const View& v) {
    std::vector<Point> points;
    for (std::size_t i = from; i <= to && i < rows.size(); ++i) {
        const Point q = v.at(rows[i].x, rows[i].y);
        // The distance is taken from the last kept point, not the previous row, so slow movement
        // adds up and is drawn in the end: steps of 0.3 pixel in a straight line keep every third
        // row. The row at `to` is kept however close it is, so that strokes meet where they
        // should.
        if (points.empty() || i == to || std::hypot(q.x - points.back().x, q.y - points.back().y) >= 0.7)
            points.push_back(q);
    }
    return points;
}

// The half size of an impact's cross: 3 for a touch, up to 13 from 50 units/s into the wall.
double impact_mark(double impact) { return 3.0 + std::min(impact, 50.0) / 5.0; }

void cross(Painter& p, Point c, double r, Rgb colour, double width) {
    p.line({{c.x - r, c.y - r}, {c.x + r, c.y + r}}, colour, width);
    p.line({{c.x - r, c.y + r}, {c.x + r, c.y - r}}, colour, width);
}

// Later strokes cover earlier ones, so the order matters: blocked bands, the line, wall crosses,
// then the fault and the number. A car without telemetry draws nothing here but still has its
// legend row. top_speed must be above zero, which draw_races ensures.
void draw_car(Painter& p, const PlotCar& car, const View& v, bool by_car, double top_speed) {
    const std::vector<TelemetryRow>& rows = car.result->trace;
    if (rows.empty()) return;
    // Blocked stretches: a wide band under the line, and a ring where each
    // began (a car stuck on the spot makes no band to speak of).
    for (const auto& [a, b] : runs(rows, [](const TelemetryRow& r) { return r.blocked != 0; })) {
        std::vector<Point> band = path(rows, a, b, v);
        // A stretch of one row, or one so short that only one point is left, gets a second point a
        // tenth of a pixel away, so that there is a segment to stroke.
        if (band.size() == 1) band.push_back({band[0].x + 0.1, band[0].y});
        p.line(band, kBlocked, 9.0, 0.6);
        p.circle(band.front(), 9.0, nullptr, &kBlocked, 3.0);
    }
    if (by_car) {
        p.line(path(rows, 0, rows.size() - 1, v), car.colour, 2.0);
    } else {
        // Consecutive steps of nearly the same speed go into one stroke.
        constexpr int kShades = 48;
        // Cuts the scale into 48 equal shades: with a top speed of 60, a speed of 30 falls in
        // shade 24. Speeds above the scale, possible when the caller sets it, take the last shade.
        auto shade = [&](double speed) {
            return std::clamp(static_cast<int>(speed / top_speed * kShades), 0, kShades - 1);
        };
        // Each stroke ends on the row where the next begins, so the line has no gaps. For shades
        // 5, 5, 6, 6 the strokes are rows 0 to 2 in shade 5 and rows 2 to 3 in shade 6. The colour
        // is taken from the middle of the shade.
        std::size_t i = 0;
        while (i + 1 < rows.size()) {
            const int s = shade(rows[i].speed);
            std::size_t j = i + 1;
            while (j + 1 < rows.size() && shade(rows[j].speed) == s) ++j;
            p.line(path(rows, i, j, v), speed_colour((s + 0.5) / kShades), 2.0);
            i = j;
        }
    }
    // Wall contacts: a cross where each one began, the larger the harder it hit.
    for (const auto& run : runs(rows, [](const TelemetryRow& r) { return r.wall_contact; }))
        cross(p, v.at(rows[run.first].x, rows[run.first].y), impact_mark(rows[run.first].impact), kWall, 1.5);
    const Point end = v.at(rows.back().x, rows.back().y);
    if (!car.result->error.empty()) {
        cross(p, end, 9.0, kFault, 3.0);
        p.text({end.x + 12, end.y + 4}, std::to_string(car.number) + ": " + car.result->error, 11.0, kFault,
               Anchor::start, true);
    }
    // The number marks where the line ends; by car, the colour tells the
    // finishers apart, and only the others are numbered.
    if (by_car && car.result->finished) return;
    p.circle(end, 8.0, &kWhite, by_car ? &car.colour : &kBlack, by_car ? 2.0 : 1.0);
    p.text(end, std::to_string(car.number), 10.0, kBlack, Anchor::middle);
}

// The car's debug marks, every `every` steps: points as small rings, lines
// thin, in the car's colour; what lies far off the track is left out.
void draw_marks(Painter& p, const PlotCar& car, const View& v, std::size_t every, double width, double height) {
    // `every` must be at least 1, or the loop would not advance. mark_lines gives the number of
    // marks in a row and the kind of each: a line uses all four floats as two points, a ring the
    // first two. A NaN in the first float means no mark in that row. A line is dropped whole when
    // either end lies more than a picture's size outside the picture.
    const std::vector<DebugRow>& rows = car.result->debug_trace;
    const std::vector<bool>& lines = car.result->debug.mark_lines;
    auto near = [&](Point q) { return q.x > -width && q.x < 2 * width && q.y > -height && q.y < 2 * height; };
    for (std::size_t i = 0; i < rows.size(); i += every)
        for (std::size_t m = 0; m < lines.size(); ++m) {
            const float* mark = rows[i].marks[m];
            if (std::isnan(mark[0])) continue;
            const Point a = v.at(mark[0], mark[1]);
            if (!near(a)) continue;
            if (lines[m]) {
                const Point b = v.at(mark[2], mark[3]);
                if (near(b)) p.line({a, b}, car.colour, 0.8, 0.5);
            } else {
                p.circle(a, 2.5, nullptr, &car.colour, 1.0);
            }
        }
}

// Keeps letters, digits, '-', '_' and '.', and turns the rest into '_'. Different labels can then
// collide, so a taken id gets a number: "A B" becomes car-A_B and a following "A?B" becomes
// car-A_B-2. The chosen id is added to `taken`, which must be shared by the whole picture.
std::string group_id(const std::string& label, std::vector<std::string>& taken) {
    std::string id = "car-";
    for (unsigned char c : label)
        id += std::isalnum(c) || c == '-' || c == '_' || c == '.' ? static_cast<char>(c) : '_';
    std::string unique = id;
    for (int n = 2; std::find(taken.begin(), taken.end(), unique) != taken.end(); ++n)
        unique = id + "-" + std::to_string(n);
    taken.push_back(unique);
    return unique;
}

std::string result_text(const CarResult& c) {
    // A fault goes before any other outcome, even a finish. Texts over 40 characters are cut to 37
    // plus three dots, to keep the legend row short.
    if (!c.error.empty()) return "fault: " + (c.error.size() > 40 ? c.error.substr(0, 37) + "..." : c.error);
    if (c.finished) return format_time(c.race_time);
    if (c.wrecked_step > 0)
        return "wrecked " + std::to_string(c.waypoints_passed) + "/" + std::to_string(c.waypoints_total);
    return "DNF " + std::to_string(c.waypoints_passed) + "/" + std::to_string(c.waypoints_total);
}

// Counts separate contacts, not steps: thirty touching rows in succession are one.
long wall_contacts(const CarResult& c) {
    return static_cast<long>(runs(c.trace, [](const TelemetryRow& r) { return r.wall_contact; }).size());
}

// True for a .svg file, false for a .png one; anything else is refused.
bool wants_svg(const std::string& file) {
    const std::string ext = file.size() >= 4 ? file.substr(file.size() - 4) : "";
    std::string lower = ext;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool svg = lower == ".svg";
    if (!svg && lower != ".png") throw std::runtime_error(file + ": the picture must be a .png or a .svg file");
    return svg;
}

// Where things go: the map (the track and a road width around it, 1000
// pixels on its longer side) under the title, the legend to its right.
struct Layout {
    View view;
    int width = 0, height = 0;
    double legend_x = 0.0, legend_y = 0.0;
};

constexpr double kPad = 30.0, kTitleHeight = 40.0;

Layout lay_out(const Track& track, std::size_t cars, bool by_car) {
    double min_x = track.start_x, max_x = track.start_x, min_y = track.start_y, max_y = track.start_y;
    for (const WAYPOINT& wp : track.waypoints) {
        min_x = std::min(min_x, double(wp.x));
        max_x = std::max(max_x, double(wp.x));
        min_y = std::min(min_y, double(wp.y));
        max_y = std::max(max_y, double(wp.y));
    }
    const double margin = track.road_width;
    min_x -= margin;
    max_x += margin;
    min_y -= margin;
    max_y += margin;

    const double map_size = 1000.0, legend_width = 460.0;
    // The longer side decides the scale. Bounds of 440 by 240 units, margins included, give about
    // 2.27 pixels per unit and a map of 1000 by 545.
    const double scale = map_size / std::max(max_x - min_x, max_y - min_y);
    const double map_w = (max_x - min_x) * scale, map_h = (max_y - min_y) * scale;
    // Room for the rows draw_legend writes: 18 pixels per car, the key to the marks, and the speed
    // bar when lines show speed. Anything added there needs space here, since a long legend, not
    // the map, may set the picture's height.
    const double legend_rows_h = 60.0 + 18.0 * static_cast<double>(cars) + 100.0 + (by_car ? 0.0 : 240.0);
    Layout l;
    l.width = static_cast<int>(map_w + legend_width + 3 * kPad);
    l.height = static_cast<int>(std::max(map_h, legend_rows_h) + kTitleHeight + 2 * kPad);
    l.view = View{min_x, max_y, scale, kPad, kPad + kTitleHeight};
    l.legend_x = map_w + 2 * kPad;
    l.legend_y = kPad + kTitleHeight + 10;
    return l;
}

// The track, every car's line (the chosen car's marks on it), the start and the title.
void draw_map(Painter& p, const Track& track, const std::vector<RaceResult>& races, const std::vector<PlotCar>& cars,
              const Layout& l, bool by_car, double top_speed, const PlotOptions& options) {
    draw_track(p, track, l.view);
    std::vector<std::string> ids;
    for (const PlotCar& c : cars) {
        p.begin_group(group_id(c.result->label, ids), c.result->label);
        draw_car(p, c, l.view, by_car, top_speed);
        if (!options.marks_of.empty() && c.result->label == options.marks_of) {
            const double dt = races.empty() ? 0.0 : races.front().dt;
            // Half a second of race time in steps: 25 for a dt of 0.02. The lower bounds avoid a
            // division by zero and a step count of 0.
            const auto every = static_cast<std::size_t>(std::max(1.0, std::round(0.5 / std::max(dt, 1e-6))));
            draw_marks(p, c, l.view, every, l.width, l.height);
        }
        p.end_group();
    }
    draw_start(p, track, l.view);

    // The laps actually raced, which may differ from the track's own number; that one serves when
    // there is no race.
    const int laps = races.empty() ? track.laps : races.front().laps;
    p.text({kPad, kPad + 18},
           "Track " + track.name + " - " + std::to_string(laps) + (laps == 1 ? " lap" : " laps") + ", " +
               std::to_string(std::llround(track.lap_length())) + " units per lap",
           18.0, kBlack);
}

// One row per car (the number marks where its line ends), what the marks
// mean and, when the lines show speed, the speed scale.
void draw_legend(Painter& p, const std::vector<PlotCar>& cars, const Layout& l, bool by_car, double top_speed) {
    const double lx = l.legend_x;
    // The baseline of the current row, moved down after each one. Samples sit 4 pixels above it,
    // to line up with the middle of the text.
    double ly = l.legend_y;
    for (const PlotCar& c : cars) {
        const CarResult& r = *c.result;
        if (by_car) p.line({{lx, ly - 4}, {lx + 22, ly - 4}}, c.colour, 4.0);
        const double tx = by_car ? lx + 30 : lx;
        std::string text = std::to_string(c.number) + "  " + r.label + "  " + result_text(r);
        if (r.blocked_steps > 0) text += ", blocked " + std::to_string(r.blocked_steps);
        const long walls = wall_contacts(r);
        if (walls > 0) text += ", wall " + std::to_string(walls);
        if (r.wall.impacts > 0) {
            char hardest[32];
            (void)std::snprintf(hardest, sizeof hardest, " (hardest %.0f)", r.wall.hardest_impact);
            text += hardest;
        }
        p.text({tx, ly}, text, 12.0, kBlack);
        ly += 18.0;
    }

    ly += 14.0;
    p.line({{lx, ly - 4}, {lx + 22, ly - 4}}, kBlocked, 9.0, 0.6);
    p.circle({lx, ly - 4}, 9.0, nullptr, &kBlocked, 3.0);
    p.text({lx + 30, ly}, "blocked (steps), a ring where it began", 12.0, kBlack);
    ly += 24.0;
    // Two sample sizes, for a touch (half size 3) and for 25 units/s (half size 8), made by the
    // same function as the crosses on the map.
    cross(p, {lx + 6, ly - 4}, impact_mark(0.0), kWall, 1.5);
    cross(p, {lx + 18, ly - 4}, impact_mark(25.0), kWall, 1.5);
    p.text({lx + 30, ly}, "wall contact (times; size: speed into the wall)", 12.0, kBlack);
    ly += 20.0;
    cross(p, {lx + 11, ly - 4}, 7.0, kFault, 3.0);
    p.text({lx + 30, ly}, "fault: where the car's race ended", 12.0, kBlack);
    ly += 20.0;

    if (!by_car) {
        ly += 20.0;
        p.text({lx, ly}, "speed (units/s)", 12.0, kBlack);
        ly += 10.0;
        const double bar_h = 200.0, bar_w = 18.0;
        // A hundred strips from fastest at the top to slowest at the bottom, each half a pixel
        // taller than its share so that no seams show. The five labels beside them divide the
        // scale evenly: 80, 60, 40, 20, 0 for a top speed of 80.
        for (int k = 0; k < 100; ++k)
            p.rect(lx, ly + k * bar_h / 100.0, bar_w, bar_h / 100.0 + 0.5, speed_colour(1.0 - k / 99.0));
        for (int k = 0; k <= 4; ++k) {
            char label[32];
            (void)std::snprintf(label, sizeof label, "%.0f", top_speed * (1.0 - k / 4.0));
            p.text({lx + bar_w + 6, ly + bar_h * k / 4.0 + 4}, label, 12.0, kBlack);
        }
    }
}

// The track every one of `races` was raced on.
const Track& raced_track(const std::vector<RaceResult>& races, const std::string& file) {
    if (races.empty()) throw std::invalid_argument(file + ": no race to draw");
    // The first race is checked for a plan before its track name is compared with the others.
    // Tracks count as the same when their names match. The returned reference points into the
    // first race's plan.
    for (const RaceResult& race : races) {
        if (!race.plan) throw std::invalid_argument(file + ": the race on " + race.track + " has no plan to draw");
        if (race.plan->track.name != races.front().plan->track.name)
            throw std::invalid_argument(file + ": races on " + races.front().plan->track.name + " and " +
                                        race.plan->track.name + " in one picture");
    }
    return races.front().plan->track;
}

void draw_races(const Track& track, const std::vector<RaceResult>& races, const std::string& file,
                const PlotOptions& options) {
    // Asked first, so that a wrong extension is refused before any work is done.
    const bool svg = wants_svg(file);
    // Every car, one that met a fault too: it is drawn up to where its
    // telemetry ends, and listed with the fault.
    const RunColours own = run_colours(races);
    // Colours come from the caller's map where it has the label, otherwise from those worked out
    // for these races.
    std::vector<PlotCar> cars;
    for (const RaceResult& race : races)
        for (const CarResult& c : race.cars) {
            const auto found = options.colours.find(c.label);
            cars.push_back({&c, 0, from_hex(found != options.colours.end() ? found->second : own.at(c.label))});
        }
    // Numbered, and listed, by finishing place.
    std::stable_sort(cars.begin(), cars.end(),
                     [](const PlotCar& a, const PlotCar& b) { return ranks_before(*a.result, *b.result); });
    // Numbers are given only after sorting; the sort is stable, so cars that rank equal stay in
    // the order of the races.
    for (std::size_t i = 0; i < cars.size(); ++i) cars[i].number = static_cast<int>(i) + 1;
    const bool by_car =
        options.colour_by == ColourBy::car || (options.colour_by == ColourBy::automatic && cars.size() > 1);
    double top_speed = options.speed_scale;
    // Written as a negation so that NaN, like zero or a negative scale, falls back to the fastest
    // car. Starting from 1.0 keeps the divisor above zero even when no car moved.
    if (!(top_speed > 0.0)) {
        top_speed = 1.0;
        for (const PlotCar& c : cars) top_speed = std::max(top_speed, c.result->top_speed);
    }

    const Layout layout = lay_out(track, cars.size(), by_car);
    std::unique_ptr<Painter> painter =
        svg ? detail::svg_painter(layout.width, layout.height) : detail::png_painter(layout.width, layout.height);
    Painter& p = *painter;
    p.rect(0, 0, layout.width, layout.height, kWhite);
    draw_map(p, track, races, cars, layout, by_car, top_speed, options);
    draw_legend(p, cars, layout, by_car, top_speed);
    p.save(file);
}

}  // namespace

void plot_races(const std::vector<RaceResult>& races, const std::string& file, const PlotOptions& options) {
    // The races are checked while the arguments are evaluated, so an empty or mixed list is
    // reported before a wrong extension.
    draw_races(raced_track(races, file), races, file, options);
}

void plot_track(const Track& track, const std::string& file, const PlotOptions& options) {
    draw_races(track, {}, file, options);
}

}  // namespace karvona::host
