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
 * Both macros are defined here only when they are not defined yet: an author
 * who exports through a module-definition file, or builds with another
 * compiler, MAY define either one before including any karvona header (or
 * on the command line). KARVONA_CALL MUST stay the C calling convention
 * (__cdecl on 32-bit Windows): the host calls the functions that way.
 *
 * KARVONA_C_BEGIN / KARVONA_C_END wrap declarations that must keep C linkage
 * (unmangled names) when the file is compiled as C++.
 */
#ifndef KARVONA_EXPORT_H
#define KARVONA_EXPORT_H

#ifndef KARVONA_EXPORT
#if defined(_WIN32)
#define KARVONA_EXPORT __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define KARVONA_EXPORT __attribute__((visibility("default")))
#else
#define KARVONA_EXPORT
#endif
#endif

#ifndef KARVONA_CALL
#if defined(_WIN32)
#define KARVONA_CALL __cdecl
#else
#define KARVONA_CALL
#endif
#endif

#ifdef __cplusplus
#define KARVONA_C_BEGIN extern "C" {
#define KARVONA_C_END }
#else
#define KARVONA_C_BEGIN
#define KARVONA_C_END
#endif

#endif /* KARVONA_EXPORT_H */
