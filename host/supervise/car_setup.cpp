/*
 * Prepares the process that drives one car, then drives it and tidies up. set_up_car runs first
 * and may change the working directory, so drive_then_clean_up takes the path it resolved
 * beforehand. A set-up step that fails here ends in fail_car, which does not return.
 */
#include "car_setup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "drive/drive.h"

namespace fs = std::filesystem;

namespace karvona::host::detail {

namespace {

fs::path absolute_or_empty(const fs::path& p) {
    if (p.empty()) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

}  // namespace

// A message too long for the record is cut to leave room for the terminator. has_error with Done
// is how reached_the_race recognises a car that never raced.
void fail_car(DriveRecord& rec, const std::string& message) {
    const std::size_t n = std::min(sizeof rec.error - 1, message.size());
    std::memcpy(rec.error, message.data(), n);
    rec.error[n] = '\0';
    rec.has_error = 1;
    rec.call.store(static_cast<int>(Call::Done));
    end_car_process();
}

std::string call_failed(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

CarFiles set_up_car(const CarPlan& car, DriveRecord& rec) {
    // Resolved before current_path moves the process, or a relative path would point elsewhere.
    CarFiles files{absolute_or_empty(car.load_from)};
    std::error_code ec;
    if (car.folder.empty()) return files;
    fs::create_directories(car.folder, ec);
    if (ec) fail_car(rec, car.folder.string() + ": cannot create the car's folder: " + ec.message());
    // The logs and the copy come before the move too, as their paths may be relative.
    send_to_file(1, car.stdout_log, rec);
    send_to_file(2, car.stderr_log, rec);
    if (car.load_from != car.file) {
        fs::copy_file(car.file, car.load_from, fs::copy_options::overwrite_existing, ec);
        if (ec) fail_car(rec, car.load_from.string() + ": cannot copy the plug-in: " + ec.message());
    }
    fs::current_path(car.folder, ec);
    if (ec) fail_car(rec, car.folder.string() + ": cannot enter the car's folder: " + ec.message());
    return files;
}

// If the process ends inside drive_car, neither the removal nor the flush below runs; remove_copy
// deletes the same copy.
void drive_then_clean_up(const RacePlan& race, const CarPlan& car, const CarFiles& files, DriveBlock& block,
                         const WaypointWindow& window) {
    drive_car(race, car, files.load_from, block, window);
    // Only the private copy goes: `files.load_from` is absolute, and it is
    // the plug-in asked for itself when the car keeps no folder.
    if (car.load_from != car.file) {
        std::error_code ec;
        fs::remove(files.load_from, ec);
    }
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
}

}  // namespace karvona::host::detail
