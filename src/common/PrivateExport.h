// SPDX-License-Identifier: MIT
#pragma once

// The engine's classes and functions that librezuvevar exports for the Qt Quick library, which
// links that engine instead of holding a copy, so that a process has one decode pool, texture
// cache and download thread whichever front ends it uses. They are private API: no installed
// header declares them, and the library's version script puts them in the version node
// REZUVEVAR_PRIVATE_API, so a program that links one of them says so in its own dependencies,
// and only the quick library of the same release may rely on them.
//
// Plain standard C++: the tools that build parts of the engine in need no Qt for it.
#if defined(__GNUC__) || defined(__clang__)
#define REZUVEVAR_PRIVATE_EXPORT __attribute__((visibility("default")))
// Around declarations a macro makes, which leaves no place for the attribute.
#define REZUVEVAR_PRIVATE_EXPORT_BEGIN _Pragma("GCC visibility push(default)")
#define REZUVEVAR_PRIVATE_EXPORT_END _Pragma("GCC visibility pop")
#else
#define REZUVEVAR_PRIVATE_EXPORT
#define REZUVEVAR_PRIVATE_EXPORT_BEGIN
#define REZUVEVAR_PRIVATE_EXPORT_END
#endif
