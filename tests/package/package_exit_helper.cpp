// Ends a process while the download service is in a given state, for tst_DownloadService:
//     package_exit_helper MODE URL PACKAGE_DIR SERVER_LOG
// MODE: in-flight (main returns while URL is being fetched), in-flight-kept (the same, the
// downloader never destroyed), idle (main returns after the answer, the thread ended),
// never (the service is not used).

#include <marlu/RezuvEvarDownloader.h>

#include "package/DownloaderThread.h"
#include "package/PackageLayout.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    QCoreApplication app(argc, argv);
    const QString mode = argv[1];
    const std::string url = argv[2];
    const std::string dir = argv[3];
    const QString serverLog = argv[4];

    auto* downloader = new marlu::RezuvEvarDownloader;
    if (mode != "never") {
        downloader->setPackageDir(dir);
        downloader->setTempDir(marlu::packageTempDir(dir));
        downloader->requestPackage(url, "star", [&app](bool ok) {
            std::printf("answer: %s\n", ok ? "true" : "false");
            app.quit();
        });
        if (mode.startsWith("in-flight")) {
            // Quit once the server has seen the request.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                QFile log(serverLog);
                if (log.open(QIODevice::ReadOnly) && log.readAll().contains("\"begin\""))
                    app.quit();
            });
            poll.start(20);
            app.exec();
        } else {
            app.exec();
            marlu::downloaderThread.wait(20000);
        }
    }
    if (mode != "in-flight-kept")
        delete downloader;
    std::printf("main returns\n");
    std::fflush(stdout);
    return 0;
}
