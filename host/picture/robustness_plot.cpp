// The robustness picture: one row per controller, a bar of the courses it
// finished and of its DNFs by cause, and beside it the median and the 90th
// percentile of its time over the best time on a common scale.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

#include <cairo-svg.h>
#include <cairo.h>

#include "cairo_bytes.h"
#include "karvona/host/output_file.h"
#include "karvona/host/robustness.h"
#include "report/text_table.h"

namespace karvona::host {

namespace {

// `y` is the baseline. Colour and font size are whatever the context holds, so the caller sets
// them first.
void text_at(cairo_t* cr, double x, double y, const std::string& text) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

// Leaves its own colour as the context's source, which is why draw sets the colour again before
// the text or dot that follows a box.
void box(cairo_t* cr, double x, double y, double w, double h, double r, double g, double b) {
    cairo_set_source_rgb(cr, r, g, b);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

struct Part {
    const char* name;
    double r, g, b;
};
// The order is shared with counts[] in draw, which is matched to these entries by index; a new or
// moved entry needs the same change there.
const Part kParts[] = {{"finished", 0.20, 0.62, 0.35},
                       {"time limit", 0.96, 0.70, 0.20},
                       {"blocked", 0.85, 0.33, 0.15},
                       {"wrecked", 0.35, 0.35, 0.35},
                       {"fault", 0.55, 0.10, 0.45}};

std::string points_text(const ControllerRobustness& c) { return std::to_string(c.points) + " pts"; }

// The share and points beside each bar take as much room as the widest of
// them, so that a campaign's large point counts never run into the chart.
double label_room(cairo_t* cr, const RobustnessReport& report) {
    // Extents depend on the current font size, so this has to be the size draw uses for these
    // labels.
    cairo_set_font_size(cr, 12);
    double widest = 0.0;
    for (const ControllerRobustness& c : report.controllers) {
        cairo_text_extents_t extents;
        // A car without a rank shows no points, only its share, so the widest possible share
        // stands for it.
        cairo_text_extents(cr, (c.rank > 0 ? points_text(c) : std::string("100%")).c_str(), &extents);
        widest = std::max(widest, extents.x_advance);
    }
    // The 20 covers the labels' 6-pixel offset from the bar and leaves 14 before the chart: a
    // widest label of 70 gives 90, one of 30 gives the minimum of 60.
    return std::max(60.0, widest + 20.0);
}

void draw(cairo_t* cr, const RobustnessReport& report, double width) {
    // The ratio chart takes what the bars and labels leave: with a width of 1100 and a gap of 60
    // it starts at 630 and is 430 wide.
    const double left = 150, bar_w = 420, gap = label_room(cr, report), ratio_x = left + bar_w + gap,
                 ratio_w = width - ratio_x - 40;
    const double top = 80, row_h = 30;
    // Starting above 1 keeps ratio_max - 1.0, the divisor in rx, from being zero when no car has a
    // larger finite ratio.
    double worst_p90 = 1.1;
    for (const ControllerRobustness& c : report.controllers)
        if (std::isfinite(c.p90_ratio)) worst_p90 = std::max(worst_p90, c.p90_ratio);
    // Rounded up to a tenth so that the scale ends on a round value: 1.34 gives 1.4, and rx then
    // puts a ratio of 1.2 halfway across.
    const double ratio_max = std::ceil(worst_p90 * 10.0) / 10.0;
    auto rx = [&](double ratio) { return ratio_x + (ratio - 1.0) / (ratio_max - 1.0) * ratio_w; };

    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, 18);
    text_at(cr, 20, 32, "Robustness over " + std::to_string(report.courses) + " courses");
    cairo_set_font_size(cr, 12);
    text_at(cr, left, top - 12, "share of courses: finished / DNF by cause");
    text_at(cr, ratio_x, top - 12, "time over the best: median (dot) to 90th percentile (bar end)");
    for (std::size_t i = 0; i < std::size(kParts); ++i) {
        const double x = left + 100.0 * static_cast<double>(i);
        box(cr, x, 44, 12, 12, kParts[i].r, kParts[i].g, kParts[i].b);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text_at(cr, x + 16, 55, kParts[i].name);
    }
    // The small tolerance keeps the last tick when repeated adding of 0.1 overshoots ratio_max
    // slightly. The grid is drawn before the rows so that their bars and dots cover it.
    for (double tick = 1.0; tick <= ratio_max + 1e-9; tick += ratio_max > 2.0 ? 0.5 : 0.1) {
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
        cairo_rectangle(cr, rx(tick), top, 1, row_h * static_cast<double>(report.controllers.size()));
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        text_at(cr, rx(tick) - 10, top + row_h * static_cast<double>(report.controllers.size()) + 16, fixed(tick, 1));
    }
    for (std::size_t i = 0; i < report.controllers.size(); ++i) {
        const ControllerRobustness& c = report.controllers[i];
        const double y = top + row_h * static_cast<double>(i);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text_at(cr, 20, y + 19, c.rank > 0 ? std::to_string(c.rank) + ". " + c.label : c.label);
        const int counts[] = {c.finished, c.time_limit, c.blocked, c.wrecked, c.fault};
        double x = left;
        for (std::size_t k = 0; k < std::size(kParts); ++k) {
            // bar_w is a double, so nothing is lost to integer division: 150 of 200 courses give
            // 315 of the 420 pixels. A car with no courses gets an empty bar.
            const double w = c.courses > 0 ? bar_w * counts[k] / c.courses : 0.0;
            box(cr, x, y + 5, w, row_h - 10, kParts[k].r, kParts[k].g, kParts[k].b);
            x += w;
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        text_at(cr, left + bar_w + 6, y + 12, fixed(c.courses > 0 ? 100.0 * c.finished / c.courses : 0.0, 0) + "%");
        if (c.rank > 0) text_at(cr, left + bar_w + 6, y + 25, points_text(c));
        if (std::isfinite(c.median_ratio)) {
            // The bar starts at the best time, ratio 1.0, not at the median. It is drawn before
            // the dot, which shares its centre line at y + 15 and has to stay visible on top.
            box(cr, rx(1.0), y + 13, rx(c.p90_ratio) - rx(1.0), 4, 0.55, 0.65, 0.85);
            cairo_set_source_rgb(cr, 0.10, 0.25, 0.60);
            cairo_arc(cr, rx(c.median_ratio), y + 15, 5, 0, 2 * 3.14159265358979);
            cairo_fill(cr);
        }
    }
}

}  // namespace

void plot_robustness(const RobustnessReport& report, const std::string& file) {
    std::string ext = file.size() >= 4 ? file.substr(file.size() - 4) : "";
    // Taking unsigned char matters: std::tolower is undefined for negative values, which a plain
    // char can hold in a non-ASCII file name.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool svg = ext == ".svg";
    if (!svg && ext != ".png") throw std::runtime_error(file + ": the picture must be a .png or a .svg file");
    // Has to agree with draw: 80 above the rows, 30 a row and 50 below for the tick labels, so
    // four controllers give 250.
    const int width = 1100, height = 130 + 30 * static_cast<int>(report.controllers.size());
    // Declared before the surface because the surface streams into it until it is finished.
    std::string bytes;
    cairo_surface_t* surface = svg ? cairo_svg_surface_create_for_stream(detail::append_bytes, &bytes, width, height)
                                   : cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // cairo reports a failed creation through the status of the surface it returns, not through
    // null, and that surface is still released.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw std::runtime_error(file + ": cannot create the picture");
    }
    cairo_t* cr = cairo_create(surface);
    // An image surface starts black and an SVG one transparent, so both get a white ground.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    draw(cr, report, width);
    cairo_destroy(cr);
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    // Has to come before the finish below, after which the surface's pixels can no longer be read.
    if (!svg) status = cairo_surface_write_to_png_stream(surface, detail::append_bytes, &bytes);
    // For SVG this is what completes the document in `bytes`, so its errors show only in the
    // status read afterwards. An earlier PNG error is kept.
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(file + ": cannot write the picture: " + cairo_status_to_string(status));
    write_file_whole(file, bytes);
}

}  // namespace karvona::host
