// Course generator. Everything that decides a course is computed with +, -,
// *, / and sqrt on doubles, which IEEE 754 rounds exactly alike on every
// platform (this file is built without contracting a*b+c into fused
// multiply-adds). Sines and cosines come from the short series below, not
// from the C library, whose results differ between libraries and between
// 32- and 64-bit builds. Coordinates are kept and written as whole
// hundredths, so the track file is the same byte for byte everywhere.
#include "karvona/host/generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace karvona::host {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCosMaxTurn = -0.17364817766693033;  // cos 100 degrees

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// sin and cos of x (|x| <= 2 pi): a series at x/16, then four doublings.
void sin_cos(double x, double& s, double& c) {
    const double h = x / 16.0, h2 = h * h;
    s = h * (1.0 - h2 / 6.0 * (1.0 - h2 / 20.0 * (1.0 - h2 / 42.0 * (1.0 - h2 / 72.0 * (1.0 - h2 / 110.0)))));
    c = 1.0 - h2 / 2.0 * (1.0 - h2 / 12.0 * (1.0 - h2 / 30.0 * (1.0 - h2 / 56.0 * (1.0 - h2 / 90.0))));
    for (int i = 0; i < 4; ++i) {
        const double s2 = 2.0 * s * c, c2 = c * c - s * s;
        s = s2;
        c = c2;
    }
}

struct Point {
    double x, y;
};

double dist(Point a, Point b) { return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)); }
double cross(Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Radius of the circle through three points (infinite when they are in line).
double circumradius(Point a, Point b, Point c) {
    const double k = std::fabs(cross(a, b, c));
    if (k == 0.0) return INFINITY;
    return dist(a, b) * dist(b, c) * dist(c, a) / (2.0 * k);
}

double point_segment_distance(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    double t = len2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return dist(p, {a.x + t * dx, a.y + t * dy});
}

bool segments_cross(Point a, Point b, Point c, Point d) {
    const double o1 = cross(a, b, c), o2 = cross(a, b, d), o3 = cross(c, d, a), o4 = cross(c, d, b);
    if (o1 == 0.0 && o2 == 0.0) {  // in line: do they overlap?
        return std::max(std::min(a.x, b.x), std::min(c.x, d.x)) <= std::min(std::max(a.x, b.x), std::max(c.x, d.x)) &&
               std::max(std::min(a.y, b.y), std::min(c.y, d.y)) <= std::min(std::max(a.y, b.y), std::max(c.y, d.y));
    }
    return ((o1 <= 0.0 && o2 >= 0.0) || (o1 >= 0.0 && o2 <= 0.0)) &&
           ((o3 <= 0.0 && o4 >= 0.0) || (o3 >= 0.0 && o4 <= 0.0));
}

double segment_distance(Point a, Point b, Point c, Point d) {
    if (segments_cross(a, b, c, d)) return 0.0;
    return std::min({point_segment_distance(a, c, d), point_segment_distance(b, c, d), point_segment_distance(c, a, b),
                     point_segment_distance(d, a, b)});
}

// The control polygon: points around a centre, at angles spread evenly with
// some jitter and at radii of which about half are dented inwards (these
// become the tight corners and the hairpins). `calm` (0..1) takes jitter and dents away; at 1
// the polygon is a stretched regular one, whose spline is an easy oval.
std::vector<Point> control_polygon(CourseRandom& rnd, double calm) {
    const unsigned count = 12 + rnd.below(14);
    const double base = rnd.uniform(250.0, 500.0);
    const double stretch = rnd.uniform(1.0, 1.7);
    double sp = 0.0, cp = 0.0;
    sin_cos(rnd.uniform(0.0, 2.0 * kPi), sp, cp);
    std::vector<Point> points;
    for (unsigned k = 0; k < count; ++k) {
        const double jitter = (rnd.uniform() - 0.5) * 0.8 * (1.0 - calm);
        const bool dent = rnd.uniform() < 0.5;
        const double wild = base * (dent ? rnd.uniform(0.15, 0.4) : rnd.uniform(0.65, 1.0));
        const double r = calm * base + (1.0 - calm) * wild;
        double s = 0.0, c = 0.0;
        sin_cos(2.0 * kPi * (k + 0.5 + jitter) / count, s, c);
        const double x = r * c * stretch, y = r * s;
        points.push_back({x * cp - y * sp, x * sp + y * cp});
    }
    return points;
}

// The closed uniform cubic B-spline of the control polygon, densely sampled.
std::vector<Point> spline(const std::vector<Point>& control) {
    constexpr int kSamples = 48;
    const std::size_t n = control.size();
    std::vector<Point> out;
    for (std::size_t k = 0; k < n; ++k) {
        const Point& p0 = control[(k + n - 1) % n];
        const Point& p1 = control[k];
        const Point& p2 = control[(k + 1) % n];
        const Point& p3 = control[(k + 2) % n];
        for (int i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i) / kSamples, t2 = t * t, t3 = t2 * t, u = 1.0 - t;
            const double b0 = u * u * u / 6.0, b1 = (3.0 * t3 - 6.0 * t2 + 4.0) / 6.0;
            const double b2 = (-3.0 * t3 + 3.0 * t2 + 3.0 * t + 1.0) / 6.0, b3 = t3 / 6.0;
            out.push_back(
                {b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x, b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y});
        }
    }
    return out;
}

// Waypoints along the closed curve: 0.8 of the local corner radius apart
// (8 to 50 units), beginning where the curve is straightest, the
// steps scaled so that the last one closes the lap evenly.
std::vector<Point> place_waypoints(std::vector<Point> dense) {
    const std::size_t n = dense.size();
    std::vector<double> radius(n);
    for (std::size_t i = 0; i < n; ++i) radius[i] = circumradius(dense[(i + n - 1) % n], dense[i], dense[(i + 1) % n]);
    const std::size_t straightest =
        static_cast<std::size_t>(std::max_element(radius.begin(), radius.end()) - radius.begin());
    std::rotate(dense.begin(), dense.begin() + static_cast<std::ptrdiff_t>(straightest), dense.end());
    std::rotate(radius.begin(), radius.begin() + static_cast<std::ptrdiff_t>(straightest), radius.end());

    std::vector<double> at(n + 1, 0.0);  // arc length at each sample; at[n] is the lap
    for (std::size_t i = 0; i < n; ++i) at[i + 1] = at[i] + dist(dense[i], dense[(i + 1) % n]);
    const double lap = at[n];

    std::vector<double> steps;
    double s = 0.0;
    std::size_t i = 0;
    while (s < lap) {
        while (i + 1 < n && at[i + 1] <= s) ++i;
        double tightest = INFINITY;
        for (std::size_t j = i; j < n && at[j] <= s + 50.0; ++j) tightest = std::min(tightest, radius[j]);
        const double step = std::clamp(0.8 * tightest, 8.0, 50.0);
        steps.push_back(step);
        s += step;
    }
    // Drop the last step when the lap closes nearer without it.
    if (steps.size() > 1 && s - lap > lap - (s - steps.back())) {
        s -= steps.back();
        steps.pop_back();
    }
    const double scale = lap / s;

    std::vector<Point> out;
    s = 0.0;
    i = 0;
    for (double step : steps) {
        while (i + 1 < n && at[i + 1] <= s) ++i;
        const double f = (s - at[i]) / (at[i + 1] - at[i]);
        const Point& a = dense[i];
        const Point& b = dense[(i + 1) % n];
        out.push_back({a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)});
        s += step * scale;
    }
    return out;
}

using Hundredths = long long;

std::string decimal(Hundredths v) {
    const Hundredths magnitude = v < 0 ? -v : v;
    char text[40];
    (void)std::snprintf(text, sizeof text, "%s%lld.%02lld", v < 0 ? "-" : "", magnitude / 100, magnitude % 100);
    return text;
}

Hundredths to_hundredths(double v) { return std::llround(v * 100.0); }

// Consecutive waypoints differ in x and in y by at least half a unit: some
// controllers see a new waypoint only when both coordinates change.
void separate_coordinates(std::vector<Hundredths>& c) {
    const Hundredths step = static_cast<Hundredths>(CourseRanges::kMinCoordinateStep * 100.0);
    for (std::size_t i = 1; i < c.size(); ++i) {
        const Hundredths d = c[i] - c[i - 1];
        if (d > -step && d < step) c[i] = c[i - 1] + (d < 0 ? -step : step);
    }
}

std::string course_text(std::uint64_t seed, std::uint64_t index, const std::vector<Point>& points, Hundredths width) {
    std::vector<Hundredths> xs, ys;
    for (const Point& p : points) {
        xs.push_back(to_hundredths(p.x));
        ys.push_back(to_hundredths(p.y));
    }
    separate_coordinates(xs);
    separate_coordinates(ys);
    // The car starts halfway along the leg that closes the lap.
    Hundredths sx = (xs.back() + xs.front()) / 2, sy = (ys.back() + ys.front()) / 2;
    if (sx == 0 && sy == 0) sx = 1;  // (0, 0) is reserved by the track format
    const Hundredths pass = 50 * std::llround(static_cast<double>(width) * 0.008);  // 0.4 of the width, in halves

    const std::string s = std::to_string(seed), k = std::to_string(index);
    std::string text = "{\n  \"name\": \"" + generated_track_name(seed, index) + "\",\n";
    text += "  \"description\": \"Generated course " + k + " of seed " + s + " (karvona-race --show-track gen:" + s +
            ":" + k + ").\",\n";
    text += "  \"laps\": 1,\n  \"road_width\": " + decimal(width) + ",\n  \"pass_radius\": " + decimal(pass) + ",\n";
    text += "  \"start\": {\"x\": " + decimal(sx) + ", \"y\": " + decimal(sy) + "},\n  \"waypoints\": [";
    for (std::size_t i = 0; i < xs.size(); ++i) {
        text += i % 6 == 0 ? "\n    " : " ";
        text += "[" + decimal(xs[i]) + ", " + decimal(ys[i]) + "]" + (i + 1 < xs.size() ? "," : "");
    }
    text += "\n  ]\n}\n";
    return text;
}

}  // namespace

double CourseRanges::min_radius(double road_width) { return std::max(6.0, 0.5 * road_width + 1.0); }

CourseRandom::CourseRandom(std::uint64_t seed, std::uint64_t index) {
    std::uint64_t state = seed;
    state = splitmix64(state) ^ index;
    for (std::uint64_t& word : s_) word = splitmix64(state);
}

std::uint64_t CourseRandom::next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

double CourseRandom::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
double CourseRandom::uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
unsigned CourseRandom::below(unsigned n) { return static_cast<unsigned>(next() % n); }

std::string generated_track_name(std::uint64_t seed, std::uint64_t index) {
    return "gen-" + std::to_string(seed) + "-" + std::to_string(index);
}

std::string generated_track_text(std::uint64_t seed, std::uint64_t index) {
    // Draw courses until one keeps every range; later attempts are calmer,
    // and the last one is an oval, which always does.
    constexpr int kAttempts = 40, kWildAttempts = 24;
    CourseRandom rnd(seed, index);
    std::string text;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const double calm = attempt < kWildAttempts
                                ? 0.0
                                : static_cast<double>(attempt - kWildAttempts + 1) / (kAttempts - kWildAttempts);
        const std::vector<Point> control = control_polygon(rnd, calm);
        const Hundredths width = 50 * (20 + static_cast<Hundredths>(rnd.below(29)));  // 10 to 24 in halves
        text = course_text(seed, index, place_waypoints(spline(control)), width);
        if (course_problems(parse_track(text, generated_track_name(seed, index))).empty()) break;
    }
    return text;
}

Track generated_track(std::uint64_t seed, std::uint64_t index) {
    Track track = parse_track(generated_track_text(seed, index), generated_track_name(seed, index));
    track.source = "generated";
    return track;
}

std::optional<GeneratedName> parse_generated_name(const std::string& text) {
    if (text.rfind("gen:", 0) != 0) return std::nullopt;
    auto number = [&](const std::string& part, const char* what) {
        if (part.empty() || part.size() > 20 || part.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error(text + ": expected gen:SEED:K, " + what + " a whole number");
        std::uint64_t v = 0;
        for (char ch : part) {
            const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
            if (v > (UINT64_MAX - digit) / 10) throw std::runtime_error(text + ": " + what + " is too large");
            v = v * 10 + digit;
        }
        return v;
    };
    const std::size_t colon = text.find(':', 4);
    if (colon == std::string::npos)
        throw std::runtime_error(text + ": expected gen:SEED:K (course K of seed SEED, from 1)");
    GeneratedName name{number(text.substr(4, colon - 4), "SEED"), number(text.substr(colon + 1), "K")};
    if (name.index == 0) throw std::runtime_error(text + ": courses are counted from 1");
    return name;
}

std::vector<std::string> course_problems(const Track& track) {
    std::vector<std::string> problems;
    auto problem = [&](const std::string& what) { problems.push_back(track.name + ": " + what); };
    const std::size_t n = track.waypoints.size();
    if (n < 8) {
        problem("fewer than 8 waypoints");
        return problems;
    }
    const double w = track.road_width;
    if (w < CourseRanges::kMinRoadWidth || w > CourseRanges::kMaxRoadWidth) problem("road width out of range");
    if (track.pass_radius < 0.3 * w || track.pass_radius > 0.5 * w) problem("pass radius out of range");
    const double lap = track.lap_length();
    if (lap < CourseRanges::kMinLapLength || lap > CourseRanges::kMaxLapLength) problem("lap length out of range");

    std::vector<Point> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = {track.waypoints[i].x, track.waypoints[i].y};
    const double min_radius = CourseRanges::min_radius(w);
    const double min_step = CourseRanges::kMinCoordinateStep - 0.005;  // floats of whole hundredths
    for (std::size_t i = 0; i < n; ++i) {
        const Point a = p[(i + n - 1) % n], b = p[i], c = p[(i + 1) % n];
        const std::string at = "waypoints[" + std::to_string(i) + "]";
        if (std::fabs(b.x) > CourseRanges::kMaxCoordinate || std::fabs(b.y) > CourseRanges::kMaxCoordinate)
            problem(at + " lies too far out");
        const double leg = dist(b, c);
        if (leg < CourseRanges::kMinLeg || leg > CourseRanges::kMaxLeg) problem(at + ": next leg out of range");
        if (std::fabs(c.x - b.x) < min_step || std::fabs(c.y - b.y) < min_step)
            problem(at + ": the next waypoint shares its x or y");
        const double dot = (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y);
        if (dot < kCosMaxTurn * dist(a, b) * leg) problem(at + ": turns too sharply");
        if (circumradius(a, b, c) < min_radius) problem(at + ": corner too tight");
    }

    // Legs i (p[i] to p[i+1]); at[i] is the distance along the lap to p[i].
    std::vector<double> at(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) at[i + 1] = at[i] + dist(p[i], p[(i + 1) % n]);
    const double far_apart = kPi * min_radius + 2.0 * w;
    const double clearance = CourseRanges::clearance(w);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;  // they meet at p[0]
            const Point a = p[i], b = p[i + 1], c = p[j], d = p[(j + 1) % n];
            const std::string legs = "legs " + std::to_string(i) + " and " + std::to_string(j);
            if (segments_cross(a, b, c, d)) {
                problem(legs + " cross");
                continue;
            }
            const double along = std::min(at[j] - at[i + 1], at[n] - at[j + 1] + at[i]);
            if (along > far_apart && segment_distance(a, b, c, d) < clearance) problem(legs + " run too close");
        }
    }

    const Point start{track.start_x, track.start_y};
    if (point_segment_distance(start, p[n - 1], p[0]) > 0.5 * w) problem("the start is off the road");
    return problems;
}

}  // namespace karvona::host
