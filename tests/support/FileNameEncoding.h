// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QtGlobal>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#endif

namespace testsupport {

// The encoding of file names (QFile::encodeName) is the locale codec's with Qt 5, which a
// program can replace; Qt 6 has no locale codec and names files in UTF-8 on every Unix locale.
// Sets that encoding by its name (an empty name restores the default) where the Qt in use can;
// false where it cannot.
inline bool setFileNameEncoding(const QByteArray& name)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTextCodec* codec = name.isEmpty() ? nullptr : QTextCodec::codecForName(name);
    if (!name.isEmpty() && !codec)
        return false;
    QTextCodec::setCodecForLocale(codec);
    return true;
#else
    return name.isEmpty() || name == "UTF-8";
#endif
}

} // namespace testsupport
