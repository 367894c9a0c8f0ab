/*
 * Turns track arguments into the list of courses a tournament runs, and finds the text of a course
 * again from its name. tournament_tracks loads the given tracks, makes their names unique, appends
 * the generated courses and cuts out the range of one shard; generated courses are built only when
 * the list's make function is called. The names recorded in Generation::given link the two
 * directions: generated_course_name avoids them, and known_course_text uses them to undo that
 * renaming, so it must run after tournament_tracks.
 */
#include "karvona/host/tournament.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "karvona/host/generator.h"
#include "karvona/host/number_text.h"

namespace fs = std::filesystem;

namespace karvona::host {

namespace {

// "gen-S-K" back to its seed and index, for a course named by the generator.
std::optional<GeneratedName> generated_from_track_name(const std::string& name) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (name.rfind("gen-", 0) != 0) return std::nullopt;
    std::string colon_form = "gen:" + name.substr(4);
    // Only the first dash after the prefix is replaced: "gen-7-12" becomes "gen:7-12" and then
    // "gen:7:12", the form the parser is given.
    const std::size_t dash = colon_form.find('-');
    if (dash == std::string::npos) return std::nullopt;
    colon_form[dash] = ':';
    try {
        return parse_generated_name(colon_form);
    } catch (const std::exception&) {
        // A name that merely looks similar is no error here, just not a generated course.
        return std::nullopt;
    }
}

bool is_given(const Generation& generation, const std::string& name) {
    return std::find(generation.given.begin(), generation.given.end(), name) != generation.given.end();
}

}  // namespace

Track resolve_track(const std::string& arg) {
    // The generated form is tried first, so such an argument never reaches load_track.
    if (auto gen = parse_generated_name(arg)) return generated_track(gen->seed, gen->index);
    return load_track(arg);
}

std::string track_text(const std::string& arg) {
    if (auto gen = parse_generated_name(arg)) return generated_track_text(gen->seed, gen->index);
    std::string text = builtin_track_text(arg);
    if (text.empty())
        throw std::runtime_error(arg + ": no built-in track of that name (see --list-tracks), nor gen:SEED:K");
    return text;
}

std::string generated_course_name(const Generation& generation, std::uint64_t index) {
    const std::string base = generated_track_name(generation.seed, index);
    std::string name = base;
    // If "gen-7-12" and "gen-7-12-2" are both given names, the course becomes "gen-7-12-3". The
    // result depends only on the seed, the index and the given names, so it is the same in every
    // shard.
    for (int n = 2; is_given(generation, name); ++n) name = base + "-" + std::to_string(n);
    return name;
}

// Returns an empty text for a given track; worst_course_files takes that as a sign to name the
// user's own file instead.
std::string known_course_text(const std::string& name, const Generation& generation) {
    if (is_given(generation, name)) return {};
    // A generated course renamed because a given track took its name: "gen-S-K-2".
    const std::size_t dash = name.rfind('-');
    // The suffix is cut only if the rest is a given name: with "gen-7-12" given, "gen-7-12-2"
    // leads back to seed 7, index 12.
    if (dash != std::string::npos && is_given(generation, name.substr(0, dash))) {
        if (auto gen = generated_from_track_name(name.substr(0, dash)))
            return generated_track_text(gen->seed, gen->index);
    }
    if (auto gen = generated_from_track_name(name)) {
        // Building the name again and comparing rejects one that parses but is not spelled as the
        // generator writes it.
        if (generated_track_name(gen->seed, gen->index) == name) return generated_track_text(gen->seed, gen->index);
    }
    return builtin_track_text(name);
}

// Fills generation.given and, when a shard is passed, its first, end and courses. Throws on an
// empty folder or on more shards than courses.
TrackList tournament_tracks(const std::vector<std::string>& args, Generation& generation, Shard* shard) {
    std::vector<Track> given;
    for (const std::string& arg : args) {
        std::error_code ec;
        // A built-in track wins over a folder of the same name.
        if (!find_builtin_track(arg) && fs::is_directory(arg, ec)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(arg, ec))
                if (entry.path().extension() == ".json" && entry.is_regular_file(ec)) files.push_back(entry.path());
            // A directory is read in no fixed order; sorting keeps the course numbers, and with
            // them the shards, the same from run to run.
            std::sort(files.begin(), files.end());
            if (files.empty()) throw std::runtime_error(arg + ": no track files (*.json) in this folder");
            for (const fs::path& f : files) given.push_back(load_track(f.string()));
        } else {
            given.push_back(resolve_track(arg));
        }
    }
    // The built-in tracks are the default only if neither tracks nor generated courses were asked
    // for.
    if (given.empty() && generation.count == 0) given = builtin_tracks();
    std::set<std::string> names;
    generation.given.clear();
    for (Track& t : given) {
        // Two tracks called "oval" become "oval" and "oval-2". Results are grouped by track name
        // later, so equal names would merge into one course.
        const std::string base = t.name;
        for (int n = 2; names.count(t.name); ++n) t.name = base + "-" + std::to_string(n);
        names.insert(t.name);
        generation.given.push_back(t.name);
    }

    // Courses [first, end) of the whole list: the given tracks, then the
    // generated ones. A shard makes only its own generated courses.
    const std::uint64_t courses = given.size() + generation.count;
    std::uint64_t first = 0, end = courses;
    if (shard != nullptr) {
        // Guarantees at least one course to each shard.
        if (shard->count > courses)
            throw std::runtime_error("--shard " + std::to_string(shard->index) + "/" + std::to_string(shard->count) +
                                     ": only " + plural(courses, "course") + " to share out");
        // Shard numbers start at 1. Ten courses in three shards give [0, 3), [3, 6) and [6, 10):
        // each end is the next start, so nothing is skipped or run twice.
        first = (shard->index - 1) * courses / shard->count;
        end = shard->index * courses / shard->count;
        shard->first = first;
        shard->end = end;
        shard->courses = courses;
    }
    // Drops the given tracks before this shard; the minimum covers a shard that starts among the
    // generated courses. generation.given keeps all the names, which the numbering below needs.
    given.erase(given.begin(),
                given.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(first, given.size())));
    // Shared, so copies of the make function do not each copy the tracks.
    auto held = std::make_shared<const std::vector<Track>>(std::move(given));
    TrackList list;
    list.count = static_cast<std::size_t>(end - first);
    list.make = [held, generation, first](std::size_t k) {
        const std::uint64_t i = first + k;
        // held begins at course first, while i counts over the whole list. With 4 given tracks and
        // first = 3, k = 0 is held[0] and k = 1 is generated course 1, as generated indexes start
        // at 1.
        if (i < generation.given.size()) return (*held)[i - first];
        const std::uint64_t index = i - generation.given.size() + 1;
        Track track = generated_track(generation.seed, index);
        // Generated names differ from each other, maybe not from a given track's.
        track.name = generated_course_name(generation, index);
        return track;
    };
    return list;
}

Shard parse_shard(const std::string& text) {
    Shard shard;
    const std::size_t slash = text.find('/');
    auto number = [&](const std::string& part) {
        // Digits only, so signs and spaces fail, and at most nine of them, which stoull cannot
        // overflow on.
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("--shard " + text + ": expected K/N, whole numbers with 1 <= K <= N");
        return std::stoull(part);
    };
    // Calls number only for its exception. Without this, slash + 1 would wrap to 0 and "3" would
    // be read as 3/3.
    if (slash == std::string::npos) number("");
    shard.index = number(text.substr(0, slash));
    shard.count = number(text.substr(slash + 1));
    if (shard.index < 1 || shard.index > shard.count)
        throw std::runtime_error("--shard " + text + ": expected K/N, whole numbers with 1 <= K <= N");
    return shard;
}

}  // namespace karvona::host
