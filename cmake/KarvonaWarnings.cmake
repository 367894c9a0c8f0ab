# KARVONA_WERROR turns every warning of the project's own targets into an
# error. scripts/run-tests, and so CI, configures every preset with it on
# (the presets read it from the environment variable of the same name).
option(KARVONA_WERROR "Treat compiler warnings of the project's targets as errors" OFF)

# karvona_warnings(<target>): the warning set every target of the project uses.
function(karvona_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${KARVONA_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow $<$<BOOL:${KARVONA_WERROR}>:-Werror>)
  endif()
endfunction()
