#include "package/DownloaderThread.h"

#include "common/ApplicationTeardown.h"
#include "common/ErrorReport.h"
#include "document/PackageLayout.h"
#include "package/PackageInstall.h"
#include "package/PackageLogging.h"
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

std::atomic<int> stallTimeout{DownloaderThread::kStallTimeoutMs};

void logDebug(const QString& text)
{
    qCDebug(lcRezuvPackage).noquote() << text;
    reportError(text);
}

QString utf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// Saves the body of reply as the archive file of the package in tempDir: written under a new
// name of its own, then renamed to the archive's name, replacing what is there. A file or link
// that someone put at that name (the tmp folder may be the system's shared one) is never
// written through, and another process saving the same archive never truncates this one.
// Its path, or empty after a logged failure.
std::string saveArchive(QNetworkReply* reply, const std::string& tempDir, const std::string& documentName)
{
    // Without its directory the archive cannot be opened: the same report either way.
    const QString tempPath = utf8(tempDir);
    std::string archivePath = packageArchivePath(tempDir, documentName);
    QTemporaryFile archive(utf8(archivePath) + ".XXXXXX");
    if ((!QDir(tempPath).exists() && !QDir().mkpath(tempPath)) || !archive.open()) {
        logDebug(utf8("open fail" + tempDir + "/" + documentName));
        return std::string();
    }
    const QByteArray body = reply->readAll();
    bool saved = archive.write(body) == body.size();
    saved = archive.flush() && saved;
    if (!saved) {
        // A half-written archive is worth nothing: nothing of it is extracted or kept.
        logDebug(utf8("write fail" + archivePath) + " (" + archive.errorString() + ")");
        return std::string();
    }
    archive.close();
    if (!PackageInstall::renameReplacing(archive.fileName(), utf8(archivePath))) {
        logDebug(utf8("open fail" + tempDir + "/" + documentName));
        return std::string();
    }
    archive.setAutoRemove(false);
    return archivePath;
}

// What a view's errorString() says of a failed download: the HTTP status, or the network error.
QString downloadFailure(const QString& url, QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        return QStringLiteral("download of %1 failed: HTTP status %2 %3")
            .arg(url, status.toString(), reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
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
    if (!networkManager.load()) {
        networkManager = new QNetworkAccessManager;
        connect(networkManager.load(), &QNetworkAccessManager::finished, this, &DownloaderThread::fileDownloaded);
    }
    // Made before the first request, so that fileDownloaded always finds it.
    if (!eventLoop.load())
        eventLoop = new QEventLoop;

    QNetworkRequest request;
    request.setRawHeader("User-Agent", kRequestHeaderValue);
    request.setRawHeader("Referer", kRequestHeaderValue);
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
        eventLoop.load()->exec();
        if (!stopRequested)
            waitEnded.acquire();
    }

    if (stopRequested) {
        waitEnded.tryAcquire(waitEnded.available()); // a reply handled during the stop
        disconnect(networkManager.load(), nullptr, this, nullptr);
        if (inFlight)
            inFlight->abort();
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
    // Every path ends by releasing the reply and letting the run loop go on, also when a
    // host callback throws.
    struct Finish
    {
        DownloaderThread* service;
        QNetworkReply* reply;
        ~Finish()
        {
            reply->deleteLater();
            service->endWait();
        }
    } finish{this, reply};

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
        // The first request's fields serve the whole installation.
        const Waiter& first = waiting->front();
        if (reply->error() != QNetworkReply::NoError) {
            logDebug(utf8("network fail" + first.tempDir + "/" + first.documentName));
            qCDebug(lcRezuvPackage).noquote() << "download of" << utf8(key) << "failed:" << reply->errorString();
            reportError(downloadFailure(utf8(key), reply));
        } else {
            const std::string archivePath = saveArchive(reply, first.tempDir, first.documentName);
            outcome = !archivePath.empty()
                      && PackageInstall::install(archivePath, first.packageDir, first.tempDir,
                                                 first.documentName);
        }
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

bool DownloaderThread::unZipFile(const std::string& zipPath, const std::string& destDir)
{
    return ZipExtraction::extract(zipPath, destDir);
}

} // namespace marlu
