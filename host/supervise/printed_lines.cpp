/*
 * Reads the log into memory, keeps the leading marks that are in order, then walks text and marks
 * forward together, giving each line its mark's step.
 */
#include "printed_lines.h"

#include <algorithm>
#include <fstream>

namespace karvona::host::detail {

void read_printed(const std::filesystem::path& log, const PrintedUpTo* marks, long count, CarResult& r) {
    std::ifstream in(log, std::ios::binary);
    if (!in) return;
    // One byte over the limit tells a longer log from one that just fits.
    std::string text(kMaxPrintedText + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    r.printed_cut = text.size() > kMaxPrintedText;
    if (r.printed_cut) text.resize(kMaxPrintedText);

    // The marks as far as they grow, and no farther than the text.
    long used = 0;
    std::uint64_t last = 0;
    while (used < count && marks[used].end > last && marks[used].step >= 0) last = marks[used++].end;
    // With marks ending at 5 and 12, a line starting at byte 4 gets the first step, one at 5 the
    // second, one at 12 none.
    long mark = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        while (mark < used && marks[mark].end <= at) ++mark;
        if (mark == used) {
            r.printed_cut = true;  // not placed
            break;
        }
        const std::size_t newline = text.find('\n', at);
        const std::size_t end = newline == std::string::npos ? text.size() : newline;
        std::string line = text.substr(at, std::min(end - at, kMaxPrintedLine));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        r.printed.push_back({marks[mark].step, std::move(line)});
        at = end + 1;
    }
}

}  // namespace karvona::host::detail
