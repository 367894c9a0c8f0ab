// The race picture: cars told apart by colour, blocked stretches, wall
// contacts and faults marked, text kept as text in SVG.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>

#include "host_fixtures.h"
#include "karvona/host/plot.h"
#include "karvona/host/race.h"
#include "karvona/host/replay.h"
#include "karvona/host/report.h"
#include "karvona_test.h"

namespace karvona::test {
namespace {

#if KARVONA_HOST_HAS_PLOT

// The text of <g id="ID">...</g>.
std::string group(const std::string& svg, const std::string& id) {
    // The id must be the tag's sole attribute, directly followed by the closing bracket, so a
    // label that is the start of another does not match it.
    const std::size_t at = svg.find("<g id=\"" + id + "\">");
    if (at == std::string::npos) return "";
    // Stops at the first closing tag, so a group nested inside would cut the text short.
    return svg.substr(at, svg.find("</g>", at) - at);
}

// Collects the distinct line colours, so a colour used by many polylines counts once. Crosses or
// rings drawn with other elements are not seen.
std::set<std::string> strokes(const std::string& svg) {
    std::set<std::string> colours;
    // The raw string needs its re delimiter because the pattern itself contains a bracket followed
    // by a quote, which would end a plain one. The regex is a named variable because the iterators
    // keep a pointer to it.
    const std::regex polyline(R"re(<polyline fill="none" stroke="(#[0-9a-f]{6})")re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), polyline); it != std::sregex_iterator(); ++it)
        colours.insert((*it)[1]);
    return colours;
}

// Races the same plug-in twice, so the cars differ by label, not by file; tests take the labels
// from the result. The trace has to be kept, since the cars' paths are drawn from it.
host::RaceResult two_cars(const TempDir& dir) {
    host::RaceSetup setup = recorder_race(dir.path() / "logs");
    setup.cars = {{recorder_file()}, {recorder_file()}};
    setup.keep_trace = true;
    return host::run_race(setup);
}

TEST(Plot, SvgKeepsTextAsTextAndAGroupPerCarInItsOwnColour) {
    TempDir dir;
    const host::RaceResult race = two_cars(dir);
    const std::string file = (dir.path() / "race.svg").string();
    host::plot_races({race}, file);
    const std::string svg = read_file(file);
    EXPECT_NE(svg.find("<text x=\"30\" y=\"48\" font-size=\"18\" fill=\"#000000\">Track square - 2 laps"),
              std::string::npos);
    EXPECT_NE(svg.find(">1  host_recorder  " + host::format_time(race.cars[0].race_time)), std::string::npos);
    EXPECT_EQ(svg.find("<symbol"), std::string::npos);  // no glyphs drawn as paths
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string g = group(svg, "car-" + race.cars[i].label);
        ASSERT_FALSE(g.empty()) << race.cars[i].label;
        EXPECT_NE(g.find("<title>" + race.cars[i].label + "</title>"), std::string::npos);
        // The car's line in its colour; beside it only the marks' colours.
        std::set<std::string> colours = strokes(g);
        // erase returns how many entries it removed, so 1 proves that the car's own colour was
        // there. Once the two mark colours are taken out as well, anything left, such as the other
        // car's colour, is an error.
        EXPECT_EQ(colours.erase(host::run_colours(std::vector<host::RaceResult>{race}).at(race.cars[i].label)), 1u);
        colours.erase("#cc0000");  // wall contact
        colours.erase("#f58c0d");  // blocked
        // The message is evaluated only when the check fails, so begin() is not dereferenced on an
        // empty set.
        EXPECT_TRUE(colours.empty()) << *colours.begin();
    }
}

TEST(Plot, ColourBySpeedShadesTheLineOnOneScale) {
    TempDir dir;
    const host::RaceResult race = two_cars(dir);
    const std::string file = (dir.path() / "race.svg").string();
    host::PlotOptions options;
    options.colour_by = host::ColourBy::speed;
    options.speed_scale = 200.0;  // the scale shared by a tournament's pictures
    host::plot_races({race}, file, options);
    const std::string svg = read_file(file);
    // A car drawn in its run colour has at most three line colours: its own, wall contact and
    // blocked. A fourth can only come from shading by speed.
    EXPECT_GT(strokes(group(svg, "car-host_recorder")).size(), 3u);
    EXPECT_NE(svg.find(">200</text>"), std::string::npos);
    EXPECT_NE(svg.find(">150</text>"), std::string::npos);
    EXPECT_NE(svg.find(">speed (units/s)</text>"), std::string::npos);
}

TEST(Plot, MarksWallContactsBlockedStretchesAndWhereAFaultEndedTheRace) {
    // Driven straight on at the road's end, the car meets the barrier and stays there.
    ScopedEnv mode("KARVONA_RECORDER_MODE", "straight");
    TempDir dir;
    host::RaceSetup setup = recorder_race(dir.path() / "logs");
    // The first leg runs along y = 0 from x = -100 to the corner at (100, 0), where the road turns
    // towards y = 200; a car that holds its course leaves the road there.
    setup.track = host::parse_track(R"({"name": "end", "road_width": 20, "start": {"x": -100, "y": 0, "heading": 90},
        "waypoints": [[100, 0], [100, 200], [-100, 200]]})",
                                    "end.json");
    setup.keep_trace = true;
    // A car held at the barrier does not finish, so this limit is what ends the race.
    setup.max_time = 40.0;
    host::RaceResult race = host::run_race(setup);
    // Without a blocked step there would be no band to look for, and the checks below would fail
    // for the wrong reason.
    ASSERT_GT(race.cars[0].blocked_steps, 0);
    const std::string file = (dir.path() / "race.svg").string();
    host::plot_races({race}, file);
    std::string g = group(read_file(file), "car-host_recorder");
    EXPECT_NE(g.find("stroke=\"#cc0000\""), std::string::npos) << "wall contact cross";
    EXPECT_NE(g.find("<circle"), std::string::npos);
    EXPECT_NE(g.find("stroke=\"#f58c0d\""), std::string::npos) << "blocked band and ring";
    // Shows that the fault colour is absent before the error is set, so finding it in the second
    // picture means something.
    EXPECT_EQ(g.find("#8c0026"), std::string::npos) << "no fault";

    // The same car had its race ended by a fault: its path is drawn up to
    // there, with the cross and the reason.
    race.cars[0].error = "crashed: signal 11";
    // Keeps the first 200 samples as if the race had stopped there. On a shorter trace resize
    // would add default samples instead.
    race.cars[0].trace.resize(200);
    host::plot_races({race}, file);
    const std::string svg = read_file(file);
    g = group(svg, "car-host_recorder");
    EXPECT_NE(g.find("stroke=\"#8c0026\""), std::string::npos);
    EXPECT_NE(g.find(">1: crashed: signal 11</text>"), std::string::npos);
    EXPECT_NE(svg.find(">1  host_recorder  fault: crashed: signal 11"), std::string::npos);
}

TEST(Plot, TheLegendNumbersCarsByFinishingPlaceInTheirRunColours) {
    TempDir dir;
    host::RaceSetup setup = recorder_race(dir.path() / "logs");
    setup.cars = {{recorder_file(), "slow"}, {recorder_file(), "quick"}};
    setup.keep_trace = true;
    host::RaceResult race = host::run_race(setup);
    // Changed after the run, because both cars use the same plug-in and would otherwise finish
    // alike. The legend must now put quick first although slow comes first in the list.
    race.cars[0].finished = false;  // "slow", first on the command line, did not finish
    const std::string file = (dir.path() / "race.svg").string();
    host::PlotOptions options;
    options.colours = {{"slow", "#123456"}, {"quick", "#abcdef"}};
    host::plot_races({race}, file, options);
    const std::string svg = read_file(file);
    EXPECT_NE(svg.find(">1  quick  "), std::string::npos);
    EXPECT_NE(svg.find(">2  slow  DNF"), std::string::npos);
    // Colours go by label, not by place: quick moves up to number 1 and keeps the colour given to
    // it.
    EXPECT_EQ(strokes(group(svg, "car-quick")).count("#abcdef"), 1u);
    EXPECT_EQ(strokes(group(svg, "car-slow")).count("#123456"), 1u);
}

TEST(Plot, ADebugChannelsMarksOnlyForTheCarAskedFor) {
    TempDir dir;
    host::RaceSetup setup = recorder_race(dir.path() / "logs");
    setup.cars = {{std::filesystem::path(KARVONA_HOST_FIXTURES) / "debug_plain.so", "shows"},
                  {recorder_file(), "other"}};
    setup.keep_trace = true;
    const host::RaceResult race = host::run_race(setup);
    ASSERT_TRUE(race.cars[0].error.empty()) << race.cars[0].error;
    const std::string file = (dir.path() / "race.svg").string();
    // Reads the file afresh on each call, so it counts the rings of the latest plot_races; each
    // count must be taken before the next picture overwrites it.
    auto rings = [&](const std::string& label) {
        const std::string g = group(read_file(file), "car-" + label);
        std::size_t n = 0;
        for (std::size_t at = g.find("<circle"); at != std::string::npos; at = g.find("<circle", at + 1)) ++n;
        return n;
    };
    host::plot_races({race}, file);
    // Counts before any debug marks are asked for, since wall contacts and blocked stretches may
    // already have put rings in the picture.
    const std::size_t without = rings("shows"), other = rings("other");
    host::PlotOptions options;
    options.marks_of = "shows";
    host::plot_races({race}, file, options);
    // About two a second of race time (its "target" point; the "reach" line is a line).
    const auto expected = static_cast<std::size_t>(race.cars[0].trace.size() * race.dt * 2.0);
    // The margin allows for rounding and for marks at either end of the race. With 100 samples of
    // 0.25 s, 25 s of racing give an expected 50, and 49 to 52 extra rings pass.
    EXPECT_GE(rings("shows"), without + expected - 1);
    EXPECT_LE(rings("shows"), without + expected + 2);
    EXPECT_EQ(rings("other"), other);
    options.marks_of = "other";  // it shows nothing: nothing more is drawn
    host::plot_races({race}, file, options);
    EXPECT_EQ(rings("shows"), without);
}

TEST(Plot, ThePictureMustBePngOrSvg) {
    TempDir dir;
    const host::Track track = host::parse_track(square_track_json(), "square.json");
    EXPECT_THROW(host::plot_track(track, (dir.path() / "race.gif").string()), std::runtime_error);
    host::plot_track(track, (dir.path() / "empty.png").string());
    // A PNG file opens with one non-ASCII byte before these three letters, hence the offset of 1.
    EXPECT_EQ(read_file(dir.path() / "empty.png").substr(1, 3), "PNG");
}

// Races are drawn, and replayed, on the track of their plan: a race read
// back from JSON has none, and races of two tracks share no picture.
TEST(Plot, RacesAreDrawnOnTheTrackTheyRaced) {
    TempDir dir;
    const host::RaceResult race = two_cars(dir);
    const host::RaceResult read_back = host::race_from_json(host::race_to_json(race, true));
    host::RaceResult elsewhere = race;
    // Copying a result copies only the pointer to its plan, so the plan itself is copied before
    // the track is renamed; otherwise both races would still share one track.
    auto other_plan = std::make_shared<host::RacePlan>(*race.plan);
    other_plan->track.name = "elsewhere";
    elsewhere.plan = other_plan;
    const std::string file = (dir.path() / "race.svg").string();
    // The three cases are no race, a race without a plan, and two races on different tracks. Their
    // sizes 0, 1 and 2 tell them apart in a failure message.
    for (const std::vector<host::RaceResult>& races : {std::vector<host::RaceResult>{}, {read_back}, {race, elsewhere}})
        EXPECT_THROW(host::plot_races(races, file), std::invalid_argument) << races.size();
    // The refusal has to come before the file is opened, so that no empty or partial picture stays
    // behind.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_THROW(host::replay_page(read_back), std::invalid_argument);
}

#endif

}  // namespace
}  // namespace karvona::test
