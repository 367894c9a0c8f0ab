// A one-line progress bar on standard error, shown only on a terminal and
// only once a batch has run for a couple of seconds. It redraws on the
// batch's timer (a few times a second), not only when a race ends: races
// done of the total, the races running by name, and the time left.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "karvona/host/batch.h"

namespace karvona::host::cli {

class ProgressBar {
public:
    explicit ProgressBar(bool enabled);
    ~ProgressBar();
    void update(const BatchStatus& status);
    void finish();

    // The line for a status, `width` characters at most (for tests and the bar).
    static std::string line(const BatchStatus& status, std::size_t width);

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_draw_;
    std::size_t width_ = 0;
};

}  // namespace karvona::host::cli
