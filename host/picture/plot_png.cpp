// The PNG painter: cairo's image surface.
#include <cmath>
#include <stdexcept>
#include <string>

#include <cairo.h>

#include "cairo_bytes.h"
#include "karvona/host/output_file.h"

#include "plot_painter.h"

namespace karvona::host::detail {

namespace {

// Paints straight onto one cairo surface, so a later call covers an earlier one and save only
// encodes what is already there. The surface starts out black, so any other background has to be
// painted first. Colour, line width and font persist in cr_ between calls, which is why the
// methods set them again.
class PngPainter : public Painter {
public:
    PngPainter(int width, int height)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)), cr_(cairo_create(surface_)) {
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
    ~PngPainter() override {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    PngPainter(const PngPainter&) = delete;
    PngPainter& operator=(const PngPainter&) = delete;

    void line(const std::vector<Point>& points, Rgb c, double width, double alpha, bool dashed) override {
        // One point has no length to stroke, and an empty list has no points[0] to start from.
        if (points.size() < 2) return;
        cairo_new_path(cr_);
        cairo_move_to(cr_, points[0].x, points[0].y);
        for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x, points[i].y);
        cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha);
        cairo_set_line_width(cr_, width);
        // Round caps add half the line width to both ends of a dash: at width 2 a dash looks 6
        // long and the gap 2.
        const double dash[] = {4.0, 4.0};
        cairo_set_dash(cr_, dashed ? dash : nullptr, dashed ? 2 : 0, 0.0);
        cairo_stroke(cr_);
        // circle strokes without setting a dash, so a pattern left here would break up its
        // outline.
        cairo_set_dash(cr_, nullptr, 0, 0.0);
    }

    void polygon(const std::vector<Point>& points, Rgb c) override {
        if (points.empty()) return;
        cairo_new_path(cr_);
        cairo_move_to(cr_, points[0].x, points[0].y);
        for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x, points[i].y);
        cairo_close_path(cr_);
        cairo_set_source_rgb(cr_, c.r, c.g, c.b);
        cairo_fill(cr_);
    }

    void circle(Point c, double radius, const Rgb* fill, const Rgb* stroke, double width) override {
        // Showing text leaves a current point behind, and cairo_arc would join it to the circle
        // with a straight line.
        cairo_new_path(cr_);
        cairo_arc(cr_, c.x, c.y, radius, 0, 2 * M_PI);
        if (fill) {
            cairo_set_source_rgb(cr_, fill->r, fill->g, fill->b);
            // cairo_fill clears the path, so it is preserved when the outline still has to be
            // stroked along it.
            stroke ? cairo_fill_preserve(cr_) : cairo_fill(cr_);
        }
        if (stroke) {
            cairo_set_source_rgb(cr_, stroke->r, stroke->g, stroke->b);
            cairo_set_line_width(cr_, width);
            cairo_stroke(cr_);
        }
    }

    void rect(double x, double y, double w, double h, Rgb c) override {
        cairo_set_source_rgb(cr_, c.r, c.g, c.b);
        cairo_rectangle(cr_, x, y, w, h);
        cairo_fill(cr_);
    }

    void text(Point at, const std::string& text, double size, Rgb c, Anchor anchor, bool bold) override {
        cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr_, text.c_str(), &e);
        double x = at.x, y = at.y;
        if (anchor == Anchor::middle) {
            // Centres the inked box, not the origin: with width 20 and x_bearing 1 the origin
            // moves left by 11, and with height 9 and y_bearing -9 the baseline drops 4.5 below
            // `at`.
            x -= e.width / 2 + e.x_bearing;
            y -= e.height / 2 + e.y_bearing;
        } else if (anchor == Anchor::end) {
            x -= e.x_advance;
        }
        cairo_set_source_rgb(cr_, c.r, c.g, c.b);
        cairo_move_to(cr_, x, y);
        cairo_show_text(cr_, text.c_str());
    }

    void begin_group(const std::string&, const std::string&) override {}
    void end_group() override {}

    void save(const std::string& file) override {
        cairo_surface_flush(surface_);
        std::string png;
        // The PNG is collected in memory first, so a failed encoding throws before the file is
        // written.
        const cairo_status_t status = cairo_surface_write_to_png_stream(surface_, append_bytes, &png);
        if (status != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error(file + ": cannot write the picture: " + cairo_status_to_string(status));
        write_file_whole(file, png);
    }

private:
    // Must stay declared before cr_: members are initialised in declaration order, and cr_ is
    // created from this surface.
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

}  // namespace

std::unique_ptr<Painter> png_painter(int width, int height) { return std::make_unique<PngPainter>(width, height); }

}  // namespace karvona::host::detail
