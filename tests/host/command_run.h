// Runs karvona-race as a user runs it, in a folder of its own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include "karvona_test.h"

namespace karvona::test {

struct CommandRun {
    int status;
    std::string out, err;
};

// `args` is passed through the shell, so quote what needs it. A command that
// hangs is stopped after a minute (status 124).
inline CommandRun race(const std::string& args, const TempDir& dir) {
    const std::filesystem::path out = dir.path() / "stdout.txt", err = dir.path() / "stderr.txt";
    const std::string command = "cd '" + dir.path().string() + "' && timeout -k 5 60 '" + KARVONA_RACE_EXE + "' " +
                                args + " >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

}  // namespace karvona::test
