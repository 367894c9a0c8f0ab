// Shared helpers for tests that drive plug-ins through the loader, as a host would.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "karvona/controller.h"
#include "karvona/loader/plugin.h"
#include "karvona_race.h"

namespace karvona::test {

// The plug-in file of controller `name` in `dir` (<dir>/<name>.so or .dll).
std::filesystem::path plugin_file_in(const std::filesystem::path& dir, const std::string& name);

#if defined(KARVONA_TEST_PLUGIN_DIR)
// The folder the build puts its plug-ins in is a compile definition of the
// test itself (karvona_add_test sets it), so that one support library serves
// the SDK's tree and an author's project alike.

// The built plug-in file of controller `name` (<build>/plugins/<name>.so or .dll).
inline std::filesystem::path plugin_file(const std::string& name) {
    return plugin_file_in(KARVONA_TEST_PLUGIN_DIR, name);
}

// A private copy of the plug-in, freshly loaded: module state as after loading.
inline loader::Plugin load_fresh(const std::string& name) {
    return loader::Plugin::load(plugin_file(name), loader::Plugin::Copy::Always);
}
#endif

// A course as the host presents it: the waypoint window starts at `current`
// and at least KARVONA_MIN_READABLE_WAYPOINTS entries are always readable
// (the entries after the last waypoint repeat `tail`, by default the last one).
class Course {
public:
    explicit Course(std::vector<WAYPOINT> waypoints);
    // Entries kept readable after the last waypoint of the race.
    void set_tail(std::vector<WAYPOINT> tail);

    // A context for the car at (x, y, heading) with `current` as entry 0.
    VEHICLE_CONTEXT context(float x, float y, float heading, int current = 0, unsigned char blocked = 0);
    int size() const { return static_cast<int>(size_); }

private:
    void rebuild();
    std::size_t size_;
    std::vector<WAYPOINT> base_;
    std::vector<WAYPOINT> tail_;
    std::vector<WAYPOINT> storage_;
};

// The three outputs of one Progress call, presented as the host presents them.
struct Commands {
    float torque = 0.0f;
    float steer = 0.0f;
    float brakes = 0.0f;
};

// Calls Progress with brakes presented as 0 and torque/steer kept from `last`.
Commands step(const loader::Plugin& plugin, float dt, float t, VEHICLE_CONTEXT& ctx, Commands last = {});

// Captures what the process writes to a standard stream (its file
// descriptor, which the plug-ins' printf and messages reach too) between
// construction and finish().
class StreamCapture {
public:
    explicit StreamCapture(std::FILE* stream);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    // Stops capturing and returns everything written.
    std::string finish();

private:
    std::FILE* stream_;
    int saved_fd_ = -1;
    std::FILE* file_ = nullptr;
    bool done_ = false;
};

class StdoutCapture : public StreamCapture {
public:
    StdoutCapture() : StreamCapture(stdout) {}
};

class StderrCapture : public StreamCapture {
public:
    StderrCapture() : StreamCapture(stderr) {}
};

// How many times `needle` occurs in `text`.
int count_of(const std::string& text, const std::string& needle);

// A freshly loaded plug-in whose every call has its standard output captured,
// for the controllers that print diagnostics.
class PrintingPlugin {
public:
    explicit PrintingPlugin(const std::string& name) : plugin_(load_fresh(name)) {}

    std::string init();
    std::string reset();
    std::string cleanup();

    struct Step {
        Commands out;
        std::string text;  // what the step printed
    };
    Step step(float dt, float t, VEHICLE_CONTEXT ctx, Commands last = {});

    const loader::Plugin& plugin() const { return plugin_; }

private:
    loader::Plugin plugin_;
};

#if !defined(_WIN32)
// Runs `body` in a forked child whose standard output (file descriptor 1 and
// stdout) goes to `file`. The child ends with _exit, so nothing the C library
// still buffers is flushed for it: what reaches the file is what the plug-in
// flushed itself. Returns the child's exit status: 0 when `body` returned,
// 2 when the redirection failed, 3 when `body` threw, -1 when the child did
// not exit normally.
int run_in_child_with_stdout(const std::filesystem::path& file, const std::function<void()>& body);
#endif

// A fresh empty directory under the temporary directory, removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& text);

// Sets an environment variable for the scope, restoring the previous value.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);  // value null: unset
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_value_ = false;
    std::string old_value_;
};

}  // namespace karvona::test
