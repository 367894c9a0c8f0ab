# 32-bit Linux build (i386) on an x86-64 Debian machine with the multilib
# compilers (gcc-multilib, g++-multilib): pointers are 4 bytes wide, so the
# 32-bit record layout of the contract is checked at compile time and every
# test runs against the simulator's own layout.
#
#   cmake -S . -B build-m32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/linux-m32.cmake
#
# Same system, so this is not a cross build: the binaries run here and CTest
# runs them as usual. Arithmetic in SSE2, as in the Windows DLLs (see
# i686-w64-mingw32.cmake): float and double round where the code says.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries from Debian's i386 multiarch directory, not the x86-64 ones.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB64_PATHS OFF)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
