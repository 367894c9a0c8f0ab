// The courses of a tournament: built-in tracks, track files, folders of
// them and generated courses, named apart, and the share of them one part
// of a sharded run races.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "karvona/host/plan.h"
#include "karvona/host/track.h"

namespace karvona::host {

// A built-in track's name, a track file, or gen:SEED:K.
Track resolve_track(const std::string& arg);
// The text of that track as a track file (what --show-track prints).
std::string track_text(const std::string& arg);

// A campaign of generated courses: courses 1..count of seed, after the
// tracks given (`given`: their names, which are never taken for generated
// courses' names).
struct Generation {
    std::uint64_t seed = 1, count = 0;
    std::vector<std::string> given;
};

// Part K (from 1) of N: the courses [(K-1)*T/N, K*T/N) of T.
struct Shard {
    std::uint64_t index = 1, count = 1;
    std::uint64_t first = 0, end = 0, courses = 0;  // filled by tournament_tracks
};
Shard parse_shard(const std::string& text);

// The courses of a tournament: every --track (a folder gives its *.json
// files in name order), then the generated courses; the built-in tracks when
// neither is given. Names that repeat get -2, -3... so that races, logs and
// standings keep them apart. With a shard, only its part of them. The
// tracks given are read at once; a generated course is made when the list
// is asked for it. Fills generation.given.
TrackList tournament_tracks(const std::vector<std::string>& args, Generation& generation, Shard* shard = nullptr);

// The name a run gives its generated course K (from 1): "gen-S-K", with -2,
// -3... while a given track holds that name.
std::string generated_course_name(const Generation& generation, std::uint64_t index);

// The track file of a course known by name alone, generated or built in;
// empty for a track of the user's.
std::string known_course_text(const std::string& name, const Generation& generation);

}  // namespace karvona::host
