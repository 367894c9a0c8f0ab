# What `cmake --install` puts into a prefix, and the Debian package of it
# (cpack -G DEB): the Karvona driver SDK for authors of controllers.
#
#   bin/                      karvona-race, karvona-new-controller,
#                             karvona-check-dll, karvona-check-so
#   include/karvona/          the contract headers (and loader/plugin.h, test/karvona_test.h)
#   lib/                      the loader and the test support (static)
#   lib/cmake/Karvona/        the CMake package, with toolchains/ (MinGW)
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
  install(FILES "${PROJECT_SOURCE_DIR}/tests/support/karvona_test.h"
          DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/karvona/test")
  install(TARGETS karvona_test_support EXPORT KarvonaTestTargets ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  install(EXPORT KarvonaTestTargets NAMESPACE karvona:: DESTINATION "${KARVONA_INSTALL_CMAKEDIR}")
endif()

# The CMake package.
configure_package_config_file(cmake/KarvonaConfig.cmake.in "${CMAKE_BINARY_DIR}/sdk/KarvonaConfig.cmake"
  INSTALL_DESTINATION "${KARVONA_INSTALL_CMAKEDIR}"
  PATH_VARS KARVONA_INSTALL_DATADIR CMAKE_INSTALL_INCLUDEDIR)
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
  configure_file("sdk/bin/${_command}.in" "${CMAKE_BINARY_DIR}/sdk/bin/${_command}" @ONLY)
  install(PROGRAMS "${CMAKE_BINARY_DIR}/sdk/bin/${_command}" DESTINATION "${CMAKE_INSTALL_BINDIR}")
endforeach()
if(TARGET karvona-race)
  install(TARGETS karvona-race RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# Documentation.
install(FILES README.md docs/first-controller.md DESTINATION "${KARVONA_INSTALL_DOCDIR}")
install(FILES host/README.md DESTINATION "${KARVONA_INSTALL_DOCDIR}" RENAME karvona-race.md)

# The Debian package: karvona-sdk_<version>_<arch>.deb, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME karvona-sdk)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Karvona")
set(CPACK_PACKAGE_CONTACT "Karvona SDK maintainers <sdk@karvona.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Karvona driver SDK: contract headers, CMake package, template, checkers and karvona-race")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# karvona-race's shared libraries (cairo, the C++ runtime) come from
# dpkg-shlibdeps; the rest is what building a controller needs: CMake and a
# C++ compiler, GoogleTest for the template's test, binutils for the checkers.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cmake (>= 3.25), g++ (>= 4:12), make, libgtest-dev, binutils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "g++-mingw-w64-i686, binutils-mingw-w64-i686")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "clang, libclang-rt-14-dev, wine")
set(CPACK_PACKAGE_DESCRIPTION "Everything needed to write, test, race and cross-build a controller plug-in
for the Karvona race simulator outside the SDK's source tree: find_package(Karvona),
karvona-new-controller, karvona-check-dll, karvona-check-so and the reference host karvona-race.")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
include(CPack)
