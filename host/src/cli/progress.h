// A one-line progress bar on standard error, shown only on a terminal and
// only once a batch has run for a couple of seconds.
#pragma once

#include <chrono>
#include <cstddef>

namespace karvona::host::cli {

class ProgressBar {
public:
    explicit ProgressBar(bool enabled);
    ~ProgressBar();
    void update(std::size_t done, std::size_t total);
    void finish();

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace karvona::host::cli
