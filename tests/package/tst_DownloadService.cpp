// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvarDownloader.h>

#include "package/DownloaderThread.h"

#include "DownloadRegistry.h"
#include "PackageFixture.h"
#include "ServerFaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <csignal>
#include <sys/resource.h>

using namespace marlu;
using testsupport::listTree;

namespace {

constexpr int kWaitMs = 20000;     // for an answer that should come within a few milliseconds
constexpr int kStallTestMs = 2000; // the stall timeout of this test; far above any loopback pause

// The memory test: the archive limit of the helper, and how far its resident size may grow
// above what it had before the download. Holding the body would cost the whole limit.
constexpr qint64 kHostileArchiveBytes = qint64(256) << 20;
constexpr qint64 kMemoryBoundBytes = qint64(48) << 20;

using testsupport::registryEmpty;

} // namespace

class DownloadServiceTest : public QObject, private testsupport::PackageRequests
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        DownloaderThread::setStallTimeoutMs(kStallTestMs);
        QVERIFY(
            makeArchive("star.zip", {"__star.flajson=star document", "star/", "star/a.png=star texture"}));
        QVERIFY(makeArchive("moon.zip", {"__moon.flajson=moon document", "moon/b.png=moon texture"}));
        QVERIFY(makeArchive("final.zip", {"star.flajson=final name document", "star/a.png=star texture"}));
        QVERIFY(makeArchive(testsupport::kServedPackage,
                            {"__star.flajson=star document", "star/", "star/a.png=star texture"}));
        QVERIFY(
            makeArchive(testsupport::kServedEscape, {"__star.flajson=star document", "../escape.txt=escaped",
                                                     "star/a.png=star texture"}));
        const QByteArray whole = testsupport::readFile(served.filePath(testsupport::kServedPackage));
        QVERIFY(!whole.isEmpty());
        QVERIFY(testsupport::writeFile(served.filePath(testsupport::kServedTruncated),
                                       whole.left(whole.size() / 2)));
        QVERIFY(startServing());
        const QString dir = served.path();

        // A self-signed certificate: HTTPS works, but nothing vouches for it.
        const QStringList selfSigned{
            "req",     "-x509",          "-newkey",       "rsa:2048",        "-nodes",
            "-keyout", dir + "/key.pem", "-out",          dir + "/cert.pem", "-days",
            "2",       "-subj",          "/CN=127.0.0.1", "-addext",         "subjectAltName=IP:127.0.0.1"};
        haveTls = testsupport::runProgram("openssl", selfSigned).succeeded()
                  && tlsServer.start(served.path(), served.path() + "/https.log",
                                     {dir + "/cert.pem", dir + "/key.pem"})
                  && trustedTlsServer.start(served.path(), served.path() + "/https2.log",
                                            {dir + "/cert.pem", dir + "/key.pem"});

        // A port that nobody listens on.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
        probe.close();
    }

    void init()
    {
        QVERIFY(freshFolder());
        capture.reset(new testsupport::MessageCapture);
    }

    void cleanup()
    {
        QTRY_VERIFY2_WITH_TIMEOUT(registryEmpty(), "the registry still holds requests 20 s on", kWaitMs);
        QVERIFY2(downloaderThread.wait(kWaitMs),
                 "the service thread still runs 20 s after its registry emptied");
        capture.reset();
    }

    void metaObjects()
    {
        const QMetaObject& service = DownloaderThread::staticMetaObject;
        QCOMPARE(service.className(), "marlu::DownloaderThread");
        QCOMPARE(service.superClass(), &QObject::staticMetaObject);
        QCOMPARE(service.methodCount(), service.methodOffset());
        QCOMPARE(service.propertyCount(), service.propertyOffset());
        const QMetaObject& downloader = RezuvEvarDownloader::staticMetaObject;
        QCOMPARE(downloader.className(), "marlu::RezuvEvarDownloader");
        QCOMPARE(downloader.superClass(), &QObject::staticMetaObject);
        QCOMPARE(downloader.methodCount(), downloader.methodOffset());
        QCOMPARE(downloader.propertyCount(), downloader.propertyOffset());
    }

    void installsPackage()
    {
        auto view = request(server.url("/files/star.zip"), "anims/star", "star", "A");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer within 20 s", kWaitMs);

        QCOMPARE(outcomes, QStringList{"A:true"});
        // Committed under the final name, textures extracted, archive and its emptied folder removed.
        QCOMPARE(listTree(root->path()),
                 (QStringList{"anims/", "anims/star/", "anims/star/star.flajson=star document",
                              "anims/star/star/", "anims/star/star/a.png=star texture"}));
        QCOMPARE(server.gets("/files/star.zip"), 1);
        const QJsonObject headers = server.requests().value(0);
        QCOMPARE(headers.value("User-Agent").toString(), QString("Vellamoria"));
        QCOMPARE(headers.value("Referer").toString(), QString("Vellamoria"));
        // An archive is compressed already; an encoded answer could inflate to any size.
        QCOMPARE(headers.value("Accept-Encoding").toString(), QString("identity"));
        QVERIFY2(!capture->contains("fail"), qPrintable(capture->all().join('\n')));
    }

    void installedPackageIsNotFetched()
    {
        QVERIFY(testsupport::writeFile(path("anims/star/star.flajson"), "broken, but there"));
        auto view = request(server.url("/files/star.zip"), "anims/star", "star", "A");

        // Answered before requestPackage returned; the registry was never touched.
        QCOMPARE(outcomes, QStringList{"A:true"});
        QVERIFY(registryEmpty());
        QTest::qWait(200);
        QCOMPARE(server.gets("/files/star.zip"), 0);
        QCOMPARE(listTree(path("anims/star")), QStringList{"star.flajson=broken, but there"});
    }

    void archiveWithFinalNameInstalls()
    {
        auto view = request(server.url("/files/final.zip"), "anims/star", "star", "A");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer within 20 s", kWaitMs);
        QCOMPARE(outcomes, QStringList{"A:true"});
        QCOMPARE(listTree(path("anims/star")),
                 (QStringList{"star.flajson=final name document", "star/", "star/a.png=star texture"}));
    }

    void oneUrlServesEveryWaiter()
    {
        auto a = request(server.url("/files/star.zip"), "anims/star", "star", "A");
        auto b = request(server.url("/files/star.zip"), "anims/star", "star", "B");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 2, "not both answered within 20 s", kWaitMs);

        QCOMPARE(outcomes, (QStringList{"A:true", "B:true"}));
        QCOMPARE(server.gets("/files/star.zip"), 1);
    }

    void urlsAreFetchedOneAfterTheOther()
    {
        const QString star = "/slow/star.zip?chunk=64&delay=0.1";
        const QString moon = "/slow/moon.zip?chunk=64&delay=0.1";
        auto a = request(server.url(star), "anims/star", "star", "A");
        auto b = request(server.url(moon), "anims/moon", "moon", "B");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 2, "not both answered within 20 s", kWaitMs);

        QCOMPARE(outcomes, (QStringList{"A:true", "B:true"}));
        // The server answers in parallel; the second request only comes after the first answer.
        QCOMPARE(server.events(),
                 (QStringList{"begin " + star, "end " + star, "begin " + moon, "end " + moon}));
        QVERIFY(QFile::exists(path("anims/star/star.flajson")));
        QVERIFY(QFile::exists(path("anims/moon/moon.flajson")));
    }

    void threadEndsAndStartsAgain()
    {
        auto a = request(server.url("/files/star.zip"), "anims/star", "star", "A");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer within 20 s", kWaitMs);
        QVERIFY2(downloaderThread.wait(kWaitMs), "the thread did not end with its registry empty");
        QNetworkAccessManager* manager = downloaderThread.getNetworkManager();
        QVERIFY(manager);

        auto b = request(server.url("/files/moon.zip"), "anims/moon", "moon", "B");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 2, "no answer to the second run within 20 s", kWaitMs);
        QCOMPARE(outcomes, (QStringList{"A:true", "B:true"}));
        QCOMPARE(downloaderThread.getNetworkManager(), manager);
    }

    // The registry is empty while the callbacks run, yet the run loop has not ended: a
    // request made there must neither start a second thread nor be left unfetched.
    void requestFromCallbackIsFetched()
    {
        std::unique_ptr<RezuvEvarDownloader> b;
        RezuvEvarDownloader a;
        testsupport::askPackage(a, server.url("/files/star.zip"), path("anims/star"), "star", [&](bool ok) {
            outcomes << QString("A:%1").arg(ok ? "true" : "false");
            b = request(server.url("/files/moon.zip"), "anims/moon", "moon", "B");
        });
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 2, "the request made in a callback was not answered",
                                  kWaitMs);
        QCOMPARE(outcomes, (QStringList{"A:true", "B:true"}));
        QVERIFY(QFile::exists(path("anims/moon/moon.flajson")));
    }

    // Whatever state the thread is in when the next request comes (waiting, finishing or
    // ended), the request is fetched.
    void requestsRightAfterAnAnswerAreFetched()
    {
        std::vector<std::unique_ptr<RezuvEvarDownloader>> views;
        for (int i = 0; i < 25; ++i) {
            views.push_back(request(server.url("/files/star.zip"), QString("anims/%1/star").arg(i), "star",
                                    QString::number(i)));
            QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == i + 1,
                                      qPrintable(QString("request %1 unanswered").arg(i)), kWaitMs);
        }
        QCOMPARE(outcomes.filter(QRegularExpression(":true$")).size(), 25);
    }

    void destroyedWhileInFlight_data()
    {
        QTest::addColumn<bool>("another");
        QTest::newRow("alone: nothing written") << false;
        QTest::newRow("with another: the other is served") << true;
    }

    void destroyedWhileInFlight()
    {
        QFETCH(bool, another);
        auto a = request(server.url("/files/star.zip"), "first/star", "star", "A");
        std::unique_ptr<RezuvEvarDownloader> b;
        if (another)
            b = request(server.url("/files/star.zip"), "second/star", "star", "B");
        a.reset();

        QTRY_VERIFY2_WITH_TIMEOUT(registryEmpty(), "the download was not handled within 20 s", kWaitMs);
        // Alone, its transfer ends with it: it may never have reached the server.
        QVERIFY(server.gets("/files/star.zip") == 1 || (!another && server.gets("/files/star.zip") == 0));
        if (another) {
            // The registry lets go of the download when its install begins; B is answered at its end.
            QTRY_VERIFY2_WITH_TIMEOUT(!outcomes.isEmpty(), "B was not answered within 20 s", kWaitMs);
            QCOMPARE(outcomes, QStringList{"B:true"});
            QCOMPARE(listTree(root->path()).filter(".flajson"),
                     QStringList{"second/star/star.flajson=star document"});
        } else {
            QVERIFY(outcomes.isEmpty());
            QCOMPARE(listTree(root->path()), QStringList());
        }
    }

    // A body that nobody waited for when it came is not written; a request that joined while
    // it was arriving is served all the same.
    void requestJoiningADroppedBody()
    {
        const QString slow =
            "/slow/star.zip?chunk=1&delay=0.005&headers=1"; // headers in ~0.5 s, body in ~2 s
        auto a = request(server.url(slow), "anims/star", "star", "A");
        QTRY_VERIFY2_WITH_TIMEOUT(server.gets(slow) == 1, "the download did not start", kWaitMs);
        a.reset();
        QTest::qWait(1000); // the headers have come, and nobody waited
        auto b = request(server.url(slow), "anims/star", "star", "B");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer within 20 s", kWaitMs);
        QCOMPARE(outcomes, QStringList{"B:true"});
        QVERIFY(QFile::exists(path("anims/star/star.flajson")));
        QVERIFY(server.gets(slow) <= 2);
    }

    // One downloader asking again before the first archive came: every archive goes where
    // the request it answers said, never where the later request points.
    void eachRequestKeepsItsFields_data()
    {
        QTest::addColumn<QString>("secondUrl");
        QTest::addColumn<QStringList>("documents");
        QTest::newRow("two urls") << "/files/moon.zip"
                                  << QStringList{"a/star/star.flajson=star document",
                                                 "b/moon/moon.flajson=moon document"};
        // Each request is installed as it said: the archive lacks the second's document.
        QTest::newRow("same url twice: each request's own fields serve")
            << "/files/star.zip" << QStringList{"a/star/star.flajson=star document"};
    }

    void eachRequestKeepsItsFields()
    {
        QFETCH(QString, secondUrl);
        QFETCH(QStringList, documents);
        RezuvEvarDownloader view;
        testsupport::askPackage(view, server.url("/files/star.zip"), path("a/star"), "star", answer("star"));
        testsupport::askPackage(view, server.url(secondUrl), path("b/moon"), "moon", answer("moon"));
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 2, "not both requests answered within 20 s", kWaitMs);
        // Documents only: a failed install keeps its archive, whose bytes name the document too.
        QCOMPARE(listTree(root->path()).filter(QRegularExpression("^[^=]*\\.flajson=")), documents);
    }

    void serverAnswers_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("installs");
        QTest::addColumn<int>("maxGets"); // -1: not a request to the server
        QTest::addColumn<QString>("log");
        QTest::addColumn<bool>("extracted"); // the body arrived whole, but it is no package
        QTest::addColumn<bool>("hangsUp");   // the server sends without end

        for (const testsupport::ServerFault& fault : testsupport::serverFaults())
            QTest::newRow(fault.tag) << fault.path << fault.installs << fault.maxGets << fault.log
                                     << fault.extracted << fault.hangsUp;
        const QString networkFail = "network fail{archive}";
        QTest::newRow("net: connection refused") << "refused" << false << -1 << networkFail << false << false;
        QTest::newRow("tls: untrusted certificate") << "tls" << false << -1 << networkFail << false << false;
        QTest::newRow("url: unparsable")
            << "http://[::1/star.zip" << false << -1 << networkFail << false << false;
        QTest::newRow("url: empty, answered at once")
            << "" << false << -1 << networkFail + " (empty url)" << false << false;
    }

    void serverAnswers()
    {
        QFETCH(QString, url);
        QFETCH(bool, installs);
        QFETCH(int, maxGets);
        QFETCH(QString, log);
        QFETCH(bool, extracted);
        QFETCH(bool, hangsUp);
        const testsupport::LimitsScope limits(testsupport::rowLimits(QTest::currentDataTag()));
        const QString asked = url;
        if (url == "tls") {
            if (!haveTls)
                QSKIP("no openssl to make a certificate");
            url = tlsServer.url("/files/star.zip");
        } else if (url == "refused") {
            url = QString("http://127.0.0.1:%1/files/star.zip").arg(closedPort);
        } else if (url.startsWith('/')) {
            url = server.url(url);
        }

        auto view = request(url, "anims/star", "star", "A");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer within 20 s", kWaitMs);
        QCOMPARE(outcomes, QStringList{installs ? "A:true" : "A:false"});
        if (maxGets >= 0)
            QVERIFY2(server.gets(asked) >= 1 && server.gets(asked) <= maxGets,
                     qPrintable(QString("%1 requests for one download").arg(server.gets(asked))));
        if (hangsUp) {
            QTRY_VERIFY2_WITH_TIMEOUT(!server.streamEnd(asked).isEmpty(), "the server still sends", kWaitMs);
            QCOMPARE(server.streamEnd(asked), QString("closed"));
        }
        if (installs) {
            QCOMPARE(listTree(path("anims/star")).filter(".flajson"),
                     QStringList{"star.flajson=star document"});
            QVERIFY2(!capture->contains("fail"), qPrintable(capture->all().join('\n')));
            return;
        }

        log.replace("{archive}", path("anims/tmp/star"));
        QVERIFY2(capture->contains(log), qPrintable(capture->missing(log)));
        QVERIFY(!QFile::exists(path("anims/star/star.flajson")));
        // A download that brought no archive leaves no file (the folders made for it may stay);
        // an archive that failed to install stays under its name for a look.
        const QStringList tree = listTree(root->path());
        if (!extracted) {
            QCOMPARE(listTree(path("anims/tmp")), QStringList());
            QCOMPARE(tree.filter(QRegularExpression("[^/]$")), QStringList());
        } else {
            QVERIFY(QFile::exists(path("anims/tmp/star")));
            for (const QString& entry : tree)
                QVERIFY2(entry == "anims/" || entry.startsWith("anims/star/")
                             || entry.startsWith("anims/tmp/"),
                         qPrintable("written outside the package: " + entry));
        }
    }

    // A server that holds up the queue is cut off by the limits, and the URL asked for
    // meanwhile is served next.
    void queueMovesOnAfterAnAbort_data()
    {
        QTest::addColumn<QString>("url");
        for (const testsupport::ServerFault& fault : testsupport::queueHolders())
            QTest::newRow(fault.tag) << fault.path;
    }

    void queueMovesOnAfterAnAbort()
    {
        QFETCH(QString, url);
        const testsupport::LimitsScope limits(testsupport::rowLimits(QTest::currentDataTag()));
        auto a = request(server.url(url), "anims/star", "star", "A");
        QTRY_VERIFY2_WITH_TIMEOUT(server.gets(url) == 1, "the first download did not start", kWaitMs);
        auto b = request(server.url("/files/moon.zip"), "anims/moon", "moon", "B");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 2, "not both answered within 20 s", kWaitMs);
        QCOMPARE(outcomes, (QStringList{"A:false", "B:true"}));
        QVERIFY(QFile::exists(path("anims/moon/moon.flajson")));
        const QStringList events = server.events();
        QVERIFY(events.indexOf("begin " + url) < events.indexOf("begin /files/moon.zip"));
    }

    // Whatever a server sends, the memory of the host stays flat: a child process downloads
    // while its peak resident size is watched.
    void memoryStaysFlat_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("size: an endless body") << "/endless?cap=1073741824";
        QTest::newRow("size: an endless chunked body") << "/endless?chunked=1&cap=1073741824";
        QTest::newRow("size: Content-Length 10^15") << "/endless?length=1000000000000000&cap=1073741824";
        QTest::newRow("encoding: 4 GiB of zeros, gzip-compressed") << "/gzip-zeros?mib=4096";
    }

    void memoryStaysFlat()
    {
        QFETCH(QString, url);
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Under AddressSanitizer freed blocks wait in a quarantine of 256 MiB, which would
        // count as resident here; a small one keeps the figure the program's own.
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":quarantine_size_mb=8");
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QStringLiteral(MEMORY_HELPER),
                     {server.url(url), path("anims/star"), server.url("/files/moon.zip"),
                      QString::number(kHostileArchiveBytes), QString::number(kMemoryBoundBytes)});
        QVERIFY2(helper.waitForFinished(120000), "the helper did not end within 120 s");
        const QString out = QString::fromUtf8(helper.readAllStandardOutput());
        QVERIFY2(helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains("answer: false"), qPrintable(out));
        qInfo().noquote() << out.trimmed();
        QCOMPARE(listTree(path("anims/tmp")), QStringList());
    }

    // The archive cannot be saved: nothing is extracted, nothing committed, and a
    // half-written archive does not stay.
    void saveFailures_data()
    {
        QTest::addColumn<QString>("obstacle"); // what stands in the way of the archive file
        QTest::addColumn<QString>("log");
        QTest::newRow("open fail: a file where the tmp folder goes") << "file"
                                                                     << "open fail{tmp}/star";
        QTest::newRow("write fail: disk full") << "full"
                                               << "write fail{tmp}/star";
    }

    void saveFailures()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, log);
        if (obstacle == "file")
            QVERIFY(testsupport::writeFile(path("anims/tmp"), "in the way"));
        // A full disk, as this process sees it: files may not grow past a few bytes.
        rlimit original{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &original) == 0);
        const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_FSIZE, &original); });
        if (obstacle == "full") {
            signal(SIGXFSZ, SIG_IGN);
            rlimit tiny = original;
            tiny.rlim_cur = 16;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &tiny) == 0);
        }

        auto view = request(server.url("/files/star.zip"), "anims/star", "star", "A");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer within 20 s", kWaitMs);
        QCOMPARE(outcomes, QStringList{"A:false"});
        log.replace("{tmp}", path("anims/tmp"));
        QVERIFY2(capture->contains(log), qPrintable(capture->missing(log)));
        QVERIFY(!QFileInfo::exists(path("anims/star")));
        if (obstacle == "full")
            QCOMPARE(listTree(path("anims/tmp")), QStringList()); // a half-written archive does not stay
    }

    // The archive path may be in a folder others can write to (/tmp for a package directory
    // without a separator): what stands there is neither followed nor truncated nor removed.
    void archivePathIsNotFollowed_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("link: to a file of someone else") << "link";
        QTest::newRow("link: to a file not there yet") << "dangling";
        QTest::newRow("file: someone else's") << "file";
    }

    void archivePathIsNotFollowed()
    {
        QFETCH(QString, planted);
        const QString archive = path("anims/tmp/star");
        const QString victim = path("victim");
        QVERIFY(QDir().mkpath(path("anims/tmp")));
        if (planted == "file") {
            QVERIFY(testsupport::writeFile(archive, "someone else's"));
        } else {
            if (planted == "link")
                QVERIFY(testsupport::writeFile(victim, "someone else's"));
            QVERIFY(QFile::link(victim, archive));
        }

        auto view = request(server.url("/files/star.zip"), "anims/star", "star", "A");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer within 20 s", kWaitMs);
        QCOMPARE(outcomes, QStringList{"A:true"});
        QVERIFY(QFile::exists(path("anims/star/star.flajson")));
        if (planted == "file") {
            QCOMPARE(listTree(path("anims/tmp")), QStringList{"star=someone else's"});
        } else {
            QCOMPARE(listTree(path("anims/tmp")), QStringList{"star->" + victim});
            QCOMPARE(QFileInfo::exists(victim), planted == "link");
            if (planted == "link")
                QCOMPARE(testsupport::readFile(victim), QByteArray("someone else's"));
        }
    }

    // A downloader that asked for two packages and went away: neither is answered, neither
    // written, and the service goes on.
    void destroyedAfterAskingTwice()
    {
        auto view = std::make_unique<RezuvEvarDownloader>();
        for (const QString& name : {QString("star"), QString("moon")})
            testsupport::askPackage(*view, server.url("/files/" + name + ".zip"), path("anims/" + name), name,
                                    answer(name));
        view.reset();
        QTRY_VERIFY2_WITH_TIMEOUT(registryEmpty(), "the downloads were not handled within 20 s", kWaitMs);
        // Their transfers end with them: neither may have reached the server.
        QVERIFY(server.gets("/files/star.zip") <= 1 && server.gets("/files/moon.zip") <= 1);
        QVERIFY(outcomes.isEmpty());
        QCOMPARE(listTree(root->path()), QStringList());
        QVERIFY2(!capture->contains("error download"), qPrintable(capture->all().join('\n')));
    }

    // A transfer that keeps moving is not a stall, however long it takes altogether.
    void trickleLongerThanTheStallTimeout()
    {
        QFile archive(served.filePath("star.zip"));
        const int chunks = 12;
        const int chunk = int(archive.size() / chunks) + 1;
        const double delay = kStallTestMs / 1000.0 / 4;
        const QString slow = QString("/slow/star.zip?chunk=%1&delay=%2").arg(chunk).arg(delay);
        auto view = request(server.url(slow), "anims/star", "star", "A");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer within 20 s", kWaitMs);
        QCOMPARE(outcomes, QStringList{"A:true"});
    }

    // The control of the untrusted row: with the certificate trusted, the same kind of server
    // serves. It is another server, because the network stack keeps a connection per host
    // and port together with the TLS settings it was opened with.
    void trustedCertificateInstalls()
    {
        if (!haveTls || !QSslSocket::supportsSsl())
            QSKIP("no TLS here");
        const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = original;
        trusting.addCaCertificates(served.filePath("cert.pem"));
        QSslConfiguration::setDefaultConfiguration(trusting);
        auto view = request(trustedTlsServer.url("/files/star.zip"), "anims/star", "star", "A");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer within 20 s", kWaitMs);
        QSslConfiguration::setDefaultConfiguration(original);
        QVERIFY2(outcomes == QStringList{"A:true"}, qPrintable(capture->all().join('\n')));
    }

    void exitWhileBusy_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("url");
        QTest::newRow("exit: request in flight") << "in-flight"
                                                 << "/stall";
        QTest::newRow("exit: request in flight, view never destroyed") << "in-flight-kept"
                                                                       << "/stall";
        QTest::newRow("exit: thread ended after a download") << "idle"
                                                             << "/files/star.zip";
        QTest::newRow("exit: service never used") << "never"
                                                  << "/files/star.zip";
        QTest::newRow("application destroyed in flight, a second one installs") << "again"
                                                                                << "/stall";
    }

    // The process-wide service is destroyed after main returns, when the application is
    // gone: the process must end normally, without a hang or a crash.
    void exitWhileBusy()
    {
        QFETCH(QString, mode);
        QFETCH(QString, url);
        QProcess helper;
        helper.start(QStringLiteral(EXIT_HELPER),
                     {mode, server.url(url), path("anims/star"), served.filePath("http.log"),
                      server.url("/files/star.zip")});
        QVERIFY2(helper.waitForFinished(60000), "the helper did not end within 60 s");
        const QString out = QString::fromUtf8(helper.readAllStandardOutput());
        const QString err = QString::fromUtf8(helper.readAllStandardError());
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QVERIFY2(helper.exitCode() == 0, qPrintable(out + err));
        QVERIFY2(out.contains("main returns"), qPrintable(out + err));
        QVERIFY2(!err.contains("QThread"), qPrintable(err));
        if (mode == "idle" || mode == "again") {
            // The view of the first application is not called back.
            QCOMPARE(out.count("answer: "), 1);
            QVERIFY(out.contains("answer: true"));
        }
        if (mode == "again")
            QVERIFY(QFile::exists(path("anims/star/second/star.flajson")));
    }

private:
    testsupport::FaultServer tlsServer;
    testsupport::FaultServer trustedTlsServer;
    bool haveTls = false;
    quint16 closedPort = 0;
    std::unique_ptr<testsupport::MessageCapture> capture;
};

QTEST_MAIN(DownloadServiceTest)
#include "tst_DownloadService.moc"
