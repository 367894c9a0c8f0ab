// The replay page: one self-contained HTML file per race that plays the race
// back in a browser (track view, timing, charts, events), opened straight
// from disk. The page's script, style and charting library are embedded into
// the program at build time; the race's telemetry travels inside the page as
// typed arrays in base64. Nothing is fetched when it opens.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "karvona/host/race.h"
#include "karvona/host/track.h"

namespace karvona::host {

// The colour of each car of a run, by label ("#rrggbb"), the same in every
// picture, page and index of the run.
using RunColours = std::map<std::string, std::string>;

// The page of one race, on the track of its plan; the race must have been
// run with keep_trace. Cars missing from `colours` get theirs from the race's
// own labels. Throws std::invalid_argument for a race without its plan (one
// read back from JSON).
std::string replay_page(const RaceResult& race, const RunColours& colours = {});

// A page linking race pages: controllers down, tracks across, each cell the
// result linked to its race's page. `pages[i]` is the page of `races[i]`
// (a path relative to the index).
// Rows are sorted by result (see the index's own note), each with its
// colour; `together`, when set, is a page of every car (linked above).
std::string replay_index(const std::vector<RaceResult>& races, const std::vector<std::string>& pages,
                         const RunColours& colours = {}, const std::string& together = {});

// Colour `index` of the palette ("#rrggbb"): ten told apart at a glance,
// then hues spaced by the golden angle.
std::string car_colour(std::size_t index);

// Colours for the labels of a run: each label's own colour of the ten,
// derived from the label (so stable from run to run), or when another label
// of the run has it, the next free one; beyond ten labels, further hues.
RunColours run_colours(const std::vector<std::string>& labels);
RunColours run_colours(const std::vector<RaceResult>& races);

}  // namespace karvona::host
