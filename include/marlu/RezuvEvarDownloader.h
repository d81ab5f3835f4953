// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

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
    //! Removes every waiting request of this downloader from the registry; a download in
    //! flight runs on, and its body is dropped when nobody else waits for it.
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
