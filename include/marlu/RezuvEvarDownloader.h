// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace marlu {

class RezuvEvarDownloaderPrivate;

/*!
    \class marlu::RezuvEvarDownloader
    \brief Internal: the per-view side of the package download and install flow.

    This header is installed only because RezuvEvar holds a RezuvEvarDownloader as a direct
    member, so the class's size is part of the view's. It is not part of the API: hosts never
    create or call it, and it may change in any release.

    \internal

    It lives in the GUI thread, with its view. A request either completes at once or waits, as
    an entry of the process-wide download registry, for the archive of its URL; the registry
    drops the entries of a downloader that is destroyed, which is then never called back.
*/
class RezuvEvarDownloader : public QObject
{
    Q_OBJECT
public:
    //! Constructs a downloader with no parent and empty request fields.
    RezuvEvarDownloader();
    //! Ends every waiting request of this downloader without calling it back; a download in
    //! flight that nobody else waits for is aborted.
    ~RezuvEvarDownloader() override;

    //! Sets the directory the next requested package is installed into.
    void setPackageDir(const std::string& dir);
    //! Sets the directory the next requested archive is downloaded into.
    void setTempDir(const std::string& dir);
    /*!
        Calls \a done with true at once when the package document \a documentName is on disk
        in the package directory. Otherwise waits for \a zipUrl in the process-wide download
        registry and calls \a done later, from the GUI thread's event loop, with the outcome
        of its download and install; an empty \a zipUrl fails at once with a log line.

        \internal
        The registry keeps a copy of this request's fields, so a later request of the same
        downloader never moves an earlier one's install.
    */
    void requestPackage(const std::string& zipUrl, const std::string& documentName,
                        std::function<void(bool)> done);
    /*!
        As above; \a done also gets why the request failed (empty on success), and \a progress
        (which may be empty) the bytes received and announced (-1: not announced) while the
        archive arrives, at most about ten times a second, the last time with both equal to the
        size of the complete archive. Both are called on the GUI thread.
    */
    void requestPackage(const std::string& zipUrl, const std::string& documentName,
                        std::function<void(bool, const QString&)> done,
                        std::function<void(qint64, qint64)> progress);
    /*!
        Ends the waiting requests of this downloader, except those for \a keepUrl when it is
        not empty: each is called back at once with \c false and "aborted". A download in
        flight that nobody else waits for is aborted; an install under way goes on for the
        other requests of its archive.
    */
    void abortRequests(const std::string& keepUrl = std::string());

private:
    std::string packageDir;
    std::string tempDir;
    std::string documentName;
    std::string zipUrl;
    std::function<void(bool)> installedCallback;
    // Room for later state without a change of the downloader's size, part of the view's.
    std::unique_ptr<RezuvEvarDownloaderPrivate> d;
};

} // namespace marlu
