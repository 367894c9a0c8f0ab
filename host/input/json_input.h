// Parsing the JSON of an input file strictly: malformed JSON, a number beyond
// double, a key given twice in one object or nesting deeper than any input
// file needs is an error naming the file and the place.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace karvona::host::detail {

// Deepest nesting of arrays and objects accepted.
constexpr int kMaxJsonDepth = 16;

// Throws std::runtime_error "<source>: not valid JSON: ... at line L, column C: ..."
// or "<source>: <place>: duplicate key \"k\"" (the place as in "waypoints[2]").
nlohmann::json parse_json_input(const std::string& text, const std::string& source);

}  // namespace karvona::host::detail
