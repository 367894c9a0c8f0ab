# karvona_add_controller(<name> SOURCES <files...> [PLATFORM] [EXPORTS <file>])
#
# Builds one controller plug-in: a shared library named exactly <name>
# (no "lib" prefix) in ${KARVONA_PLUGIN_DIR}, with hidden visibility so that
# only what the sources mark KARVONA_EXPORT is exported. The same rules build
# the SDK's samples and, through find_package(Karvona), an author's own
# controller (there KARVONA_PLUGIN_DIR is <build>/plugins unless set first).
#   PLATFORM  compile the platform layer (settings, module path, text files,
#             message box) into the library; only inside the SDK's tree.
#   EXPORTS   the file listing the exact exported symbols (one per line);
#             defaults to exports.txt beside the sources. The export test
#             checks the built library against it (in an author's project,
#             the test <name>.exports, added when the build is native).
function(karvona_add_controller name)
  cmake_parse_arguments(ARG "PLATFORM" "EXPORTS" "SOURCES" ${ARGN})
  if(NOT KARVONA_PLUGIN_DIR)
    set(KARVONA_PLUGIN_DIR "${CMAKE_BINARY_DIR}/plugins")
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE karvona::contract)
  if(ARG_PLATFORM)
    if(NOT TARGET karvona::platform)
      message(FATAL_ERROR "karvona_add_controller(${name} PLATFORM): the platform layer is built only "
                          "inside the Karvona SDK's own source tree")
    endif()
    target_link_libraries(${name} PRIVATE karvona::platform)
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${KARVONA_PLUGIN_DIR}"
    RUNTIME_OUTPUT_DIRECTORY "${KARVONA_PLUGIN_DIR}"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Each configuration lands in the same folder (multi-config generators too).
  foreach(cfg IN ITEMS DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
    set_target_properties(${name} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY_${cfg} "${KARVONA_PLUGIN_DIR}"
      RUNTIME_OUTPUT_DIRECTORY_${cfg} "${KARVONA_PLUGIN_DIR}")
  endforeach()
  karvona_warnings(${name})
  # 32-bit x86: SSE2 arithmetic, so that every float is rounded where the
  # source stores it (x87 registers would keep extended precision) and the
  # plug-ins compute the same values as on 64-bit targets.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|X86|AMD64|x86_64)$"
     AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${name} PRIVATE -msse2 -mfpmath=sse)
  endif()
  if(WIN32)
    # Self-contained DLL: the C and C++ runtimes are linked in.
    if(MINGW)
      target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
    endif()
  elseif(NOT APPLE)
    # Symbols of static libraries linked in never leak into the export table;
    # an undefined symbol is a link error, not a load-time surprise.
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
    if(NOT KARVONA_SANITIZE)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()

  if(NOT ARG_EXPORTS)
    set(ARG_EXPORTS "${CMAKE_CURRENT_SOURCE_DIR}/exports.txt")
  endif()
  set_property(GLOBAL APPEND PROPERTY KARVONA_CONTROLLERS ${name})
  set_property(GLOBAL PROPERTY KARVONA_EXPORTS_${name} "${ARG_EXPORTS}")

  # An author's project (the installed package) checks the export table with
  # the same script as the SDK's own tests; in the SDK's tree tests/contract
  # adds those tests for every controller.
  if(KARVONA_SDK_INSTALLED AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32 AND NOT KARVONA_SANITIZE
     AND EXISTS "${ARG_EXPORTS}")
    add_test(NAME ${name}.exports
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${name}>
                     -DEXPECTED=${ARG_EXPORTS} -DCONTRACT=any
                     -P "${KARVONA_SDK_CHECKS_DIR}/check_exports.cmake")
  endif()
endfunction()
