// SPDX-License-Identifier: MIT
#pragma once

// What a package download can meet at the server, and what must come of it. The same rows run
// against the download service and against views that wait for the package, on a FaultServer
// whose folder holds the archives named below.

#include <marlu/RezuvEvarLimits.h>

#include <QString>
#include <QVector>

#include <utility>
#include <vector>

namespace testsupport {

// Limits a row sets for its download.
using RowLimits = std::vector<std::pair<marlu::RezuvEvarLimits::Limit, qint64>>;

// Sets limits while it lives, then puts back the defaults, also when a check fails half way.
class LimitsScope
{
public:
    explicit LimitsScope(RowLimits values)
        : set(std::move(values))
    {
        for (const auto& value : set)
            marlu::RezuvEvarLimits::setLimit(value.first, value.second);
    }
    ~LimitsScope()
    {
        for (const auto& value : set)
            marlu::RezuvEvarLimits::setLimit(value.first, marlu::RezuvEvarLimits::defaultLimit(value.first));
    }
    LimitsScope(const LimitsScope&) = delete;
    LimitsScope& operator=(const LimitsScope&) = delete;

private:
    RowLimits set;
};

// The files a test serves for these rows, made from its own package.
constexpr char kServedPackage[] = "package.zip";     // the whole archive of the package
constexpr char kServedTruncated[] = "truncated.zip"; // its first half
constexpr char kServedEscape[] = "escape.zip";       // its document, then an entry "../escape.txt"

struct ServerFault
{
    const char* tag; // the row name, "category: case"
    QString path;    // the request that makes the server behave so
    bool installs;   // the package arrives whole and is installed
    int maxGets;     // requests one download may cost: Qt asks once more when a connection closes unanswered
    QString log;     // the line the failure logs; {archive} is the downloaded file in the tmp folder
    bool extracted;  // the body arrived whole and went to the extraction, which refused it
    RowLimits limits = {}; // set for the download of the row: a hostile server meets them within seconds
    bool hangsUp =
        false; // the server sends without end: the client must hang up, long before the server's cap
};

inline QVector<ServerFault> serverFaults()
{
    const QString package = QString::fromLatin1(kServedPackage);
    const QString networkFail = "network fail{archive}";
    const QString notZip = "can not open downloaded zip file {archive}";
    using Limits = marlu::RezuvEvarLimits;
    const RowLimits smallArchives{{Limits::ArchiveBytes, 1 << 20}};
    return {
        {"whole: the package", "/files/" + package, true, 1, {}, false},
        {"slow: one byte at a time, headers too",
         "/slow/" + package + "?chunk=1&delay=0.002&headers=1",
         true,
         1,
         {},
         false},
        // Qt sends a request again when its connection closes before any answer: once or,
        // with Qt 6 and a slow first attempt, twice.
        {"drop: before an answer", "/drop", false, 3, networkFail, false},
        {"drop: in the middle of the body", "/close-mid-body/" + package, false, 1, networkFail, false},
        {"stall: before the headers", "/stall", false, 1, networkFail, false},
        {"stall: in the middle of the body", "/stall-body/" + package, false, 1, networkFail, false},
        {"status: 404 with a page", "/status/404", false, 1, networkFail, false},
        {"status: 500 with a page", "/status/500", false, 1, networkFail, false},
        {"status: 500 with the package", "/files/" + package + "?status=500", false, 1, networkFail, false},
        {"status: redirect not followed", "/redirect/" + package, false, 1, notZip, true},
        {"body: an HTML page instead of an archive", "/html", false, 1, notZip, true},
        {"body: half of the archive", "/files/" + QString::fromLatin1(kServedTruncated), false, 1, notZip,
         true},
        {"body: an entry outside the package, extraction fails half way",
         "/files/" + QString::fromLatin1(kServedEscape), false, 1, "can not extract file ../escape.txt",
         true},
        // The server may send far more than the limit before the hang-up reaches it: Qt 5 reads a
        // body without a length as fast as the socket gives it, while the download thread that
        // aborts may wait for a core on a loaded machine. So these endless bodies stop at 1 GiB,
        // not at the server's default 64 MiB, and "cap" still means the client never hung up.
        {"size: an endless body", "/endless?cap=1073741824", false, 1, networkFail, false, smallArchives,
         true},
        {"size: an endless chunked body", "/endless?chunked=1&cap=1073741824", false, 1, networkFail, false,
         smallArchives, true},
        {"size: Content-Length 10^15",
         "/endless?length=1000000000000000",
         false,
         1,
         networkFail,
         false,
         {},
         true},
        {"encoding: gzip, though the identity was asked for", "/gzip/" + package, false, 1, networkFail,
         false},
        {"slow: one byte every half second",
         "/slow/" + package + "?chunk=1&delay=0.5",
         false,
         1,
         networkFail,
         false,
         {{Limits::LowSpeedSeconds, 1}}},
        {"deadline: a steady endless body",
         "/endless?chunk=4096&delay=0.05",
         false,
         1,
         networkFail,
         false,
         {{Limits::RequestSeconds, 2}},
         true},
    };
}

// The rows whose server would hold up every later download for good, were it not for the
// limits on time: the queue must move on past them.
inline QVector<ServerFault> queueHolders()
{
    QVector<ServerFault> out;
    for (const ServerFault& fault : serverFaults())
        for (const auto& limit : fault.limits)
            if (limit.first == marlu::RezuvEvarLimits::LowSpeedSeconds
                || limit.first == marlu::RezuvEvarLimits::RequestSeconds)
                out << fault;
    return out;
}

// The limits of the row tagged tag; none for a row that is not in the table.
inline RowLimits rowLimits(const char* tag)
{
    for (const ServerFault& fault : serverFaults())
        if (QString::fromUtf8(tag) == QString::fromLatin1(fault.tag))
            return fault.limits;
    return {};
}

} // namespace testsupport
