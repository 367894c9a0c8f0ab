// Races of the reference host, run as a user runs them: the native
// karvona-race on the Linux plug-ins, and karvona-race.exe under Wine on the
// Windows DLLs. Each run gets its own working directory and log folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "wine_session.h"

namespace karvona::test {

// What a test needs from one car of the host's --json results.
struct CarRun {
    std::string label;  // the plug-in's file stem
    std::string error;  // non-empty: the car did not race
    bool finished = false;
    double race_time = 0.0;
    int waypoints_passed = 0;
    long steps = 0;                 // Progress calls
    std::filesystem::path car_dir;  // where the host put the car's plug-in copy and stdout.log
};

struct RaceRun {
    ProcessResult process;
    std::map<std::string, CarRun> cars;  // by label
};

// The cross build's files and the native host (compile-time paths).
std::filesystem::path windows_plugin(const std::string& name);  // <cross build>/plugins/<name>.dll
std::filesystem::path windows_host();                           // <cross build>/bin/karvona-race.exe
std::filesystem::path native_plugin_dir();
std::filesystem::path native_host();
// The controllers of this build (KARVONA_CONTROLLER_NAMES, comma-separated), in name order.
std::vector<std::string> controller_names();

// karvona-race <args> --json <dir>/results.json --logs <dir>/logs --no-progress,
// natively (brovik's settings in a private XDG_CONFIG_HOME under `dir`).
RaceRun race_native(const std::vector<std::string>& args, const std::filesystem::path& dir);
// The same with karvona-race.exe under Wine in `wine`'s prefix; relay-traces
// `traced` ("user32.MessageBoxA") when not empty.
RaceRun race_wine(WineSession& wine, const std::vector<std::string>& args, const std::filesystem::path& dir,
                  const std::string& traced = "");

// The texts of the relay-traced calls of `function` in a Wine run's standard
// error, one per call: the first string argument (for MessageBoxA the
// message), unescaped.
std::vector<std::string> traced_string_arguments(const std::string& stderr_text, const std::string& function);

}  // namespace karvona::test
