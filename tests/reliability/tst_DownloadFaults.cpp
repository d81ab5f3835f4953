// Package downloads from a server that misbehaves: it drops the connection, stalls, answers
// one byte at a time or sends something that is not the package. Every view that waits is
// called back once with the outcome the transfer deserves, and a package that did not
// arrive whole is never taken as installed.

#include "FaultServer.h"
#include "ReliabilitySupport.h"

#include <marlu/RezuvEvar.h>

#include "package/DownloaderThread.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

using reliability::FaultServer;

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
            views.back()->reload("pkg", packageDir.toStdString(), url.toStdString(),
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

private:
    QTemporaryDir scratch;
    QByteArray package;   // the archive of the package "pkg"
    QByteArray traversal; // an archive with an entry that climbs out of the package
    int urls = 0;
};

void DownloadFaultsTest::initTestCase()
{
    marlu::DownloaderThread::setStallTimeoutMs(kStallMs);
    QVERIFY(scratch.isValid());
    reliability::PackageSpec spec;
    spec.name = "pkg";
    spec.textures = 2;
    package = reliability::packageZip(scratch.path(), spec);
    QVERIFY(!package.isEmpty());
    const QString evil = scratch.path() + "/evil.zip";
    QVERIFY(reliability::writeZip(evil, {{"__pkg.flajson", reliability::documentJson(spec)}, {"../evil.txt", "x"}}));
    QFile file(evil);
    QVERIFY(file.open(QIODevice::ReadOnly));
    traversal = file.readAll();
}

void DownloadFaultsTest::outcome_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("gets"); // requests the server sees for the one download of all views
    using M = FaultServer::Mode;
    QTest::newRow("whole: the package") << int(M::Whole) << QByteArray("200 OK") << "package" << true << 1;
    QTest::newRow("slow: one byte at a time") << int(M::ByteByByte) << QByteArray("200 OK") << "package" << true << 1;
    QTest::newRow("drop: before an answer") << int(M::DropAtOnce) << QByteArray("200 OK") << "package" << false << 2;
    QTest::newRow("drop: in the middle of the body") << int(M::DropMidBody) << QByteArray("200 OK") << "package" << false << 1;
    QTest::newRow("stall: before an answer") << int(M::Stall) << QByteArray("200 OK") << "package" << false << 1;
    QTest::newRow("stall: in the middle of the body") << int(M::StallMidBody) << QByteArray("200 OK") << "package" << false << 1;
    QTest::newRow("status: 404 with a page") << int(M::Whole) << QByteArray("404 Not Found") << "html" << false << 1;
    QTest::newRow("status: 500 with the package") << int(M::Whole) << QByteArray("500 Internal Server Error") << "package" << false << 1;
    QTest::newRow("body: an HTML page") << int(M::Whole) << QByteArray("200 OK") << "html" << false << 1;
    QTest::newRow("body: half of the archive") << int(M::Whole) << QByteArray("200 OK") << "half" << false << 1;
    QTest::newRow("body: an entry outside the package") << int(M::Whole) << QByteArray("200 OK") << "traversal" << false << 1;
}

void DownloadFaultsTest::outcome()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, status);
    QFETCH(QString, body);
    QFETCH(bool, installed);
    QFETCH(int, gets);

    FaultServer server;
    QVERIFY(server.isListening());
    const QByteArray path = "/package" + QByteArray::number(++urls) + ".zip";
    FaultServer::Route route;
    route.mode = FaultServer::Mode(mode);
    route.status = status;
    route.body = body == "package" ? package
                 : body == "half"  ? package.left(package.size() / 2)
                 : body == "traversal" ? traversal
                                       : QByteArray("<html><body>not here</body></html>");
    server.route(path, route);

    QTemporaryDir dir;
    const QString packageDir = dir.path() + "/cache/pkg";
    Waiters waiters;
    waiters.request(kViews, packageDir, server.url(QString::fromLatin1(path)));
    QTRY_VERIFY2_WITH_TIMEOUT(waiters.allCalled(), "a waiting view was never called back", 60000);
    QTest::qWait(300); // room for a second, wrong, call

    for (int v = 0; v < kViews; ++v) {
        const auto& received = waiters.outcomes[std::size_t(v)];
        QVERIFY2(received.size() == 1, qPrintable(QStringLiteral("view %1 was called %2 times").arg(v).arg(received.size())));
        QCOMPARE(bool(received.front()), installed);
    }
    // Qt sends a request once more when the connection closes before any answer.
    QVERIFY2(server.gets(path) >= 1 && server.gets(path) <= gets,
             qPrintable(QStringLiteral("%1 requests for one download").arg(server.gets(path))));
    QCOMPARE(QFileInfo::exists(packageDir + "/pkg.flajson"), installed);
    QVERIFY2(!QFileInfo::exists(dir.path() + "/cache/evil.txt"), "an entry was written outside the package");
    if (installed) {
        QCOMPARE(waiters.views.front()->animationNames(), std::vector<std::string>{"pkg"});
        return;
    }

    // Nothing was committed, so the next request downloads the package again.
    server.route(path, FaultServer::Route{FaultServer::Mode::Whole, "200 OK", package});
    Waiters retry;
    retry.request(1, packageDir, server.url(QString::fromLatin1(path)));
    QTRY_VERIFY2_WITH_TIMEOUT(retry.allCalled(), "the retry was never called back", 60000);
    QCOMPARE(retry.outcomes.front(), std::vector<bool>{true});
    QVERIFY(QFileInfo::exists(packageDir + "/pkg.flajson"));
}

void DownloadFaultsTest::viewsGoWhileTheServerStalls()
{
    FaultServer server;
    const QByteArray path = "/stalled" + QByteArray::number(++urls) + ".zip";
    server.route(path, FaultServer::Route{FaultServer::Mode::StallMidBody, "200 OK", package});
    QTemporaryDir dir;
    const QString packageDir = dir.path() + "/cache/pkg";
    Waiters waiters;
    waiters.request(kViews, packageDir, server.url(QString::fromLatin1(path)));
    QTRY_VERIFY2_WITH_TIMEOUT(server.gets(path) == 1, "the download did not start", 10000);
    // The first view, whose request the install would serve, and the last one go.
    waiters.views[0].reset();
    waiters.views[2].reset();
    QTRY_VERIFY2_WITH_TIMEOUT(!waiters.outcomes[1].empty(), "the remaining view was never called back", 60000);
    QTest::qWait(300);
    QCOMPARE(waiters.outcomes[1], std::vector<bool>{false});
    QVERIFY(waiters.outcomes[0].empty() && waiters.outcomes[2].empty());
    QVERIFY(!QFileInfo::exists(packageDir + "/pkg.flajson"));
}

QTEST_MAIN(DownloadFaultsTest)
#include "tst_DownloadFaults.moc"
