// A picture of races on one track: the road, the waypoints with their pass
// circles, the start, and every car's line coloured by its speed.
#pragma once

#include <string>
#include <vector>

#include "karvona/host/race.h"
#include "karvona/host/track.h"

namespace karvona::host {

// Writes `file` as PNG or SVG, chosen by its extension. The races must have
// been run with keep_trace. Throws std::runtime_error naming the file.
void plot_races(const Track& track, const std::vector<RaceResult>& races, const std::string& file);

}  // namespace karvona::host
