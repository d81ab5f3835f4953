#pragma once

// The sample package as the built-in default of the player and the tools.
//
// The source tree's examples/sample/ is used while it exists, so paths in logs point at
// files a reader can open. Otherwise the copy compiled into the program (the resource
// prefix ":/rezuv-sample", see SamplePackage.cmake) is unpacked once into a temporary
// directory that lives until the process ends.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

namespace rezuvsample {

// Its main document and the animation of the same name.
inline QString mainDocument() { return QStringLiteral("star"); }
inline QString mainAnimation() { return QStringLiteral("star"); }
// The document its ZIP archive walker.zip installs.
inline QString archivedDocument() { return QStringLiteral("walker"); }

// The package directory; empty when the sample can be found nowhere.
inline QString directory()
{
#ifdef REZUV_SAMPLE_DIR
    const QString source = QStringLiteral(REZUV_SAMPLE_DIR);
    if (QFileInfo::exists(source + "/" + mainDocument() + ".flajson"))
        return QDir::cleanPath(source);
#endif
    static QTemporaryDir unpacked(QDir::tempPath() + "/rezuv-sample-XXXXXX");
    static const QString dir = [] {
        if (!unpacked.isValid())
            return QString();
        const QString root = QStringLiteral(":/rezuv-sample");
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        int copied = 0;
        while (it.hasNext()) {
            const QString from = it.next();
            const QString to = unpacked.path() + from.mid(root.size());
            QDir().mkpath(QFileInfo(to).absolutePath());
            if (!QFile::copy(from, to))
                return QString();
            ++copied;
        }
        return copied ? unpacked.path() : QString();
    }();
    return dir;
}

} // namespace rezuvsample
