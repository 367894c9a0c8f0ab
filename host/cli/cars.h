// The cars a command line asks for: plug-in files or names of the plug-in
// folder, each with an optional label (LABEL=FILE), the folder's plug-ins
// beside them (--all, --with-samples), their parameters (--param) and the
// variants of a sweep (--sweep), each a car of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "karvona/host/plan.h"

namespace karvona::host::cli {

// The command line's words that name cars.
struct CarArguments {
    std::vector<std::string> args;  // positional arguments: FILE, NAME, LABEL=FILE
    std::filesystem::path plugin_dir;
    bool add_folder = false;          // --all, --with-samples: every plug-in of plugin_dir too
    std::vector<std::string> params;  // NAME=VALUE, LABEL.NAME=VALUE
    std::vector<std::string> sweeps;  // NAME=A:B:STEP, NAME=V1,V2,...
};

// The cars named, then the folder's, each labelled as it races. Throws
// UsageError naming the argument at fault.
// A library built for the other platform (a .dll given to the Linux host) is
// named as such, with the command that races it.
std::vector<CarEntry> resolve_cars(const CarArguments& request, const char* argv0);

// <directory of this program>/../plugins when it exists (a build tree),
// else the installed SDK's plug-in folder relative to the program.
std::filesystem::path default_plugin_dir(const char* argv0);

// This program, for commands printed to be pasted (its absolute path).
std::string program_path(const char* argv0);

}  // namespace karvona::host::cli
