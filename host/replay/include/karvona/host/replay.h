// The replay page: one self-contained HTML file per race that plays the race
// back in a browser (track view, timing, charts, events), opened straight
// from disk. The page's script, style and charting library are embedded into
// the program at build time; the race's telemetry travels inside the page as
// typed arrays in base64. Nothing is fetched when it opens.
#pragma once

#include <string>
#include <vector>

#include "karvona/host/race.h"
#include "karvona/host/track.h"

namespace karvona::host {

// The page of one race, which must have been run with keep_trace.
std::string replay_page(const Track& track, const RaceResult& race);

// A page linking race pages: controllers down, tracks across, each cell the
// result linked to its race's page. `pages[i]` is the page of `races[i]`
// (a path relative to the index).
std::string replay_index(const std::vector<RaceResult>& races, const std::vector<std::string>& pages);

// The colour of car `index` of a race ("#rrggbb"), shared by the page and the
// picture so that a car looks the same in both.
std::string car_colour(std::size_t index);

}  // namespace karvona::host
