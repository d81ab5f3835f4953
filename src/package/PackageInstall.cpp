// SPDX-License-Identifier: MIT
#include "package/PackageInstall.h"

#include "common/ErrorReport.h"
#include "document/PackageLayout.h"
#include "package/PackageLogging.h"
#include "package/TextConversion.h"
#include "package/ZipExtraction.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QScopeGuard>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

#include <vector>

namespace marlu {

namespace {

constexpr int kLockWaitMs = 120 * 1000;        // longer than another process takes to install a large package
constexpr qint64 kCopyChunk = qint64(1) << 20; // a move across file systems copies through this much

bool fail(const QString& text)
{
    qCDebug(lcRezuvPackage).noquote() << text;
    reportError(text);
    return false;
}

QString lastErrorText()
{
#ifdef _WIN32
    return "error " + QString::number(qulonglong(GetLastError()));
#else
    return QString::fromLocal8Bit(std::strerror(errno));
#endif
}

} // namespace

bool PackageInstall::renameReplacing(const QString& from, const QString& to)
{
#ifdef _WIN32
    return MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)
           != 0;
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

namespace {

using PackageInstall::renameReplacing;

// A copy of from made under a new unique name beside to, then renamed over to: another file
// system sees the whole file or none of it.
bool copyReplacing(const QString& from, const QString& to)
{
    QFile source(from);
    const QFileInfo target(to);
    QTemporaryFile copy(target.absolutePath() + "/." + target.fileName() + ".XXXXXX");
    if (!source.open(QIODevice::ReadOnly) || !copy.open())
        return false;
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(kCopyChunk);
        if (chunk.isEmpty() || copy.write(chunk) != chunk.size())
            return false;
    }
    if (!copy.flush() || !copy.setPermissions(source.permissions()))
        return false;
    copy.close();
    if (!renameReplacing(copy.fileName(), to))
        return false;
    copy.setAutoRemove(false);
    source.remove();
    return true;
}

// Moves the file from to the name to, replacing the file or link there without following it.
bool moveReplacing(const QString& from, const QString& to)
{
    if (renameReplacing(from, to))
        return true;
#ifdef _WIN32
    return false;
#else
    // A package directory beside which there is no tmp folder of its own stages in the system's.
    return errno == EXDEV && copyReplacing(from, to);
#endif
}

// The moves of one commit, undone in the reverse order unless the commit completes: files
// that were replaced come back, files and directories that were added go.
class Commit
{
public:
    explicit Commit(const QString& dir)
        : packageDir(dir)
    {
    }
    Commit(const Commit&) = delete;
    Commit& operator=(const Commit&) = delete;
    ~Commit()
    {
        if (!completed)
            rollBack();
        for (const Step& step : steps)
            if (!step.backup.isEmpty())
                QFile::remove(step.backup);
    }

    // Creates the directory rel below the package directory unless it is there.
    bool addDirectory(const QString& rel)
    {
        const QString target = packageDir + "/" + rel;
        if (QFileInfo(target).isDir())
            return true;
        if (!QDir().mkdir(target))
            return fail("can not create directory " + target);
        steps.push_back({target, QString(), true});
        return true;
    }

    // Moves the staged file to rel below the package directory, replacing a file there.
    bool addFile(const QString& staged, const QString& rel)
    {
        const QString target = packageDir + "/" + rel;
        Step step{target, QString(), false};
        const QFileInfo existing(target);
        if (existing.exists() || existing.isSymLink()) {
            step.backup = setAside(target);
            if (step.backup.isEmpty())
                return fail("can not install " + target + " (" + lastErrorText() + ")");
        }
        if (!moveReplacing(staged, target)) {
            const QString error = lastErrorText();
            if (!step.backup.isEmpty())
                renameReplacing(step.backup, target);
            return fail("can not install " + target + " (" + error + ")");
        }
        steps.push_back(step);
        return true;
    }

    void complete() { completed = true; }

private:
    struct Step
    {
        QString target;
        QString backup; // where the file it replaced waits, beside it; empty when it added one
        bool directory;
    };

    // Moves target to a new unique name beside it; that name, or empty.
    static QString setAside(const QString& target)
    {
        const QFileInfo info(target);
        QTemporaryFile placeholder(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
        if (!placeholder.open())
            return QString();
        placeholder.close();
        if (!renameReplacing(target, placeholder.fileName()))
            return QString();
        placeholder.setAutoRemove(false);
        return placeholder.fileName();
    }

    void rollBack()
    {
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            if (step->directory) {
                QDir().rmdir(step->target);
            } else if (step->backup.isEmpty()) {
                QFile::remove(step->target);
            } else if (renameReplacing(step->backup, step->target)) {
                step->backup.clear();
            }
        }
        steps.clear();
    }

    QString packageDir;
    std::vector<Step> steps;
    bool completed = false;
};

// Every entry below the staging folder, relative to it, each directory before its contents.
QStringList stagedEntries(const QString& staging)
{
    QStringList out;
    QDirIterator it(staging, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(staging).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Nothing of the package directory stands where the staged tree needs the other kind.
bool fitsPackageDir(const QString& staging, const QStringList& entries, const QString& packageDir)
{
    for (const QString& rel : entries) {
        const QFileInfo target(packageDir + "/" + rel);
        if (!target.exists())
            continue;
        const bool stagedDir = QFileInfo(staging + "/" + rel).isDir();
        if (stagedDir && !target.isDir())
            return fail("can not install " + target.filePath() + ": a file is in the way");
        if (!stagedDir && target.isDir())
            return fail("can not install " + target.filePath() + ": a directory is in the way");
    }
    return true;
}

// Moves the staged tree into the package directory, the staged document (a name in the
// staging folder) last under the name documentFile; all or nothing.
bool commit(const QString& staging, const QString& stagedDocument, const QString& packageDir,
            const QString& documentFile)
{
    QStringList entries = stagedEntries(staging);
    entries.removeOne(stagedDocument);
    const bool made = !QFileInfo(packageDir).isDir();
    if (made && !QDir().mkpath(packageDir))
        return fail("can not create package directory " + packageDir);
    // Declared before the moves, so that it runs after they were undone.
    auto unmake = qScopeGuard([&] {
        if (made)
            QDir().rmdir(packageDir);
    });
    if (!fitsPackageDir(staging, entries, packageDir))
        return false;
    Commit moves(packageDir);
    for (const QString& rel : entries) {
        const QString staged = staging + "/" + rel;
        if (!(QFileInfo(staged).isDir() ? moves.addDirectory(rel) : moves.addFile(staged, rel)))
            return false;
    }
    if (!moves.addFile(staging + "/" + stagedDocument, documentFile))
        return false;
    moves.complete();
    unmake.dismiss();
    return true;
}

// The name of the document in the staged archive, relative to the staging folder: its final
// name, or else "__name.flajson"; empty when it carries neither.
QString stagedDocumentOf(const QString& staging, const std::string& documentName)
{
    const std::string dir = staging.toStdString();
    for (const std::string& path :
         {packageDocumentPath(dir, documentName), deliveredDocumentPath(dir, documentName)}) {
        if (QFileInfo(utf8(path)).isFile())
            return utf8(path.substr(dir.size() + 1));
    }
    return QString();
}

// Extracts the archive into a new folder of its own in tempDir and commits it to packageDir.
bool stageAndCommit(const std::string& archivePath, const std::string& packageDir, const std::string& tempDir,
                    const std::string& documentName)
{
    QTemporaryDir staging(utf8(tempDir) + "/" + utf8(documentName) + ".staging.XXXXXX");
    if (!staging.isValid())
        return fail("can not create a staging folder in " + utf8(tempDir) + " (" + staging.errorString()
                    + ")");
    if (!ZipExtraction::extract(archivePath, staging.path().toStdString()))
        return false;
    const std::string documentPath = packageDocumentPath(packageDir, documentName);
    const QString documentFile = utf8(documentPath.substr(packageDir.size() + 1)); // below packageDir
    const QString stagedDocument = stagedDocumentOf(staging.path(), documentName);
    if (stagedDocument.isEmpty())
        return fail("can not install " + utf8(documentPath) + ": the archive " + utf8(archivePath)
                    + " holds neither __" + documentFile + " nor " + documentFile);
    return commit(staging.path(), stagedDocument, utf8(packageDir), documentFile);
}

// Takes the turn of this install: other installs of the document into the same tmp folder,
// in this process or another, hold the lock while they run.
bool lockInstall(QLockFile* lock, const QString& lockPath, const std::string& packageDir,
                 const std::string& documentName)
{
    // Only a lock whose process is gone is stale: an install may run for long.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return true;
    if (lock->error() == QLockFile::LockFailedError) {
        qCDebug(lcRezuvPackage).noquote()
            << "waiting for another install of" << utf8(packageDocumentPath(packageDir, documentName));
        if (lock->tryLock(kLockWaitMs))
            return true;
    }
    return fail("can not lock " + lockPath);
}

} // namespace

bool PackageInstall::install(const std::string& archivePath, const std::string& packageDir,
                             const std::string& tempDir, const std::string& documentName)
{
    const QString archive = utf8(archivePath);
    const QString keptArchive = utf8(packageArchivePath(tempDir, documentName));
    bool installed = false;
    // The archive goes in every case; a failed one stays under its own name for a look.
    auto tidy = qScopeGuard([&] {
        if (installed) {
            // Gone already when another process's install took it along.
            if (!QFile::remove(archive) && QFileInfo::exists(archive))
                qCInfo(lcRezuvPackage).noquote() << "tidy flash unZipFile fail" << archive;
        } else if (archive != keptArchive && !renameReplacing(archive, keptArchive)) {
            QFile::remove(archive);
        }
    });

    QDir().mkpath(utf8(tempDir));
    const QString lockPath = utf8(tempDir) + "/" + utf8(documentName) + ".lock";
    QLockFile lock(lockPath);
    if (!lockInstall(&lock, lockPath, packageDir, documentName))
        return false;
    if (QFileInfo::exists(utf8(packageDocumentPath(packageDir, documentName)))) {
        // Another process installed it while this one downloaded: that package stays as it is.
        qCDebug(lcRezuvPackage).noquote()
            << "installed meanwhile:" << utf8(packageDocumentPath(packageDir, documentName));
        installed = true;
        return true;
    }
    installed = stageAndCommit(archivePath, packageDir, tempDir, documentName);
    return installed;
}

} // namespace marlu
