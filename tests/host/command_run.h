// Runs karvona-race as a user runs it, in a folder of its own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>

#include "karvona_test.h"

namespace karvona::test {

struct CommandRun {
    int status;  // exit status, -1 when ended by a signal
    std::string out, err;
    int signal = 0;  // the signal that ended it, 0 when it exited
};

// `args` is passed through the shell, so quote what needs it. A command that
// hangs is stopped after a minute (status 124).
inline CommandRun race(const std::string& args, const TempDir& dir) {
    const std::filesystem::path out = dir.path() / "stdout.txt", err = dir.path() / "stderr.txt";
    const std::string command = "cd '" + dir.path().string() + "' && timeout -k 5 60 '" + KARVONA_RACE_EXE + "' " +
                                args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

// Runs karvona-race with `args` (no shell) in `dir`, with TMPDIR=<dir>/tmp
// (created). While it runs, `during(pid)` is called once (for a test that
// signals the host); the call returns when the command has ended, or after
// a minute, when the command is killed.
CommandRun run_command(const std::vector<std::string>& args, const TempDir& dir,
                       const std::function<void(pid_t)>& during = {});

// The command's private temporary directory in `dir`.
std::filesystem::path command_tmp(const TempDir& dir);

// True while a process with that id exists (and is not a zombie).
bool process_alive(long pid);

}  // namespace karvona::test
