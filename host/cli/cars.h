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

struct Car {
    std::string label;           // given (LABEL=FILE, a sweep's variant), or empty: the file's stem
    std::string as_given;        // the plug-in as the command line named it
    std::filesystem::path file;  // the file it loads
    std::vector<Parameter> parameters;
    bool from_folder = false;  // added by --all or --with-samples
};

struct CarRequest {
    std::vector<std::string> args;  // positional arguments: FILE, NAME, LABEL=FILE
    std::filesystem::path plugin_dir;
    bool add_folder = false;          // --all, --with-samples: every plug-in of plugin_dir too
    std::vector<std::string> params;  // NAME=VALUE, LABEL.NAME=VALUE
    std::vector<std::string> sweeps;  // NAME=A:B:STEP, NAME=V1,V2,...
};

// Resolves the request. Throws UsageError naming the argument at fault.
// A library built for the other platform (a .dll given to the Linux host) is
// named as such, with the command that races it.
std::vector<Car> resolve_cars(const CarRequest& request, const char* argv0);

// <directory of this program>/../plugins when it exists (a build tree),
// else the installed SDK's plug-in folder relative to the program.
std::filesystem::path default_plugin_dir(const char* argv0);

// This program, for commands printed to be pasted (its absolute path).
std::string program_path(const char* argv0);

}  // namespace karvona::host::cli
