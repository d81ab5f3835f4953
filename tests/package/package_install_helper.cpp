// SPDX-License-Identifier: MIT
// Installs one package in a process of its own, for tst_PackageInstall:
//     package_install_helper URL PACKAGE_DIR NAME
// Prints "answer: true" or "answer: false" once the downloader has answered; the library's log
// goes to stderr.

#include <marlu/RezuvEvarDownloader.h>

#include "document/PackageLayout.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kGiveUpMs = 150 * 1000; // past the longest wait for another install's lock

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    QCoreApplication app(argc, argv);
    const std::string dir = argv[2];
    marlu::RezuvEvarDownloader downloader;
    downloader.setPackageDir(dir);
    downloader.setTempDir(marlu::packageTempDir(dir));
    downloader.requestPackage(argv[1], argv[3], [&app](bool ok) {
        std::printf("answer: %s\n", ok ? "true" : "false");
        std::fflush(stdout);
        app.quit();
    });
    QTimer::singleShot(kGiveUpMs, &app, &QCoreApplication::quit);
    return app.exec();
}
