/*
 * Draws a batch's progress on one line of standard error and wipes it at the end. update decides
 * whether a redraw is due, line builds the text, and finish clears it. The width of the last
 * drawing is kept so that a shorter text can cover a longer one.
 */
#include "progress.h"

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace karvona::host::cli {

namespace {
constexpr double kShowAfterSeconds = 2.0;
constexpr double kRedrawSeconds = 0.2;
constexpr int kBarWidth = 20;

// One column stays free so the cursor does not wrap and "\r" returns to the same row: 80 columns
// give 79. Without a usable answer, 79 is assumed.
std::size_t terminal_width() {
#if !defined(_WIN32)
    winsize size{};
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col - 1;
#endif
    return 79;
}

std::string duration(double seconds) {
    char text[32];
    if (seconds < 60.0) (void)std::snprintf(text, sizeof text, "%.0f s", seconds);
    else
        (void)std::snprintf(text, sizeof text, "%d min %02d s", static_cast<int>(seconds / 60),
                            static_cast<int>(seconds) % 60);
    return text;
}
}  // namespace

ProgressBar::ProgressBar(bool enabled) : enabled_(enabled && isatty(2) != 0) {}

ProgressBar::~ProgressBar() { finish(); }

std::string ProgressBar::line(const BatchStatus& status, std::size_t width) {
    // Multiplies before dividing: 3 of 8 races fill 20 * 3 / 8 = 7 cells. Needs done <= total, or
    // the padding count below would wrap around.
    const std::size_t filled = status.total == 0 ? 0 : kBarWidth * status.done / status.total;
    std::string text = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] " +
                       std::to_string(status.done) + "/" + std::to_string(status.total) + " races, " +
                       duration(status.elapsed);
    // A negative value means there is no estimate.
    if (status.left >= 0.0) text += ", about " + duration(status.left) + " left";
    if (!status.running.empty()) {
        // As many names as fit, then how many more run.
        const std::size_t count = status.running.size();
        std::string names;
        std::size_t shown = 0;
        for (; shown < count; ++shown) {
            const std::string next = (names.empty() ? "" : ", ") + status.running[shown];
            const std::size_t rest = count - shown - 1;
            const std::size_t more = rest == 0 ? 0 : 5 + std::to_string(rest).size();
            // 11 is the length of "; running: ", and more reserves room for the " (+N)" that would
            // follow.
            if (text.size() + 11 + names.size() + next.size() + more > width) break;
            names += next;
        }
        if (shown < count) names += names.empty() ? std::to_string(count) : " (+" + std::to_string(count - shown) + ")";
        text += "; running: " + names;
    }
    if (text.size() > width) text = text.substr(0, width);
    return text;
}

void ProgressBar::update(const BatchStatus& status) {
    if (!enabled_ || status.total == 0) return;
    if (status.elapsed < kShowAfterSeconds) return;
    const auto now = std::chrono::steady_clock::now();
    // The first drawing is not held back, as last_draw_ is not set yet.
    if (shown_ && std::chrono::duration<double>(now - last_draw_).count() < kRedrawSeconds) return;
    last_draw_ = now;
    const std::size_t width = terminal_width();
    const std::string text = line(status, width);
    // Pad over what the previous line left.
    (void)std::fprintf(stderr, "\r%s%s", text.c_str(),
                       std::string(width_ > text.size() ? width_ - text.size() : 0, ' ').c_str());
    (void)std::fflush(stderr);
    // Set after printing, because the padding above needs the previous width.
    width_ = text.size();
    shown_ = true;
}

void ProgressBar::finish() {
    // Makes a second call harmless, such as the destructor's after an explicit finish.
    if (!shown_) return;
    (void)std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    (void)std::fflush(stderr);
    shown_ = false;
}

}  // namespace karvona::host::cli
