// SPDX-License-Identifier: MIT
// The programs as a new user gets them: installed into a prefix of their own, which is then
// moved, and started from there without LD_LIBRARY_PATH. Each finds the library beside it
// and defaults to the sample package installed with it.

#include "ProgramRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

const QString kSourceSample = QStringLiteral(REZUV_SAMPLE_DIR);
constexpr int kInstallMs = 120000; // copying the library, headers, programs and sample

// The files under dir, relative to it, in name order.
QStringList filesUnder(const QString& dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

class tst_installed_programs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sampleFiles();
    void defaults_data();
    void defaults();
    void manPages();

private:
    QTemporaryDir scratch;
    QString prefix;
    QString sample;
};

void tst_installed_programs::initTestCase()
{
    QVERIFY(scratch.isValid());
    const QString installedAt = scratch.filePath("prefix");
    const testsupport::ProgramRun install = testsupport::runProgram(
        REZUV_CMAKE_COMMAND, {"--install", REZUV_BUILD_DIR, "--prefix", installedAt}, kInstallMs);
    QVERIFY2(install.finished && install.exitCode == 0,
             qPrintable("cmake --install failed:\n" + install.err));
    // A moved prefix still works only when nothing points at where it was installed.
    prefix = scratch.filePath("moved");
    QVERIFY(QDir().rename(installedAt, prefix));
    sample = QFileInfo(prefix + "/" + REZUV_INSTALL_DATADIR + "/rezuvevar/sample").canonicalFilePath();
    QVERIFY2(!sample.isEmpty(), "no sample package in the prefix");
}

// The documents and their texture folders, and nothing else of the sample's source folder.
void tst_installed_programs::sampleFiles()
{
    QStringList expected;
    for (const QString& document : QDir(kSourceSample).entryList({"*.flajson"}, QDir::Files)) {
        expected << document;
        const QString folder = QFileInfo(document).completeBaseName();
        for (const QString& texture : filesUnder(kSourceSample + "/" + folder))
            expected << folder + "/" + texture;
    }
    expected.sort();
    QVERIFY(expected.size() > 2);
    QCOMPARE(filesUnder(sample), expected);
}

void tst_installed_programs::defaults_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    // A text some line of stdout holds; @SAMPLE@: the installed sample, @OUT@: a folder of the test.
    QTest::addColumn<QString>("expected");

    QTest::newRow("render: one frame of the sample")
        << "rezuv-render" << QStringList{"--frames", "0", "--out", "@OUT@"} << "@OUT@/star_0000.png";
    QTest::newRow("lint: the sample")
        << "rezuv-lint" << QStringList() << "rezuv-lint: @SAMPLE@: 2 documents, 0 errors, 0 warnings";
    // What help2man reads besides --help: the program's file name and version, one line.
    const QString version = QStringLiteral(REZUV_PROGRAM_SUFFIX " " REZUV_PROJECT_VERSION);
    QTest::newRow("render: --version")
        << "rezuv-render" << QStringList{"--version"} << "rezuv-render" + version;
    QTest::newRow("lint: --version") << "rezuv-lint" << QStringList{"--version"} << "rezuv-lint" + version;
    QTest::newRow("lint: --schema") << "rezuv-lint" << QStringList{"--schema"}
                                    << R"("$schema": "https://json-schema.org/draft/2020-12/schema")";
#ifdef REZUV_INSTALLS_PLAYER
    QTest::newRow("player: --version")
        << "rezuv-player" << QStringList{"--version"} << "rezuv-player" + version;
    QTest::newRow("player: the sample's main animation")
        << "rezuv-player" << QStringList{"--log-stdout", "--quit-after", "1000"}
        << "] start frame 0 image @SAMPLE@/star/star.png";
#endif
}

void tst_installed_programs::defaults()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    const QString out = scratch.filePath("out-" + program);
    args.replaceInStrings("@OUT@", out);
    expected.replace("@OUT@", out).replace("@SAMPLE@", sample);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("LD_LIBRARY_PATH");
    const QString installed = prefix + "/" + REZUV_INSTALL_BINDIR + "/" + program + REZUV_PROGRAM_SUFFIX;
    const testsupport::ProgramRun run = testsupport::runProgram(installed, args, 60000, env);
    QVERIFY2(run.finished, qPrintable(program + " did not start or finish:\n" + run.err));
    QVERIFY2(run.exitCode == 0, qPrintable(QString("exit status %1:\n%2").arg(run.exitCode).arg(run.err)));
    const QStringList lines = run.outLines();
    const bool found = std::any_of(lines.begin(), lines.end(),
                                   [&](const QString& line) { return line.contains(expected); });
    QVERIFY2(found, qPrintable("no line with \"" + expected + "\" in:\n" + run.out));
}

// Every installed program has its manual page, gzipped, named like the program.
void tst_installed_programs::manPages()
{
#ifndef REZUV_INSTALLS_MAN_PAGES
    QSKIP("built without manual pages (REZUVEVAR_BUILD_MAN_PAGES off, or no help2man)");
#endif
    QStringList programs = QDir(prefix + "/" + REZUV_INSTALL_BINDIR).entryList(QDir::Files, QDir::Name);
    QVERIFY(programs.contains(QStringLiteral("rezuv-lint" REZUV_PROGRAM_SUFFIX)));
    QStringList expected;
    for (const QString& program : programs)
        expected << program + ".1.gz";
    QCOMPARE(QDir(prefix + "/" + REZUV_INSTALL_MANDIR + "/man1").entryList(QDir::Files, QDir::Name),
             expected);
    for (const QString& page : expected) {
        QFile file(prefix + "/" + REZUV_INSTALL_MANDIR + "/man1/" + page);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(page));
        QVERIFY2(file.read(2) == QByteArray("\x1f\x8b", 2), qPrintable(page + " is not gzipped"));
    }
}

QTEST_MAIN(tst_installed_programs)
#include "tst_installed_programs.moc"
