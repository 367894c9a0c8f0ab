// Sends the process's standard output (file descriptor 1, which every
// plug-in's printf reaches) to one of several log files, switching only when
// the target changes. The C stream is flushed before every switch so that no
// buffered text lands in the wrong file.
#pragma once

#include <filesystem>
#include <vector>

namespace karvona::host::detail {

class StdoutRouter {
public:
    StdoutRouter() = default;
    ~StdoutRouter();
    StdoutRouter(const StdoutRouter&) = delete;
    StdoutRouter& operator=(const StdoutRouter&) = delete;

    // Opens (truncates) one log file; returns its index. Throws on failure.
    int add(const std::filesystem::path& file);
    // Standard output now goes to log `index`.
    void route(int index);
    // Standard output goes back where it went before.
    void restore();

private:
    std::vector<int> fds_;
    int saved_fd_ = -1;
    int current_ = -1;
};

}  // namespace karvona::host::detail
