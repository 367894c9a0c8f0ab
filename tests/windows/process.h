// Runs a program to completion and collects what it printed, for the tests
// that drive the Windows host under Wine and the native host side by side.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace karvona::test {

struct ProcessResult {
    int exit_code = -1;      // the program's exit status; -1 when it did not exit normally
    bool timed_out = false;  // killed after the time limit
    std::string out;         // standard output
    std::string err;         // standard error
};

struct ProcessOptions {
    std::filesystem::path working_dir;           // empty: the test's own
    std::map<std::string, std::string> set_env;  // added to (or replacing in) the environment
    std::vector<std::string> unset_env;          // removed from the environment
    std::chrono::seconds time_limit{300};        // the process group is killed after it
};

// Runs argv[0] (looked up in PATH when it has no slash) with the arguments
// argv[1..], standard input closed. Never throws for a failing program; a
// program that cannot be started gives exit code 127.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace karvona::test
