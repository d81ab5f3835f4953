// SPDX-License-Identifier: MIT
#pragma once

// The import paths of a test's QML engine, kept apart from the machine's QML modules.

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QQmlEngine>
#include <QTemporaryDir>

namespace testsupport {

// Qt's own QML folder as the engine adds it to every import path list.
inline QString qtQmlFolder()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QDir::cleanPath(QLibraryInfo::path(QLibraryInfo::QmlImportsPath));
#else
    return QDir::cleanPath(QLibraryInfo::location(QLibraryInfo::Qml2ImportsPath));
#endif
}

// A folder of links to everything in Qt's QML folder but the Marlu modules, made once per
// process; empty when it cannot be made.
inline QString qtQmlFolderWithoutMarlu()
{
    static QTemporaryDir folder;
    static const bool made = [] {
        if (!folder.isValid())
            return false;
        const QDir qt(qtQmlFolder());
        for (const QString& entry : qt.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry != QLatin1String("Marlu") && !QFile::link(qt.filePath(entry), folder.filePath(entry)))
                return false;
        }
        return true;
    }();
    return made ? folder.path() : QString();
}

// Gives the engine Qt's modules and none of the Marlu.RezuvEvar module that the machine holds:
// Qt's QML folder stands in by the links above, and the folders of QML_IMPORT_PATH and
// QML2_IMPORT_PATH are left out. A release of the module installed into Qt's folder (by a
// Debian package, as `./run package --test` installs one for a while) would otherwise give a
// test that registers the item itself a second plugin: a second copy of the item's library
// (the engine aborts on its second registration of the module), or a plugin of the module
// from another folder than the one the process took the module from (refused, its namespace
// in use). Import paths the test adds afterwards come first.
inline bool isolateQmlImports(QQmlEngine& engine)
{
    const QString stand = qtQmlFolderWithoutMarlu();
    if (stand.isEmpty())
        return false;
    QStringList environment;
    for (const char* name : {"QML_IMPORT_PATH", "QML2_IMPORT_PATH"}) {
        for (const QString& path :
             qEnvironmentVariable(name).split(QDir::listSeparator(), Qt::SkipEmptyParts))
            environment << QDir::cleanPath(path);
    }
    const QString qt = qtQmlFolder();
    QStringList paths;
    for (const QString& path : engine.importPathList()) {
        const QString clean = QDir::cleanPath(path);
        if (clean == qt)
            paths << stand;
        else if (!environment.contains(clean))
            paths << path;
    }
    engine.setImportPathList(paths);
    return true;
}

} // namespace testsupport
