/*
 * Runs a child program to its end or its time limit and hands back its status and printed text.
 * Argument and environment arrays are built before the fork, leaving the child only to redirect
 * its streams, change directory and exec. The parent then polls, and reads the two output files
 * before returning, because their temporary directory is removed on return.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "karvona_test.h"

extern char** environ;

namespace karvona::test {

namespace {

// Inherited entries named in either option are dropped first and set_env is appended last, so no
// set name appears twice and a name both set and unset ends up set.
std::vector<std::string> child_environment(const ProcessOptions& options) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool replaced = options.set_env.count(name) > 0;
        for (const std::string& unset : options.unset_env) replaced = replaced || unset == name;
        if (!replaced) env.push_back(text);
    }
    for (const auto& [name, value] : options.set_env) env.push_back(name + "=" + value);
    return env;
}

// The pointers borrow the strings' own buffers, so `strings` must outlive them unchanged; the
// closing null is how exec finds the end.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) throw std::invalid_argument("run_process: no program");
    // Output goes to files rather than pipes: no risk of a full pipe stalling
    // the child while the parent waits for it.
    TempDir capture;
    const std::filesystem::path out_file = capture.path() / "stdout";
    const std::filesystem::path err_file = capture.path() / "stderr";

    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> c_args = c_strings(args);
    std::vector<char*> c_env = c_strings(env);
    const std::string dir = options.working_dir.string();

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Own process group, so that a time-out kills everything it started.
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit runs no destructors, so a failing child does not delete the capture directory the
        // parent still needs.
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        // execvp takes no environment argument and passes on environ, so this must come first.
        environ = c_env.data();
        execvp(c_args[0], c_args.data());
        _exit(127);
    }
    // Set by the parent too, so the group exists before any kill(-pid), whichever process runs
    // first.
    setpgid(pid, pid);

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            // The killed child still has to be reaped, here with a blocking wait.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.out = read_file(out_file);
    result.err = read_file(err_file);
    return result;
}

}  // namespace karvona::test
