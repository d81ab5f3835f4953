// SPDX-License-Identifier: MIT
// The bytes become a package archive that is extracted into a fresh directory. Whatever the
// archive holds, nothing may appear or change outside that directory.

#include "FuzzSupport.h"

#include "package/ZipExtraction.h"

#include <unzip.h>

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

QString sandbox; // holds the archive and the destination, and nothing else
QString archivePath;
QString destDir;

// Where an entry name would land if it were joined to the destination unchecked, when that is
// outside the destination: absolute names, and names that climb out with "..".
QString escapeTarget(const QByteArray& name)
{
    QString text = QString::fromLatin1(name);
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (text.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(text);
    if (text.size() >= 2 && text.at(1) == QLatin1Char(':'))
        return QString(); // no drive letters on this platform: "C:/x" is a folder "C:" inside
    const QString joined = QDir::cleanPath(destDir + "/" + text);
    if (joined == destDir || joined.startsWith(destDir + "/"))
        return QString();
    return joined;
}

struct Snapshot
{
    bool exists = false;
    bool isDir = false; // anyone may add to a directory such as /tmp: only its presence counts
    qint64 size = 0;
    QDateTime modified;
};

Snapshot snapshotOf(const QString& path)
{
    Snapshot shot;
    const QFileInfo info(path);
    shot.exists = info.exists() || info.isSymLink();
    shot.isDir = info.isDir();
    if (shot.exists && !shot.isDir) {
        shot.size = info.size();
        shot.modified = info.lastModified();
    }
    return shot;
}

// The entry names as the archive's central directory lists them, read with minizip itself.
std::vector<QByteArray> entryNames(const std::string& path)
{
    std::vector<QByteArray> names;
    unzFile zip = unzOpen(path.c_str());
    if (!zip)
        return names;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK && names.size() < 4096;
         status = unzGoToNextFile(zip)) {
        char name[1024] = {};
        unz_file_info info;
        if (unzGetCurrentFileInfo(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        names.emplace_back(name);
    }
    unzClose(zip);
    return names;
}

void fail(const char* what, const QString& path)
{
    std::fprintf(stderr, "zip extraction %s: %s\n", what, path.toLocal8Bit().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::startApplication();
    sandbox = fuzzsupport::scratchDir(QStringLiteral("zip"));
    std::atexit([] { QDir(sandbox).removeRecursively(); });
    archivePath = sandbox + "/archive.zip";
    destDir = sandbox + "/package";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QDir(destDir).removeRecursively();
    if (!QDir().mkpath(destDir))
        std::abort();
    if (!fuzzsupport::writeBytes(archivePath, reinterpret_cast<const char*>(data), qint64(size)))
        std::abort();

    // Targets outside the destination that the archive names, as they are before extraction.
    std::vector<std::pair<QString, Snapshot>> outside;
    for (const QByteArray& name : entryNames(archivePath.toStdString())) {
        const QString target = escapeTarget(name);
        if (!target.isEmpty())
            outside.emplace_back(target, snapshotOf(target));
    }

    marlu::ZipExtraction::extract(archivePath.toStdString(), destDir.toStdString());

    for (const auto& entry : outside) {
        const Snapshot now = snapshotOf(entry.first);
        if (now.exists != entry.second.exists || now.isDir != entry.second.isDir || now.size != entry.second.size
            || now.modified != entry.second.modified)
            fail("wrote outside the destination", entry.first);
    }
    // The sandbox holds the archive and the destination; anything else came from the archive.
    QDirIterator top(sandbox, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (top.hasNext()) {
        const QString path = top.next();
        if (path != archivePath && path != destDir)
            fail("created a file beside the destination", path);
    }
    QDirIterator inside(destDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
    while (inside.hasNext()) {
        const QString path = inside.next();
        if (QFileInfo(path).isSymLink())
            fail("created a symbolic link", path);
    }
    return 0;
}
