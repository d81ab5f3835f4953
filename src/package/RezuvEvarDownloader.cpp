// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvarDownloader.h>

#include "common/ErrorReport.h"
#include "common/Logging.h"
#include "document/PackageLayout.h"
#include "package/DownloaderThread.h"

#include <QDebug>
#include <QFile>
#include <QMutexLocker>
#include <QString>

namespace marlu {

// Empty so far: what a later release adds to the downloader goes here.
class RezuvEvarDownloaderPrivate
{
};

RezuvEvarDownloader::RezuvEvarDownloader()
    : QObject(nullptr)
    , d(new RezuvEvarDownloaderPrivate)
{
}

RezuvEvarDownloader::~RezuvEvarDownloader()
{
    // Every request of this downloader leaves the registry; a download in flight runs on
    // and its body is dropped when nobody else waits for it.
    QMutexLocker lock(&downloadRegistryMutex);
    downloadRegistry.removeWaiter(this);
}

void RezuvEvarDownloader::setPackageDir(const std::string& dir)
{
    if (&dir != &packageDir)
        packageDir = dir;
}

void RezuvEvarDownloader::setTempDir(const std::string& dir)
{
    if (&dir != &tempDir)
        tempDir = dir;
}

// done stays a copy of its own: a callback that requests again overwrites installedCallback
// while it runs.
void RezuvEvarDownloader::requestPackage(
    const std::string& url, const std::string& name,
    std::function<void(bool)> done) // NOLINT(performance-unnecessary-value-param)
{
    if (&name != &documentName)
        documentName = name;
    installedCallback = done;
    if (&url != &zipUrl)
        zipUrl = url;

    // An installed package is never downloaded again, even when it failed to load.
    if (QFile::exists(QString::fromStdString(packageDocumentPath(packageDir, documentName)))) {
        if (done)
            done(true);
        return;
    }
    // Nothing can be fetched from an empty URL; say so now instead of leaving the view
    // waiting for an answer that never comes.
    if (zipUrl.empty()) {
        const QString text = QString::fromStdString("network fail" + tempDir + "/" + documentName
                                                    + " (empty url)");
        qCDebug(lcRezuvPackage).noquote() << text;
        reportError(text);
        if (done)
            done(false);
        return;
    }

    bool launch = false;
    {
        QMutexLocker lock(&downloadRegistryMutex);
        downloadRegistry.waitersOf(zipUrl).push_back(
            Waiter{this, packageDir, tempDir, documentName, installedCallback});
        launch = downloaderThread.activateLocked();
    }
    if (launch)
        downloaderThread.launch();
}

} // namespace marlu
