// Drives a freshly loaded copy of ferrow the way the host does, with its
// telemetry logs switched on or off through their environment variables.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "karvona_test.h"

namespace ferrow_test {

namespace fs = std::filesystem;
using karvona::test::Commands;

// The waypoint window from the current waypoint on. drive() keeps the host's
// readable minimum by repeating the last entry after it.
using Window = std::vector<WAYPOINT>;

struct Pose {
    float x;
    float y;
    float heading;
};

// Values for the two log variables while the library loads: null unsets the
// variable, anything else (also "") is set as it is.
struct LogSwitches {
    const char* driving = nullptr;
    const char* segment = nullptr;
};

class Driver {
public:
    // Both logs off, whatever the environment of the test says.
    Driver();
    explicit Driver(const LogSwitches& logs);

    const karvona::loader::Plugin& plugin() const { return plugin_; }
    void init() const { plugin_.api().init(); }
    void reset() const { plugin_.api().reset(); }
    void cleanup() const { plugin_.api().cleanup(); }

    // One Progress call; brakes is presented as `presentedBrakes` (the host's 0
    // unless a test wants to see that a step leaves it untouched), torque and
    // steer as the previous step left them. `remaining` is nWpCount, by default
    // the whole window; entries past it are what the host keeps after the last
    // waypoint.
    Commands drive(float dt, Pose pose, const Window& window, unsigned char blocked = 0, float presentedBrakes = 0.0f,
                   int remaining = -1);

private:
    karvona::loader::Plugin plugin_;
    Commands last_;
};

// A driver whose two logs go to files in a private temporary directory.
class LoggingDriver {
public:
    LoggingDriver();
    Driver& driver() { return driver_; }
    const fs::path& driving_file() const { return driving_; }
    const fs::path& segment_file() const { return segment_; }
    std::string driving_text() const;
    std::string segment_text() const;
    // The numbers of the last row of the driving log.
    std::vector<double> last_driving_row() const;

private:
    karvona::test::TempDir dir_;
    fs::path driving_;
    fs::path segment_;
    Driver driver_;
};

// Lines of a text, each without its "\n"; an unterminated tail counts as a line.
std::vector<std::string> lines_of(const std::string& text);

// The tab-separated numbers of one row.
std::vector<double> numbers_of(const std::string& row);

}  // namespace ferrow_test
