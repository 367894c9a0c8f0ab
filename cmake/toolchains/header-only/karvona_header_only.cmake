# Header-only packages (nlohmann_json, CLI11) in a cross build. Debian ships
# them once for every architecture, in /usr/include, but a cross compiler must
# not see the build machine's /usr/include: its C headers would shadow the
# target's. So the package is loaded from Debian's own config, and its target
# is pointed at a directory that holds links to the package's header folders
# and nothing else.
#   karvona_header_only_package(<package> <target> <header folder>...)
macro(karvona_header_only_package package target)
  include("/usr/share/cmake/${package}/${package}Config.cmake")
  set(_karvona_overlay "${CMAKE_BINARY_DIR}/header-only-include")
  file(MAKE_DIRECTORY "${_karvona_overlay}")
  foreach(_karvona_folder IN ITEMS ${ARGN})
    if(NOT EXISTS "${_karvona_overlay}/${_karvona_folder}")
      file(CREATE_LINK "/usr/include/${_karvona_folder}" "${_karvona_overlay}/${_karvona_folder}" SYMBOLIC)
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${_karvona_overlay}")
endmacro()
