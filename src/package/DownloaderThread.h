// SPDX-License-Identifier: MIT
#pragma once

#include "common/PrivateExport.h"
#include "package/DownloadRegistry.h"

#include <QMutex>
#include <QObject>
#include <QThread>

#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace marlu {

class DownloadTransfer;

// The process-wide download service: fetches the URLs of downloadRegistry one at a time,
// first come, first served, and hands every finished reply to fileDownloaded in the thread
// the object belongs to (the GUI thread). The requests are made by a worker object that lives
// in a plain QThread of the service, the download thread, which runs while the registry
// holds entries; the worker takes up the next URL when fileDownloaded is done with the last.
// Each body is streamed to a file of its own beside the archive path as it arrives, within
// the limits of RezuvEvarLimits (size, rate, duration); see DownloadTransfer.
class REZUVEVAR_PRIVATE_EXPORT DownloaderThread : public QObject
{
    Q_OBJECT
public:
    // A request that transfers nothing for this long is aborted and reported as a network
    // failure; otherwise one silent server would hold up every later download for good.
    static constexpr int kStallTimeoutMs = 60 * 1000;

    DownloaderThread();
    // Ends the run, aborts a request in flight and joins the download thread.
    ~DownloaderThread() override;

    // Called with downloadRegistryMutex held by a request that has just added an entry.
    // True when the download thread will not look at the registry again by itself, so the
    // caller must launch() it once it has unlocked.
    bool activateLocked();
    // Starts the run claimed by activateLocked, after the previous run has ended.
    void launch();
    // Blocks until the download thread has ended its run (the registry was found empty),
    // at most ms; true when no run is under way. For tests and programs that end.
    bool wait(unsigned long ms = ULONG_MAX) { return thread.wait(ms); }

    // The end of one finished request, in the GUI thread, once its archive file is complete.
    // A failed download calls its waiters back at once. A complete archive goes to the install
    // worker, which installs it into each distinct package directory that asked for it (see
    // PackageInstall); the waiters are called back when that is done, each with the outcome
    // of its own directory. The GUI thread never waits for the install or its lock.
    void fileDownloaded(QNetworkReply* reply);
    // Ends the waiting of downloader's requests for every URL but keepUrl (all when empty):
    // they leave the registry or the install under way and are returned, in the order they
    // asked, for the caller to call back. A transfer nobody waits for any more is aborted; a
    // URL not yet fetched is dropped. GUI thread.
    WaiterList endRequests(const RezuvEvarDownloader* downloader, const std::string& keepUrl);
    // Hands the progress of the transfer of key to its waiters. GUI thread.
    void deliverProgress(const std::string& key, qint64 received, qint64 total);
    // Extracts every entry of the archive at zipPath below destDir; false at the first
    // failure, with one log line saying what and where. Entries before it stay on disk.
    // Done by ZipExtraction::extract (an install extracts into a staging folder through
    // PackageInstall); uses no field of the service.
    bool unZipFile(const std::string& zipPath, const std::string& destDir);

    // The manager the runs share; null before the first run and after a stop.
    QNetworkAccessManager* getNetworkManager() const { return networkManager.load(); }

    // For tests only: the stall timeout of the requests of later runs.
    static void setStallTimeoutMs(int ms);
    // Runs job on the thread that installs downloaded archives, after the installs queued
    // before it, for an install that needs no download. The application's teardown lets the
    // queued jobs end first, as it does the installs of downloads. Any thread.
    static void postInstallJob(std::function<void()> job);

private:
    class Worker;
    struct InstallTarget;
    // The requests of one complete archive while the worker installs it.
    struct PendingInstall
    {
        std::string key;
        WaiterList waiters;
        std::vector<size_t> targetOf; // the InstallTarget of each waiter
    };

    // The one log line of a download that brought no archive to install; returns what the
    // errorString() of its views says.
    static QString reportFailure(const QNetworkReply* reply, const DownloadTransfer* transfer,
                                 const std::string& key, const Waiter& first);
    // Starts the install of the archive at archivePath for the waiters of key. GUI thread.
    // madeFolder, when not empty, is the archive's folder that its download created.
    void startInstall(const std::string& key, WaiterList waiters, const QString& archivePath,
                      const QString& madeFolder);
    // Calls back the waiters of install id with the outcomes of its targets. GUI thread.
    void installed(quint64 id, const std::vector<InstallTarget>& targets);
    // Settles the entries of emptied (their lists became empty): a URL not in flight is
    // dropped, the one in flight is aborted. downloadRegistryMutex held.
    void dropUnwantedLocked(const std::vector<std::string>& emptied);
    // Lets the worker take up the next URL. GUI thread.
    void requestNext();
    // Ends a run, aborting a request in flight, and deletes the network manager in the
    // download thread, which owns it. GUI thread, or the process's exit.
    void stop();
    static void stopForExit();

    std::atomic_bool stopRequested{false};
    // True once stopForExit is registered with the current application object.
    std::atomic_bool hookedToApplication{false};
    // Lives in the download thread; created by the first run, kept for later runs.
    std::atomic<QNetworkAccessManager*> networkManager{nullptr};
    // Guarded by downloadRegistryMutex. True from the request that launches a run until that
    // run has found the registry empty under the lock and decided to end.
    bool runLoopActive = false;
    // Guarded by downloadRegistryMutex: the registry key of the request in flight; empty when none.
    std::string inFlightKey;
    // The download thread, a plain one: its event loop runs the worker.
    QThread thread;
    // Lives in thread; made and destroyed with the service.
    std::unique_ptr<Worker> worker;
    // GUI thread only: the installs under way, by number.
    std::map<quint64, PendingInstall> pendingInstalls;
    quint64 installSerial = 0;
};

// The process-wide objects of the service, constructed in this order and destroyed in the
// reverse order, so the service stops before the registry and its lock go.
extern QMutex downloadRegistryMutex;
extern DownloadRegistry downloadRegistry;
extern DownloaderThread downloaderThread;

} // namespace marlu
