/*
 * Draws batch progress by rewriting one stderr line after a carriage return: construction starts
 * the clock, update() redraws the line, and finish(), which the destructor also calls, wipes it.
 */
#include "progress.h"

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace karvona::host::cli {

namespace {
constexpr double kShowAfterSeconds = 2.0;
constexpr int kBarWidth = 30;
}  // namespace

ProgressBar::ProgressBar(bool enabled)
    : enabled_(enabled && isatty(2) != 0), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(std::size_t done, std::size_t total) {
    if (!enabled_ || total == 0) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (!shown_ && elapsed < kShowAfterSeconds) return;
    shown_ = true;
    // Multiplying first keeps the integer division useful: 5 of 12 gives 150 / 12 = 12 marks. done
    // must not exceed total.
    const int filled = static_cast<int>(kBarWidth * done / total);
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kBarWidth - filled), ' ');
    std::fprintf(stderr, "\r[%s] %zu/%zu races, %.0f s", bar.c_str(), done, total, elapsed);
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%*s\r", kBarWidth + 40, "");
    std::fflush(stderr);
    // Makes a second call, such as the destructor's, do nothing.
    shown_ = false;
}

}  // namespace karvona::host::cli
