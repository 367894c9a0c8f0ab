// The SVG painter: plain SVG 1.1 text, with <text> elements for text.
#include <cstdio>
#include <stdexcept>

#include "karvona/host/display_text.h"
#include "karvona/host/output_file.h"
#include "plot_painter.h"

namespace karvona::host::detail {

namespace {

std::string hex(Rgb c) {
    // Clamps, then rounds to the nearest step: 0.2 gives 51 (33 in hex) and 0.5 gives 128 (80).
    // The clamp keeps a channel to two digits, so the colour and its terminator just fit the 8
    // bytes below.
    auto byte = [](double v) { return static_cast<int>(v <= 0 ? 0 : v >= 1 ? 255 : v * 255 + 0.5); };
    char text[8];
    (void)std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
    return text;
}

// At most two decimals, without trailing zeros: 12.50 becomes 12.5 and 100.00 becomes 100, its
// whole zeros protected by the decimal point. A tiny negative such as -0.001 would end as "-0" and
// is written as 0.
std::string num(double v) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.2f", v);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string points_attr(const std::vector<Point>& points) {
    std::string s;
    for (const Point& p : points) s += (s.empty() ? "" : " ") + num(p.x) + "," + num(p.y);
    return s;
}

// Builds the document as text in out_, one element per drawing call; SVG paints in document order,
// so later calls land on top. The groups opened by begin_group must all be closed by end_group
// before save, or the tags do not match.
class SvgPainter : public Painter {
public:
    SvgPainter(int width, int height) {
        // The viewBox equals the size, so coordinates go in unscaled. Font family, caps and joins
        // are set once here and inherited by the elements inside.
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
               std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
               std::to_string(width) + " " + std::to_string(height) +
               "\" font-family=\"sans-serif\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
    }

    void line(const std::vector<Point>& points, Rgb colour, double width, double alpha, bool dashed) override {
        if (points.size() < 2) return;
        out_ += indent() + "<polyline fill=\"none\" stroke=\"" + hex(colour) + "\" stroke-width=\"" + num(width) +
                "\"" + (alpha < 1 ? " stroke-opacity=\"" + num(alpha) + "\"" : "") +
                (dashed ? " stroke-dasharray=\"4 4\"" : "") + " points=\"" + points_attr(points) + "\"/>\n";
    }

    void polygon(const std::vector<Point>& points, Rgb fill) override {
        out_ += indent() + "<polygon fill=\"" + hex(fill) + "\" points=\"" + points_attr(points) + "\"/>\n";
    }

    void circle(Point c, double radius, const Rgb* fill, const Rgb* stroke, double width) override {
        // A missing fill has to be spelled out as "none" because SVG fills shapes with black by
        // default; a missing stroke can simply be left out.
        out_ += indent() + "<circle cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) + "\" r=\"" + num(radius) + "\" fill=\"" +
                (fill ? hex(*fill) : "none") + "\"" +
                (stroke ? " stroke=\"" + hex(*stroke) + "\" stroke-width=\"" + num(width) + "\"" : "") + "/>\n";
    }

    void rect(double x, double y, double w, double h, Rgb fill) override {
        out_ += indent() + "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" +
                num(h) + "\" fill=\"" + hex(fill) + "\"/>\n";
    }

    void text(Point at, const std::string& text, double size, Rgb colour, Anchor anchor, bool bold) override {
        const char* a = anchor == Anchor::start    ? ""
                        : anchor == Anchor::middle ? " text-anchor=\"middle\""
                                                   : " text-anchor=\"end\"";
        out_ += indent() + "<text x=\"" + num(at.x) + "\" y=\"" + num(at.y) + "\" font-size=\"" + num(size) +
                "\" fill=\"" + hex(colour) + "\"" + a +
                (anchor == Anchor::middle ? " dominant-baseline=\"central\"" : "") +
                (bold ? " font-weight=\"bold\"" : "") + ">" + markup_escape(text) + "</text>\n";
    }

    void begin_group(const std::string& id, const std::string& title) override {
        out_ += indent() + "<g id=\"" + markup_escape(id) + "\">\n";
        // Raised after the opening tag and before the title, so that the title is indented as the
        // group's child: 2 and 4 spaces for an outermost group.
        ++depth_;
        out_ += indent() + "<title>" + markup_escape(title) + "</title>\n";
    }

    void end_group() override {
        // Lowered first, so that the closing tag lines up with its opening one.
        --depth_;
        out_ += indent() + "</g>\n";
    }

    // The closing tag goes into a temporary, so out_ stays open and can still be drawn to and
    // saved again.
    void save(const std::string& file) override { write_file_whole(file, out_ + "</svg>\n"); }

private:
    std::string indent() const { return std::string(2 * depth_ + 2, ' '); }
    std::string out_;
    int depth_ = 0;
};

}  // namespace

std::unique_ptr<Painter> svg_painter(int width, int height) { return std::make_unique<SvgPainter>(width, height); }

}  // namespace karvona::host::detail
