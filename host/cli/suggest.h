// "did you mean" hints for a mistyped option, track or plug-in name.
#pragma once

#include <string>
#include <vector>

namespace karvona::host::cli {

// " (did you mean oval?)" when one candidate is close to `word` (a typo of
// at most two edits, or the start of that candidate alone), else "".
std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace karvona::host::cli
