// What to race, as asked (RaceRequest: one race on a track, RaceSetup, or a
// batch on several, BatchRequest), and the plan of those races, resolved
// once from it: each race's laps, time step, time limit and step count, and
// for each car its unique label, the file it loads, its folder, its logs and
// its telemetry file. The batch runner, the supervisor and the race read the
// plan and derive none of it again; where the host puts a file is decided
// here only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "karvona/host/car.h"
#include "karvona/host/track.h"

namespace karvona::host {

constexpr double kDefaultTimeStep = 1.0 / 30.0;

// How the host watches the cars it runs (see host/README.md).
struct Supervision {
    double call_timeout = 2.0;    // seconds a call into a plug-in may take; 0: no limit
    double wall_timeout = 600.0;  // seconds of wall-clock time a car may drive; 0: no limit
    // Bytes each file a car writes may reach (its stdout.log, stderr.log,
    // telemetry and the files its controller writes); 0: no limit.
    std::uint64_t log_limit = std::uint64_t{256} << 20;
    // Bytes of address space a car's process may take (its program, its
    // plug-in, everything it allocates); 0: no limit.
    std::uint64_t memory_limit = std::uint64_t{2} << 30;
};

// A setting handed to a controller through the parameters extension
// (karvona/parameters.h): SetParameter(name, value) after Init.
struct Parameter {
    std::string name;
    double value = 0.0;
};

// A parameter's value as the command line and labels show it: the shortest
// text that reads back as the same number (60, 0.25, 1e-07).
std::string parameter_text(double value);

struct CarPlan {
    std::string label;           // unique within the race and the batch
    std::filesystem::path file;  // the plug-in file asked for
    // The car's own folder (empty when not logging): its working directory,
    // where its private copy of the plug-in and its logs live.
    std::filesystem::path folder;
    std::filesystem::path load_from;   // the private copy in `folder`, or `file` itself
    std::filesystem::path stdout_log;  // empty: the host's own standard output and error
    std::filesystem::path stderr_log;
    std::filesystem::path telemetry;    // CSV file, empty: none
    std::vector<Parameter> parameters;  // in the order given; empty: SetParameter is not called
};

struct RacePlan {
    Track track;
    CarParams car;  // tuning pair fields: the defaults a controller may leave unwritten
    int laps = 1;
    double dt = 0.0;
    double max_time = 0.0;  // race time limit, seconds
    long max_steps = 0;     // Progress calls at most
    int waypoints_total = 0;
    bool keep_trace = false;
    bool strict = false;  // a non-finite output is a fault of its car
    std::vector<CarPlan> cars;

    // "ferrow on oval", "oval" for a race of several cars: for progress lines.
    std::string name() const;
};

// One car asked for: the plug-in it loads, its name and its settings.
struct CarEntry {
    std::filesystem::path file;  // the same file may race as several cars
    // Its name (its log folder, telemetry file and table row); empty: the
    // file's stem. Made unique with -2, -3... (see labelled).
    std::string label{};
    std::vector<Parameter> parameters{};  // in the order given; empty: SetParameter is not called
};

// What is asked of every race, on whatever track: the cars, the car model
// and the rules.
struct RaceRequest {
    CarParams car;                 // the tuning pair fields are the defaults a controller may leave unwritten
    int laps = 0;                  // 0: the track's own lap count
    double dt = kDefaultTimeStep;  // fixed simulation step, seconds
    double max_time = 0.0;         // race time limit, seconds; 0: automatic (see automatic_time_limit)
    std::vector<CarEntry> cars;    // in starting order
    // When set, one CSV file of telemetry per car: <dir>/<track>_<label>.csv
    // (the file name through path_component).
    std::filesystem::path telemetry_dir;
    // Keep every car's telemetry rows (for the picture and the replay page).
    bool keep_trace = false;
    // A non-finite output ends its car's race as a fault (otherwise it is
    // applied as 0 and counted).
    bool strict = false;
};

// One race on one track.
struct RaceSetup : RaceRequest {
    Track track;
    // When set, every car gets <log_dir>/<label>/ (the label through
    // path_component, so it is one folder inside log_dir): its working
    // directory, its private copy of the plug-in (so that files a controller
    // writes beside its library land there), stdout.log and stderr.log, which
    // receive everything the controller prints. When empty, plug-ins are
    // loaded in place and their output goes wherever the host's goes.
    std::filesystem::path log_dir;
};

// The tracks of a batch by position, each made only when its races are
// planned: a campaign's courses are generated as their races come up, so
// that the host never holds more than a few of them.
struct TrackList {
    std::size_t count = 0;
    std::function<Track(std::size_t)> make;
};
// Tracks already made.
TrackList track_list(std::vector<Track> tracks);

// A batch: either every plug-in racing together on each track, or
// (each_alone) every plug-in on every track, one race each.
struct BatchRequest : RaceRequest {
    TrackList tracks;
    bool each_alone = false;
    std::filesystem::path log_root;  // cars log into <log_root>/<track>/<label>/; empty: no logs
};

// The races of a batch, planned one at a time in their order, each track
// made as its first race is planned; labels are unique across the whole
// batch (a/ferrow.so and b/ferrow.so race as ferrow and ferrow-2). Throws
// as plan_race.
class BatchPlanner {
public:
    explicit BatchPlanner(BatchRequest request);
    std::size_t races() const;  // in the whole batch
    std::size_t cars() const;   // in all its races
    bool more() const { return next_ < races(); }
    RacePlan next();

private:
    BatchRequest request_;
    std::size_t next_ = 0;
    Track track_;  // the track of the last race planned
    std::size_t track_index_ = static_cast<std::size_t>(-1);
    std::set<std::filesystem::path> telemetry_taken_;  // names, not tracks
};

// Plans one race. Throws std::invalid_argument for no cars, a track with
// fewer than two waypoints, or a race beyond its limits (check_race in
// option_checks.h: the message is the track's name and check_race's).
RacePlan plan_race(const RaceSetup& setup);
// Plans every race of a batch at once.
std::vector<RacePlan> plan_batch(const BatchRequest& request);

// The label a car races under: the name given or its file's stem, made
// unique among `taken` with -2, -3..., and added to `taken`.
std::string unique_label(const CarEntry& car, std::set<std::string>& taken);
// The cars with the labels they race under, in order.
std::vector<CarEntry> labelled(std::vector<CarEntry> cars);

// Where a car of a race logs, given the race's log folder (the label
// through path_component: one folder inside it).
std::filesystem::path car_folder(const std::filesystem::path& race_log_dir, const std::string& label);

}  // namespace karvona::host
