// SPDX-License-Identifier: MIT
#include "quick/PackageSource.h"

#include <marlu/RezuvEvarLimits.h>

#include "common/Logging.h"
#include "document/PackageLayout.h"
#include "package/DownloaderThread.h"
#include "package/PackageInstall.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>

namespace marlu {

namespace {

// The per-user folder under which a package of kind (a folder name) named by key goes.
QString cacheFolder(const char* kind, const QByteArray& key)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
    return QStringLiteral("%1/rezuvevar/%2/%3").arg(base, QLatin1String(kind), hash);
}

QString withoutSuffix(const QString& fileName, const QString& suffix)
{
    return fileName.endsWith(suffix, Qt::CaseInsensitive) ? fileName.left(fileName.size() - suffix.size())
                                                          : QString();
}

} // namespace

PackageSource PackageSource::resolve(const QUrl& url, const QString& packageDir)
{
    PackageSource source;
    const QString scheme = url.scheme().toLower();
    QString path;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        const QString name = withoutSuffix(QFileInfo(url.path()).fileName(), QStringLiteral(".zip"));
        if (name.isEmpty()) {
            source.errorString = QStringLiteral("%1 names no .zip package").arg(url.toString());
            return source;
        }
        source.kind = Remote;
        source.remote = url;
        source.document = name;
        source.packageDir = !packageDir.isEmpty() ? packageDir : cacheFolder("downloads", url.toEncoded());
        return source;
    }
    if (scheme == QLatin1String("qrc"))
        path = QLatin1Char(':') + url.path();
    else if (url.isLocalFile())
        path = url.toLocalFile();
    else if (scheme.isEmpty())
        path = url.path(); // a plain path, or a :/ resource path
    else {
        source.errorString = QStringLiteral("%1: the scheme %2 is not supported").arg(url.toString(), scheme);
        return source;
    }

    const QFileInfo info(path);
    const QString document = withoutSuffix(info.fileName(), QStringLiteral(".flajson"));
    if (!document.isEmpty()) {
        source.kind = Document;
        source.document = document;
        // The folder as written, not made absolute: a :/ path must keep its prefix.
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        source.packageDir = slash < 0    ? QStringLiteral(".")
                            : slash == 0 ? QStringLiteral("/")
                                         : path.left(slash);
        return source;
    }
    const QString archived = withoutSuffix(info.fileName(), QStringLiteral(".zip"));
    if (!archived.isEmpty()) {
        source.kind = Archive;
        source.document = archived;
        source.archive = path;
        source.packageDir = packageDir;
        return source;
    }
    source.errorString =
        QStringLiteral("%1 is neither a .flajson document nor a .zip package").arg(url.toString());
    return source;
}

bool PackageSource::unpack()
{
    auto fail = [this](const QString& why) {
        errorString = why;
        qCWarning(lcRezuvPackage).noquote() << why;
        return false;
    };
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1 could not be opened").arg(archive));
    // The bound a download has, before anything of the archive is read.
    const qint64 archiveLimit = RezuvEvarLimits::limit(RezuvEvarLimits::ArchiveBytes);
    if (file.size() > archiveLimit)
        return fail(QStringLiteral("%1 is %2 bytes, more than the limit of %3")
                        .arg(archive)
                        .arg(file.size())
                        .arg(archiveLimit));
    // Named by the content: a new build of the application with a changed archive unpacks
    // afresh instead of showing the package of the last one. Read in pieces, so that a large
    // archive never sits in memory whole.
    if (packageDir.isEmpty()) {
        QCryptographicHash sha1(QCryptographicHash::Sha1);
        if (!sha1.addData(&file))
            return fail(QStringLiteral("%1 could not be read").arg(archive));
        packageDir = cacheFolder("archives", sha1.result());
    }
    file.close();
    const std::string dir = packageDir.toStdString();
    const std::string name = document.toStdString();
    if (QFileInfo::exists(QString::fromStdString(packageDocumentPath(dir, name))))
        return true;
    const std::string tempDir = packageTempDir(dir);
    if (!QDir().mkpath(QString::fromStdString(tempDir)) || !QDir().mkpath(packageDir))
        return fail(QStringLiteral("%1 could not be created").arg(packageDir));
    // The install takes over an archive file of its own in the download folder; QFile copies
    // out of the resources as well as from the file system.
    const QString copy = QString::fromStdString(packageArchivePath(tempDir, name)) + QStringLiteral(".part");
    QFile::remove(copy); // what an install killed before it took its copy over left
    if (!QFile::copy(archive, copy))
        return fail(QStringLiteral("%1 could not be written").arg(copy));
    // A copy out of the resources keeps their read-only mode; the install moves and removes it.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    if (!PackageInstall::install(copy.toStdString(), dir, tempDir, name))
        return fail(QStringLiteral("%1 could not be unpacked into %2").arg(archive, packageDir));
    return true;
}

void PackageSource::unpackInBackground(PackageSource source,
                                       std::function<void(const PackageSource&, bool)> done)
{
    DownloaderThread::postInstallJob([source = std::move(source), done = std::move(done)]() mutable {
        const bool unpacked = source.unpack();
        // The teardown of the application object ends the worker's jobs before it goes.
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [source = std::move(source), done = std::move(done), unpacked]() { done(source, unpacked); },
            Qt::QueuedConnection);
    });
}

} // namespace marlu
