// SPDX-License-Identifier: MIT
#include "package/DownloaderThread.h"

#include "common/ApplicationTeardown.h"
#include "common/ErrorReport.h"
#include "document/PackageLayout.h"
#include "package/DownloadTransfer.h"
#include "package/PackageInstall.h"
#include "package/PackageLogging.h"
#include "package/TextConversion.h"
#include "package/ZipExtraction.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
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

namespace marlu {

// Defined together, in this order, so that they are destroyed in the reverse order.
QMutex downloadRegistryMutex;
DownloadRegistry downloadRegistry;
DownloaderThread downloaderThread;

namespace {

constexpr char kRequestHeaderValue[] = "Vellamoria";
// Set explicitly, so that Qt neither asks for gzip nor inflates on its own: an archive is
// compressed already, and an inflated body could be of any size.
constexpr char kAcceptEncoding[] = "identity";

std::atomic<int> stallTimeout{DownloaderThread::kStallTimeoutMs};

void logDebug(const QString& text)
{
    qCDebug(lcRezuvPackage).noquote() << text;
    reportError(text);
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

DownloaderThread::DownloaderThread() = default;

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
    QMutexLocker lock(&downloadRegistryMutex);
    downloadRegistry.clear();
    downloaderThread.runLoopActive = false;
    downloaderThread.stopRequested = false;
    downloaderThread.hookedToApplication = false;
}

void DownloaderThread::stop()
{
    // This may run at process exit, after the application object is gone, so nothing
    // here may rely on an event loop of the GUI thread. quit() is safe across threads and
    // also makes a wait that has not begun yet return at once.
    stopRequested = true;
    quit();
    wait();
    // Objects left by an earlier run belong to this thread: one more run deletes them there.
    if (networkManager.load() || eventLoop.load()) {
        start();
        wait();
    }
}

void DownloaderThread::setStallTimeoutMs(int ms)
{
    stallTimeout = ms;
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
    // A run that found the registry empty may still be on its way out of run(); starting a
    // running thread does nothing, so wait for that run to end first. It holds no lock and
    // waits for nothing by then, so this returns promptly.
    wait();
    hookApplicationTeardown(hookedToApplication, &DownloaderThread::stopForExit);
    start(QThread::InheritPriority);
}

void DownloaderThread::run()
{
    if (stopRequested) {
        releaseNetworkObjects();
        return;
    }
    // Each reply reaches fileDownloaded through its DownloadTransfer, once its archive file
    // is complete.
    if (!networkManager.load())
        networkManager = new QNetworkAccessManager;
    // Made before the first request, so that fileDownloaded always finds it.
    if (!eventLoop.load())
        eventLoop = new QEventLoop;

    QNetworkRequest request;
    request.setRawHeader("User-Agent", kRequestHeaderValue);
    request.setRawHeader("Referer", kRequestHeaderValue);
    request.setRawHeader("Accept-Encoding", kAcceptEncoding);
    request.setTransferTimeout(stallTimeout.load());
    // A redirect is handed on like any other answer, on Qt 6 too (which would follow it).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QPointer<QNetworkReply> inFlight;
    while (!stopRequested) {
        std::string key;
        {
            QMutexLocker lock(&downloadRegistryMutex);
            if (downloadRegistry.empty()) {
                runLoopActive = false;
                break;
            }
            key = downloadRegistry.firstKey();
        }
        const QByteArray keyBytes(key.data(), int(key.size()));
        request.setUrl(QUrl(QString::fromUtf8(keyBytes), QUrl::TolerantMode));
        // The reply's own URL may differ from the key (normalised); fileDownloaded needs the key.
        request.setAttribute(QNetworkRequest::User, keyBytes);
        inFlight = networkManager.load()->get(request);
        DownloadTransfer::watch(inFlight, this, key);
        eventLoop.load()->exec();
        if (!stopRequested)
            waitEnded.acquire();
    }

    if (stopRequested) {
        waitEnded.tryAcquire(waitEnded.available()); // a reply handled during the stop
        if (inFlight) {
            if (DownloadTransfer* transfer = DownloadTransfer::of(inFlight))
                transfer->abandon();
            inFlight->abort();
        }
        releaseNetworkObjects();
    }
}

void DownloaderThread::releaseNetworkObjects()
{
    delete networkManager.exchange(nullptr); // takes its replies along
    delete eventLoop.exchange(nullptr);
}

void DownloaderThread::endWait()
{
    if (QEventLoop* loop = eventLoop.load())
        QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
    // Qt wakes the receiving thread after queueing the call, through a descriptor of that
    // thread; the run loop must not end, and close it, before that wake-up is done.
    waitEnded.release();
}

void DownloaderThread::fileDownloaded(QNetworkReply* reply)
{
    // Every path ends by removing the archive file, releasing the reply and letting the run
    // loop go on, also when a host callback throws.
    DownloadTransfer* transfer = DownloadTransfer::of(reply);
    const auto finish = qScopeGuard([this, reply, transfer] {
        if (transfer)
            transfer->removeArchive();
        reply->deleteLater();
        endWait();
    });

    const QByteArray keyBytes = reply->request().attribute(QNetworkRequest::User).toByteArray();
    const std::string key(keyBytes.constData(), size_t(keyBytes.size()));

    std::unique_ptr<WaiterList> list;
    bool outcome = false;
    {
        QMutexLocker lock(&downloadRegistryMutex);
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
        // The first request's fields serve the whole installation.
        const Waiter& first = waiting->front();
        if (failed)
            reportFailure(reply, transfer, key, first);
        else
            outcome = PackageInstall::install(transfer->archivePath().toStdString(), first.packageDir,
                                              first.tempDir, first.documentName);
        if (transfer)
            transfer->removeArchive(); // before the callbacks, which may look at the folder
        list.reset(downloadRegistry.detach(key));
    }

    // Unlocked: a callback may reload, also the same URL, or destroy its view, whose
    // element then no longer refers to a live downloader.
    for (const Waiter& waiter : *list) {
        if (waiter.downloader && waiter.installedCallback) {
            const std::function<void(bool)> callback = waiter.installedCallback;
            callback(outcome);
        }
    }
}

void DownloaderThread::reportFailure(const QNetworkReply* reply, const DownloadTransfer* transfer,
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
    reportError(transfer && !transfer->failure().isEmpty()
                    ? QStringLiteral("download of %1 failed: %2").arg(utf8(key), why)
                    : downloadFailure(utf8(key), reply));
}

bool DownloaderThread::unZipFile(const std::string& zipPath, const std::string& destDir)
{
    return ZipExtraction::extract(zipPath, destDir);
}

} // namespace marlu
