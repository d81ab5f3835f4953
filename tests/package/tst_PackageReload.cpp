// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvar.h>

#include "package/DownloaderThread.h"

#include "DownloadRegistry.h"
#include "MessageCapture.h"
#include "PackageFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace marlu;
using testsupport::listNames;

namespace {

constexpr int kWaitMs = 20000; // for an answer that should come within a few milliseconds

const QByteArray kDocument = testsupport::idleDocument(2);

using testsupport::registryEmpty;

} // namespace

class PackageReloadTest : public QObject, private testsupport::PackageRequests
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(testsupport::writeLocalPackage(served.path(), "doc", kDocument));
        QVERIFY(makeArchive("star.zip", {"__star.flajson@doc.flajson", "star/t.png@doc/t.png"}));
        QVERIFY(makeArchive("moon.zip", {"__moon.flajson@doc.flajson", "moon/t.png@doc/t.png"}));
        QVERIFY(makeArchive("final.zip", {"star.flajson@doc.flajson", "star/t.png@doc/t.png"}));
        QVERIFY(startServing());
    }

    void init() { QVERIFY(freshFolder()); }

    void cleanup()
    {
        QTRY_VERIFY2_WITH_TIMEOUT(registryEmpty(), "the registry still holds requests 20 s on", kWaitMs);
        QVERIFY2(downloaderThread.wait(kWaitMs),
                 "the service thread still runs 20 s after its registry emptied");
    }

    void loadedAlready()
    {
        QVERIFY(testsupport::writeLocalPackage(path("star"), "star", kDocument));
        RezuvEvar view(nullptr);
        QVERIFY(view.reload("star", dir("star"), 1.0f, false));
        view.reload("star", dir("star"), url("/files/star.zip"), answer("A"), 1.0f, false);
        QCOMPARE(outcomes, QStringList{"A:true"}); // before reload returned
        QVERIFY(registryEmpty());
        QTest::qWait(100);
        QCOMPARE(server.gets("/files/star.zip"), 0);
    }

    void installedNotLoaded()
    {
        QVERIFY(testsupport::writeLocalPackage(path("star"), "star", kDocument));
        RezuvEvar view(nullptr);
        view.reload("star", dir("star"), url("/files/star.zip"), answer("A"), 1.0f, false);
        QCOMPARE(outcomes, QStringList{"A:true"});
        QCOMPARE(view.animationNames(), std::vector<std::string>{"idle"});
        QTest::qWait(100);
        QCOMPARE(server.gets("/files/star.zip"), 0);
    }

    // A document on disk that does not load is an installed package all the same: it is
    // never fetched again, so a host cannot make the library download in a loop.
    void installedButBroken()
    {
        QVERIFY(testsupport::writeFile(path("star/star.flajson"), "{ this is not json"));
        RezuvEvar view(nullptr);
        view.reload("star", dir("star"), url("/files/star.zip"), answer("first"), 1.0f, false);
        QCOMPARE(outcomes, QStringList{"first:false"});
        view.reload("star", dir("star"), url("/files/star.zip"), answer("again"), 1.0f, false);
        QCOMPARE(outcomes, (QStringList{"first:false", "again:false"}));
        QVERIFY(registryEmpty());
        QTest::qWait(200);
        QCOMPARE(server.gets("/files/star.zip"), 0);
    }

    void downloadsInstallsAndLoads_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::newRow("document delivered as __star.flajson") << "/files/star.zip";
        QTest::newRow("document delivered under its final name") << "/files/final.zip";
    }

    void downloadsInstallsAndLoads()
    {
        QFETCH(QString, archive);
        RezuvEvar view(nullptr);
        view.reload("star", dir("anims/star"), url(archive), answer("A"), 1.0f, false);
        QVERIFY(outcomes.isEmpty()); // the answer comes from the event loop
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer within 20 s", kWaitMs);

        QCOMPARE(outcomes, QStringList{"A:true"});
        QCOMPARE(view.animationNames(), std::vector<std::string>{"idle"});
        // The archive goes, and with it the tmp folder its download created.
        QCOMPARE(listNames(root->path()), (QStringList{"anims/", "anims/star/", "anims/star/star.flajson",
                                                       "anims/star/star/", "anims/star/star/t.png"}));
        std::string idle = "idle";
        QVERIFY(view.play(idle, 1, false));
        QCOMPARE(server.gets(archive), 1);
    }

    // Where the archive is saved: observed with a body that is no archive, whose file the
    // extraction names when it refuses it. The file itself has a unique name beside the
    // archive path and is removed afterwards.
    void tempDirRule_data()
    {
        QTest::addColumn<QString>("packageDir");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("archive");
        const QString unique = QString("rezuv_pkg_test_%1").arg(QCoreApplication::applicationPid());
        QTest::newRow("form: beside the package") << "{root}/anims/star"
                                                  << "star"
                                                  << "{root}/anims/tmp/star";
        QTest::newRow("form: trailing separator") << "{root}/anims/star/"
                                                  << "star"
                                                  << "{root}/anims/star/tmp/star";
        QTest::newRow("form: no separator") << unique << unique << "/tmp/" + unique;
    }

    void tempDirRule()
    {
        QFETCH(QString, packageDir);
        QFETCH(QString, name);
        QFETCH(QString, archive);
        packageDir.replace("{root}", root->path());
        archive.replace("{root}", root->path());
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(root->path())); // a bare package directory is relative

        testsupport::MessageCapture capture;
        RezuvEvar view(nullptr);
        view.reload(name.toStdString(), packageDir.toStdString(), url("/html"), answer("A"), 1.0f, false);
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer within 20 s", kWaitMs);
        QDir::setCurrent(previous);

        QCOMPARE(outcomes, QStringList{"A:false"});
        const QString refused = "can not open downloaded zip file " + archive + ".";
        QVERIFY2(capture.contains(refused), qPrintable(capture.missing(refused)));
        QVERIFY2(QDir(QFileInfo(archive).path()).entryList({name + ".*"}, QDir::Files).isEmpty(),
                 "the archive stayed");
    }

    void twoViewsOneUrl()
    {
        RezuvEvar first(nullptr);
        RezuvEvar second(nullptr);
        first.reload("star", dir("star"), url("/files/star.zip"), answer("first"), 1.0f, false);
        second.reload("star", dir("star"), url("/files/star.zip"), answer("second"), 1.0f, false);
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 2, "not both answered within 20 s", kWaitMs);

        QCOMPARE(outcomes, (QStringList{"first:true", "second:true"}));
        QCOMPARE(server.gets("/files/star.zip"), 1);
        QCOMPARE(first.animationNames(), std::vector<std::string>{"idle"});
        QCOMPARE(second.animationNames(), std::vector<std::string>{"idle"});
    }

    void viewDestroyedInFlight_data()
    {
        QTest::addColumn<bool>("another");
        QTest::newRow("alone: nothing written") << false;
        QTest::newRow("with another: the other is served") << true;
    }

    void viewDestroyedInFlight()
    {
        QFETCH(bool, another);
        auto first = std::make_unique<RezuvEvar>(nullptr);
        std::unique_ptr<RezuvEvar> second;
        first->reload("star", dir("star"), url("/files/star.zip"), answer("first"), 1.0f, false);
        if (another) {
            second = std::make_unique<RezuvEvar>(nullptr);
            second->reload("star", dir("star"), url("/files/star.zip"), answer("second"), 1.0f, false);
        }
        first.reset();

        QTRY_VERIFY2_WITH_TIMEOUT(registryEmpty(), "the download was not handled within 20 s", kWaitMs);
        // Alone, its transfer ends with it: it may never have reached the server.
        QVERIFY(server.gets("/files/star.zip") == 1 || (!another && server.gets("/files/star.zip") == 0));
        if (another) {
            // The registry lets go of the download when its install begins; the other view is
            // answered at its end.
            QTRY_VERIFY2_WITH_TIMEOUT(!outcomes.isEmpty(), "the other view was not answered within 20 s",
                                      kWaitMs);
            QCOMPARE(outcomes, QStringList{"second:true"});
            QCOMPARE(second->animationNames(), std::vector<std::string>{"idle"});
        } else {
            QVERIFY(outcomes.isEmpty());
            QCOMPARE(listNames(root->path()), QStringList());
        }
    }

    // A callback may destroy another view that waits for the same URL: that view is not
    // called back, and nothing crashes.
    void callbackDestroysAnotherWaitingView()
    {
        auto first = std::make_unique<RezuvEvar>(nullptr);
        auto second = std::make_unique<RezuvEvar>(nullptr);
        first->reload(
            "star", dir("star"), url("/files/star.zip"),
            [&](bool ok) {
                outcomes << QString("first:%1").arg(ok ? "true" : "false");
                second.reset();
            },
            1.0f, false);
        second->reload("star", dir("star"), url("/files/star.zip"), answer("second"), 1.0f, false);
        QTRY_VERIFY2_WITH_TIMEOUT(registryEmpty() && !outcomes.isEmpty(), "no answer within 20 s", kWaitMs);
        QTest::qWait(100);
        QCOMPARE(outcomes, QStringList{"first:true"});
    }

    // A view reloaded with another package before the first arrived waits for the second
    // only: the first request ends at once with false, and only the second is installed.
    void secondReloadBeforeTheFirstArrived()
    {
        RezuvEvar view(nullptr);
        view.reload("star", dir("a/star"), url("/files/star.zip"), answer("star"), 1.0f, false);
        view.reload("moon", dir("b/moon"), url("/files/moon.zip"), answer("moon"), 1.0f, false);
        QCOMPARE(outcomes, QStringList{"star:false"});
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 2, "the second not answered within 20 s", kWaitMs);

        QCOMPARE(outcomes, (QStringList{"star:false", "moon:true"}));
        QCOMPARE(view.status(), RezuvEvar::Ready);
        QCOMPARE(listNames(root->path()).filter(".flajson"), QStringList{"b/moon/moon.flajson"});
    }

    // Nothing is remembered of a failure: the next reload asks the server again.
    void failedDownloadIsFetchedAgain()
    {
        RezuvEvar view(nullptr);
        view.reload("star", dir("star"), url("/status/404"), answer("first"), 1.0f, false);
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer within 20 s", kWaitMs);
        QCOMPARE(listNames(root->path()), QStringList());
        view.reload("star", dir("star"), url("/status/404"), answer("again"), 1.0f, false);
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 2, "no second answer within 20 s", kWaitMs);

        QCOMPARE(outcomes, (QStringList{"first:false", "again:false"}));
        QCOMPARE(server.gets("/status/404"), 2);
        QVERIFY(view.animationNames().empty());
    }
};

QTEST_MAIN(PackageReloadTest)
#include "tst_PackageReload.moc"
