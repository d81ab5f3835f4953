// SPDX-License-Identifier: MIT
#include "package/TextConversion.h"

#include "common/Logging.h"

#include <QDebug>
#include <QString>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>
#else
#include <QByteArray>
#include <QFile>
#endif

namespace marlu {

#ifdef _WIN32

std::wstring utf8ToWide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    // Flags 0: malformed input is replaced, never refused.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (units == 0) {
        qCDebug(lcRezuvPackage).noquote()
            << QString("Wrong convert to WideChar code:0x") + QString::number(qulonglong(GetLastError()), 16);
        return std::wstring();
    }
    std::vector<wchar_t> buffer(size_t(units) + 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, buffer.data(), units + 1);
    return std::wstring(buffer.data());
}

std::string utf8ToAnsi(const std::string& text)
{
    if (text.empty())
        return std::string();
    const std::wstring wide = utf8ToWide(text);
    // Flags 0 and no default character: the code page's own stands in for what it lacks.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes == 0) {
        qCDebug(lcRezuvPackage).noquote()
            << QString("Wrong convert to Ansi code:0x") + QString::number(qulonglong(GetLastError()), 16);
        return std::string();
    }
    std::vector<char> buffer(size_t(bytes) + 1, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, buffer.data(), bytes + 1, nullptr, nullptr);
    return std::string(buffer.data());
}

#else

// Qt's own file functions encode names with QFile::encodeName (the locale's encoding with Qt 5,
// UTF-8 with Qt 6), so converting the same way keeps the files written here where Qt later
// looks for them, on either Qt.

std::wstring utf8ToWide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const QString decoded = QString::fromUtf8(text.c_str()); // up to the first NUL
    std::wstring wide;
    wide.reserve(size_t(decoded.size()));
    for (const QChar unit : decoded)
        wide.push_back(wchar_t(unit.unicode()));
    return wide;
}

std::string utf8ToAnsi(const std::string& text)
{
    if (text.empty())
        return std::string();
    const QByteArray encoded = QFile::encodeName(QString::fromUtf8(text.c_str())); // up to the first NUL
    return std::string(encoded.constData(), size_t(encoded.size()));
}

#endif

} // namespace marlu
