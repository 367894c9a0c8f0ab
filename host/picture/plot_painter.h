// What the race picture is drawn with: a few shapes and text, in picture
// pixels (y down). Two painters: PNG through cairo, and SVG written directly
// so that its text stays text and each car's marks form one group.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace karvona::host::detail {

struct Rgb {
    double r, g, b;
};

struct Point {
    double x, y;
};

enum class Anchor { start, middle, end };

class Painter {
public:
    virtual ~Painter() = default;
    // An open polyline with round caps and joins.
    virtual void line(const std::vector<Point>& points, Rgb colour, double width, double alpha = 1.0,
                      bool dashed = false) = 0;
    virtual void polygon(const std::vector<Point>& points, Rgb fill) = 0;
    // fill and/or stroke may be null.
    virtual void circle(Point centre, double radius, const Rgb* fill, const Rgb* stroke, double width) = 0;
    virtual void rect(double x, double y, double w, double h, Rgb fill) = 0;
    // `at` is on the baseline (Anchor::start/end) or the centre of the text
    // (Anchor::middle, centred both ways).
    virtual void text(Point at, const std::string& text, double size, Rgb colour, Anchor anchor = Anchor::start,
                      bool bold = false) = 0;
    // A named group of what follows (an SVG <g id>); PNG ignores it.
    virtual void begin_group(const std::string& id, const std::string& title) = 0;
    virtual void end_group() = 0;
    // Writes the picture. Throws std::runtime_error naming the file.
    virtual void save(const std::string& file) = 0;
};

std::unique_ptr<Painter> png_painter(int width, int height);
std::unique_ptr<Painter> svg_painter(int width, int height);

}  // namespace karvona::host::detail
