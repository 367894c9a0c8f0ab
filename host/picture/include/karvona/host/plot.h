// A picture of races on one track: the road, the waypoints with their pass
// circles, the start, and every car's line, coloured by car or by speed,
// with where it was blocked, touched the wall or met its fault.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "karvona/host/race.h"
#include "karvona/host/track.h"

namespace karvona::host {

enum class ColourBy {
    automatic,  // by car when the picture shows more than one car, else by speed
    speed,
    car,
};

struct PlotOptions {
    ColourBy colour_by = ColourBy::automatic;
    // Top of the speed scale; 0: the fastest car's top speed in the picture.
    // Pictures that share it (a tournament's) can be compared.
    double speed_scale = 0.0;
    // The label of a car whose debug-channel marks are drawn too (about two
    // a second of race time, so that the line stays readable); empty: none.
    std::string marks_of;
    // Each car's colour by label (karvona/host/replay.h); a car missing gets
    // its colour from the labels of the picture.
    std::map<std::string, std::string> colours;
};

// Writes `file`, a picture of races on the track they were raced on (their
// plan's), as PNG or SVG, chosen by its extension. The legend numbers the
// cars by finishing place (finished by time, then waypoints passed, a fault
// last). The races must have been run with keep_trace. A car that did not
// finish, or whose race ended in a fault, is drawn up to where its telemetry
// ends. In SVG the text stays text and each car's marks form one group,
// <g id="car-LABEL">. Throws std::invalid_argument for no races, races on
// different tracks or a race without its plan (one read back from JSON), and
// std::runtime_error naming the file.
void plot_races(const std::vector<RaceResult>& races, const std::string& file, const PlotOptions& options = {});

// The same picture of a track alone: its road, waypoints and start.
void plot_track(const Track& track, const std::string& file, const PlotOptions& options = {});

}  // namespace karvona::host
