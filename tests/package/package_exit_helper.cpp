// SPDX-License-Identifier: MIT
// Ends a process while the download service is in a given state, for tst_DownloadService:
//     package_exit_helper MODE URL PACKAGE_DIR SERVER_LOG [SECOND_URL]
// MODE: in-flight (main returns while URL is being fetched), in-flight-kept (the same, the
// downloader never destroyed), idle (main returns after the answer, the thread ended),
// never (the service is not used), again (the application is destroyed while URL is being
// fetched, then a second application installs SECOND_URL).

#include <marlu/RezuvEvarDownloader.h>

#include "document/PackageLayout.h"
#include "package/DownloaderThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>

// The view that is never destroyed stays reachable from here, so that the leak check at exit
// looks only at what the library leaves.
marlu::RezuvEvarDownloader* keptDownloader = nullptr; // external, so the store is kept

namespace {

std::unique_ptr<marlu::RezuvEvarDownloader> request(QCoreApplication& app, const std::string& url,
                                                    const std::string& dir)
{
    auto downloader = std::make_unique<marlu::RezuvEvarDownloader>();
    downloader->setPackageDir(dir);
    downloader->setTempDir(marlu::packageTempDir(dir));
    downloader->requestPackage(url, "star", [&app](bool ok) {
        std::printf("answer: %s\n", ok ? "true" : "false");
        std::fflush(stdout);
        app.quit();
    });
    return downloader;
}

// Runs the application until the server has seen the request.
void runUntilRequested(QCoreApplication& app, const QString& serverLog)
{
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFile log(serverLog);
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains("\"begin\""))
            app.quit();
    });
    poll.start(20);
    app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    const QString mode = argv[1];
    const std::string url = argv[2];
    const std::string dir = argv[3];
    const QString serverLog = argv[4];

    if (mode == "again") {
        if (argc < 6)
            return 2;
        {
            QCoreApplication app(argc, argv);
            auto first = request(app, url, dir + "/first");
            runUntilRequested(app, serverLog);
        }
        QCoreApplication app(argc, argv);
        auto second = request(app, argv[5], dir + "/second");
        QTimer::singleShot(20000, &app, &QCoreApplication::quit);
        app.exec();
    } else {
        QCoreApplication app(argc, argv);
        auto downloader = mode == "never" ? std::make_unique<marlu::RezuvEvarDownloader>()
                                          : request(app, url, dir);
        if (mode.startsWith("in-flight")) {
            runUntilRequested(app, serverLog);
        } else if (mode == "idle") {
            app.exec();
            marlu::downloaderThread.wait(20000);
        }
        if (mode == "in-flight-kept")
            keptDownloader = downloader.release();
    }
    std::printf("main returns\n");
    std::fflush(stdout);
    return 0;
}
