// The built-in track files, embedded at build time (host/embed_tracks.cmake).
#pragma once

#include <cstddef>

namespace karvona::host::detail {

struct BuiltinTrackText {
    const char* file;  // file name under tracks/
    const char* text;  // the JSON document
};

extern const BuiltinTrackText kBuiltinTrackTexts[];
extern const std::size_t kBuiltinTrackCount;

}  // namespace karvona::host::detail
