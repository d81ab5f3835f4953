// SPDX-License-Identifier: MIT
#pragma once

// The sample package as the built-in default of the player and the tools.
//
// An installed program finds it in its prefix's data folder, at REZUV_SAMPLE_INSTALLED_DIR
// relative to the program's own folder (see SamplePackage.cmake), so it needs nothing of
// the tree it was built from. A program in the build tree finds no such folder and uses
// the source tree's examples/sample/, so paths in logs point at files a reader can open.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

namespace rezuvsample {

// Its main document and the animation of the same name.
inline QString mainDocument()
{
    return QStringLiteral("star");
}
inline QString mainAnimation()
{
    return QStringLiteral("star");
}

// The package directory; empty when the sample can be found nowhere. Needs the application
// object, for the program's folder.
inline QString directory()
{
    const QString candidates[] = {
        QCoreApplication::applicationDirPath() + "/" + QStringLiteral(REZUV_SAMPLE_INSTALLED_DIR),
        QStringLiteral(REZUV_SAMPLE_SOURCE_DIR),
    };
    for (const QString& dir : candidates) {
        if (QFileInfo::exists(dir + "/" + mainDocument() + ".flajson"))
            return QDir::cleanPath(dir);
    }
    return QString();
}

} // namespace rezuvsample
