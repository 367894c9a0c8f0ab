# Cross build for 32-bit Windows with Debian's MinGW-w64 compilers
# (g++-mingw-w64-i686): controllers become self-contained <name>.dll files,
# the host a Windows executable.
#
#   cmake -S . -B build-mingw32 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake
#
# The posix thread model is used: the host needs std::thread and std::mutex,
# which the win32 model of GCC 12 lacks, and with -static its threading
# library (winpthreads) is linked in like the C and C++ runtimes, so no
# MinGW DLL has to travel with a plug-in or the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KARVONA_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KARVONA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KARVONA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KARVONA_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot only, never from the
# build machine's Linux libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${KARVONA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config likewise: only .pc files of the sysroot (there are none for
# cairo, so the host builds without plotting).
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KARVONA_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Installed with the SDK, inside its CMake package (<package>/toolchains/):
# an author's find_package(Karvona) takes that package, which lies outside
# the MinGW sysroot searched above.
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/../KarvonaConfig.cmake")
  get_filename_component(_karvona_package_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  set(Karvona_DIR "${_karvona_package_dir}" CACHE PATH "The Karvona SDK's CMake package")
endif()

# Header-only packages are the same for every target: Debian's copies, seen
# without the rest of the build machine's /usr/include (header-only/).
foreach(_karvona_pkg IN ITEMS nlohmann_json CLI11)
  if(EXISTS /usr/share/cmake/${_karvona_pkg} AND EXISTS "${CMAKE_CURRENT_LIST_DIR}/header-only")
    set(${_karvona_pkg}_DIR "${CMAKE_CURRENT_LIST_DIR}/header-only" CACHE PATH "")
  endif()
endforeach()

# SSE2 arithmetic instead of the x87 unit: float and double results are
# rounded exactly as the controllers state them (and as on x86-64), instead of
# depending on when the compiler spills 80-bit registers.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# Every binary is self-contained: libgcc, libstdc++ and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
