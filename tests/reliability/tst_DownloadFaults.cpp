// SPDX-License-Identifier: MIT
// Package downloads from a server that misbehaves: it drops the connection, stalls, answers
// one byte at a time or sends something that is not the package. Every view that waits is
// called back once with the outcome the transfer deserves, and a package that did not
// arrive whole is never taken as installed.

#include "DownloadRegistry.h"
#include "FaultServer.h"
#include "ReliabilitySupport.h"
#include "ServerFaults.h"
#include "ViewClock.h"

#include <marlu/RezuvEvar.h>

#include "package/DownloaderThread.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

using testsupport::FaultServer;

constexpr int kViews = 3;
constexpr int kStallMs = 1500; // the stall timeout of the downloads of this test

// Views that ask for one package URL, with what their callbacks received.
struct Waiters
{
    std::vector<std::unique_ptr<marlu::RezuvEvar>> views;
    std::vector<std::vector<bool>> outcomes;

    void request(int count, const QString& packageDir, const QString& url)
    {
        outcomes.resize(std::size_t(count));
        for (int v = 0; v < count; ++v) {
            views.emplace_back(new marlu::RezuvEvar(nullptr));
            auto* received = &outcomes[std::size_t(v)];
            views.back()->reload(
                "pkg", packageDir.toStdString(), url.toStdString(),
                [received](bool outcome) { received->push_back(outcome); }, 1.0f, false);
        }
    }

    bool allCalled() const
    {
        for (std::size_t v = 0; v < outcomes.size(); ++v)
            if (views[v] && outcomes[v].empty())
                return false;
        return true;
    }
};

} // namespace

class DownloadFaultsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void outcome_data();
    void outcome();
    void viewsGoWhileTheServerStalls();
    void queueMovesOn_data();
    void queueMovesOn();

private:
    QTemporaryDir scratch;
    QTemporaryDir served;
    FaultServer server;
    int urls = 0;
};

void DownloadFaultsTest::initTestCase()
{
    marlu::DownloaderThread::setStallTimeoutMs(kStallMs);
    QVERIFY(scratch.isValid());
    reliability::PackageSpec spec;
    spec.name = "pkg";
    spec.textures = 2;
    const QByteArray package = reliability::packageZip(scratch.path(), spec);
    QVERIFY(!package.isEmpty());
    QVERIFY(testsupport::writeFile(served.filePath(testsupport::kServedPackage), package));
    QVERIFY(testsupport::writeFile(served.filePath(testsupport::kServedTruncated),
                                   package.left(package.size() / 2)));
    QVERIFY(
        reliability::writeZip(served.filePath(testsupport::kServedEscape),
                              {{"__pkg.flajson", reliability::documentJson(spec)}, {"../escape.txt", "x"}}));
    QVERIFY(server.start(served.path(), scratch.filePath("http.log")));
}

void DownloadFaultsTest::outcome_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("gets"); // requests the server sees for the one download of all views
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("hangsUp"); // the server sends without end
    for (const testsupport::ServerFault& fault : testsupport::serverFaults())
        QTest::newRow(fault.tag) << fault.path << fault.installs << fault.maxGets << fault.log
                                 << fault.hangsUp;
}

void DownloadFaultsTest::outcome()
{
    QFETCH(QString, target);
    QFETCH(bool, installed);
    QFETCH(int, gets);
    QFETCH(QString, log);
    QFETCH(bool, hangsUp);
    const testsupport::LimitsScope limits(testsupport::rowLimits(QTest::currentDataTag()));

    // A path of its own for each row, so that no row meets what the service kept of another.
    const QString path = "/package" + QString::number(++urls) + ".zip";
    QVERIFY(server.route(path, target));

    QTemporaryDir dir;
    const QString packageDir = dir.path() + "/cache/pkg";
    testsupport::MessageCapture capture;
    Waiters waiters;
    waiters.request(kViews, packageDir, server.url(path));
    QTRY_VERIFY2_WITH_TIMEOUT(waiters.allCalled(), "a waiting view was never called back", 60000);
    // Once the service holds no request it calls nobody back; a second, wrong, call would
    // already be queued.
    QTRY_VERIFY2_WITH_TIMEOUT(testsupport::registryEmpty(), "the service still holds a request", 60000);
    testsupport::deliverPostedEvents();

    for (int v = 0; v < kViews; ++v) {
        const auto& received = waiters.outcomes[std::size_t(v)];
        QVERIFY2(received.size() == 1,
                 qPrintable(QStringLiteral("view %1 was called %2 times").arg(v).arg(received.size())));
        QCOMPARE(bool(received.front()), installed);
    }
    // Qt sends a request once more when the connection closes before any answer.
    QVERIFY2(server.gets(path) >= 1 && server.gets(path) <= gets,
             qPrintable(QStringLiteral("%1 requests for one download").arg(server.gets(path))));
    QCOMPARE(QFileInfo::exists(packageDir + "/pkg.flajson"), installed);
    QVERIFY2(!QFileInfo::exists(dir.path() + "/cache/escape.txt"),
             "an entry was written outside the package");
    if (hangsUp) {
        QTRY_VERIFY2_WITH_TIMEOUT(!server.streamEnd(path).isEmpty(), "the server still sends", 60000);
        QCOMPARE(server.streamEnd(path), QString("closed"));
    }
    if (installed) {
        QCOMPARE(waiters.views.front()->animationNames(), std::vector<std::string>{"pkg"});
        return;
    }
    // One download for all the views, so one line.
    log.replace("{archive}", dir.path() + "/cache/tmp/pkg");
    QVERIFY2(capture.count(log) == 1, qPrintable("not one \"" + log + "\" in:\n" + capture.all().join('\n')));

    // Nothing was committed, so the next request downloads the package again.
    QVERIFY(server.route(path, "/files/" + QString::fromLatin1(testsupport::kServedPackage)));
    Waiters retry;
    retry.request(1, packageDir, server.url(path));
    QTRY_VERIFY2_WITH_TIMEOUT(retry.allCalled(), "the retry was never called back", 60000);
    QCOMPARE(retry.outcomes.front(), std::vector<bool>{true});
    QVERIFY(QFileInfo::exists(packageDir + "/pkg.flajson"));
}

void DownloadFaultsTest::viewsGoWhileTheServerStalls()
{
    const QString path = "/stalled" + QString::number(++urls) + ".zip";
    QVERIFY(server.route(path, "/stall-body/" + QString::fromLatin1(testsupport::kServedPackage)));
    QTemporaryDir dir;
    const QString packageDir = dir.path() + "/cache/pkg";
    Waiters waiters;
    waiters.request(kViews, packageDir, server.url(path));
    QTRY_VERIFY2_WITH_TIMEOUT(server.gets(path) == 1, "the download did not start", 10000);
    // The first view, whose request the install would serve, and the last one go.
    waiters.views[0].reset();
    waiters.views[2].reset();
    QTRY_VERIFY2_WITH_TIMEOUT(!waiters.outcomes[1].empty(), "the remaining view was never called back",
                              60000);
    QTRY_VERIFY2_WITH_TIMEOUT(testsupport::registryEmpty(), "the service still holds a request", 60000);
    testsupport::deliverPostedEvents();
    QCOMPARE(waiters.outcomes[1], std::vector<bool>{false});
    QVERIFY(waiters.outcomes[0].empty() && waiters.outcomes[2].empty());
    QVERIFY(!QFileInfo::exists(packageDir + "/pkg.flajson"));
}

void DownloadFaultsTest::queueMovesOn_data()
{
    QTest::addColumn<QString>("target");
    for (const testsupport::ServerFault& fault : testsupport::queueHolders())
        QTest::newRow(fault.tag) << fault.path;
}

// A view that asks for another package while a hostile server holds the only download gets
// it once the limits have cut that server off.
void DownloadFaultsTest::queueMovesOn()
{
    QFETCH(QString, target);
    const testsupport::LimitsScope limits(testsupport::rowLimits(QTest::currentDataTag()));
    const QString held = "/held" + QString::number(++urls) + ".zip";
    const QString healthy = "/healthy" + QString::number(urls) + ".zip";
    QVERIFY(server.route(held, target));
    QVERIFY(server.route(healthy, "/files/" + QString::fromLatin1(testsupport::kServedPackage)));
    QTemporaryDir dir;
    Waiters first;
    first.request(1, dir.path() + "/held/pkg", server.url(held));
    QTRY_VERIFY2_WITH_TIMEOUT(server.gets(held) == 1, "the first download did not start", 10000);
    Waiters second;
    second.request(1, dir.path() + "/healthy/pkg", server.url(healthy));
    QTRY_VERIFY2_WITH_TIMEOUT(first.allCalled() && second.allCalled(), "a view was never called back", 60000);
    QCOMPARE(first.outcomes.front(), std::vector<bool>{false});
    QCOMPARE(second.outcomes.front(), std::vector<bool>{true});
    QCOMPARE(second.views.front()->animationNames(), std::vector<std::string>{"pkg"});
}

QTEST_MAIN(DownloadFaultsTest)
#include "tst_DownloadFaults.moc"
