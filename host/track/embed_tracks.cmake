# Writes a C++ source holding the built-in track files as string literals.
#   -DOUTPUT=<file.cpp> -DFILES=<file1.json;file2.json;...> (the first is the default track)
set(_entries "")
set(_literals "")
set(_index 0)
foreach(_file IN LISTS FILES)
  file(READ "${_file}" _text)
  get_filename_component(_name "${_file}" NAME)
  string(APPEND _literals "const char kTrack${_index}[] = R\"karvona_track(${_text})karvona_track\";\n")
  string(APPEND _entries "    {\"${_name}\", kTrack${_index}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()
set(_content "// Generated from tracks/*.json by host/track/embed_tracks.cmake; do not edit.
#include \"track/builtin_track_texts.h\"

namespace karvona::host::detail {

namespace {
${_literals}}  // namespace

const BuiltinTrackText kBuiltinTrackTexts[] = {
${_entries}};
const std::size_t kBuiltinTrackCount = ${_index};

}  // namespace karvona::host::detail
")
file(WRITE "${OUTPUT}.tmp" "${_content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
