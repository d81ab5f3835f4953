// SPDX-License-Identifier: MIT
#include "package/DownloaderThread.h"

#include "common/ApplicationTeardown.h"
#include "common/ErrorReport.h"
#include "document/PackageLayout.h"
#include "package/DownloadTransfer.h"
#include "package/InstallWorker.h"
#include "package/PackageInstall.h"
#include "package/PackageLogging.h"
#include "package/TextConversion.h"
#include "package/ZipExtraction.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QString>
#include <QTemporaryFile>
#include <QUrl>

#include <memory>
#include <utility>

namespace marlu {

// Defined together, in this order, so that they are destroyed in the reverse order.
QMutex downloadRegistryMutex;
DownloadRegistry downloadRegistry;
DownloaderThread downloaderThread;

namespace {

// The installs of complete archives; destroyed before the service, so its jobs end first.
InstallWorker installWorker;

constexpr char kRequestHeaderValue[] = "Vellamoria";
// Set explicitly, so that Qt neither asks for gzip nor inflates on its own: an archive is
// compressed already, and an inflated body could be of any size.
constexpr char kAcceptEncoding[] = "identity";

std::atomic<int> stallTimeout{DownloaderThread::kStallTimeoutMs};

void logDebug(const QString& text)
{
    qCDebug(lcRezuvPackage).noquote() << text;
}

// What a view's errorString() says of a failed download: the HTTP status, or the network error.
QString downloadFailure(const QString& url, const QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        return QStringLiteral("download of %1 failed: HTTP status %2 %3")
            .arg(url, status.toString(),
                 reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    return QStringLiteral("download of %1 failed: %2").arg(url, reply->errorString());
}

} // namespace

// The service's side in the download thread: one request at a time. Made with the service and
// moved to its thread before that first runs; every member function runs in that thread.
class DownloaderThread::Worker : public QObject
{
public:
    explicit Worker(DownloaderThread& owner)
        : service(owner)
    {
    }

    // The start of a run, and the end of each request: issues the request of the registry's
    // first URL, or ends the run when the registry is empty or the service stops.
    void takeNext();
    // Aborts the reply in flight when it is still for key and nobody waits for it.
    void cancelUnwanted(const std::string& key);
    // Aborts the reply in flight without handing it over, deletes the manager (which takes
    // its replies along) and ends the run.
    void shutDown();

private:
    DownloaderThread& service;
    QPointer<QNetworkReply> current; // the reply in flight
};

void DownloaderThread::Worker::takeNext()
{
    if (service.stopRequested) {
        shutDown();
        return;
    }
    std::string key;
    {
        QMutexLocker lock(&downloadRegistryMutex);
        if (downloadRegistry.empty()) {
            service.runLoopActive = false;
            thread()->quit();
            return;
        }
        key = downloadRegistry.firstKey();
        service.inFlightKey = key;
    }
    QNetworkAccessManager* manager = service.networkManager.load();
    if (!manager) {
        manager = new QNetworkAccessManager;
        service.networkManager = manager;
    }

    QNetworkRequest request;
    request.setRawHeader("User-Agent", kRequestHeaderValue);
    request.setRawHeader("Referer", kRequestHeaderValue);
    request.setRawHeader("Accept-Encoding", kAcceptEncoding);
    request.setTransferTimeout(stallTimeout.load());
    // A redirect is handed on like any other answer, on Qt 6 too (which would follow it).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QByteArray keyBytes(key.data(), int(key.size()));
    request.setUrl(QUrl(QString::fromUtf8(keyBytes), QUrl::TolerantMode));
    // The reply's own URL may differ from the key (normalised); fileDownloaded needs the key.
    request.setAttribute(QNetworkRequest::User, keyBytes);
    current = manager->get(request);
    // Each reply reaches fileDownloaded through its DownloadTransfer, once its archive file
    // is complete.
    DownloadTransfer::watch(current, &service, key);
}

void DownloaderThread::Worker::cancelUnwanted(const std::string& key)
{
    if (!current)
        return;
    const QByteArray keyBytes = current->request().attribute(QNetworkRequest::User).toByteArray();
    if (key != std::string(keyBytes.constData(), size_t(keyBytes.size())))
        return;
    {
        QMutexLocker lock(&downloadRegistryMutex);
        const WaiterList* waiting = downloadRegistry.find(key);
        if (waiting && !waiting->empty())
            return; // someone asked again meanwhile
    }
    if (DownloadTransfer* transfer = DownloadTransfer::of(current))
        transfer->cancelUnwanted();
}

void DownloaderThread::Worker::shutDown()
{
    if (current) {
        if (DownloadTransfer* transfer = DownloadTransfer::of(current))
            transfer->abandon();
        current->abort();
    }
    delete service.networkManager.exchange(nullptr);
    thread()->quit();
}

DownloaderThread::DownloaderThread()
    : worker(new Worker(*this))
{
    thread.setObjectName(QStringLiteral("rezuvevar download"));
    worker->moveToThread(&thread);
    Worker* const inThread = worker.get();
    connect(
        &thread, &QThread::started, inThread, [inThread] { inThread->takeNext(); }, Qt::DirectConnection);
}

DownloaderThread::~DownloaderThread()
{
    stop();
}

// Qt releases the network objects of a request in flight completely only while the
// application object exists, so its teardown stops the service first. The requests made
// under that application are dropped, and their views are not called back; an application
// made later finds the service idle and ready.
void DownloaderThread::stopForExit()
{
    downloaderThread.stop();
    // An install under way gives up its wait for a lock and ends; its views are not called back.
    PackageInstall::setStopping(true);
    installWorker.stop();
    PackageInstall::setStopping(false);
    downloaderThread.pendingInstalls.clear();
    QMutexLocker lock(&downloadRegistryMutex);
    downloadRegistry.clear();
    downloaderThread.inFlightKey.clear();
    downloaderThread.runLoopActive = false;
    downloaderThread.stopRequested = false;
    downloaderThread.hookedToApplication = false;
}

void DownloaderThread::stop()
{
    // This may run at process exit, after the application object is gone, so nothing here
    // may rely on an event loop of the GUI thread. The worker's queue is the download
    // thread's: the shut-down goes behind what the worker has still to do.
    stopRequested = true;
    Worker* const inThread = worker.get();
    if (thread.isRunning())
        QMetaObject::invokeMethod(
            inThread, [inThread] { inThread->shutDown(); }, Qt::QueuedConnection);
    thread.wait();
    // A run that ended by itself left the manager, which belongs to the download thread:
    // one more run deletes it there (it begins with the shut-down, as stopRequested is set).
    if (networkManager.load()) {
        thread.start();
        thread.wait();
    }
    // What the worker was sent after its run had ended is for no later run.
    QCoreApplication::removePostedEvents(inThread);
}

void DownloaderThread::setStallTimeoutMs(int ms)
{
    stallTimeout = ms;
}

void DownloaderThread::postInstallJob(std::function<void()> job)
{
    hookApplicationTeardown(downloaderThread.hookedToApplication, &DownloaderThread::stopForExit);
    installWorker.post(std::move(job));
}

bool DownloaderThread::activateLocked()
{
    if (runLoopActive || stopRequested)
        return false;
    runLoopActive = true;
    return true;
}

void DownloaderThread::launch()
{
    if (stopRequested)
        return;
    // A run that found the registry empty may still be on its way out; starting a running
    // thread does nothing, so wait for that run to end first. It holds no lock and waits for
    // nothing by then, so this returns promptly.
    thread.wait();
    hookApplicationTeardown(hookedToApplication, &DownloaderThread::stopForExit);
    thread.start(QThread::InheritPriority);
}

void DownloaderThread::requestNext()
{
    Worker* const inThread = worker.get();
    QMetaObject::invokeMethod(
        inThread, [inThread] { inThread->takeNext(); }, Qt::QueuedConnection);
}

struct DownloaderThread::InstallTarget
{
    std::string packageDir;
    std::string tempDir;
    std::string documentName;
    bool installed = false;
    QString error; // why it was not
};

void DownloaderThread::fileDownloaded(QNetworkReply* reply)
{
    // Every path ends by removing an archive file nobody took, releasing the reply and letting
    // the run loop go on, also when a host callback throws.
    DownloadTransfer* transfer = DownloadTransfer::of(reply);
    bool installing = false; // the install worker took the archive and its folder over
    const auto finish = qScopeGuard([this, reply, transfer, &installing] {
        if (transfer && !installing) {
            transfer->removeArchive();
            if (!transfer->madeFolder().isEmpty())
                QDir().rmdir(transfer->madeFolder()); // only when empty
        }
        reply->deleteLater();
        requestNext();
    });

    const QByteArray keyBytes = reply->request().attribute(QNetworkRequest::User).toByteArray();
    const std::string key(keyBytes.constData(), size_t(keyBytes.size()));

    std::unique_ptr<WaiterList> list;
    QString failure;
    {
        QMutexLocker lock(&downloadRegistryMutex);
        if (inFlightKey == key)
            inFlightKey.clear();
        WaiterList* waiting = downloadRegistry.find(key);
        if (key.empty() || !waiting) {
            downloadRegistry.remove(key);
            return;
        }
        if (waiting->empty()) {
            // Every view that asked has gone: the body is discarded.
            downloadRegistry.remove(key);
            return;
        }
        if (transfer && transfer->wasUnwanted())
            return; // aborted while nobody waited; asked for again since, so fetched again
        if (!waiting->front().downloader) {
            qCInfo(lcRezuvPackage).noquote() << "marlu::DownloaderThread::fileDownloaded"
                                             << "error download" << utf8(key);
            downloadRegistry.remove(key);
            return;
        }
        const bool failed = !transfer || !transfer->failure().isEmpty()
                            || reply->error() != QNetworkReply::NoError;
        if (!failed && transfer->saving() == DownloadTransfer::Saving::Dropped)
            return; // nobody waited when the body came; fetched again for the requests made since
        if (failed)
            failure = reportFailure(reply, transfer, key, waiting->front());
        list.reset(downloadRegistry.detach(key));
    }

    if (failure.isEmpty()) {
        installing = true;
        startInstall(key, std::move(*list), transfer->takeArchive(), transfer->madeFolder());
        return;
    }
    // Unlocked: a callback may reload, also the same URL, or destroy its view, whose
    // element then no longer refers to a live downloader.
    for (const Waiter& waiter : *list) {
        if (waiter.downloader && waiter.done) {
            const std::function<void(bool, const QString&)> callback = waiter.done;
            callback(false, failure);
        }
    }
}

void DownloaderThread::startInstall(const std::string& key, WaiterList waiters, const QString& archivePath,
                                    const QString& madeFolder)
{
    // One install per distinct package: each waiter gets the outcome of its own directory.
    PendingInstall pending{key, std::move(waiters), {}};
    std::vector<InstallTarget> targets;
    for (const Waiter& waiter : pending.waiters) {
        size_t at = 0;
        while (at < targets.size()
               && (targets[at].packageDir != waiter.packageDir || targets[at].tempDir != waiter.tempDir
                   || targets[at].documentName != waiter.documentName))
            ++at;
        if (at == targets.size() && waiter.downloader)
            targets.push_back({waiter.packageDir, waiter.tempDir, waiter.documentName, false, QString()});
        pending.targetOf.push_back(at);
    }
    const quint64 id = ++installSerial;
    pendingInstalls.emplace(id, std::move(pending));

    const std::string archive = archivePath.toStdString();
    installWorker.post([this, id, targets, archive, madeFolder]() mutable {
        for (size_t i = 0; i < targets.size(); ++i) {
            InstallTarget& target = targets[i];
            // Each install takes its archive over: all but the last get a copy of their own.
            std::string own = archive;
            if (i + 1 < targets.size()) {
                own = PackageInstall::copyArchive(archive, target.tempDir, target.documentName);
                if (own.empty()) {
                    target.error = "can not copy the archive " + utf8(archive) + " into "
                                   + utf8(target.tempDir);
                    qCDebug(lcRezuvPackage).noquote() << target.error;
                    continue;
                }
            }
            ErrorCapture capture;
            target.installed = PackageInstall::install(own, target.packageDir, target.tempDir,
                                                       target.documentName);
            target.error = capture.text();
        }
        QFile::remove(utf8(archive)); // left only when no install could take it
        PackageInstall::releaseArchive(utf8(archive));
        if (!madeFolder.isEmpty())
            QDir().rmdir(madeFolder); // only when empty
        QMetaObject::invokeMethod(
            this, [this, id, targets] { installed(id, targets); }, Qt::QueuedConnection);
    });
}

void DownloaderThread::installed(quint64 id, const std::vector<InstallTarget>& targets)
{
    const auto found = pendingInstalls.find(id);
    if (found == pendingInstalls.end())
        return; // dropped with its application
    const PendingInstall pending = std::move(found->second);
    pendingInstalls.erase(found);
    for (size_t i = 0; i < pending.waiters.size(); ++i) {
        const Waiter& waiter = pending.waiters[i];
        if (!waiter.downloader || !waiter.done || pending.targetOf[i] >= targets.size())
            continue;
        const InstallTarget& target = targets[pending.targetOf[i]];
        QString why;
        if (!target.installed)
            why = target.error.isEmpty()
                      ? "the package of " + utf8(packageDocumentPath(target.packageDir, target.documentName))
                            + " could not be installed"
                      : target.error;
        const std::function<void(bool, const QString&)> callback = waiter.done;
        callback(target.installed, why);
    }
}

WaiterList DownloaderThread::endRequests(const RezuvEvarDownloader* downloader, const std::string& keepUrl)
{
    WaiterList ended;
    {
        QMutexLocker lock(&downloadRegistryMutex);
        std::vector<std::string> emptied;
        ended = downloadRegistry.takeWaiters(downloader, keepUrl, emptied);
        dropUnwantedLocked(emptied);
    }
    for (auto& entry : pendingInstalls) {
        PendingInstall& pending = entry.second;
        if (!keepUrl.empty() && pending.key == keepUrl)
            continue;
        for (Waiter& waiter : pending.waiters) {
            if (waiter.downloader == downloader) {
                ended.push_back(waiter);
                waiter.downloader.clear(); // never called back by the install
            }
        }
    }
    return ended;
}

void DownloaderThread::dropUnwantedLocked(const std::vector<std::string>& emptied)
{
    for (const std::string& key : emptied) {
        if (key != inFlightKey) {
            downloadRegistry.remove(key);
            continue;
        }
        Worker* const inThread = worker.get();
        QMetaObject::invokeMethod(
            inThread, [inThread, key] { inThread->cancelUnwanted(key); }, Qt::QueuedConnection);
    }
}

void DownloaderThread::deliverProgress(const std::string& key, qint64 received, qint64 total)
{
    std::vector<std::pair<QPointer<RezuvEvarDownloader>, std::function<void(qint64, qint64)>>> targets;
    {
        QMutexLocker lock(&downloadRegistryMutex);
        if (const WaiterList* waiting = downloadRegistry.find(key)) {
            for (const Waiter& waiter : *waiting)
                if (waiter.downloader && waiter.progress)
                    targets.emplace_back(waiter.downloader, waiter.progress);
        }
    }
    // Unlocked: a slot may reload, abort or destroy its view.
    for (const auto& target : targets)
        if (target.first)
            target.second(received, total);
}

QString DownloaderThread::reportFailure(const QNetworkReply* reply, const DownloadTransfer* transfer,
                                        const std::string& key, const Waiter& first)
{
    const QString why = transfer && !transfer->failure().isEmpty() ? transfer->failure()
                                                                   : reply->errorString();
    if (transfer && transfer->saving() == DownloadTransfer::Saving::OpenFailed)
        logDebug(utf8("open fail" + first.tempDir + "/" + first.documentName));
    else if (transfer && transfer->saving() == DownloadTransfer::Saving::WriteFailed)
        logDebug("write fail" + transfer->archiveName() + " (" + transfer->saveError() + ")");
    else
        logDebug(utf8("network fail" + first.tempDir + "/" + first.documentName));
    qCDebug(lcRezuvPackage).noquote() << "download of" << utf8(key) << "failed:" << why;
    return transfer && !transfer->failure().isEmpty()
               ? QStringLiteral("download of %1 failed: %2").arg(utf8(key), why)
               : downloadFailure(utf8(key), reply);
}

bool DownloaderThread::unZipFile(const std::string& zipPath, const std::string& destDir)
{
    return ZipExtraction::extract(zipPath, destDir);
}

} // namespace marlu
