/*
 * Steps ferrow with contexts built on the spot and turns its log text into numbers. A Driver fixes
 * the log variables while loading, then feeds each step's torque and steer into the next, so the
 * order of drive calls matters. The parsing helpers split a log into rows and a row into doubles.
 */
#include "ferrow_driver.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace ferrow_test {

namespace {

// The result is built before the two locals are destroyed, so both variables stay set throughout
// the load.
karvona::loader::Plugin load_with(const LogSwitches& logs) {
    karvona::test::ScopedEnv driving("FERROW_DRIVING_LOG", logs.driving);
    karvona::test::ScopedEnv segment("FERROW_SEGMENT_LOG", logs.segment);
    return karvona::test::load_fresh("ferrow");
}

}  // namespace

Driver::Driver() : Driver(LogSwitches{}) {}

Driver::Driver(const LogSwitches& logs) : plugin_(load_with(logs)) {}

Commands Driver::drive(float dt, Pose pose, const Window& window, unsigned char blocked, float presentedBrakes,
                       int remaining) {
    if (window.empty()) throw std::invalid_argument("a waypoint window needs its current waypoint");
    std::vector<WAYPOINT> readable = window;
    while (readable.size() < KARVONA_MIN_READABLE_WAYPOINTS) readable.push_back(window.back());
    VEHICLE_CONTEXT ctx{};
    ctx.x = pose.x;
    ctx.y = pose.y;
    ctx.heading = pose.heading;
    // Padding is not counted: a one-entry window gives 1. Zero is passed on as it is; only a
    // negative value selects the default.
    ctx.nWpCount = remaining >= 0 ? remaining : static_cast<int>(window.size());
    ctx.waypoints = readable.data();
    ctx.bIsBlocked = blocked;
    Commands out = last_;
    out.brakes = presentedBrakes;
    plugin_.api().progress(dt, 0.0f, &ctx, &out.torque, &out.steer, &out.brakes);
    last_ = out;
    return out;
}

// Members initialise in declaration order, so directory and paths exist before driver_ loads. The
// temporary strings behind the pointers last until that initialiser ends.
LoggingDriver::LoggingDriver()
    : driving_(dir_.path() / "driving.log"),
      segment_(dir_.path() / "segment.log"),
      driver_(LogSwitches{driving_.string().c_str(), segment_.string().c_str()}) {}

std::string LoggingDriver::driving_text() const { return karvona::test::read_file(driving_); }
std::string LoggingDriver::segment_text() const { return karvona::test::read_file(segment_); }

std::vector<double> LoggingDriver::last_driving_row() const {
    const std::vector<std::string> rows = lines_of(driving_text());
    if (rows.empty()) throw std::runtime_error("the driving log is empty");
    return numbers_of(rows.back());
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Stepping past the newline makes "a\n\nb\n" give "a", "" and "b", with no empty line at
        // the end.
        start = end + 1;
    }
    return lines;
}

std::vector<double> numbers_of(const std::string& row) {
    std::vector<double> numbers;
    std::stringstream in(row);
    std::string field;
    while (std::getline(in, field, '\t')) {
        char* end = nullptr;
        const double value = std::strtod(field.c_str(), &end);
        // No character consumed means no number, as with the empty field between two adjacent
        // tabs.
        if (end == field.c_str()) throw std::runtime_error("not a number in row: " + row);
        numbers.push_back(value);
    }
    return numbers;
}

}  // namespace ferrow_test
