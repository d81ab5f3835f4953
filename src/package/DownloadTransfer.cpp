// SPDX-License-Identifier: MIT
#include "package/DownloadTransfer.h"

#include <marlu/RezuvEvarLimits.h>

#include "document/PackageLayout.h"
#include "package/DownloaderThread.h"
#include "package/PackageInstall.h"
#include "package/PackageLogging.h"
#include "package/TextConversion.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTemporaryFile>

#include <algorithm>
#include <climits>
#include <utility>

namespace marlu {

namespace {

constexpr qint64 kReadBufferBytes = 1 << 20; // what Qt may hold for a reply between two reads
constexpr int kReadBytes = 64 * 1024;        // one read from the reply into the file
constexpr int kRateTickMs = 1000;            // the rate is judged once a second, as curl does
constexpr char kIdentityEncoding[] = "identity";
constexpr qint64 kProgressIntervalMs = 100; // a progress bar needs no more than ten steps a second

int milliseconds(qint64 seconds)
{
    return int(std::min<qint64>(seconds, INT_MAX / 1000) * 1000);
}

// Where the first request still waiting for key wants its archive; false when none waits.
bool archiveDestination(const std::string& key, std::string& tempDir, std::string& documentName)
{
    QMutexLocker lock(&downloadRegistryMutex);
    const WaiterList* waiting = downloadRegistry.find(key);
    if (!waiting || waiting->empty() || !waiting->front().downloader)
        return false;
    tempDir = waiting->front().tempDir;
    documentName = waiting->front().documentName;
    return true;
}

} // namespace

void DownloadTransfer::watch(QNetworkReply* reply, DownloaderThread* service, const std::string& key)
{
    auto* transfer = new DownloadTransfer(reply, service, key);
    // Some replies (an unparsable URL) may be finished before anyone could connect.
    if (reply->isFinished())
        transfer->finish();
}

DownloadTransfer* DownloadTransfer::of(const QNetworkReply* reply)
{
    return reply ? reply->findChild<DownloadTransfer*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

DownloadTransfer::DownloadTransfer(QNetworkReply* watched, DownloaderThread* receiver,
                                   const std::string& registryKey)
    : QObject(watched)
    , reply(watched)
    , service(receiver)
    , key(registryKey)
    , archiveLimit(RezuvEvarLimits::limit(RezuvEvarLimits::ArchiveBytes))
    , lowSpeedBytes(RezuvEvarLimits::limit(RezuvEvarLimits::LowSpeedBytesPerSecond))
    , lowSpeedMs(qint64(milliseconds(RezuvEvarLimits::limit(RezuvEvarLimits::LowSpeedSeconds))))
{
    // Without a bound Qt reads on while this thread writes, and keeps what it read meanwhile.
    reply->setReadBufferSize(kReadBufferBytes);
    buffer.resize(kReadBytes);
    connect(reply, &QNetworkReply::metaDataChanged, this, &DownloadTransfer::checkHeaders);
    connect(reply, &QNetworkReply::readyRead, this, &DownloadTransfer::readBody);
    connect(reply, &QNetworkReply::finished, this, &DownloadTransfer::finish);

    clock.start();
    connect(&rateTick, &QTimer::timeout, this, &DownloadTransfer::checkRate);
    rateTick.start(kRateTickMs);
    const qint64 seconds = RezuvEvarLimits::limit(RezuvEvarLimits::RequestSeconds);
    connect(&deadline, &QTimer::timeout, this,
            [this, seconds] { fail(QString("still running after %1 s").arg(seconds)); });
    deadline.setSingleShot(true);
    deadline.start(milliseconds(seconds));
}

DownloadTransfer::~DownloadTransfer()
{
    archive.reset();
    removeArchive();
}

void DownloadTransfer::abandon()
{
    handedOver = true;
    disconnect(reply, nullptr, this, nullptr);
    rateTick.stop();
    deadline.stop();
}

void DownloadTransfer::checkHeaders()
{
    if (headersChecked || handedOver)
        return;
    headersChecked = true;
    // Qt inflates on its own only what it asked to be compressed; this request asked for the
    // identity encoding, so an encoded body would reach the install still encoded. An archive
    // is compressed already, and an encoded one can inflate to any size.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != kIdentityEncoding)
        return fail("the content is encoded as " + QString::fromLatin1(encoding) + ", not as asked");
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        total = length.toLongLong();
    if (length.isValid() && length.toLongLong() > archiveLimit)
        return fail(QString("%1 bytes announced, more than the limit of %2")
                        .arg(length.toLongLong())
                        .arg(archiveLimit));
    // Qt reports such a status as an error when the reply ends; its page is no archive.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400)
        return;
    keepBody = true;
    openArchive();
}

void DownloadTransfer::openArchive()
{
    std::string tempDir;
    std::string documentName;
    if (!archiveDestination(key, tempDir, documentName)) {
        state = Saving::Dropped;
        return;
    }
    // A new file with a name of its own, never an existing file or a link planted there: the
    // folder may be a shared one such as /tmp, and another process may install the same package.
    const QString folder = utf8(tempDir);
    archive.reset(new QTemporaryFile(utf8(packageArchivePath(tempDir, documentName)) + ".XXXXXX"));
    archive->setAutoRemove(false); // removeArchive() removes it, once
    const bool existed = QDir(folder).exists();
    const bool haveFolder = existed || QDir().mkpath(folder);
    if (!existed && haveFolder)
        createdFolder = folder;
    if (!haveFolder || !archive->open()) {
        const QString error = haveFolder ? archive->errorString() : QString("no folder " + folder);
        archive.reset();
        return failSave(Saving::OpenFailed, error);
    }
    fileName = archive->fileName();
    if (!PackageInstall::claimArchive(fileName))
        qCDebug(lcRezuvPackage).noquote()
            << "can not claim" << fileName << "against the tidying of other installs";
    savedPath = fileName;
    state = Saving::Saved;
}

void DownloadTransfer::readBody()
{
    checkHeaders();
    while (!handedOver && reply->bytesAvailable() > 0) {
        const qint64 count = reply->read(buffer.data(), buffer.size());
        if (count <= 0)
            return;
        received += count;
        if (received > archiveLimit)
            return fail(QString("more than the limit of %1 bytes sent").arg(archiveLimit));
        if (archive && archive->write(buffer.constData(), count) != count)
            return failSave(Saving::WriteFailed, archive->errorString());
    }
    if (keepBody && state == Saving::Saved)
        reportProgress(false);
}

void DownloadTransfer::reportProgress(bool final)
{
    if (!final && progressClock.isValid() && progressClock.elapsed() < kProgressIntervalMs)
        return;
    const qint64 got = received;
    const qint64 of = final ? received : total;
    if (progressClock.isValid() && got == reportedBytes && of == reportedTotal)
        return; // said already
    progressClock.start();
    reportedBytes = got;
    reportedTotal = of;
    DownloaderThread* target = service;
    const std::string url = key;
    QMetaObject::invokeMethod(
        service, [target, url, got, of] { target->deliverProgress(url, got, of); }, Qt::QueuedConnection);
}

void DownloadTransfer::checkRate()
{
    // The window restarts whenever the rate since its start reaches the floor, so only a rate
    // that stays below the floor for the whole period ends the transfer.
    const qint64 now = clock.elapsed();
    const qint64 span = now - windowStartMs;
    const qint64 got = received - windowStartBytes;
    if (double(got) * 1000.0 >= double(lowSpeedBytes) * double(span)) {
        windowStartMs = now;
        windowStartBytes = received;
    } else if (span >= lowSpeedMs) {
        fail(QString("slower than %1 bytes/s for %2 s").arg(lowSpeedBytes).arg(lowSpeedMs / 1000));
    }
}

void DownloadTransfer::finish()
{
    if (handedOver)
        return;
    if (abortReason.isEmpty() && reply->error() == QNetworkReply::NoError) {
        checkHeaders(); // a reply that ended before its headers were announced
        readBody();     // what came with the end
        if (abortReason.isEmpty() && keepBody && state == Saving::NotSaved)
            openArchive(); // an empty body is still the archive the server sent
        if (abortReason.isEmpty())
            closeArchive();
    }
    handedOver = true;
    rateTick.stop();
    deadline.stop();
    archive.reset();
    if (!abortReason.isEmpty() || reply->error() != QNetworkReply::NoError)
        removeArchive(); // an archive that did not arrive whole is worth nothing
    else if (state == Saving::Saved)
        reportProgress(true); // the whole archive: received is the total

    QPointer<QNetworkReply> finished(reply);
    DownloaderThread* target = service;
    // Queued into the service's thread; the reply is gone only if the service stopped meanwhile.
    QMetaObject::invokeMethod(
        service,
        [target, finished] {
            if (finished)
                target->fileDownloaded(finished);
        },
        Qt::QueuedConnection);
}

void DownloadTransfer::closeArchive()
{
    if (!archive)
        return;
    if (!archive->flush())
        return failSave(Saving::WriteFailed, archive->errorString());
    archive->close();
}

void DownloadTransfer::fail(const QString& why)
{
    if (handedOver || !abortReason.isEmpty())
        return;
    abortReason = why;
    // Aborting finishes the reply, and so this transfer, at once. A reply that has ended
    // already is inside finish(), which goes on with the reason set.
    if (!reply->isFinished())
        reply->abort();
}

void DownloadTransfer::failSave(Saving why, const QString& error)
{
    state = why;
    writeError = error;
    fail("the archive file "
         + (why == Saving::OpenFailed ? QString("cannot be created") : QString("cannot be written")) + ": "
         + error);
}

void DownloadTransfer::cancelUnwanted()
{
    if (handedOver)
        return;
    unwanted = true;
    fail("nobody waits for it any more");
}

QString DownloadTransfer::takeArchive()
{
    return std::exchange(savedPath, QString());
}

void DownloadTransfer::removeArchive()
{
    if (savedPath.isEmpty())
        return;
    const QString path = savedPath;
    savedPath.clear();
    PackageInstall::releaseArchive(path);
    if (QFile::exists(path) && !QFile::remove(path))
        qCInfo(lcRezuvPackage).noquote() << "tidy flash unZipFile fail" << path;
}

} // namespace marlu
