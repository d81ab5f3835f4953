#pragma once

// What a package download can meet at the server, and what must come of it. The same rows run
// against the download service and against views that wait for the package, on a FaultServer
// whose folder holds the archives named below.

#include <QString>
#include <QVector>

namespace testsupport {

// The files a test serves for these rows, made from its own package.
constexpr char kServedPackage[] = "package.zip";     // the whole archive of the package
constexpr char kServedTruncated[] = "truncated.zip"; // its first half
constexpr char kServedEscape[] = "escape.zip";       // its document, then an entry "../escape.txt"

struct ServerFault
{
    const char* tag;  // the row name, "category: case"
    QString path;     // the request that makes the server behave so
    bool installs;    // the package arrives whole and is installed
    int maxGets;      // requests one download may cost: Qt asks once more when a connection closes unanswered
    QString log;      // the line the failure logs; {archive} is the downloaded file in the tmp folder
    bool archiveKept; // a body arrived and was saved, but it is no package
};

inline QVector<ServerFault> serverFaults()
{
    const QString package = QString::fromLatin1(kServedPackage);
    const QString networkFail = "network fail{archive}";
    const QString notZip = "can not open downloaded zip file {archive}";
    return {
        {"whole: the package", "/files/" + package, true, 1, {}, false},
        {"slow: one byte at a time, headers too", "/slow/" + package + "?chunk=1&delay=0.002&headers=1", true, 1,
         {}, false},
        {"drop: before an answer", "/drop", false, 2, networkFail, false},
        {"drop: in the middle of the body", "/close-mid-body/" + package, false, 1, networkFail, false},
        {"stall: before the headers", "/stall", false, 1, networkFail, false},
        {"stall: in the middle of the body", "/stall-body/" + package, false, 1, networkFail, false},
        {"status: 404 with a page", "/status/404", false, 1, networkFail, false},
        {"status: 500 with a page", "/status/500", false, 1, networkFail, false},
        {"status: 500 with the package", "/files/" + package + "?status=500", false, 1, networkFail, false},
        {"status: redirect not followed", "/redirect/" + package, false, 1, notZip, true},
        {"body: an HTML page instead of an archive", "/html", false, 1, notZip, true},
        {"body: half of the archive", "/files/" + QString::fromLatin1(kServedTruncated), false, 1, notZip, true},
        {"body: an entry outside the package, extraction fails half way",
         "/files/" + QString::fromLatin1(kServedEscape), false, 1, "can not extract file ../escape.txt", true},
    };
}

} // namespace testsupport
