// Fuzz target for the track-file parser: any bytes as a track file. The
// parser either refuses them with a std::runtime_error or returns a track
// that keeps every documented range; anything else (a crash, a sanitizer
// report, another exception, a track out of range) is a finding.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "karvona/host/path_component.h"
#include "karvona/host/track.h"

namespace {

using namespace karvona::host;

void require(bool condition) {
    if (!condition) std::abort();
}

bool in_bounds(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxTrackCoordinate; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Track track;
    try {
        track = parse_track(std::string(reinterpret_cast<const char*>(data), size), "fuzz.json");
    } catch (const std::runtime_error& e) {
        require(std::string(e.what()).rfind("fuzz.json: ", 0) == 0);  // every message names the file
        return 0;
    }
    require(track.waypoints.size() >= 2 && track.waypoints.size() <= kMaxTrackWaypoints);
    require(track.laps >= 1 && track.laps <= kMaxLaps);
    require(track.waypoints.size() * static_cast<std::size_t>(track.laps) <= kMaxRaceWaypoints);
    require(track.road_width > 0.0 && track.road_width <= kMaxRoadWidth);
    require(track.pass_radius > 0.0 && track.pass_radius <= kMaxPassRadius);
    require(in_bounds(track.start_x) && in_bounds(track.start_y));
    require(!(track.start_x == 0.0 && track.start_y == 0.0));
    require(std::isfinite(track.start_heading) && std::fabs(track.start_heading) <= 360.0);
    for (std::size_t i = 0; i < track.waypoints.size(); ++i) {
        const WAYPOINT& w = track.waypoints[i];
        const WAYPOINT& next = track.waypoints[(i + 1) % track.waypoints.size()];
        require(in_bounds(w.x) && in_bounds(w.y) && std::isfinite(w.heading));
        require(w.x != next.x || w.y != next.y);  // no leg of length 0
    }
    require(std::hypot(track.waypoints[0].x - track.start_x, track.waypoints[0].y - track.start_y) <=
            kMaxStartDistance);
    require(!track.name.empty() && track.name.size() <= kMaxTrackNameBytes);

    // The name as a folder: one component, bounded.
    const std::string component = path_component(track.name);
    require(!component.empty() && component.size() <= kMaxPathComponent);
    require(component != "." && component != ".." && component.find('/') == std::string::npos);
    return 0;
}
