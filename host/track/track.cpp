/*
 * Measures a track's lap and approach, and turns a name into a track. The embedded texts are
 * parsed on first use into one constant list that the lookups share. load_track searches that list
 * first and turns to the file system only when no name matches.
 */
#include "karvona/host/track.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "builtin_track_texts.h"

namespace karvona::host {

double Track::lap_length() const {
    double total = 0.0;
    for (std::size_t i = 0; i < waypoints.size(); ++i) {
        const WAYPOINT& a = waypoints[i];
        // The modulo closes the lap: of 3 waypoints, i = 2 pairs with (2 + 1) % 3 = 0.
        const WAYPOINT& b = waypoints[(i + 1) % waypoints.size()];
        total += std::hypot(double(b.x) - a.x, double(b.y) - a.y);
    }
    return total;
}

double Track::approach_length() const {
    return waypoints.empty() ? 0.0 : std::hypot(waypoints[0].x - start_x, waypoints[0].y - start_y);
}

const std::vector<Track>& builtin_tracks() {
    // If a text fails to parse, the exception leaves the list uninitialised and the next call
    // tries again.
    static const std::vector<Track> tracks = [] {
        std::vector<Track> list;
        for (std::size_t i = 0; i < detail::kBuiltinTrackCount; ++i) {
            Track t = parse_track(detail::kBuiltinTrackTexts[i].text, detail::kBuiltinTrackTexts[i].file);
            t.source = "built-in";
            list.push_back(std::move(t));
        }
        return list;
    }();
    return tracks;
}

const Track& default_track() { return builtin_tracks().front(); }

const Track* find_builtin_track(const std::string& name) {
    for (const Track& t : builtin_tracks())
        if (t.name == name) return &t;
    return nullptr;
}

std::string builtin_track_text(const std::string& name) {
    const auto& tracks = builtin_tracks();
    // Entry i of the list was parsed from text i, so one index serves both.
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].name == name) return detail::kBuiltinTrackTexts[i].text;
    return {};
}

Track load_track(const std::string& name_or_file) {
    if (const Track* builtin = find_builtin_track(name_or_file)) return *builtin;
    std::error_code ec;
    // With ec, a failed check returns false instead of throwing, and is reported as a missing
    // file.
    if (!std::filesystem::exists(name_or_file, ec)) {
        std::string names;
        for (const Track& t : builtin_tracks()) names += (names.empty() ? "" : ", ") + t.name;
        throw std::runtime_error(name_or_file + ": no such track file, and no built-in track of that name (" + names +
                                 ")");
    }
    return load_track_file(name_or_file);
}

}  // namespace karvona::host
