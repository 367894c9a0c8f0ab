/*
 * Karvona controller plug-in ABI: how a controller library exports a function.
 *
 * KARVONA_EXPORT marks a function (or, for the controllers that publish their
 * data, a variable) as part of the library's export table:
 *   - Windows: __declspec(dllexport); functions use __cdecl (KARVONA_CALL), so
 *     a 32-bit DLL exports them under their plain, undecorated names.
 *   - ELF / Mach-O: default visibility. Controllers are built with
 *     -fvisibility=hidden, so only what carries this macro is exported.
 *
 * KARVONA_C_BEGIN / KARVONA_C_END wrap declarations that must keep C linkage
 * (unmangled names) when the file is compiled as C++.
 */
#ifndef KARVONA_EXPORT_H
#define KARVONA_EXPORT_H

#if defined(_WIN32)
#  define KARVONA_EXPORT __declspec(dllexport)
#  define KARVONA_CALL __cdecl
#elif defined(__GNUC__) || defined(__clang__)
#  define KARVONA_EXPORT __attribute__((visibility("default")))
#  define KARVONA_CALL
#else
#  define KARVONA_EXPORT
#  define KARVONA_CALL
#endif

#ifdef __cplusplus
#  define KARVONA_C_BEGIN extern "C" {
#  define KARVONA_C_END }
#else
#  define KARVONA_C_BEGIN
#  define KARVONA_C_END
#endif

#endif /* KARVONA_EXPORT_H */
