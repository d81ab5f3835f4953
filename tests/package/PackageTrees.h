// SPDX-License-Identifier: MIT
#pragma once

// Folder trees of the package tests, as listTree (TestFiles.h) writes them: "dir/",
// "file=content" and "link->target".

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace testsupport {

// Expected entries plus the directories they imply.
inline QStringList withParents(const QStringList& entries)
{
    QStringList out;
    for (const QString& entry : entries) {
        const QString path = entry.section('=', 0, 0).section("->", 0, 0);
        int cut = path.indexOf('/');
        while (cut >= 0 && cut + 1 < path.size()) {
            out << path.left(cut + 1);
            cut = path.indexOf('/', cut + 1);
        }
        out << entry;
    }
    out.removeDuplicates();
    std::sort(out.begin(), out.end());
    return out;
}

// Puts entries on disk below dest: "dir/", "file=content" or "link->target".
inline bool prepareTree(const QString& dest, const QStringList& entries)
{
    for (const QString& entry : entries) {
        if (entry.contains("->")) {
            if (!QFile::link(entry.section("->", 1), dest + "/" + entry.section("->", 0, 0)))
                return false;
        } else if (entry.endsWith('/')) {
            if (!QDir().mkpath(dest + "/" + entry))
                return false;
        } else if (!writeFile(dest + "/" + entry.section('=', 0, 0), entry.section('=', 1).toUtf8())) {
            return false;
        }
    }
    return true;
}

} // namespace testsupport
