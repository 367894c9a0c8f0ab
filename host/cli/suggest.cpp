#include "suggest.h"

#include <algorithm>

namespace karvona::host::cli {

namespace {

// Edits (insert, delete, replace, swap two neighbours) from a to b, and from
// a to the nearest start of b.
struct Distances {
    std::size_t whole, to_start;
};

Distances edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return {d[a.size()][b.size()], *std::min_element(d[a.size()].begin(), d[a.size()].end())};
}

}  // namespace

std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string* best = nullptr;
    std::size_t best_distance = 0;
    const std::string* started = nullptr;
    std::size_t starts = 0;
    // The start of a name, with at most one typo from the fourth letter on:
    // "fero" and "ferr" for ferrow; "dra" fits drassel and drassel_mini: no hint.
    const std::size_t start_edits = word.size() >= 4 ? 1 : 0;
    for (const std::string& c : candidates) {
        const Distances d = edit_distance(word, c);
        if (best == nullptr || d.whole < best_distance) {
            best = &c;
            best_distance = d.whole;
        }
        if (word.size() >= 2 && d.whole > 0 && d.to_start <= start_edits) {
            started = &c;
            ++starts;
        }
    }
    if (starts == 1) return " (did you mean " + *started + "?)";
    // Close enough to be a typo: at most two edits, and fewer than a third of the word.
    if (best != nullptr && best_distance > 0 && best_distance <= 2 && best_distance * 3 <= word.size())
        return " (did you mean " + *best + "?)";
    return "";
}

}  // namespace karvona::host::cli
