// SPDX-License-Identifier: MIT
#pragma once

// UTF-8 text to the encodings the platform's file functions take. Both functions read their
// input up to its first NUL, return empty text for empty input, and on a failure of the
// system's conversion log its error code and return empty text.

#include <QString>

#include <string>

namespace marlu {

// A path or name of the package code, held as UTF-8, as Qt's file functions take it.
inline QString utf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// UTF-8 to UTF-16 code units (one per element). Malformed UTF-8 becomes U+FFFD.
std::wstring utf8ToWide(const std::string& text);

// UTF-8 to the narrow encoding of the system: the ANSI code page on Windows, elsewhere the one
// Qt's file functions use (QFile::encodeName: the locale's with Qt 5, UTF-8 with Qt 6; text
// unchanged under UTF-8). Characters that encoding lacks come back as its default character,
// without a message.
std::string utf8ToAnsi(const std::string& text);

} // namespace marlu
