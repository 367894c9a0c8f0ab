// The replay pages and pictures as karvona-race writes them (what the pages
// do in a browser is tested in tests/browser/).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "host_fixtures.h"
#include "karvona/host/replay.h"
#include "karvona_test.h"

namespace fs = std::filesystem;

namespace karvona::test {
namespace {

// Runs the race program through the shell in a temporary folder, then reads back the pages, index
// and pictures it wrote; only the colour test calls the library directly. The folder also serves
// as the configuration home, which keeps the user's own settings out of the run. The arguments are
// pasted in as they are, so callers must quote paths themselves. Output goes to out.txt and
// err.txt, which the next call in the same folder overwrites. The result is the exit code, or -1
// if the shell did not exit normally.
int race_in(const TempDir& dir, const std::string& args) {
    const std::string command = "cd '" + dir.path().string() + "' && XDG_CONFIG_HOME='" + dir.path().string() +
                                "/config' '" + KARVONA_RACE_EXE + "' " + args + " --no-progress >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(Replay, ThePageOfATenCarRaceOnTheDefaultTrackStaysWithinTwoMegabytes) {
    TempDir dir;
    std::string cars;
    for (const char* name : {"ferrow", "brovik", "quillet", "drassel", "morvane", "drassel_mini", "fennick", "harlix",
                             "skimmel", "grindle"})
        cars += " '" + plugin_file(name).string() + "'";
    ASSERT_EQ(race_in(dir, cars + " --replay race.html"), 0) << read_file(dir.path() / "err.txt");
    const auto size = fs::file_size(dir.path() / "race.html");
    std::cout << "ten-car replay page: " << size << " bytes\n";
    // The limit is 2,097,152 bytes, for the page with all ten cars' data and the charting library
    // in it.
    EXPECT_LE(size, 2u * 1024u * 1024u);
    const std::string page = read_file(dir.path() / "race.html");
    // Self-contained: the charting library and its licence are inside, nothing is linked.
    EXPECT_NE(page.find("Chart.js v"), std::string::npos);
    EXPECT_NE(page.find("Permission is hereby granted"), std::string::npos);
    // Looks for src or href inside a single script, link or img tag. Inline scripts carry neither
    // and are allowed.
    EXPECT_FALSE(std::regex_search(page, std::regex(R"(<(script|link|img)[^>]+(src|href)=)")));
    EXPECT_NE(read_file(dir.path() / "out.txt").find("Replay: race.html"), std::string::npos);
}

TEST(Replay, ABatchGetsAPagePerRaceAndAnIndexLinkingThem) {
    TempDir dir;
    const fs::path folder = dir.path() / "plugins";
    fs::create_directories(folder);
    // One plug-in under two file names: the pages are told apart by alpha and beta, although both
    // copies describe themselves as "recorder".
    fs::copy_file(recorder_file(), folder / "alpha.so");
    fs::copy_file(recorder_file(), folder / "beta.so");
    fs::create_directories(dir.path() / "pages");
    ASSERT_EQ(race_in(dir, "--all --plugins '" + folder.string() + "' --replay pages/all.html"), 0)
        << read_file(dir.path() / "err.txt");
    const std::string index = read_file(dir.path() / "pages" / "all.html");
    for (const char* page : {"all-default-alpha.html", "all-default-beta.html"}) {
        // The link holds the bare file name without "pages/", because the index lies in the same
        // folder as the pages.
        EXPECT_NE(index.find(std::string("href=\"") + page + "\""), std::string::npos) << page;
        EXPECT_NE(read_file(dir.path() / "pages" / page).find("id=\"race-data\""), std::string::npos) << page;
    }
}

TEST(Replay, EachLabelKeepsItsColourWhateverTheOtherCarsOfTheRun) {
    const host::RunColours two = host::run_colours(std::vector<std::string>{"ferrow", "brovik"});
    const host::RunColours one = host::run_colours(std::vector<std::string>{"ferrow"});
    EXPECT_EQ(two.at("ferrow"), one.at("ferrow"));
    EXPECT_NE(two.at("ferrow"), two.at("brovik"));
    // However many, no two of a run alike.
    std::vector<std::string> labels;
    for (int i = 0; i < 30; ++i) labels.push_back("car" + std::to_string(i));
    std::set<std::string> colours;
    // The set drops duplicates, so two labels sharing a colour would leave 29 entries for 30
    // labels.
    for (const auto& [label, colour] : host::run_colours(labels)) colours.insert(colour);
    EXPECT_EQ(colours.size(), labels.size());
}

TEST(Replay, NamesCannotBreakOutOfThePagesData) {
    TempDir dir;
    // An HTML parser ends a script element at its closing tag even inside a JSON string, and a
    // comment opener followed by a script tag can make it miss the real end. The description tries
    // the closing tag in capitals, since tag names ignore case.
    write_file(dir.path() / "t.json", R"({"name": "x</script><!--<script>", "description": "</SCRIPT> & <b>",
        "start": {"x": -5, "y": 1}, "waypoints": [[0, 0], [100, 0], [50, 80]]})");
    ASSERT_EQ(race_in(dir, "'" + recorder_file().string() + "' --track t.json --max-time 5 --replay race.html"), 0)
        << read_file(dir.path() / "err.txt");
    const std::string page = read_file(dir.path() / "race.html");
    const std::string open = "<script type=\"application/json\" id=\"race-data\">";
    const std::size_t from = page.find(open) + open.size();
    // If the opening tag is not found, find returns npos and the addition wraps round. Comparing
    // with the same wrapped sum catches that case.
    ASSERT_NE(from, std::string::npos + open.size());
    const std::string data = page.substr(from, page.find("</script>", from) - from);
    // The search for the end above is case-sensitive, so an unescaped closing tag in capitals
    // would stay in the data and be caught here.
    EXPECT_EQ(data.find('<'), std::string::npos);
    EXPECT_NE(data.find("x\\u003c/script>\\u003c!--\\u003cscript>"), std::string::npos) << data.substr(0, 200);
    // Parsing turns the escapes back into the original characters, so the page's script still sees
    // the true names.
    const auto doc = nlohmann::json::parse(data);
    EXPECT_EQ(doc["track"]["description"], "</SCRIPT> & <b>");
    EXPECT_NE(page.find("<title>Replay: x&lt;/script&gt;&lt;!--&lt;script&gt;, 1 car, 1 lap</title>"),
              std::string::npos);
}

#if KARVONA_HOST_HAS_PLOT
TEST(Replay, ATournamentsPicturesShareOneSpeedScale) {
    TempDir dir;
    const fs::path folder = dir.path() / "plugins";
    fs::create_directories(folder);
    fs::copy_file(recorder_file(), folder / "alpha.so");
    ASSERT_EQ(
        race_in(dir, "--tournament --plugins '" + folder.string() + "' --max-time 20 --plot t.svg --color-by speed"), 0)
        << read_file(dir.path() / "err.txt");
    // Collects the top label of each track's scale; a picture scaled to its own race alone could
    // add a second entry.
    std::set<std::string> tops;
    for (const char* track : {"default", "oval", "technical", "classic-a", "classic-b"}) {
        const std::string svg = read_file(dir.path() / ("t-" + std::string(track) + ".svg"));
        // The top label of the speed scale: the first number after its title.
        const std::size_t at = svg.find(">speed (units/s)</text>");
        ASSERT_NE(at, std::string::npos) << track;
        // From the scale's title, go to the next text element and past the end of its opening tag;
        // the label runs from there to the next angle bracket.
        const std::size_t label = svg.find("\">", svg.find("<text", at + 1)) + 2;
        tops.insert(svg.substr(label, svg.find('<', label) - label));
    }
    EXPECT_EQ(tops.size(), 1u);
    // An unknown value for the option must fail the run, and the message must name the option.
    EXPECT_NE(race_in(dir, "'" + recorder_file().string() + "' --plot x.png --color-by size"), 0);
    EXPECT_NE(read_file(dir.path() / "err.txt").find("--color-by"), std::string::npos);
}
#endif

}  // namespace
}  // namespace karvona::test
