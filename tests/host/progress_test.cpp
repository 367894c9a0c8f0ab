// The progress line of karvona-race: races done of the total, time so far
// and left, and the races running by name, within the terminal's width.
#include <gtest/gtest.h>

#include "progress.h"

namespace karvona::test {
namespace {

TEST(ProgressLine, ShowsDoneTimeLeftAndTheRacesRunning) {
    host::BatchStatus s;
    s.done = 5;
    s.total = 10;
    s.elapsed = 3.2;
    s.left = 75.0;
    s.running = {"ferrow on oval", "harlix on default", "brovik on technical"};
    EXPECT_EQ(host::cli::ProgressBar::line(s, 200),
              "[##########          ] 5/10 races, 3 s, about 1 min 15 s left; running: ferrow on oval, harlix on "
              "default, brovik on technical");
    // A narrow terminal: as many names as fit, then how many more.
    const std::string narrow = host::cli::ProgressBar::line(s, 100);
    EXPECT_LE(narrow.size(), 100u);
    EXPECT_NE(narrow.find("; running: ferrow on oval (+2)"), std::string::npos) << narrow;
    EXPECT_NE(host::cli::ProgressBar::line(s, 80).find("; running: 3"), std::string::npos);
    // Before any car has ended there is no estimate.
    s.left = -1.0;
    s.done = 0;
    s.running.clear();
    EXPECT_EQ(host::cli::ProgressBar::line(s, 200), "[                    ] 0/10 races, 3 s");
}

}  // namespace
}  // namespace karvona::test
