// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvarDownloader.h>

#include "common/Logging.h"
#include "document/PackageLayout.h"
#include "package/DownloaderThread.h"

#include <QDebug>
#include <QFile>
#include <QMutexLocker>
#include <QPointer>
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
    // Nobody is called back: the view goes.
    downloaderThread.endRequests(this, std::string());
}

void RezuvEvarDownloader::abortRequests(const std::string& keepUrl)
{
    const WaiterList ended = downloaderThread.endRequests(this, keepUrl);
    const QPointer<RezuvEvarDownloader> self(this);
    for (const Waiter& waiter : ended) {
        if (self && waiter.done)
            waiter.done(false, QStringLiteral("aborted"));
    }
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

// The installed header fixes done's type: taken by value.
void RezuvEvarDownloader::requestPackage(
    const std::string& url, const std::string& name,
    std::function<void(bool)> done) // NOLINT(performance-unnecessary-value-param)
{
    std::function<void(bool, const QString&)> outcome;
    if (done)
        outcome = [done](bool ok, const QString&) { done(ok); };
    requestPackage(url, name, outcome, {});
}

// done stays a copy of its own: a callback that requests again overwrites installedCallback
// while it runs.
void RezuvEvarDownloader::requestPackage(
    const std::string& url, const std::string& name,
    std::function<void(bool, const QString&)> done, // NOLINT(performance-unnecessary-value-param)
    std::function<void(qint64, qint64)> progress)   // NOLINT(performance-unnecessary-value-param)
{
    if (&name != &documentName)
        documentName = name;
    installedCallback = done ? std::function<void(bool)>([done](bool ok) { done(ok, QString()); })
                             : std::function<void(bool)>();
    if (&url != &zipUrl)
        zipUrl = url;

    // An installed package is never downloaded again, even when it failed to load.
    if (QFile::exists(QString::fromStdString(packageDocumentPath(packageDir, documentName)))) {
        if (done)
            done(true, QString());
        return;
    }
    // Nothing can be fetched from an empty URL; say so now instead of leaving the view
    // waiting for an answer that never comes.
    if (zipUrl.empty()) {
        const QString text = QString::fromStdString("network fail" + tempDir + "/" + documentName
                                                    + " (empty url)");
        qCDebug(lcRezuvPackage).noquote() << text;
        if (done)
            done(false, text);
        return;
    }

    bool launch = false;
    {
        QMutexLocker lock(&downloadRegistryMutex);
        downloadRegistry.waitersOf(zipUrl).push_back(
            Waiter{this, packageDir, tempDir, documentName, std::move(done), std::move(progress)});
        launch = downloaderThread.activateLocked();
    }
    if (launch)
        downloaderThread.launch();
}

} // namespace marlu
