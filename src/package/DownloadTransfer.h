// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>

class QNetworkReply;
class QTemporaryFile;

namespace marlu {

class DownloaderThread;

// One request of the download service, from the GET to the complete archive file, in the
// download thread. The body goes to a new, uniquely named file beside the package's archive
// path as it arrives, so the host never holds more of it than one read. The transfer is
// aborted, and the reply then reports OperationCanceledError, when the server announces or
// sends more than RezuvEvarLimits::ArchiveBytes, encodes the content although the request
// asked for the identity encoding, sends slower than LowSpeedBytesPerSecond for
// LowSpeedSeconds, or takes longer than RequestSeconds altogether.
//
// A child of its reply, it goes with it. Once the reply has finished and the file is complete
// and closed, it hands the reply to DownloaderThread::fileDownloaded in the service's thread;
// from then on it changes no more, and that thread reads it and removes the file.
class DownloadTransfer : public QObject
{
    Q_OBJECT
public:
    // What became of the body.
    enum class Saving {
        NotSaved,    // nothing arrived to keep: the server answered an error status, or nothing yet
        Saved,       // the whole body is in archivePath()
        Dropped,     // nobody waited for it when it came, so it was read and thrown away
        OpenFailed,  // the archive file could not be created
        WriteFailed, // the archive file could not be written; see saveError()
    };

    // Watches reply, issued for the registry key key, and hands it to service when done.
    static void watch(QNetworkReply* reply, DownloaderThread* service, const std::string& key);
    // The transfer of reply; null for a reply that watch() never saw.
    static DownloadTransfer* of(const QNetworkReply* reply);

    ~DownloadTransfer() override;

    // Ends the transfer without handing it over (the service is stopping). Download thread.
    void abandon();

    // Why the transfer was aborted by one of its limits; empty when it was not.
    QString failure() const { return abortReason; }
    Saving saving() const { return state; }
    // The complete archive while it is on disk; empty otherwise.
    QString archivePath() const { return savedPath; }
    // The file the body was written to, also after a failure removed it.
    QString archiveName() const { return fileName; }
    QString saveError() const { return writeError; }
    // Removes the archive file, logging when it cannot; later calls do nothing.
    void removeArchive();
    // Hands the complete archive file over to the caller, who removes it; empty when there is none.
    QString takeArchive();
    // The folder of the archive file when this transfer created it; empty otherwise.
    QString madeFolder() const { return createdFolder; }
    // Aborts the transfer because nobody waits for it any more. Download thread.
    void cancelUnwanted();
    bool wasUnwanted() const { return unwanted; }

private:
    DownloadTransfer(QNetworkReply* watched, DownloaderThread* receiver, const std::string& registryKey);

    void checkHeaders();
    void openArchive();
    void readBody();
    void checkRate();
    void finish();
    void closeArchive();
    void fail(const QString& why);
    // Hands received and total to the waiters, at most every kProgressIntervalMs unless final.
    void reportProgress(bool final);
    void failSave(Saving why, const QString& error);

    QNetworkReply* const reply;
    DownloaderThread* const service;
    const std::string key;
    // The limits in force when the request started.
    const qint64 archiveLimit;
    const qint64 lowSpeedBytes;
    const qint64 lowSpeedMs;

    std::unique_ptr<QTemporaryFile> archive; // open while the body arrives
    QByteArray buffer;                       // one read
    qint64 received = 0;
    QElapsedTimer clock;
    QTimer rateTick;
    QTimer deadline;
    qint64 windowStartMs = 0; // the rate is judged over the time since then
    qint64 windowStartBytes = 0;
    bool headersChecked = false;
    bool keepBody = false;
    bool handedOver = false;
    QString createdFolder;
    bool unwanted = false;
    qint64 total = -1; // announced by Content-Length; -1 when not
    QElapsedTimer progressClock;
    qint64 reportedBytes = 0; // the last progress handed on
    qint64 reportedTotal = -1;

    Saving state = Saving::NotSaved;
    QString abortReason;
    QString savedPath;
    QString fileName;
    QString writeError;
};

} // namespace marlu
