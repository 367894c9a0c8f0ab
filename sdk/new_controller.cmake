# Writes a controller project from the template (karvona-new-controller):
#   cmake -DNAME=<name> -DDIR=<dir> -DTEMPLATE=<template dir> -DPREFIX=<SDK prefix>
#         -DTOOLCHAIN=<MinGW toolchain file> -DBIN=<SDK commands> -DVERSION=<SDK version>
#         -P new_controller.cmake
# Every file of the template is copied with @NAME@, @KARVONA_PREFIX@,
# @KARVONA_TOOLCHAIN@, @KARVONA_BIN@ and @KARVONA_SDK_VERSION@ replaced; a
# file name's "controller" becomes the name (controller.cpp.in -> <name>.cpp).
cmake_minimum_required(VERSION 3.25)
foreach(var IN ITEMS NAME DIR TEMPLATE PREFIX TOOLCHAIN BIN VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "new_controller.cmake: ${var} not given")
  endif()
endforeach()
set(KARVONA_PREFIX "${PREFIX}")
set(KARVONA_TOOLCHAIN "${TOOLCHAIN}")
set(KARVONA_BIN "${BIN}")
set(KARVONA_SDK_VERSION "${VERSION}")

file(GLOB_RECURSE files RELATIVE "${TEMPLATE}" "${TEMPLATE}/*")
foreach(file IN LISTS files)
  set(out "${file}")
  string(REGEX REPLACE "\\.in$" "" out "${out}")
  string(REPLACE "controller" "${NAME}" out "${out}")
  string(REGEX REPLACE "(^|/)dot-" "\\1." out "${out}")
  configure_file("${TEMPLATE}/${file}" "${DIR}/${out}" @ONLY NEWLINE_STYLE UNIX)
endforeach()
