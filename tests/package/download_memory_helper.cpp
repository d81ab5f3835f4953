// SPDX-License-Identifier: MIT
// Downloads one hostile URL while its own resident memory is watched, for tst_DownloadService:
//     download_memory_helper URL PACKAGE_DIR WARMUP_URL ARCHIVE_BYTES BOUND_BYTES
// WARMUP_URL, a package, is installed first (below PACKAGE_DIR/warmup), so that the network
// stack is set up before the figure is taken; then the peak resident size is reset and URL is
// downloaded into PACKAGE_DIR with the archive limit ARCHIVE_BYTES. Prints "answer: true" or
// "answer: false" and the growth of the peak, and exits with 0 when the peak stayed within
// BOUND_BYTES above the resident size before the download. It exits with 3 as soon as the
// resident size passes the bound, so that a build that holds the body does not take the
// machine's memory; with 2 on bad arguments.

#include <marlu/RezuvEvarDownloader.h>
#include <marlu/RezuvEvarLimits.h>

#include "document/PackageLayout.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kSampleMs = 10; // at 1.5 GB/s a faulty build grows by some 15 MB in between

// A figure of /proc/self/status ("VmRSS", "VmHWM"), in bytes; -1 when it cannot be read.
qint64 statusBytes(const QByteArray& field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Lets VmHWM start again from the present resident size.
bool resetPeak()
{
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Runs one request to its answer; false when it did not install.
bool download(QCoreApplication& app, const std::string& url, const std::string& dir)
{
    bool outcome = false;
    bool answered = false;
    marlu::RezuvEvarDownloader downloader;
    downloader.setPackageDir(dir);
    downloader.setTempDir(marlu::packageTempDir(dir));
    downloader.requestPackage(url, "star", [&](bool ok) {
        outcome = ok;
        answered = true;
        app.quit();
    });
    if (!answered) // an installed package is answered at once
        app.exec();
    return outcome;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
        return 2;
    QCoreApplication app(argc, argv);
    const std::string dir = argv[2];
    const qint64 bound = QByteArray(argv[5]).toLongLong();
    download(app, argv[3], dir + "/warmup/star"); // whatever it installs, the network is set up
    marlu::RezuvEvarLimits::setLimit(marlu::RezuvEvarLimits::ArchiveBytes, QByteArray(argv[4]).toLongLong());

    if (!resetPeak())
        std::printf("the peak cannot be reset here; it counts from the start\n");
    const qint64 before = statusBytes("VmRSS");
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 now = statusBytes("VmRSS");
        if (now - before > bound) {
            std::printf("resident size grew by %lld bytes, past the bound of %lld\n", now - before, bound);
            std::fflush(stdout);
            std::_Exit(3);
        }
    });
    watch.start(kSampleMs);
    const bool outcome = download(app, argv[1], dir);
    watch.stop();

    const qint64 growth = statusBytes("VmHWM") - before;
    std::printf("answer: %s\npeak grew by %lld bytes (bound %lld)\n", outcome ? "true" : "false", growth,
                bound);
    return growth <= bound ? 0 : 3;
}
