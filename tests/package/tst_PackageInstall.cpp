// SPDX-License-Identifier: MIT
// Installing a downloaded archive: staged, checked, then committed with the document last,
// so that a failed install leaves the package directory as it was; files created where
// others may have put links; two processes installing one package.

#include "package/PackageInstall.h"

#include <marlu/RezuvEvarDownloader.h>

#include "DownloadRegistry.h"
#include "PackageFixture.h"
#include "PackageTrees.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace marlu;
using testsupport::listNames;
using testsupport::listTree;
using testsupport::withParents;

namespace {

constexpr int kWaitMs = 20000;     // for an answer that should come within a few milliseconds
constexpr int kProcessMs = 60000;  // for a helper process that downloads slowly
constexpr int kRounds = 3;         // two processes racing once may happen to take turns
constexpr int kManyTextures = 120; // enough entries for two extractions to overlap
constexpr int kTextureBytes = 4096;

QStringList processArgs(const QString& url, const QString& packageDir)
{
    return {url, packageDir, "star"};
}

} // namespace

class PackageInstallTest : public QObject, private testsupport::ServedPackages
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(served.isValid());
        const testsupport::ProgramRun maker = testsupport::runProgram(
            "python3", {testsupport::packageScript("make_install_cases.py"), served.path()});
        QVERIFY2(maker.succeeded(), qPrintable("the case builder failed: " + maker.err));
        QVERIFY(QFileInfo(served.filePath("good.zip")).size() > 0);

        // A package with many textures, for the processes that race.
        QStringList entries{"__star.flajson=many textures"};
        QVERIFY(QDir().mkpath(served.filePath("textures")));
        for (int i = 0; i < kManyTextures; ++i) {
            QByteArray bytes(kTextureBytes, '\0');
            for (char& byte : bytes)
                byte = char(QRandomGenerator::global()->bounded(256));
            const QString name = QString("star/t%1.png").arg(i);
            manyTextures.insert(name, bytes);
            const QString source = served.filePath("textures/" + QString::number(i));
            QVERIFY(testsupport::writeFile(source, bytes));
            entries << name + "@" + source;
        }
        QVERIFY(makeArchive("many.zip", entries));

        // A package named like nothing else in the system's shared tmp folder.
        unique = QString("rezuv_install_test_%1").arg(QCoreApplication::applicationPid());
        QVERIFY(
            makeArchive("unique.zip", {"__" + unique + ".flajson=unique document", unique + "/t.png=png"}));
        QVERIFY(startServing());
    }

    void cleanup()
    {
        QTRY_VERIFY2_WITH_TIMEOUT(testsupport::registryEmpty(), "the registry still holds requests 20 s on",
                                  kWaitMs);
    }

    void install_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QStringList>("existing"); // in the package directory
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QStringList>("files"); // the package directory afterwards
        QTest::addColumn<QString>("log");

        const QStringList none;
        const QStringList star{"star.flajson=star document", "star/t.png=star texture"};
        const QStringList good{"good.flajson=good document", "good/a.png=installed"};
        QTest::newRow("commit: the delivered document under its final name")
            << "good" << none << true << star << "";
        QTest::newRow("commit: a document under its final name")
            << "final_name" << none << true
            << QStringList{"star.flajson=final document", "star/t.png=star texture"} << "";
        QTest::newRow("commit: both names, the delivered one stays as it is")
            << "both_names" << none << true
            << QStringList{"__star.flajson=delivered", "star.flajson=final", "star/t.png=star texture"} << "";
        QTest::newRow("commit: directory entries")
            << "nested_dirs" << none << true
            << QStringList{"star.flajson=star document", "star/img/a.png=deep"} << "";
        QTest::newRow("commit: files of the same names replaced, others kept")
            << "good" << QStringList{"star/t.png=old", "star/keep.png=keep"} << true
            << QStringList{"star.flajson=star document", "star/t.png=star texture", "star/keep.png=keep"}
            << "";
        QTest::newRow("commit: another package beside it kept")
            << "good" << good << true << good + star << "";
        QTest::newRow("installed: another install got there first, left as it is")
            << "good" << QStringList{"star.flajson=mine", "star/t.png=mine"} << true
            << QStringList{"star.flajson=mine", "star/t.png=mine"} << "";
        QTest::newRow("stage: a damaged entry leaves another package's file alone")
            << "damages_another_package" << good << false << good
            << "can not read zip file good/a.png, its CRC does not match";
        QTest::newRow("stage: the document first, then a damaged entry")
            << "document_first_then_damage" << none << false << none
            << "can not read zip file star/t.png, its CRC does not match";
        QTest::newRow("stage: too large, refused before anything is written")
            << "declares_gib" << good << false << good
            << "more than the 4294967296 bytes one install may write";
        QTest::newRow("document: none under the name asked for")
            << "wrong_name" << none << false << none
            << "can not install {pkg}/star.flajson: the archive {tmp}/star.download holds neither __star.flajson "
               "nor star.flajson";
        QTest::newRow("commit: a file where a directory goes")
            << "good" << QStringList{"star=a file"} << false << QStringList{"star=a file"}
            << "can not install {pkg}/star: a file is in the way";
        QTest::newRow("commit: a directory where a file goes")
            << "good" << QStringList{"star/t.png/"} << false << QStringList{"star/t.png/"}
            << "can not install {pkg}/star/t.png: a directory is in the way";
    }

    void install()
    {
        QFETCH(QString, archive);
        QFETCH(QStringList, existing);
        QFETCH(bool, expected);
        QFETCH(QStringList, files);
        QFETCH(QString, log);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString pkg = root.path() + "/anims/pkg";
        const QString tmp = root.path() + "/anims/tmp";
        QVERIFY(QDir().mkpath(pkg) && QDir().mkpath(tmp));
        QVERIFY(testsupport::prepareTree(pkg, existing));
        const QString download = tmp + "/star.download";
        QVERIFY(QFile::copy(served.filePath(archive + ".zip"), download));

        testsupport::MessageCapture capture;
        const bool result = PackageInstall::install(download.toStdString(), pkg.toStdString(),
                                                    tmp.toStdString(), "star");

        QCOMPARE(result, expected);
        QCOMPARE(listTree(pkg), withParents(files));
        // The archive goes; a failed one stays under its own name. Nothing else is left.
        QCOMPARE(listNames(tmp), expected ? QStringList() : QStringList{"star"});
        if (!expected)
            QCOMPARE(testsupport::readFile(tmp + "/star"),
                     testsupport::readFile(served.filePath(archive + ".zip")));
        log.replace("{pkg}", pkg).replace("{tmp}", tmp);
        if (log.isEmpty()) {
            QVERIFY2(!capture.contains("can not"), qPrintable(capture.all().join('\n')));
        } else {
            QVERIFY2(capture.contains(log), qPrintable(capture.missing(log)));
        }
    }

    // A move that fails half way through the commit (here into a folder that nobody may change,
    // not even root) undoes the moves before it: a replaced file comes back, an added one goes.
    void commitUndone()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString pkg = root.path() + "/pkg";
        const QString tmp = root.path() + "/tmp";
        const QStringList existing{"__star.flajson=old", "star/keep.png=keep"};
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(testsupport::prepareTree(pkg, existing));
        const auto thaw = qScopeGuard([&] { testsupport::runProgram("chattr", {"-i", pkg + "/star"}); });
        if (!testsupport::runProgram("chattr", {"+i", pkg + "/star"}).succeeded()
            || testsupport::writeFile(pkg + "/star/probe", "probe"))
            QSKIP("no immutable folders here (chattr needs root and a file system that has them)");
        QVERIFY(QFile::copy(served.filePath("both_names.zip"), tmp + "/star.download"));

        testsupport::MessageCapture capture;
        QVERIFY(!PackageInstall::install((tmp + "/star.download").toStdString(), pkg.toStdString(),
                                         tmp.toStdString(), "star"));
        QCOMPARE(listTree(pkg), withParents(existing));
        QCOMPARE(listNames(tmp), QStringList{"star"});
        const QString log = "can not install " + pkg + "/star/t.png (";
        QVERIFY2(capture.contains(log), qPrintable(capture.missing(log)));
    }

    // A failed archive is kept by a rename: a link someone put at its name is replaced, and
    // what it points to is not written.
    void keptArchiveReplacesALink()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString tmp = root.path() + "/tmp";
        QVERIFY(testsupport::writeFile(root.path() + "/victim", "victim"));
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(QFile::link(root.path() + "/victim", tmp + "/star"));
        QVERIFY(QFile::copy(served.filePath("wrong_name.zip"), tmp + "/star.download"));

        QVERIFY(!PackageInstall::install((tmp + "/star.download").toStdString(),
                                         (root.path() + "/pkg").toStdString(), tmp.toStdString(), "star"));
        QCOMPARE(testsupport::readFile(root.path() + "/victim"), QByteArray("victim"));
        QVERIFY(!QFileInfo(tmp + "/star").isSymLink());
        QCOMPARE(testsupport::readFile(tmp + "/star"),
                 testsupport::readFile(served.filePath("wrong_name.zip")));
    }

    // A package directory without a separator downloads into the system's tmp folder, which
    // other users share: a link planted at the archive's name is never written through.
    void sharedTmpFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("shared tmp: a link at the archive name, the package installs")
            << "/files/unique.zip" << true;
        QTest::newRow("shared tmp: a link at the archive name, the body is no package") << "/html" << false;
    }

    void sharedTmpFolder()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString planted = "/tmp/" + unique;
        const QString previous = QDir::currentPath();
        const auto restore = qScopeGuard([&] {
            QDir::setCurrent(previous);
            QFile::remove(planted);
        });
        QFile::remove(planted);
        QVERIFY(testsupport::writeFile(root.path() + "/victim", "victim"));
        QVERIFY(QFile::link(root.path() + "/victim", planted));
        QVERIFY(QDir::setCurrent(root.path())); // a bare package directory is relative

        std::vector<bool> outcomes;
        RezuvEvarDownloader downloader;
        testsupport::askPackage(downloader, server.url(path), unique, unique,
                                [&outcomes](bool ok) { outcomes.push_back(ok); });
        QTRY_VERIFY2_WITH_TIMEOUT(!outcomes.empty(), "no answer within 20 s", kWaitMs);

        QCOMPARE(outcomes, std::vector<bool>{expected});
        QCOMPARE(testsupport::readFile(root.path() + "/victim"), QByteArray("victim"));
        // The download never opens the name a link stands at; a failed archive replaces the link.
        QCOMPARE(QFileInfo(planted).isSymLink(), expected);
        QCOMPARE(QFileInfo::exists(root.path() + "/" + unique + "/" + unique + ".flajson"), expected);
        QVERIFY(!QFileInfo::exists(planted + ".lock"));
    }

    // Two processes install one URL into one directory at the same time: both answer true and
    // the package is whole, whichever of them wrote it.
    void twoProcessesOneUrl()
    {
        const QString url = server.url("/slow/many.zip?chunk=65536&delay=0.2");
        for (int round = 0; round < kRounds; ++round) {
            QTemporaryDir root;
            QVERIFY(root.isValid());
            const QString pkg = root.path() + "/anims/star";
            std::vector<std::unique_ptr<QProcess>> helpers;
            for (int i = 0; i < 2; ++i) {
                helpers.emplace_back(new QProcess);
                helpers.back()->start(INSTALL_HELPER, processArgs(url, pkg));
            }
            for (const auto& helper : helpers) {
                QVERIFY2(helper->waitForFinished(kProcessMs), "a helper did not end within 60 s");
                const QString out = QString::fromUtf8(helper->readAllStandardOutput());
                QVERIFY2(
                    out.contains("answer: true"),
                    qPrintable(
                        QString("round %1: %2\n%3").arg(round).arg(out, helper->readAllStandardError())));
            }
            QStringList names = manyTextures.keys();
            names << "star.flajson"
                  << "star/";
            names.sort();
            QCOMPARE(listNames(pkg), names);
            QCOMPARE(testsupport::readFile(pkg + "/star.flajson"), QByteArray("many textures"));
            for (auto it = manyTextures.constBegin(); it != manyTextures.constEnd(); ++it)
                QVERIFY2(testsupport::readFile(pkg + "/" + it.key()) == it.value(), qPrintable(it.key()));
            QCOMPARE(listNames(root.path() + "/anims/tmp"), QStringList());
        }
    }

    // An install that finds another process installing the same package waits for it, and
    // then leaves what that process installed as it is.
    void waitsForAnotherProcessInstall()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString pkg = root.path() + "/anims/star";
        const QString tmp = root.path() + "/anims/tmp";
        QVERIFY(QDir().mkpath(tmp));
        QLockFile other(tmp + "/star.lock"); // the other process's install
        QVERIFY(other.tryLock(0));

        QProcess helper;
        helper.setReadChannel(QProcess::StandardError);
        helper.start(INSTALL_HELPER, processArgs(server.url("/files/good.zip"), pkg));
        QByteArray err;
        while (!err.contains("waiting for another install of")) {
            QVERIFY2(helper.waitForReadyRead(kWaitMs), qPrintable("the helper did not wait: " + err));
            err += helper.readAllStandardError();
        }
        const QStringList theirs{"star.flajson=theirs", "star/t.png=theirs"};
        QVERIFY(testsupport::prepareTree(pkg, theirs));
        other.unlock();

        QVERIFY2(helper.waitForFinished(kProcessMs), "the helper did not end within 60 s");
        QVERIFY(QString::fromUtf8(helper.readAllStandardOutput()).contains("answer: true"));
        QCOMPARE(listTree(pkg), withParents(theirs));
        QCOMPARE(listNames(tmp), QStringList());
    }

private:
    QMap<QString, QByteArray> manyTextures; // name in the package directory to bytes
    QString unique;
};

QTEST_MAIN(PackageInstallTest)
#include "tst_PackageInstall.moc"
