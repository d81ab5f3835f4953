// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace marlu {

/*
    Where the item's `source` URL says a package lives, and what loading it takes:

    - a .flajson document (file: URL, plain path, qrc: URL or :/ path): its folder is the
      package directory and its base name the document, read in place through QFile, so
      from Qt's resources without a copy on disk;
    - a .zip package on the file system or in the resources: unpacked once, by the staged
      install of downloaded packages, into a folder named by the archive's content under the
      per-user cache (or into packageDir when one is given), then loaded from there;
    - a .zip package on an http: or https: server: installed as the URL reload installs it,
      into a folder named by the URL under the per-user cache unless packageDir says where.

    Archives are unpacked rather than read in place: the loader and the texture decoders read
    files by path, on the texture threads and whenever a texture is first needed, and the
    install checks every entry before anything is used; one unpacked copy keeps one way in.
*/
class PackageSource
{
public:
    enum Kind {
        Invalid,  // not a URL of a package: errorString says why
        Document, // read in place
        Archive,  // a local or resource .zip: unpack() before the load
        Remote,   // an http(s) .zip: downloaded by the load
    };

    // Resolves url, already made absolute against the QML file where there is one. A
    // non-empty packageDir is where archives are unpacked and downloads installed.
    static PackageSource resolve(const QUrl& url, const QString& packageDir);

    Kind kind = Invalid;
    QString packageDir; // the package directory to load from
    QString document;   // the document's name
    QString archive;    // Archive: the path of the archive (a :/ path for a resource)
    QUrl remote;        // Remote: the archive's URL
    QString errorString;

    // Archive: installs the archive into packageDir unless its document is there already.
    // False, with errorString and a log line, when it cannot, or when the archive is larger
    // than RezuvEvarLimits::ArchiveBytes. Blocks for the read, the
    // extraction and the install's lock: never on the GUI thread.
    bool unpack();
    // Archive: unpack() on the install worker of the downloads, then done(the source as
    // unpacked, with packageDir and errorString set, and the outcome) in the GUI thread from
    // its event loop. done is dropped when the application object goes first. GUI thread.
    static void unpackInBackground(PackageSource source,
                                   std::function<void(const PackageSource&, bool)> done);
};

} // namespace marlu
