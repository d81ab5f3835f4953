// SPDX-License-Identifier: MIT
// A host installing packages while its UI runs: the install leaves the GUI thread free, each
// request gets its own folder, outcome and error text, stale locks and a killed install's
// leftovers do not block the next install, and a download reports progress and can be ended,
// also by deleting its view from one of its own signals.

#include <marlu/RezuvEvar.h>
#include <marlu/RezuvEvarDownloader.h>

#ifdef REZUV_TEST_QUICK
#include <marlu/RezuvEvarItem.h>
#endif

#include "package/DownloaderThread.h"

#include "DownloadRegistry.h"
#include "PackageFixture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <memory>

using namespace marlu;
using testsupport::listNames;

namespace {

constexpr int kWaitMs = 60000; // for an install of many entries under a sanitizer on a busy machine
// Entries of the large archive. Installed on the GUI thread these would block it for seconds
// (about 2.5 s at the 11.5 s measured for 100,000), far above the bound below, while the
// install itself stays within a few seconds, also under the sanitizers. The benchmark
// install_gui_block uses the full 100,000.
constexpr int kManyEntries = 20000;
constexpr int kTickMs = 10;                    // the GUI thread's timer
constexpr qint64 kLargestGapMs = 100;          // what a UI can miss without a visible stall
constexpr int kLargeTextureBytes = 256 * 1024; // arrives in many chunks from the slow server
constexpr int kStaleLockAgeS = 60;             // far beyond the stale time of an unreadable lock

const QByteArray kDocument = testsupport::idleDocument(1);

} // namespace

class InstallSituationsTest : public QObject, private testsupport::PackageRequests
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(testsupport::writeLocalPackage(served.path(), "doc", kDocument));
        QByteArray noise(kLargeTextureBytes, '\0');
        for (char& byte : noise)
            byte = char(QRandomGenerator::global()->bounded(256));
        QVERIFY(testsupport::writeFile(served.filePath("noise"), noise));
        QVERIFY(makeArchive("star.zip", {"__star.flajson@doc.flajson", "star/t.png@doc/t.png"}));
        QVERIFY(makeArchive("large.zip",
                            {"__star.flajson@doc.flajson", "star/t.png@doc/t.png", "star/noise.png@noise"}));
        QVERIFY(makeArchive("broken.zip", {"__star.flajson=not json", "star/t.png@doc/t.png"}));
        const testsupport::ProgramRun many = testsupport::runProgram(
            "python3", {testsupport::packageScript("make_many_entries_zip.py"), served.filePath("many.zip"),
                        "star", QString::number(kManyEntries)});
        QVERIFY2(many.succeeded(), qPrintable(many.err));
        QVERIFY(startServing());
    }

    void init() { QVERIFY(freshFolder()); }

    void cleanup()
    {
        QTRY_VERIFY2_WITH_TIMEOUT(testsupport::registryEmpty(), "the registry still holds requests", kWaitMs);
    }

    // The extraction, the checks and the commit run off the GUI thread, whose timer keeps
    // its period while a large archive installs.
    void guiThreadStaysFree()
    {
        QElapsedTimer clock;
        qint64 last = -1;
        qint64 largestGap = 0;
        QTimer tick;
        tick.setInterval(kTickMs);
        connect(&tick, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            if (last >= 0)
                largestGap = std::max(largestGap, now - last);
            last = now;
        });
        auto downloader = request(server.url("/files/many.zip"), "anims/star", "star", "many");
        clock.start();
        tick.start();
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "the large archive was not installed in time",
                                  kWaitMs);
        tick.stop();

        QCOMPARE(outcomes, QStringList{"many:true"});
        QCOMPARE(QDir(path("anims/star/star")).entryList(QDir::Files).size(), kManyEntries);
        QVERIFY2(largestGap <= kLargestGapMs,
                 qPrintable(QString("the GUI thread's timer was late by %1 ms").arg(largestGap)));
    }

    // One GET, installed into each folder that asked; each view loads its own.
    void twoFoldersOneUrl()
    {
        RezuvEvar first(nullptr);
        RezuvEvar second(nullptr);
        first.reload("star", dir("a/star"), url("/files/star.zip"), answer("first"), 1.0f, false);
        second.reload("star", dir("b/star"), url("/files/star.zip"), answer("second"), 1.0f, false);
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 2, "not both answered", kWaitMs);

        QCOMPARE(outcomes, (QStringList{"first:true", "second:true"}));
        QCOMPARE(server.gets("/files/star.zip"), 1);
        for (const QString& folder : {QString("a"), QString("b")})
            QCOMPARE(listNames(path(folder)),
                     (QStringList{"star/", "star/star.flajson", "star/star/", "star/star/t.png"}));
        QCOMPARE(first.animationNames(), std::vector<std::string>{"idle"});
        QCOMPARE(second.animationNames(), std::vector<std::string>{"idle"});
        QCOMPARE(second.status(), RezuvEvar::Ready);
    }

    // Each view says what happened to its own reload, whatever the other's said since.
    void eachViewItsOwnError()
    {
        RezuvEvar first(nullptr);
        RezuvEvar second(nullptr);
        first.reload("star", dir("a/star"), url("/status/404"), answer("first"), 1.0f, false);
        second.reload("star", dir("b/star"), url("/files/broken.zip"), answer("second"), 1.0f, false);
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 2, "not both answered", kWaitMs);
        // A failed local reload of the first view's package in between says nothing to the second.
        QVERIFY(!first.reload("missing", dir("a/star"), 1.0f, false));

        QCOMPARE(outcomes, (QStringList{"first:false", "second:false"}));
        QVERIFY2(first.errorString().contains("missing.flajson"), qPrintable(first.errorString()));
        QVERIFY2(second.errorString().contains(path("b/star/star.flajson")),
                 qPrintable(second.errorString()));
        QVERIFY2(!second.errorString().contains("404"), qPrintable(second.errorString()));
        RezuvEvar third(nullptr);
        third.reload("star", dir("c/star"), url("/status/404"), answer("third"), 1.0f, false);
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 3, "the third not answered", kWaitMs);
        QVERIFY2(third.errorString().contains("HTTP status 404"), qPrintable(third.errorString()));
        QVERIFY2(second.errorString().contains(path("b/star/star.flajson")),
                 qPrintable(second.errorString()));
    }

    // A lock file without a readable owner, left by a crash between creating and writing it,
    // is taken over once it is older than the short stale time.
    void staleLockFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("lock: empty") << QByteArray();
        QTest::newRow("lock: garbage") << QByteArray("not a process id\n\x01\x02\n");
    }

    void staleLockFile()
    {
        QFETCH(QByteArray, content);
        const QString lock = path("anims/tmp/star.lock");
        QVERIFY(testsupport::writeFile(lock, content));
        QVERIFY(setModified(lock, QDateTime::currentDateTime().addSecs(-kStaleLockAgeS)));

        testsupport::MessageCapture capture;
        installStar();
        if (QTest::currentTestFailed())
            return;
        const QString line = "taking over the lock file " + lock;
        QVERIFY2(capture.contains(line), qPrintable(capture.missing(line)));
        QCOMPARE(listNames(path("anims/tmp")), QStringList());
    }

    // An installer killed while it extracts leaves its staging folder, its archive and its
    // lock; the next install of the package removes them.
    void killedInstallLeftovers()
    {
        const QString tmp = path("anims/tmp");
        QProcess helper;
        helper.start(INSTALL_HELPER, {server.url("/files/many.zip"), path("anims/star"), "star"});
        QVERIFY(helper.waitForStarted(kWaitMs));
        QElapsedTimer waited;
        waited.start();
        // Killed once its staging folder holds some entries: half way through the extraction.
        while (stagedEntries(tmp) < kManyEntries / 10 && helper.state() == QProcess::Running
               && waited.elapsed() < kWaitMs)
            QTest::qWait(5);
        helper.kill();
        QVERIFY(helper.waitForFinished(kWaitMs));
        if (stagedEntries(tmp) == 0)
            QSKIP("the helper finished before it could be killed half way");
        QVERIFY(!QFileInfo::exists(path("anims/star/star.flajson")));

        auto downloader = request(server.url("/files/star.zip"), "anims/star", "star", "star");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer", kWaitMs);

        QCOMPARE(outcomes, QStringList{"star:true"});
        QVERIFY(QFileInfo::exists(path("anims/star/star/t.png")));
        QCOMPARE(listNames(tmp), QStringList());
    }

    // A download killed while it wrote leaves its temporary archive; the next install removes
    // it once nobody holds its advisory lock, and keeps one that a live writer holds, however
    // old, since its download may be stalled or waiting for its own install.
    void deadDownloadArchive_data()
    {
        QTest::addColumn<bool>("live");
        QTest::newRow("archive: of a dead download") << false;
        QTest::newRow("archive: of a live writer") << true;
    }

    void deadDownloadArchive()
    {
#ifdef Q_OS_WIN
        QSKIP("advisory locks of POSIX");
#else
        QFETCH(bool, live);
        const QString archive = path("anims/tmp/star.Ab3xYz");
        QVERIFY(testsupport::writeFile(archive, "PK\x03\x04 half a download"));
        QVERIFY(setModified(archive, QDateTime::currentDateTime().addSecs(-kStaleLockAgeS)));
        // Another open file, as another process has: its lock stands against the install's.
        const int writer = ::open(QFile::encodeName(archive).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(writer >= 0);
        auto closing = qScopeGuard([writer] { ::close(writer); });
        if (live)
            QCOMPARE(::flock(writer, LOCK_SH | LOCK_NB), 0);

        testsupport::MessageCapture capture;
        installStar();
        if (QTest::currentTestFailed())
            return;
        const QString line = "removing the leftover " + archive;
        QCOMPARE(capture.contains(line), !live);
        QCOMPARE(listNames(path("anims/tmp")), live ? QStringList{"star.Ab3xYz"} : QStringList());
#endif
    }

    // The bytes of a slow download as they arrive, at the view and at its status.
    void progress()
    {
        RezuvEvar view(nullptr);
        QVector<QPair<qint64, qint64>> steps;
        QVector<RezuvEvar::Status> statuses;
        connect(&view, &RezuvEvar::downloadProgress, this, [&](qint64 received, qint64 total) {
            steps.append({received, total});
            statuses.append(view.status());
        });
        view.reload("star", dir("anims/star"), url("/slow/large.zip?chunk=16384&delay=0.02"), answer("star"),
                    1.0f, false);
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer", kWaitMs);

        const qint64 size = QFileInfo(served.filePath("large.zip")).size();
        QCOMPARE(outcomes, QStringList{"star:true"});
        QVERIFY2(steps.size() >= 2, qPrintable(QString("%1 progress signals").arg(steps.size())));
        for (int i = 1; i < steps.size(); ++i)
            QVERIFY2(steps[i].first > steps[i - 1].first, qPrintable(QString("step %1 went back").arg(i)));
        for (const auto& step : steps)
            QCOMPARE(step.second, size);
        QCOMPARE(steps.last().first, size);
        QVERIFY(std::all_of(statuses.begin(), statuses.end(),
                            [](RezuvEvar::Status s) { return s == RezuvEvar::Loading; }));
        QCOMPARE(view.status(), RezuvEvar::Ready);
    }

    // abortDownload() ends the view's request at once; another view of the URL is still served.
    void abortDownload_data()
    {
        QTest::addColumn<bool>("another");
        QTest::newRow("abort: alone, the transfer ends") << false;
        QTest::newRow("abort: another view of the URL still served") << true;
    }

    void abortDownload()
    {
        QFETCH(bool, another);
        // Alone, a transfer that never ends by itself; with another view, one that does.
        const QString slow = another ? "/slow/large.zip?chunk=4096&delay=0.02"
                                     : "/endless?chunk=1024&delay=0.05";
        RezuvEvar first(nullptr);
        std::unique_ptr<RezuvEvar> second;
        QSignalSpy started(&first, &RezuvEvar::downloadProgress);
        first.reload("star", dir("a/star"), url(slow), answer("first"), 1.0f, false);
        if (another) {
            second.reset(new RezuvEvar(nullptr));
            second->reload("star", dir("b/star"), url(slow), answer("second"), 1.0f, false);
        }
        QVERIFY2(started.wait(kWaitMs), "no byte arrived");
        first.abortDownload();

        QCOMPARE(outcomes, QStringList{"first:false"}); // at once
        QCOMPARE(first.status(), RezuvEvar::Error);
        QCOMPARE(first.errorString(), QString("aborted"));
        if (another) {
            QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 2, "the other view not answered", kWaitMs);
            QCOMPARE(outcomes, (QStringList{"first:false", "second:true"}));
            QCOMPARE(server.gets(slow), 1);
            QVERIFY(QFileInfo::exists(path("b/star/star.flajson")));
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(server.streamEnd(slow) == "closed", "the transfer did not end",
                                      kWaitMs);
            QTRY_VERIFY2_WITH_TIMEOUT(testsupport::registryEmpty(), "the request stayed", kWaitMs);
        }
        QCOMPARE(listNames(path("a")), QStringList());
        QCOMPARE(outcomes.count("first:false"), 1);
    }

#ifdef REZUV_TEST_QUICK
    // The item's progress goes from 0 to 1 while its archive downloads; abortDownload() ends
    // a download with the status Error and "aborted".
    void itemProgressAndAbort_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("item: progress up to 1") << false;
        QTest::newRow("item: aborted") << true;
    }

    void itemProgressAndAbort()
    {
        QFETCH(bool, abort);
        RezuvEvarItem item;
        QVector<qreal> values;
        connect(&item, &RezuvEvarItem::progressChanged, this, [&] { values.append(item.progress()); });
        item.setPackageDir(path("anims/star"));
        item.setDocuments({"star"});
        item.setUrl(QUrl(
            server.url(abort ? "/endless?chunk=1024&delay=0.05" : "/slow/large.zip?chunk=16384&delay=0.02")));
        item.reload();
        QCOMPARE(item.status(), RezuvEvarItem::Loading);
        if (abort) {
            QTRY_VERIFY2_WITH_TIMEOUT(!values.isEmpty(), "no progress", kWaitMs);
            item.abortDownload();
            QCOMPARE(item.status(), RezuvEvarItem::Error);
            QCOMPARE(item.errorString(), QString("aborted"));
            QVERIFY(!QFileInfo::exists(path("anims/star/star.flajson")));
            return;
        }
        QTRY_VERIFY2_WITH_TIMEOUT(item.status() == RezuvEvarItem::Ready, "not loaded", kWaitMs);
        QVERIFY2(values.size() >= 2, qPrintable(QString("%1 progress changes").arg(values.size())));
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        QVERIFY(values.first() > 0 && values.first() < 1);
        QCOMPARE(values.last(), 1.0);
    }
#endif

    // A handler may delete the view from any signal of the URL reload and from its callback.
    void deletedFromItsOwnSignal_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("path");
        QTest::newRow("delete: from statusChanged(Loading)") << "loading"
                                                             << "/files/star.zip";
        QTest::newRow("delete: from statusChanged(Ready) after the download") << "ready"
                                                                              << "/files/star.zip";
        QTest::newRow("delete: from statusChanged(Error) after the download") << "error"
                                                                              << "/status/500";
        QTest::newRow("delete: from downloadProgress") << "progress"
                                                       << "/files/star.zip";
        QTest::newRow("delete: from the download callback") << "callback"
                                                            << "/files/star.zip";
        QTest::newRow("delete: from the callback of a local load") << "callback"
                                                                   << "";
    }

    void deletedFromItsOwnSignal()
    {
        QFETCH(QString, where);
        QFETCH(QString, path);
        if (path.isEmpty())
            QVERIFY(testsupport::writeLocalPackage(this->path("anims/star"), "star", kDocument));
        QPointer<RezuvEvar> view(new RezuvEvar(nullptr));
        bool called = false;
        connect(view, &RezuvEvar::statusChanged, this, [&](RezuvEvar::Status status) {
            if ((where == "loading" && status == RezuvEvar::Loading)
                || (where == "ready" && status == RezuvEvar::Ready)
                || (where == "error" && status == RezuvEvar::Error))
                delete view;
        });
        connect(view, &RezuvEvar::downloadProgress, this, [&] {
            if (where == "progress")
                delete view;
        });
        view->reload(
            "star", dir("anims/star"), url(path.isEmpty() ? "/files/star.zip" : path),
            [&](bool) {
                called = true;
                if (where == "callback")
                    delete view;
            },
            1.0f, false);
        QTRY_VERIFY2_WITH_TIMEOUT(!view, "the view was not deleted", kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(testsupport::registryEmpty(), "the request stayed", kWaitMs);
        QCOMPARE(called, where == "callback");
    }

private:
    // Installs star.zip into anims/star as the test's one request, and checks that it is there.
    void installStar()
    {
        auto downloader = request(server.url("/files/star.zip"), "anims/star", "star", "star");
        QTRY_VERIFY2_WITH_TIMEOUT(outcomes.size() == 1, "no answer", kWaitMs);
        QCOMPARE(outcomes, QStringList{"star:true"});
        QVERIFY(QFileInfo::exists(path("anims/star/star.flajson")));
        QVERIFY(QFileInfo::exists(path("anims/star/star/t.png")));
    }

    static bool setModified(const QString& file, const QDateTime& when)
    {
        QFile f(file);
        return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
    }

    // Files below the staging folders in tmp.
    static int stagedEntries(const QString& tmp)
    {
        int count = 0;
        for (const QString& staging :
             QDir(tmp).entryList({"star.staging.*"}, QDir::Dirs | QDir::NoDotAndDotDot))
            count += QDir(tmp + "/" + staging + "/star").entryList(QDir::Files).size();
        return count;
    }
};

QTEST_MAIN(InstallSituationsTest)
#include "tst_InstallSituations.moc"
