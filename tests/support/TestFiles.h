// SPDX-License-Identifier: MIT
#pragma once

// Files a test writes and what a folder holds afterwards.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace testsupport {

// Writes bytes to path, making the folders above it.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The bytes of path; empty when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry below root (files, folders, links, hidden or not) as paths relative to root,
// sorted; links are never followed.
inline QStringList entriesBelow(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// A tree as sorted text: "dir/" for directories, "file=content" for files, "link->target"
// for symbolic links (never followed). Entries at skip or below it are left out.
inline QStringList listTree(const QString& root, const QString& skip = QString())
{
    QStringList out;
    for (const QString& rel : entriesBelow(root)) {
        if (!skip.isEmpty() && (rel == skip || rel.startsWith(skip + "/")))
            continue;
        const QString path = root + "/" + rel;
        const QFileInfo info(path);
        if (info.isSymLink()) {
            out << rel + "->" + QFile::symLinkTarget(path);
        } else if (info.isDir()) {
            out << rel + "/";
        } else {
            out << rel + "=" + QString::fromUtf8(readFile(path));
        }
    }
    out.sort();
    return out;
}

// The same tree as names only: "dir/" and "file".
inline QStringList listNames(const QString& root)
{
    QStringList out;
    for (const QString& entry : listTree(root))
        out << entry.section('=', 0, 0).section("->", 0, 0);
    return out;
}

} // namespace testsupport
