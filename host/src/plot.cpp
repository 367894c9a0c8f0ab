/*
 * Draws the cars' traces over a map of the track and saves the picture as PNG or SVG through
 * cairo. plot_races() collects the cars without an error, fits a View to the course, then paints
 * from back to front: road, speed-coloured lines, numbered end marks, title, legend and speed
 * scale. A car's place in that list is its number on the map and in the legend. The helpers share
 * one cairo context, so colour, line width and font size set by one carry over to the next.
 */
#include "karvona/host/plot.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <cairo-svg.h>
#include <cairo.h>

#include "karvona/host/report.h"

namespace karvona::host {

namespace {

struct Rgb {
    double r, g, b;
};

// Blue (slow) through cyan, green and yellow to red (fast).
Rgb speed_colour(double fraction) {
    static const Rgb stops[] = {{0.19, 0.07, 0.55}, {0.13, 0.45, 0.95}, {0.10, 0.80, 0.75},
                                {0.45, 0.90, 0.25}, {0.98, 0.80, 0.15}, {0.95, 0.35, 0.10}, {0.70, 0.05, 0.05}};
    constexpr int n = sizeof stops / sizeof stops[0];
    // Scales 0..1 to positions between the seven stops: 0.25 becomes 1.5, halfway from stop 1 to
    // stop 2.
    fraction = std::clamp(fraction, 0.0, 1.0) * (n - 1);
    // Stopping at n - 2 keeps stops[i + 1] in the table: a fraction of 1.0 becomes 6, giving i = 5
    // and t = 1, the last stop itself.
    const int i = std::min(static_cast<int>(fraction), n - 2);
    const double t = fraction - i;
    return {stops[i].r + (stops[i + 1].r - stops[i].r) * t, stops[i].g + (stops[i + 1].g - stops[i].g) * t,
            stops[i].b + (stops[i + 1].b - stops[i].b) * t};
}

// Maps track units to pixels. The track's y grows upwards and cairo's downwards, so py() measures
// down from max_y: with scale 2 and top 70, a point 10 units below max_y lands at 90.
struct View {
    double min_x, max_y, scale, left, top;
    double px(double x) const { return left + (x - min_x) * scale; }
    double py(double y) const { return top + (max_y - y) * scale; }
};

void text_at(cairo_t* cr, double x, double y, const std::string& text) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

void course_path(cairo_t* cr, const Track& track, const View& v) {
    cairo_move_to(cr, v.px(track.start_x), v.py(track.start_y));
    for (const WAYPOINT& wp : track.waypoints) cairo_line_to(cr, v.px(wp.x), v.py(wp.y));
    cairo_close_path(cr);
}

void draw_track(cairo_t* cr, const Track& track, const View& v) {
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Road: the strip of road_width around every leg, the lap closing on itself.
    cairo_new_path(cr);
    cairo_move_to(cr, v.px(track.start_x), v.py(track.start_y));
    cairo_line_to(cr, v.px(track.waypoints[0].x), v.py(track.waypoints[0].y));
    // Running to size() inclusive wraps the last index to 0, so the strip returns to the first
    // waypoint and not to the start point, whose approach is laid once.
    for (std::size_t i = 0; i <= track.waypoints.size(); ++i) {
        const WAYPOINT& wp = track.waypoints[i % track.waypoints.size()];
        cairo_line_to(cr, v.px(wp.x), v.py(wp.y));
    }
    cairo_set_source_rgb(cr, 0.80, 0.80, 0.80);
    cairo_set_line_width(cr, track.road_width * v.scale);
    cairo_stroke(cr);

    course_path(cr, track, v);
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    cairo_set_line_width(cr, 1.0);
    const double dash[] = {4.0, 4.0};
    cairo_set_dash(cr, dash, 2, 0.0);
    cairo_stroke(cr);
    // The dash pattern stays in the context, so it is switched off before the circles and car
    // lines.
    cairo_set_dash(cr, nullptr, 0, 0.0);

    cairo_set_font_size(cr, 10.0);
    for (std::size_t i = 0; i < track.waypoints.size(); ++i) {
        const WAYPOINT& wp = track.waypoints[i];
        // text_at() leaves a current point behind, and an arc would be joined to it by a line.
        cairo_new_path(cr);
        cairo_arc(cr, v.px(wp.x), v.py(wp.y), std::max(2.0, track.pass_radius * v.scale), 0, 2 * M_PI);
        cairo_set_source_rgba(cr, 0.25, 0.25, 0.25, 0.8);
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        text_at(cr, v.px(wp.x) + 5, v.py(wp.y) - 5, std::to_string(i));
    }

    // Start: a triangle pointing along the start heading.
    const double h = track.start_heading * M_PI / 180.0, sx = v.px(track.start_x), sy = v.py(track.start_y);
    cairo_new_path(cr);
    // The sines are subtracted because pixels count y downwards. The rear corners lie 2.4 radians,
    // about 137.5 degrees, to either side of the nose.
    cairo_move_to(cr, sx + 12 * std::cos(h), sy - 12 * std::sin(h));
    cairo_line_to(cr, sx + 6 * std::cos(h + 2.4), sy - 6 * std::sin(h + 2.4));
    cairo_line_to(cr, sx + 6 * std::cos(h - 2.4), sy - 6 * std::sin(h - 2.4));
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_fill(cr);
}

void draw_car(cairo_t* cr, const CarResult& car, const View& v, double top_speed) {
    if (car.trace.size() < 2) return;
    cairo_set_line_width(cr, 2.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Consecutive steps of nearly the same speed go into one stroke.
    constexpr int kShades = 48;
    // Sorts a speed into one of 48 bands: 30 with a top speed of 60 gives 24. The top speed itself
    // would give 48 and is clamped to 47. top_speed must be above 0.
    auto shade = [&](double speed) {
        return std::clamp(static_cast<int>(speed / top_speed * kShades), 0, kShades - 1);
    };
    std::size_t i = 0;
    while (i + 1 < car.trace.size()) {
        const int s = shade(car.trace[i].speed);
        cairo_new_path(cr);
        cairo_move_to(cr, v.px(car.trace[i].x), v.py(car.trace[i].y));
        double last_x = v.px(car.trace[i].x), last_y = v.py(car.trace[i].y);
        std::size_t j = i + 1;
        for (; j < car.trace.size(); ++j) {
            const double x = v.px(car.trace[j].x), y = v.py(car.trace[j].y);
            // Points under 0.7 pixels from the last drawn one are skipped to keep the path short;
            // the final one is drawn regardless, so the line ends where the trace does.
            if (std::hypot(x - last_x, y - last_y) >= 0.7 || j + 1 == car.trace.size()) {
                cairo_line_to(cr, x, y);
                last_x = x;
                last_y = y;
            }
            if (shade(car.trace[j].speed) != s) break;
        }
        // Takes the colour from the middle of the band: 24 gives 24.5 / 48, about 0.51.
        const Rgb c = speed_colour((s + 0.5) / kShades);
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_stroke(cr);
        i = std::min(j, car.trace.size() - 1);
        if (j >= car.trace.size()) break;
    }
}

void label_car(cairo_t* cr, const TelemetryRow& at, const View& v, int number) {
    const double x = v.px(at.x), y = v.py(at.y);
    cairo_new_path(cr);
    cairo_arc(cr, x, y, 8.0, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 10.0);
    const std::string text = std::to_string(number);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    // The bearings run from the text origin to the corner of its ink, so taking them off centres
    // the visible digits on the circle.
    text_at(cr, x - e.width / 2 - e.x_bearing, y - e.height / 2 - e.y_bearing, text);
}

}  // namespace

void plot_races(const Track& track, const std::vector<RaceResult>& races, const std::string& file) {
    const std::string ext = file.size() >= 4 ? file.substr(file.size() - 4) : "";
    std::string lower = ext;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool svg = lower == ".svg";
    if (!svg && lower != ".png") throw std::runtime_error(file + ": the picture must be a .png or a .svg file");

    std::vector<const CarResult*> cars;
    for (const RaceResult& race : races)
        for (const CarResult& c : race.cars)
            if (c.error.empty()) cars.push_back(&c);

    // The bounds come from the course alone, so the scale does not depend on where the cars went.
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

    const double map_size = 1000.0, legend_width = 330.0, pad = 30.0;
    // The longer side fills 1000 pixels: a course of 500 by 250 units gets scale 2 and a map of
    // 1000 by 500.
    const double scale = map_size / std::max(max_x - min_x, max_y - min_y);
    const double map_w = (max_x - min_x) * scale, map_h = (max_y - min_y) * scale;
    const double title_h = 40.0;
    const double legend_rows_h = 60.0 + 18.0 * static_cast<double>(cars.size()) + 260.0;
    const int width = static_cast<int>(map_w + legend_width + 3 * pad);
    const int height = static_cast<int>(std::max(map_h, legend_rows_h) + title_h + 2 * pad);
    const View view{min_x, max_y, scale, pad, pad + title_h};

    cairo_surface_t* surface = svg ? cairo_svg_surface_create(file.c_str(), width, height)
                                   : cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // cairo reports failure through an error surface, not a null pointer, and that still has to be
    // destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw std::runtime_error(file + ": cannot create the picture");
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    draw_track(cr, track, view);
    // Starting at 1.0 keeps shade() from dividing by zero when no car moved.
    double top_speed = 1.0;
    for (const CarResult* c : cars) top_speed = std::max(top_speed, c->top_speed);
    for (const CarResult* c : cars) draw_car(cr, *c, view, top_speed);
    // A second pass, so that no car's line covers a number.
    for (std::size_t i = 0; i < cars.size(); ++i)
        if (!cars[i]->trace.empty()) label_car(cr, cars[i]->trace.back(), view, static_cast<int>(i + 1));

    // Title.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, 18.0);
    const int laps = races.empty() ? track.laps : races.front().laps;
    text_at(cr, pad, pad + 18,
            "Track " + track.name + " - " + std::to_string(laps) + (laps == 1 ? " lap" : " laps") + ", " +
                std::to_string(static_cast<int>(std::lround(track.lap_length()))) + " units per lap");

    // Legend: one row per car (the number marks where its line ends).
    const double lx = map_w + 2 * pad;
    double ly = pad + title_h + 10;
    cairo_set_font_size(cr, 12.0);
    for (std::size_t i = 0; i < cars.size(); ++i) {
        const CarResult& c = *cars[i];
        std::string result = c.finished ? format_time(c.race_time)
                                        : "DNF " + std::to_string(c.waypoints_passed) + "/" +
                                              std::to_string(c.waypoints_total);
        std::string name = c.label + "  " + result;
        text_at(cr, lx, ly, std::to_string(i + 1) + "  " + name);
        ly += 18.0;
    }

    // Speed scale.
    ly += 20.0;
    text_at(cr, lx, ly, "speed (units/s)");
    ly += 10.0;
    const double bar_h = 200.0, bar_w = 18.0;
    for (int k = 0; k < 100; ++k) {
        const Rgb c = speed_colour(1.0 - k / 99.0);
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        // Each slice is 2 pixels high; the extra 0.5 overlaps the next and hides seams. k = 0 is
        // the fastest colour, at the top.
        cairo_rectangle(cr, lx, ly + k * bar_h / 100.0, bar_w, bar_h / 100.0 + 0.5);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (int k = 0; k <= 4; ++k) {
        const double y = ly + bar_h * k / 4.0;
        char label[32];
        std::snprintf(label, sizeof label, "%.0f", top_speed * (1.0 - k / 4.0));
        text_at(cr, lx + bar_w + 6, y + 4, label);
    }

    cairo_destroy(cr);
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    // The PNG has to be written while the surface is still usable, before it is finished; an SVG
    // is completed by the finish, which is why the surface's status is read after it.
    if (!svg) status = cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(file + ": cannot write the picture: " + cairo_status_to_string(status));
}

}  // namespace karvona::host
