// In a car's process, on every platform: the car's folder, its logs and its
// private copy of the plug-in set up before it drives, and a failure there
// made the car's error. What differs per platform (sending a standard
// stream to a file, ending the process) is in process_posix.cpp and
// process_win32.cpp.
#pragma once

#include <filesystem>
#include <string>

#include "drive/drive_record.h"
#include "drive/waypoint_window.h"
#include "karvona/host/plan.h"

namespace karvona::host::detail {

// The car's files as its process reaches them once it is in its folder.
struct CarFiles {
    std::filesystem::path load_from;
};

// Creates the car's folder, sends standard output and error to its logs,
// copies the plug-in and moves into the folder; a failure ends the process
// through fail_car.
CarFiles set_up_car(const CarPlan& car, DriveRecord& rec);
// Drives the car, then removes its private copy and flushes what it printed.
void drive_then_clean_up(const RacePlan& race, const CarPlan& car, const CarFiles& files, DriveBlock& block,
                         const WaypointWindow& window);

// Ends the car's process with `message` as the car's error.
[[noreturn]] void fail_car(DriveRecord& rec, const std::string& message);
// "<call>: <the reason of errno>", for the car's error.
std::string call_failed(const char* call);

// Per platform.
void send_to_file(int stream, const std::filesystem::path& file, DriveRecord& rec);  // stream 1 or 2
[[noreturn]] void end_car_process();

}  // namespace karvona::host::detail
