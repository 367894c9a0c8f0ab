// Parsing the JSON of an input file strictly: malformed JSON, a number beyond
// double, a key given twice in one object or nesting deeper than any input
// file needs is an error naming the file and the place.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace karvona::host::detail {

// Deepest nesting of arrays and objects accepted.
constexpr int kMaxJsonDepth = 16;

// Throws std::runtime_error "<source>: not valid JSON: ... at line L, column C: ..."
// or "<source>: <place>: duplicate key \"k\"" (the place as in "waypoints[2]").
nlohmann::json parse_json_input(const std::string& text, const std::string& source);

// The same checks, on a document read from `in` piece by piece and never
// held whole: each element of the top-level array `streamed` is handed to
// `element` (with its index) as soon as it is parsed, then dropped (the
// array stays in the result, empty); the top-level members named in
// `skipped` are checked and dropped. Returns the rest of the document.
// Throws as parse_json_input does; a number beyond double is placed by
// its byte in the input.
using JsonElement = std::function<void(std::size_t index, const nlohmann::json& value)>;
nlohmann::json parse_json_stream(std::istream& in, const std::string& source, const std::string& streamed,
                                 const JsonElement& element, const std::set<std::string>& skipped = {});

}  // namespace karvona::host::detail
