// Track files: errors name the file, the place and the fault; the built-in
// tracks lie where the controllers' memorised courses expect them.
#include <gtest/gtest.h>

#include <cmath>

#include "karvona/host/track.h"
#include "karvona_test.h"

namespace karvona::test {
namespace {

// Gives the text of the std::runtime_error that parse_track throws, or "(accepted)" when it throws
// nothing. None of the expected messages occurs in "(accepted)", so a text that is wrongly
// accepted fails the caller's comparison and shows as such in the output. "bad.json" is only the
// name for the messages to begin with; the track itself comes from the string.
std::string parse_error(const std::string& text) {
    try {
        host::parse_track(text, "bad.json");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(accepted)";
}

// The three waypoints use the three accepted forms: [x, y], an object with a heading, and [x, y,
// heading]. Waypoint 0 has no heading, and because the lap is closed the leg into it comes from
// the last waypoint: from (1, 20) to (10, 2), about -63.4 degrees.
TEST(TrackFile, ReadsAFullDocument) {
    const host::Track t = host::parse_track(R"({
        "name": "loop", "description": "d", "laps": 3, "road_width": 12, "pass_radius": 5,
        "start": {"x": 1, "y": 2},
        "waypoints": [[10, 2], {"x": 10, "y": 20, "heading": 45}, [1, 20, 7]]})",
                                            "loop.json");
    EXPECT_EQ(t.name, "loop");
    EXPECT_EQ(t.laps, 3);
    EXPECT_EQ(t.road_width, 12.0);
    EXPECT_EQ(t.pass_radius, 5.0);
    ASSERT_EQ(t.waypoints.size(), 3u);
    EXPECT_EQ(t.waypoints[1].heading, 45.0f);
    EXPECT_EQ(t.waypoints[2].heading, 7.0f);
    // Without a heading, a waypoint gets the direction of the leg into it.
    EXPECT_NEAR(t.waypoints[0].heading, std::atan2(2.0 - 20.0, 10.0 - 1.0) * 180.0 / M_PI, 1e-4);
    // From (1, 2) to (10, 2) the course runs along +x, so the direction is atan2(0, 9) = 0.
    EXPECT_NEAR(t.start_heading, 0.0, 1e-12);  // toward the first waypoint
    // The lap is the closed loop through the waypoints: 18 from (10, 2) to (10, 20), 9 to (1, 20)
    // and about 20.12 back to the first, 47.12 in all. The leg from the start to the first
    // waypoint is also 9 long but is not counted; with it the sum would be 56.12.
    EXPECT_NEAR(t.lap_length(), 9.0 + 18.0 + std::hypot(9.0, 18.0), 1e-4);
}

// A lap of at most 10000 waypoints, a race of at most a million.
TEST(TrackFile, CountsOfWaypointsAreBounded) {
    // Builds a track text with n waypoints on a circle of radius 1000. Even with 10000 of them,
    // neighbours are about 0.63 apart, far more than the six decimals of std::to_string can blur,
    // so no two waypoints coincide and the count alone decides the result. The start (900, 1)
    // avoids the reserved (0, 0).
    auto circle = [](std::size_t n, int laps) {
        std::string list;
        for (std::size_t i = 0; i < n; ++i) {
            const double a = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n);
            // Each entry but the first brings its own leading comma, so the list has no trailing
            // comma, which JSON does not allow.
            list += (i == 0 ? "[" : ", [") + std::to_string(1000.0 * std::cos(a)) + ", " +
                    std::to_string(1000.0 * std::sin(a)) + "]";
        }
        return R"({"laps": )" + std::to_string(laps) + R"(, "start": {"x": 900, "y": 1}, "waypoints": [)" + list + "]}";
    };
    // The largest lap may be raced the most laps: 10 000 000 waypoints.
    EXPECT_EQ(host::parse_track(circle(10000, 1000), "max.json").waypoints.size(), 10000u);
    // A single lap keeps the race short, so it is the length of the lap that is refused. The
    // message is compared whole here, not searched for a part.
    EXPECT_EQ(parse_error(circle(10001, 1)), "bad.json: waypoints: 10001 waypoints; a lap may have at most 10000");
}

// Messages give the place as a path into the document, with indices from 0: waypoints[1][1] is the
// second number of the second waypoint, and waypoints[1].y the same value in the object form.
TEST(TrackFile, ErrorsSayWhereAndWhat) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"{\"waypoints\": [[1, 2],\n [3, 4]", "bad.json: not valid JSON: parse error at line 2, column 8"},
        {"[1, 2]", "bad.json: a track file is one JSON object, found array"},
        {R"({"start": {"x": 1, "y": 1}})", "bad.json: missing \"waypoints\""},
        {R"({"start": {"x": 1, "y": 1}, "waypoints": [[10, 0]]})",
         "bad.json: waypoints: a course needs at least 2 waypoints"},
        {R"({"start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, "a"]]})",
         "bad.json: waypoints[1][1]: expected a number, found string"},
        {R"({"start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10]]})",
         "bad.json: waypoints[1]: expected [x, y] or [x, y, heading], found 1 values"},
        {R"({"start": {"x": 1, "y": 1}, "waypoints": [[10, 0], {"x": 3}]})",
         "bad.json: waypoints[1]: needs \"x\" and \"y\""},
        {R"({"start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, 0], [5, 5]]})",
         "bad.json: waypoints[1]: lies on waypoints[0]"},
        {R"({"start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [5, 5], [10, 0]]})",
         "bad.json: waypoints[2]: lies on waypoints[0]"},
        {R"({"waypoints": [[10, 0], [10, 10]]})", "bad.json: missing \"start\""},
        {R"({"start": {"x": 0, "y": 0}, "waypoints": [[10, 0], [10, 10]]})", "bad.json: start: (0, 0) is reserved"},
        {R"({"start": {"x": 1}, "waypoints": [[10, 0], [10, 10]]})", "bad.json: start: needs \"x\" and \"y\""},
        {R"({"start": {"x": 1, "y": 1, "heading": 400}, "waypoints": [[10, 0], [10, 10]]})",
         "bad.json: start.heading: expected degrees from -360 to 360"},
        {R"({"laps": 0, "start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, 10]]})",
         "bad.json: laps: expected a whole number from 1 to 1000"},
        {R"({"laps": 1.5, "start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, 10]]})",
         "bad.json: laps: expected a whole number"},
        {R"({"road_width": -3, "start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, 10]]})",
         "bad.json: road_width: must be above 0"},
        {R"({"pass_radius": "big", "start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, 10]]})",
         "bad.json: pass_radius: expected a number, found string"},
        {R"({"lap": 2, "start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, 10]]})", "bad.json: unknown key \"lap\""},
        {R"({"name": "", "start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, 10]]})",
         "bad.json: name: expected a non-empty string"},
        {R"({"name": "a\nb", "start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, 10]]})",
         "bad.json: name: expected a non-empty string of at most 200 bytes without control characters"},
        {R"({"road_width": 1001, "start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, 10]]})",
         "bad.json: road_width: must be above 0 and at most 1000"},
        {R"({"pass_radius": 0, "start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, 10]]})",
         "bad.json: pass_radius: must be above 0 and at most 1000"},
        {R"({"start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, 10, 361]]})",
         "bad.json: waypoints[1][2]: expected degrees from -360 to 360"},
        {R"({"start": {"x": 1, "y": 1}, "waypoints": [[10, 0], {"x": 10, "y": -1000001}]})",
         "bad.json: waypoints[1].y: expected a coordinate from -1000000 to 1000000"},
        {R"({"start": {"x": 1, "y": 1}, "waypoints": [[10, 0], {"x": 10, "y": 5, "x": 3}]})",
         "bad.json: waypoints[1]: duplicate key \"x\""},
        {R"({"start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, 1e400]]})",
         "bad.json: not valid JSON: the number 1e400 at line 1, column 57 is beyond the range of a double"},
    };
    for (const Case& c : cases) {
        const std::string message = parse_error(c.text);
        // A message need only contain the expected text, so a case may leave out the end:
        // "road_width: must be above 0" also matches the longer form that names the upper limit of
        // 1000.
        EXPECT_NE(message.find(c.message), std::string::npos) << "got: " << message << "\nfor: " << c.text;
    }
}

TEST(TrackFile, LoadNamesAMissingFileAndTheBuiltInTracks) {
    try {
        host::load_track("no/such/track.json");
        // FAIL() records the failure and returns from the test; it does not throw
        // std::runtime_error, so the handler below cannot hide it.
        FAIL() << "loaded a missing file";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("no/such/track.json: no such track file"), std::string::npos) << message;
        // The error for an unknown name also lists what could have been meant, here at least the
        // built-in "default".
        EXPECT_NE(message.find("default"), std::string::npos) << message;
    }
    TempDir dir;
    // The text has no "name", so the track takes the file name without its extension, while source
    // keeps the path as it was passed.
    write_file(dir.path() / "mine.json", R"({"start": {"x": 1, "y": 1}, "waypoints": [[10, 0], [10, 10]]})");
    const host::Track t = host::load_track((dir.path() / "mine.json").string());
    EXPECT_EQ(t.name, "mine");
    EXPECT_EQ(t.source, (dir.path() / "mine.json").string());
}

TEST(BuiltinTracks, AllParseAndStartOnTheirRoad) {
    const auto& tracks = host::builtin_tracks();
    // An assertion, not an expectation: front() on an empty vector is undefined.
    ASSERT_GE(tracks.size(), 5u);
    EXPECT_EQ(tracks.front().name, "default");
    // Compares addresses: default_track() must hand out the first element of the list itself, not
    // an equal copy.
    EXPECT_EQ(&host::default_track(), &tracks.front());
    for (const char* name : {"default", "oval", "technical", "classic-a", "classic-b"}) {
        const host::Track* t = host::find_builtin_track(name);
        // Ends the test here on a null pointer, which the next line would dereference.
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->source, "built-in");
        host::TrackRoad road(*t);
        // road_width is the full width of the road, so half of it lies on either side of the
        // centre line.
        EXPECT_LE(road.distance_to_centre(t->start_x, t->start_y), 0.5 * t->road_width) << name;
        EXPECT_FALSE(host::builtin_track_text(name).empty());
        // Several controllers see a new waypoint only when both coordinates
        // change: no two waypoints in a row share an x or a y.
        for (std::size_t i = 0; i < t->waypoints.size(); ++i) {
            const WAYPOINT& a = t->waypoints[i];
            // The modulo pairs the last waypoint with the first, as the rule must also hold where
            // one lap runs into the next.
            const WAYPOINT& b = t->waypoints[(i + 1) % t->waypoints.size()];
            EXPECT_TRUE(a.x != b.x && a.y != b.y) << name << " waypoints " << i << " and next";
        }
    }
}

// Coordinates truncated toward zero, as the memorising controllers key them.
std::pair<int, int> key(const WAYPOINT& w) { return {static_cast<int>(w.x), static_cast<int>(w.y)}; }

// Waypoints are compared by their truncated keys, so fractions may differ: -14.2 and -14.9 both
// give -14. The first checks tie a key to its index in the lap; the later ones only ask that the
// key occurs somewhere.
TEST(BuiltinTracks, MemorisedCoursesLieWhereTheControllersExpectThem) {
    const host::Track& a = *host::find_builtin_track("classic-a");
    EXPECT_NEAR(a.start_x, -119.0, 1e-9);  // the reference start of the known-start rule
    EXPECT_NEAR(a.start_y, -236.0, 1e-9);
    EXPECT_EQ(key(a.waypoints[1]), std::make_pair(-14, -214));
    EXPECT_EQ(key(a.waypoints[2]), std::make_pair(-9, -159));
    EXPECT_EQ(key(a.waypoints[3]), std::make_pair(-16, -113));

    const host::Track& b = *host::find_builtin_track("classic-b");
    EXPECT_EQ(key(b.waypoints[1]), std::make_pair(207, -20));
    EXPECT_EQ(key(b.waypoints[2]), std::make_pair(193, -57));
    EXPECT_EQ(key(b.waypoints[3]), std::make_pair(138, -95));

    // Searches the whole lap for a key and ignores its position, so it says nothing about order.
    auto has = [](const host::Track& t, int x, int y) {
        for (const WAYPOINT& w : t.waypoints)
            if (key(w) == std::make_pair(x, y)) return true;
        return false;
    };
    EXPECT_TRUE(has(a, -50, 208));  // the named waypoint of the first course
    for (auto [x, y] : {std::pair{-158, -102}, {155, 17}, {207, -20}, {425, -10}, {-240, 290}, {0, -6}, {-180, 65}})
        EXPECT_TRUE(has(b, x, y)) << x << ", " << y;
    // The schedule keys of the memorised-course controller, all on classic-b.
    const std::pair<int, int> schedule[] = {
        {-374, -118}, {-365, -60},  {-362, -170}, {-339, 42},   {-299, 174}, {-259, 297},  {-240, 290},
        {-226, -126}, {-218, -210}, {-214, 102},  {-182, -118}, {-179, 256}, {-171, -235}, {-169, 38},
        {-150, -64},  {-131, -40},  {-71, -235},  {-63, 187},   {-50, 208},  {-18, 80},    {-9, -159},
        {-2, -78},    {0, -6},      {0, 74},      {2, -237},    {13, 8},     {25, 277},    {54, 169},
        {75, -263},   {86, -181},   {101, -128},  {126, 226},   {138, -95},  {193, -57},   {207, -20},
        {211, -170},  {217, 53},    {221, -165},  {404, -31},   {421, 8},    {425, -10}};
    // The table is sorted by x, not in driving order: (207, -20), (193, -57) and (138, -95) are
    // waypoints 1, 2 and 3 above but stand here in reverse.
    for (auto [x, y] : schedule) EXPECT_TRUE(has(b, x, y)) << x << ", " << y;
    // The arc-steering controller's start marker: a first waypoint whose x truncates to -40.
    EXPECT_EQ(static_cast<int>(host::default_track().waypoints[0].x), -40);
}

}  // namespace
}  // namespace karvona::test
