// SPDX-License-Identifier: MIT
#include "package/PackageInstall.h"

#include "common/ErrorReport.h"
#include "document/PackageLayout.h"
#include "package/PackageLogging.h"
#include "package/TextConversion.h"
#include "package/ZipExtraction.h"

#include <QByteArray>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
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
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

namespace marlu {

namespace {

constexpr int kLockWaitMs = 120 * 1000;        // longer than another process takes to install a large package
constexpr qint64 kCopyChunk = qint64(1) << 20; // a move across file systems copies through this much
constexpr int kUnreadableLockStaleMs = 5000;   // QLockFile writes its owner right after creating the file
constexpr int kLockPollMs = 100;               // how often a waiting install looks at the lock again
constexpr int kUnclaimedArchiveSeconds = 5;    // a new archive is claimed right after it is created
constexpr int kTemporaryNameLength = 6;        // what QTemporaryFile puts for XXXXXX

std::atomic_bool stopping{false};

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
        steps.push_back({target, QString(), true, QString()});
        return true;
    }

    // Moves the staged directory, with all it holds, to rel below the package directory,
    // where nothing of that name is: one rename instead of one per file. False, with nothing
    // changed, when it cannot (another file system): its contents then move one by one.
    bool addTree(const QString& staged, const QString& rel)
    {
        const QString target = packageDir + "/" + rel;
        if (!renameReplacing(staged, target))
            return false;
        steps.push_back({target, QString(), true, staged});
        return true;
    }

    // Moves the staged file to rel below the package directory, replacing a file there.
    bool addFile(const QString& staged, const QString& rel)
    {
        const QString target = packageDir + "/" + rel;
        Step step{target, QString(), false, QString()};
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
        QString movedFrom; // a whole directory moved from staging: it goes back there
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
            if (!step->movedFrom.isEmpty()) {
                renameReplacing(step->target, step->movedFrom);
            } else if (step->directory) {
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

struct StagedEntry
{
    QString rel; // relative to the staging folder
    bool directory;
};

// Every entry below the staging folder, each directory before its contents.
std::vector<StagedEntry> stagedEntries(const QString& staging)
{
    std::vector<StagedEntry> out;
    const QDir base(staging);
    QDirIterator it(staging, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        out.push_back({base.relativeFilePath(info.filePath()), info.isDir() && !info.isSymLink()});
    }
    std::sort(out.begin(), out.end(),
              [](const StagedEntry& a, const StagedEntry& b) { return a.rel < b.rel; });
    return out;
}

// Whether rel lies below one of the directories in dirs (each given with a trailing "/").
bool below(const QString& rel, const QStringList& dirs)
{
    for (const QString& dir : dirs)
        if (rel.startsWith(dir))
            return true;
    return false;
}

// Nothing of the package directory stands where the staged tree needs the other kind. The
// contents of a directory the package directory lacks need no look.
bool fitsPackageDir(const std::vector<StagedEntry>& entries, const QString& packageDir)
{
    QStringList missing;
    for (const StagedEntry& entry : entries) {
        if (below(entry.rel, missing))
            continue;
        const QFileInfo target(packageDir + "/" + entry.rel);
        if (!target.exists()) {
            if (entry.directory)
                missing << entry.rel + "/";
            continue;
        }
        if (entry.directory && !target.isDir())
            return fail("can not install " + target.filePath() + ": a file is in the way");
        if (!entry.directory && target.isDir())
            return fail("can not install " + target.filePath() + ": a directory is in the way");
    }
    return true;
}

// Moves the staged tree into the package directory, the staged document (a name in the
// staging folder) last under the name documentFile; all or nothing. A staged directory the
// package directory lacks moves whole.
bool commit(const QString& staging, const QString& stagedDocument, const QString& packageDir,
            const QString& documentFile)
{
    std::vector<StagedEntry> entries = stagedEntries(staging);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const StagedEntry& entry) { return entry.rel == stagedDocument; }),
                  entries.end());
    const bool made = !QFileInfo(packageDir).isDir();
    if (made && !QDir().mkpath(packageDir))
        return fail("can not create package directory " + packageDir);
    // Declared before the moves, so that it runs after they were undone.
    auto unmake = qScopeGuard([&] {
        if (made)
            QDir().rmdir(packageDir);
    });
    if (!fitsPackageDir(entries, packageDir))
        return false;
    Commit moves(packageDir);
    QStringList moved; // directories moved whole, with a trailing "/"
    for (const StagedEntry& entry : entries) {
        if (below(entry.rel, moved))
            continue;
        const QString staged = staging + "/" + entry.rel;
        if (!entry.directory) {
            if (!moves.addFile(staged, entry.rel))
                return false;
        } else if (!QFileInfo::exists(packageDir + "/" + entry.rel) && moves.addTree(staged, entry.rel)) {
            moved << entry.rel + "/";
        } else if (!moves.addDirectory(entry.rel)) {
            return false;
        }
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
// archiveName is what the messages call the archive: the name the caller gave it.
bool stageAndCommit(const std::string& archivePath, const std::string& archiveName,
                    const std::string& packageDir, const std::string& tempDir,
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
        return fail("can not install " + utf8(documentPath) + ": the archive " + utf8(archiveName)
                    + " holds neither __" + documentFile + " nor " + documentFile);
    return commit(staging.path(), stagedDocument, utf8(packageDir), documentFile);
}

// Whether the lock file at lockPath names no owner one can read and has not changed for
// kUnreadableLockStaleMs: left by a crash between creating it and writing it.
bool ownerUnreadable(const QLockFile& lock, const QString& lockPath)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (lock.getLockInfo(&pid, &host, &app))
        return false;
    const QFileInfo info(lockPath);
    if (!info.exists())
        return false;
    const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTime());
    return qAbs(age) > kUnreadableLockStaleMs;
}

// Takes the turn of this install: other installs of the document into the same tmp folder,
// in this process or another, hold the lock while they run.
bool lockInstall(QLockFile* lock, const QString& lockPath, const QString& tempDir,
                 const std::string& packageDir, const std::string& documentName)
{
    // A lock whose process lives is never stale: an install may run for long. One whose
    // process is gone QLockFile takes over by itself; one without a readable owner, below.
    lock->setStaleLockTime(0);
    QElapsedTimer waited;
    waited.start();
    bool told = false;
    bool madeFolder = false;
    while (!lock->tryLock(told ? kLockPollMs : 0)) {
        if (lock->error() != QLockFile::LockFailedError) {
            // An install that ended meanwhile may have removed the emptied tmp folder.
            if (!madeFolder && !QFileInfo(tempDir).isDir() && QDir().mkpath(tempDir)) {
                madeFolder = true;
                continue;
            }
            break;
        }
        if (ownerUnreadable(*lock, lockPath)) {
            // Two installs may find it so at once: one removes it, under a lock of its own.
            QLockFile removal(lockPath + ".rmlock");
            if (removal.tryLock(0) && ownerUnreadable(*lock, lockPath)) {
                qCWarning(lcRezuvPackage).noquote()
                    << "taking over the lock file" << lockPath << "of an install whose owner cannot be read";
                lock->removeStaleLockFile();
                continue;
            }
        }
        if (!told) {
            qCDebug(lcRezuvPackage).noquote()
                << "waiting for another install of" << utf8(packageDocumentPath(packageDir, documentName));
            told = true;
        }
        if (stopping || waited.elapsed() >= kLockWaitMs)
            break;
    }
    if (lock->isLocked())
        return true;
    return fail("can not lock " + lockPath);
}

// Removes what a killed install of documentName left in tempDir: its staging folders and its
// archive. Only real folders and files of this user: tempDir may be a shared one such as /tmp,
// where others may plant links under these names.
void removeLeftovers(const QString& tempDir, const QString& documentName, const QString& installArchive)
{
    const QFileInfo archive(installArchive);
    if (archive.exists() || archive.isSymLink())
        QFile::remove(installArchive); // a link goes itself, never what it points to
    const QFileInfoList staging = QDir(tempDir).entryInfoList({documentName + ".staging.*"},
                                                              QDir::Dirs | QDir::NoDotAndDotDot
                                                                  | QDir::Hidden);
    for (const QFileInfo& folder : staging) {
        if (folder.isSymLink())
            continue;
#ifndef _WIN32
        if (folder.ownerId() != uint(geteuid()))
            continue;
#endif
        qCDebug(lcRezuvPackage).noquote() << "removing the leftover" << folder.filePath();
        QDir(folder.filePath()).removeRecursively();
    }
}

#ifndef _WIN32
QMutex claimsMutex;

// The open descriptors that hold the claims of this process, by path. claimsMutex held.
std::map<QString, int>& claims()
{
    static std::map<QString, int> held;
    return held;
}

// Whether name is documentName + "." + what QTemporaryFile puts for XXXXXX.
bool isTemporaryArchiveName(const QString& name, const QString& documentName)
{
    if (name.size() != documentName.size() + 1 + kTemporaryNameLength || !name.startsWith(documentName + "."))
        return false;
    const QString tail = name.right(kTemporaryNameLength);
    return std::all_of(tail.begin(), tail.end(),
                       [](QChar c) { return c.unicode() < 128 && c.isLetterOrNumber(); });
}

// Removes the temporary archive at path when it is a regular file of this user that nobody
// claims. A download may stall for its whole low-speed period, and a complete archive waits
// for its install, behind this very lock or behind other jobs of its worker, for as long as
// those take, so no age tells a live archive from a dead one; an advisory lock does, since
// the system drops it with the process that held it. Its owner takes it right after creating
// the file, hence the short age that covers the moment in between.
void removeUnclaimedArchive(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != geteuid())
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return; // claimed by a live download or install
    const long long age = static_cast<long long>(std::time(nullptr))
                          - static_cast<long long>(opened.st_mtime);
    if (age <= kUnclaimedArchiveSeconds && age >= -kUnclaimedArchiveSeconds)
        return;
    struct stat named = {};
    if (::lstat(native.constData(), &named) != 0 || named.st_dev != opened.st_dev
        || named.st_ino != opened.st_ino)
        return; // replaced meanwhile
    qCDebug(lcRezuvPackage).noquote() << "removing the leftover" << path;
    ::unlink(native.constData());
}
#endif

// Removes the temporary archives {documentName}.XXXXXX in tempDir of downloads and copies
// whose process died. Not on Windows, where such a file cannot be told from a live one.
void removeUnclaimedArchives(const QString& tempDir, const QString& documentName)
{
#ifndef _WIN32
    const QStringList names = QDir(tempDir).entryList(QDir::Files | QDir::Hidden | QDir::System
                                                      | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (isTemporaryArchiveName(name, documentName))
            removeUnclaimedArchive(tempDir + "/" + name);
    }
#else
    Q_UNUSED(tempDir);
    Q_UNUSED(documentName);
#endif
}

} // namespace

bool PackageInstall::claimArchive(const QString& path)
{
#ifndef _WIN32
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    QMutexLocker lock(&claimsMutex);
    const auto inserted = claims().emplace(path, fd);
    if (!inserted.second) {
        ::close(inserted.first->second);
        inserted.first->second = fd;
    }
#else
    Q_UNUSED(path);
#endif
    return true;
}

void PackageInstall::releaseArchive(const QString& path)
{
#ifndef _WIN32
    QMutexLocker lock(&claimsMutex);
    const auto found = claims().find(path);
    if (found == claims().end())
        return;
    ::close(found->second);
    claims().erase(found);
#else
    Q_UNUSED(path);
#endif
}

void PackageInstall::setStopping(bool stop)
{
    stopping = stop;
}

std::string PackageInstall::copyArchive(const std::string& archivePath, const std::string& tempDir,
                                        const std::string& documentName)
{
    const QString folder = utf8(tempDir);
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return std::string();
    QTemporaryFile copy(utf8(packageArchivePath(tempDir, documentName)) + ".XXXXXX");
    QFile source(utf8(archivePath));
    if (!source.open(QIODevice::ReadOnly) || !copy.open())
        return std::string();
    const QString copyName = copy.fileName();
    claimArchive(copyName);
    auto unclaim = qScopeGuard([&copyName] { releaseArchive(copyName); });
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(kCopyChunk);
        if (chunk.isEmpty() || copy.write(chunk) != chunk.size())
            return std::string();
    }
    if (!copy.flush())
        return std::string();
    copy.close();
    copy.setAutoRemove(false);
    unclaim.dismiss(); // the install of the copy releases it
    return copy.fileName().toStdString();
}

bool PackageInstall::install(const std::string& archivePath, const std::string& packageDir,
                             const std::string& tempDir, const std::string& documentName)
{
    const QString folder = utf8(tempDir);
    const QString keptArchive = utf8(packageArchivePath(tempDir, documentName));
    const QString installArchive = keptArchive + ".install"; // the name the lock holder uses
    QString archive = utf8(archivePath);
    const bool madeFolder = !QFileInfo(folder).isDir();
    bool installed = false;
    // The archive goes in every case; a failed one stays under its own name for a look.
    // Declared before the lock, so that it runs after the lock file went.
    auto tidy = qScopeGuard([&] {
        if (installed) {
            // Gone already when another process's install took it along.
            if (!QFile::remove(archive) && QFileInfo::exists(archive))
                qCInfo(lcRezuvPackage).noquote() << "tidy flash unZipFile fail" << archive;
        } else if (archive != keptArchive && !renameReplacing(archive, keptArchive)) {
            QFile::remove(archive);
        }
        releaseArchive(utf8(archivePath));
        if (madeFolder)
            QDir().rmdir(folder); // only when empty
    });

    QDir().mkpath(folder);
    const QString lockPath = folder + "/" + utf8(documentName) + ".lock";
    QLockFile lock(lockPath);
    if (!lockInstall(&lock, lockPath, folder, packageDir, documentName))
        return false;
    removeLeftovers(folder, utf8(documentName), installArchive);
    removeUnclaimedArchives(folder, utf8(documentName));
    // Under the name only the lock holder uses, so that the next install finds it if this
    // one is killed.
    if (moveReplacing(archive, installArchive))
        archive = installArchive;
    if (QFileInfo::exists(utf8(packageDocumentPath(packageDir, documentName)))) {
        // Another process installed it while this one downloaded: that package stays as it is.
        qCDebug(lcRezuvPackage).noquote()
            << "installed meanwhile:" << utf8(packageDocumentPath(packageDir, documentName));
        installed = true;
        return true;
    }
    installed = stageAndCommit(archive.toStdString(), archivePath, packageDir, tempDir, documentName);
    return installed;
}

} // namespace marlu
