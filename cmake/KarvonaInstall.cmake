# What `cmake --install` puts into a prefix, and the Debian package of it
# (cpack -G DEB): the Karvona driver SDK for authors of controllers.
#
#   bin/                      karvona-race, karvona-new-controller,
#                             karvona-check-dll, karvona-check-so
#   include/karvona/          the contract headers (and loader/plugin.h, test/karvona_test.h)
#   lib/                      the loader and the test support (static)
#   lib/cmake/Karvona/        the CMake package, with toolchains/ (MinGW)
#   lib/karvona/plugins/      the sample controllers (<name>.so), karvona-race's
#                             default plug-in folder
#   lib/karvona/windows/      where a cross build was made: bin/karvona-race.exe
#                             and plugins/<name>.dll, the same for Windows
#   share/karvona/            checks/ (the DLL and shared-object checkers),
#                             template/ (karvona-new-controller), fuzz/
#   share/doc/karvona-sdk/    the guides
#
# Every path inside is relative to the prefix, so the prefix can be moved.
include(CMakePackageConfigHelpers)

set(KARVONA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Karvona")
set(KARVONA_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/karvona")
set(KARVONA_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/karvona-sdk")

# Headers and libraries.
install(FILES include/karvona/controller.h include/karvona/debug.h include/karvona/export.h include/karvona/records.h
              include/karvona/parameters.h
              "${CMAKE_BINARY_DIR}/include/karvona/version.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/karvona")
install(TARGETS karvona_contract EXPORT KarvonaContractTargets)
install(EXPORT KarvonaContractTargets NAMESPACE karvona:: DESTINATION "${KARVONA_INSTALL_CMAKEDIR}")

install(FILES "${PROJECT_SOURCE_DIR}/loader/include/karvona/loader/plugin.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/karvona/loader")
install(TARGETS karvona_loader EXPORT KarvonaLoaderTargets ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(EXPORT KarvonaLoaderTargets NAMESPACE karvona:: DESTINATION "${KARVONA_INSTALL_CMAKEDIR}")

# The test support links GoogleTest as the system installs it; a tree that
# compiles GoogleTest itself (the m32 preset) installs no test support
# (tests/CMakeLists.txt tells, where GoogleTest is found).
get_property(_karvona_gtest_imported GLOBAL PROPERTY KARVONA_GTEST_IMPORTED)
if(TARGET karvona_test_support AND _karvona_gtest_imported)
  install(FILES "${PROJECT_SOURCE_DIR}/tests/support/karvona_test.h" "${PROJECT_SOURCE_DIR}/tests/support/karvona_race.h"
          DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/karvona/test")
  install(TARGETS karvona_test_support EXPORT KarvonaTestTargets ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  install(EXPORT KarvonaTestTargets NAMESPACE karvona:: DESTINATION "${KARVONA_INSTALL_CMAKEDIR}")
endif()

# A stripped installation (cmake --install --strip, and so the Debian
# package) keeps the static libraries' symbols but not their debug information.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(_archive libkarvona_loader.a libkarvona_test_support.a)
      set(_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/\${_archive}\")
      if(EXISTS \"\${_file}\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\${_file}\" RESULT_VARIABLE _failed)
        if(_failed)
          message(FATAL_ERROR \"cannot strip \${_file}\")
        endif()
      endif()
    endforeach()
  endif()")

# The CMake package.
configure_package_config_file(cmake/KarvonaConfig.cmake.in "${CMAKE_BINARY_DIR}/sdk/KarvonaConfig.cmake"
  INSTALL_DESTINATION "${KARVONA_INSTALL_CMAKEDIR}"
  PATH_VARS KARVONA_INSTALL_DATADIR CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_BINDIR)
# The contract and the toolchains serve any target; the native libraries are
# loaded only by a build that matches them (KarvonaConfig.cmake).
write_basic_package_version_file("${CMAKE_BINARY_DIR}/sdk/KarvonaConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${CMAKE_BINARY_DIR}/sdk/KarvonaConfig.cmake" "${CMAKE_BINARY_DIR}/sdk/KarvonaConfigVersion.cmake"
              cmake/KarvonaController.cmake cmake/KarvonaWarnings.cmake cmake/KarvonaTesting.cmake
              cmake/KarvonaFuzz.cmake
        DESTINATION "${KARVONA_INSTALL_CMAKEDIR}")
install(FILES cmake/toolchains/i686-w64-mingw32.cmake DESTINATION "${KARVONA_INSTALL_CMAKEDIR}/toolchains")

# Data: the checkers, the template, the fuzz harness.
install(FILES cmake/checks/check_pe.cmake cmake/checks/check_exports.cmake cmake/checks/contract_exports.cmake
        DESTINATION "${KARVONA_INSTALL_DATADIR}/checks")
install(DIRECTORY sdk/template/ DESTINATION "${KARVONA_INSTALL_DATADIR}/template")
install(FILES sdk/new_controller.cmake DESTINATION "${KARVONA_INSTALL_DATADIR}")
install(FILES fuzz/controller_fuzzer.cpp fuzz/controller_environment.h fuzz/default_environment.cpp
        DESTINATION "${KARVONA_INSTALL_DATADIR}/fuzz")

# Commands. Each finds the SDK's data relative to its own folder.
file(RELATIVE_PATH KARVONA_BIN_TO_DATA "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${KARVONA_INSTALL_DATADIR}")
file(RELATIVE_PATH KARVONA_BIN_TO_CMAKEDIR "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${KARVONA_INSTALL_CMAKEDIR}")
file(RELATIVE_PATH KARVONA_BIN_TO_PREFIX "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix")
foreach(_command IN ITEMS karvona-new-controller karvona-check-dll karvona-check-so)
  configure_file("sdk/bin/${_command}.in" "${CMAKE_BINARY_DIR}/sdk/bin/${_command}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  install(PROGRAMS "${CMAKE_BINARY_DIR}/sdk/bin/${_command}" DESTINATION "${CMAKE_INSTALL_BINDIR}")
endforeach()
if(TARGET karvona-race)
  install(TARGETS karvona-race RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# The sample controllers: opponents for an author's own (karvona-race
# --with-samples), found by the installed karvona-race by default.
foreach(_controller IN LISTS KARVONA_CONTROLLERS)
  install(TARGETS ${_controller} LIBRARY DESTINATION "${KARVONA_INSTALL_PLUGINDIR}")
endforeach()
# The same for Windows where they were cross-built (checked when installing,
# so a cross build made after configuring counts): karvona-race.exe finds
# the DLLs in ../plugins, as in the cross build itself.
if(KARVONA_WINDOWS_INSTALL_FROM AND NOT CMAKE_CROSSCOMPILING)
  set(_windows "${CMAKE_INSTALL_LIBDIR}/karvona/windows")
  install(CODE "
    set(_from \"${KARVONA_WINDOWS_INSTALL_FROM}\")
    if(EXISTS \"\${_from}/bin/karvona-race.exe\")
      file(INSTALL \"\${_from}/bin/karvona-race.exe\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${_windows}/bin\")
      foreach(_dll ${KARVONA_CONTROLLERS})
        if(EXISTS \"\${_from}/plugins/\${_dll}.dll\")
          file(INSTALL \"\${_from}/plugins/\${_dll}.dll\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${_windows}/plugins\")
        else()
          message(WARNING \"\${_from}/plugins/\${_dll}.dll not built: the SDK has no \${_dll}.dll\")
        endif()
      endforeach()
    endif()")
endif()

# Manual pages, made from each command's own --help and --version with
# help2man where it is installed (scripts/install-deps installs it).
find_program(KARVONA_HELP2MAN help2man)
if(KARVONA_HELP2MAN AND TARGET karvona-race)
  set(_man "${CMAKE_BINARY_DIR}/man")
  set(_man_pages "")
  set(_what_karvona-race "race Karvona controller plug-ins headless and show how they drove")
  set(_what_karvona-new-controller "write a new Karvona controller project from the SDK's template")
  set(_what_karvona-check-dll "check a controller's 32-bit Windows DLL before handing it to the simulator")
  set(_what_karvona-check-so "check a controller's Linux shared library like its DLL")
  foreach(_command IN ITEMS karvona-race karvona-new-controller karvona-check-dll karvona-check-so)
    if(_command STREQUAL karvona-race)
      set(_program "$<TARGET_FILE:karvona-race>")
    else()
      set(_program "${CMAKE_BINARY_DIR}/sdk/bin/${_command}")
    endif()
    add_custom_command(OUTPUT "${_man}/${_command}.1.gz"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${_man}"
      COMMAND "${KARVONA_HELP2MAN}" --no-info --no-discard-stderr --section 1 "--name=${_what_${_command}}"
              "--output=${_man}/${_command}.1" "${_program}"
      COMMAND gzip -9nf "${_man}/${_command}.1"
      DEPENDS "${_program}" VERBATIM)
    list(APPEND _man_pages "${_man}/${_command}.1.gz")
  endforeach()
  add_custom_target(karvona_man_pages ALL DEPENDS ${_man_pages})
  add_dependencies(karvona_man_pages karvona-race)
  install(FILES ${_man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

# Documentation, with the changelog a Debian package carries.
install(FILES README.md docs/first-controller.md DESTINATION "${KARVONA_INSTALL_DOCDIR}")
string(TIMESTAMP _karvona_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(cmake/debian/changelog.in "${CMAKE_BINARY_DIR}/sdk/changelog" @ONLY)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/sdk/changelog.gz"
  COMMAND gzip -9nc "${CMAKE_BINARY_DIR}/sdk/changelog" > "${CMAKE_BINARY_DIR}/sdk/changelog.gz"
  DEPENDS "${CMAKE_BINARY_DIR}/sdk/changelog" VERBATIM)
add_custom_target(karvona_changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/sdk/changelog.gz")
install(FILES "${CMAKE_BINARY_DIR}/sdk/changelog.gz" DESTINATION "${KARVONA_INSTALL_DOCDIR}")
# The wine tree builds only its checks, one of which installs the SDK.
if(TARGET karvona_windows_checks)
  add_dependencies(karvona_windows_checks karvona_changelog)
  if(TARGET karvona_man_pages)
    add_dependencies(karvona_windows_checks karvona_man_pages)
  endif()
endif()
# What lintian reports on purpose (see the file).
install(FILES cmake/debian/lintian-overrides DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
        RENAME karvona-sdk)
install(FILES host/README.md DESTINATION "${KARVONA_INSTALL_DOCDIR}" RENAME karvona-race.md)

# The Debian package: karvona-sdk_<version>_<arch>.deb, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME karvona-sdk)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Karvona")
set(CPACK_PACKAGE_CONTACT "Karvona SDK maintainers <sdk@karvona.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Karvona driver SDK: write, test, race and cross-build controllers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# karvona-race's shared libraries (cairo, the C++ runtime) come from
# dpkg-shlibdeps; the rest is what building a controller needs: CMake and a
# C++ compiler, GoogleTest for the template's test, binutils for the checkers.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Binaries without their debug information (karvona-race 28.6 MB -> a few MB).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cmake (>= 3.25), g++ (>= 4:12), make, libgtest-dev, binutils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "g++-mingw-w64-i686, binutils-mingw-w64-i686")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "clang, libclang-rt-14-dev, wine")
set(CPACK_PACKAGE_DESCRIPTION "Everything needed to write, test, race and cross-build a controller
plug-in for the Karvona race simulator outside the SDK's source tree:
find_package(Karvona), karvona-new-controller, karvona-check-dll,
karvona-check-so, the reference host karvona-race and the ten sample
controllers to race against.")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
include(CPack)
