/*
 * Starts the race command as a child process in a test's own folder, waits for it with a time
 * limit, and returns its exit status, signal and output. The output passes through two files in
 * that folder, read after the child has ended and overwritten by the next run there.
 */
#include "command_run.h"

#include <cerrno>
#include <csignal>
#include <fstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace karvona::test {

fs::path command_tmp(const TempDir& dir) { return dir.path() / "tmp"; }

CommandRun run_command(const std::vector<std::string>& args, const TempDir& dir,
                       const std::function<void(pid_t)>& during) {
    const fs::path out = dir.path() / "stdout.txt", err = dir.path() / "stderr.txt";
    fs::create_directories(command_tmp(dir));
    std::vector<std::string> argv{KARVONA_RACE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // The pointers lead into the strings of `argv`, which must stay unchanged until execv().
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const std::string tmp = command_tmp(dir).string();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        setenv("TMPDIR", tmp.c_str(), 1);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        execv(raw[0], raw.data());
        // _exit() leaves alone the output buffers copied from the parent, which exit() would print
        // a second time.
        _exit(127);
    }
    if (during) during(pid);
    int status = 0;
    // A host that never ends fails the test instead of hanging the suite.
    for (int waited = 0;; ++waited) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        // 6000 waits of 10 ms make a minute. The loop then goes on, so the killed child is still
        // collected.
        if (waited == 6000) kill(pid, SIGKILL);
        usleep(10000);
    }
    CommandRun r{-1, "", ""};
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

bool process_alive(long pid) {
    if (pid <= 0) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0) return false;
    // A zombie still answers kill(): look at its state.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself contain a closing one, so the last is taken; the state
    // letter stands two characters on.
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

}  // namespace karvona::test
