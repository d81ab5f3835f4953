#include "package/DownloaderThread.h"

#include "common/ApplicationTeardown.h"
#include "package/PackageLayout.h"
#include "package/TextConversion.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <unzip.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace marlu {

Q_LOGGING_CATEGORY(lcRezuvPackage, "marlu.package")

// Defined together, in this order, so that they are destroyed in the reverse order.
QMutex downloadRegistryMutex;
DownloadRegistry downloadRegistry;
DownloaderThread downloaderThread;

namespace {

constexpr unsigned kNameBufferSize = 512;  // an entry name must fit with its NUL
constexpr unsigned kDataBufferSize = 8192; // every entry streams through this much
constexpr char kRequestHeaderValue[] = "Vellamoria";

std::atomic<int> stallTimeout{DownloaderThread::kStallTimeoutMs};

void logDebug(const QString& text)
{
    qDebug().noquote() << text;
}

QString utf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// Entry names are shown as the archive stores them, byte for byte.
QString latin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), int(text.size()));
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// True when an entry name would lead outside the destination: absolute ("/", a backslash or
// a drive prefix such as "C:") or holding a ".." component. Both separators count here on
// every platform, so that an archive made for Windows cannot climb out on Windows either.
bool leadsOutside(const std::string& name)
{
    if (name.empty())
        return false;
    if (isSeparator(name[0]))
        return true;
    const char first = name[0];
    if (name.size() >= 2 && name[1] == ':' && ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        return true;
    std::string::size_type start = 0;
    while (start <= name.size()) {
        std::string::size_type end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.')
            return true;
        start = end + 1;
    }
    return false;
}

// The directory part of an output path. Only the platform's own separators count: on Linux
// a backslash is an ordinary character of a file name and makes no directory.
std::string parentDirOf(const std::string& path)
{
#ifdef _WIN32
    const std::string::size_type cut = path.find_last_of("/\\");
#else
    const std::string::size_type cut = path.find_last_of('/');
#endif
    return cut == std::string::npos ? path : path.substr(0, cut);
}

bool makePath(const std::string& dir)
{
    return QDir().mkpath(utf8(dir));
}

// True for an archive without entries: only the end-of-central-directory record (22 bytes
// and its comment). minizip searches for that record everywhere but at offset 0, so it
// cannot open such a file, although it is a valid archive.
bool isEmptyArchive(const std::string& path)
{
    constexpr qint64 kRecordSize = 22;
    QFile file(utf8(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() < kRecordSize || file.size() > kRecordSize + 0xFFFF)
        return false;
    const QByteArray record = file.read(kRecordSize);
    if (record.size() != kRecordSize || !record.startsWith(QByteArray("PK\x05\x06", 4)))
        return false;
    const auto u16 = [&record](int at) { return uchar(record[at]) | uchar(record[at + 1]) << 8; };
    for (int at = 4; at < 20; ++at) { // disk numbers, entry counts, directory size and offset
        if (record[at] != 0)
            return false;
    }
    return u16(20) == file.size() - kRecordSize;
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

int DownloaderThread::stallTimeoutMs()
{
    return stallTimeout.load();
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
            qInfo().noquote() << "marlu::DownloaderThread::fileDownloaded"
                              << "error download" << utf8(key);
            downloadRegistry.remove(key);
            return;
        }
        // The first request's fields serve the whole installation.
        const Waiter& first = waiting->front();
        if (reply->error() != QNetworkReply::NoError) {
            logDebug(utf8("network fail" + first.tempDir + "/" + first.documentName));
            qCDebug(lcRezuvPackage).noquote() << "download of" << utf8(key) << "failed:" << reply->errorString();
        } else {
            outcome = installArchive(reply, first.packageDir, first.tempDir, first.documentName);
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

bool DownloaderThread::installArchive(QNetworkReply* reply, const std::string& packageDir,
                                      const std::string& tempDir, const std::string& documentName)
{
    const QString tempPath = utf8(tempDir);
    if (!QDir(tempPath).exists())
        QDir().mkpath(tempPath);

    const std::string archivePath = packageArchivePath(tempDir, documentName);
    QFile archive(utf8(archivePath));
    if (!archive.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logDebug(utf8("open fail" + tempDir + "/" + documentName));
        return false;
    }
    const QByteArray body = reply->readAll();
    bool saved = archive.write(body) == body.size();
    saved = archive.flush() && saved;
    archive.close();
    if (!saved) {
        // A half-written archive is worth nothing: nothing of it is extracted or kept.
        logDebug(utf8("write fail" + archivePath) + " (" + archive.errorString() + ")");
        archive.remove();
        return false;
    }

    const QString packagePath = utf8(packageDir);
    if (!QDir(packagePath).exists())
        QDir().mkpath(packagePath);
    if (!unZipFile(archivePath, packageDir))
        return false; // the archive stays for a look at what went wrong

    // The commit: until this rename the document does not exist under its final name, so a
    // package that was not installed completely is never taken for an installed one.
    QFile::rename(utf8(deliveredDocumentPath(packageDir, documentName)),
                  utf8(packageDocumentPath(packageDir, documentName)));
    if (!QFile::remove(utf8(archivePath)))
        qInfo().noquote() << "tidy flash unZipFile fail" << utf8(archivePath);
    return true;
}

bool DownloaderThread::unZipFile(const std::string& zipPath, const std::string& destDir)
{
    unzFile zip = unzOpen(zipPath.c_str());
    if (!zip && isEmptyArchive(zipPath))
        return true;
    if (!zip) {
        logDebug(utf8("can not open downloaded zip file " + zipPath));
        return false;
    }
    unz_global_info globalInfo;
    if (unzGetGlobalInfo(zip, &globalInfo) != UNZ_OK) {
        logDebug(utf8("can not read file global info of " + zipPath));
        unzClose(zip);
        return false;
    }

    char nameBuffer[kNameBufferSize];
    char data[kDataBufferSize];
    const auto fail = [&zip](const QString& text) {
        logDebug(text);
        unzClose(zip);
        return false;
    };

    for (uLong i = 0; i < globalInfo.number_entry; ++i) {
        unz_file_info info;
        if (unzGetCurrentFileInfo(zip, &info, nameBuffer, kNameBufferSize, nullptr, 0, nullptr, 0) != UNZ_OK)
            return fail("can not read compressed file info");
        // The reader truncates a name that does not fit, without a NUL: refuse it whole.
        if (info.size_filename >= kNameBufferSize)
            return fail(QString("can not extract file with a name of %1 bytes (the limit is %2)")
                            .arg(info.size_filename)
                            .arg(kNameBufferSize - 1));
        const std::string name(nameBuffer, info.size_filename);
        if (name.empty())
            return fail("can not extract file with an empty name");
        // A NUL would cut the name short at the file functions: the file would land elsewhere.
        if (name.find('\0') != std::string::npos)
            return fail("can not extract file " + QString::fromLatin1(name.c_str())
                        + " (its name holds a NUL byte)");

        const std::string fullPath = destDir + "/" + name;
        if (leadsOutside(name))
            return fail("can not extract file " + latin1(name));
        // Encrypted entries would come out as ciphertext, and minizip hands out the raw bytes of
        // methods it cannot decode (bzip2): both are refused before anything is written.
        if ((info.flag & 1u) || (info.compression_method != 0 && info.compression_method != Z_DEFLATED))
            return fail("can not extract file " + latin1(name));

        if (name.back() == '/') {
            if (!makePath(parentDirOf(fullPath)))
                return fail(utf8("can not create directory " + fullPath));
        } else {
            const std::string dir = parentDirOf(fullPath);
            if (!QDir(utf8(dir)).exists() && !makePath(dir))
                return fail(utf8(" can not create directory " + fullPath));

            if (unzOpenCurrentFile(zip) != UNZ_OK)
                return fail("can not extract file " + latin1(name));

            const std::string outputPath = utf8ToAnsi(fullPath);
            FILE* file = std::fopen(outputPath.c_str(), "wb");
            if (!file) {
                const int error = errno;
                unzCloseCurrentFile(zip);
                return fail(utf8("can not create decompress destination file " + fullPath + "(errno: ")
                            + QString::number(error) + ")");
            }
            // Whatever goes wrong below, the entry's file is removed again: what it holds is
            // not what the archive declares, and it must not pass for an extracted file.
            const auto abandon = [&](FILE* open, const QString& text) {
                if (open)
                    std::fclose(open);
                std::remove(outputPath.c_str());
                unzCloseCurrentFile(zip);
                return fail(text);
            };

            const std::uint64_t declared = info.uncompressed_size;
            std::uint64_t total = 0;
            for (;;) {
                const int count = unzReadCurrentFile(zip, data, kDataBufferSize);
                if (count < 0)
                    return abandon(file, "can not read zip file " + latin1(name) + ", error code is "
                                             + QString::number(count));
                if (count == 0)
                    break;
                total += std::uint64_t(count);
                if (total > declared)
                    break; // reported with the size check below, before it is written
                if (std::fwrite(data, size_t(count), 1, file) != 1) {
                    const int error = errno;
                    return abandon(file, utf8("can not write decompress destination file " + fullPath + "(errno: ")
                                             + QString::number(error) + ")");
                }
            }
            const int closed = std::fclose(file);
            if (closed != 0) {
                const int error = errno;
                return abandon(nullptr, utf8("can not write decompress destination file " + fullPath + "(errno: ")
                                            + QString::number(error) + ")");
            }
            if (total != declared) {
                qCDebug(lcRezuvPackage).noquote() << "zip entry" << latin1(name) << "gives" << total
                                                  << "bytes, its header declares" << declared;
                return abandon(nullptr, "can not read zip file " + latin1(name) + ", its size does not match its header");
            }
            const int entryClosed = unzCloseCurrentFile(zip);
            if (entryClosed != UNZ_OK) {
                std::remove(outputPath.c_str());
                return fail("can not read zip file " + latin1(name)
                            + (entryClosed == UNZ_CRCERROR ? QString(", its CRC does not match")
                                                           : ", error code is " + QString::number(entryClosed)));
            }
        }

        if (i + 1 < globalInfo.number_entry && unzGoToNextFile(zip) != UNZ_OK)
            return fail("can not read next file for decompressing");
    }
    unzClose(zip);
    return true;
}

} // namespace marlu
