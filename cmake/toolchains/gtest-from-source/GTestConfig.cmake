# A GTest package built from source, for builds where Debian's prebuilt
# libgtest does not fit the target (the 32-bit Linux build: libgtest-dev is
# x86-64 only). Point find_package at it with
#   -DGTest_DIR=<source>/cmake/toolchains/gtest-from-source
# and it compiles Debian's googletest sources (package googletest,
# /usr/src/googletest; override with KARVONA_GOOGLETEST_SOURCE_DIR) inside the
# build tree with the build's own compiler and flags, and provides the same
# targets as the installed package: GTest::gtest, GTest::gtest_main,
# GTest::gmock, GTest::gmock_main.
if(NOT TARGET gtest)
  set(KARVONA_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build")
  if(NOT EXISTS "${KARVONA_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
    set(GTest_FOUND FALSE)
    set(GTest_NOT_FOUND_MESSAGE
        "no GoogleTest sources in ${KARVONA_GOOGLETEST_SOURCE_DIR} (install Debian's googletest)")
    return()
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${KARVONA_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_googletest" EXCLUDE_FROM_ALL)
  # GoogleTest's own build names them GTest::* already; older ones do not.
  foreach(_karvona_gtest_lib IN ITEMS gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_karvona_gtest_lib})
      add_library(GTest::${_karvona_gtest_lib} ALIAS ${_karvona_gtest_lib})
    endif()
  endforeach()
endif()
set(GTest_FOUND TRUE)
