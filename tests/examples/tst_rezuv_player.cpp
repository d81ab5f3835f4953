// SPDX-License-Identifier: MIT
// rezuv-player started offscreen from its command line, as a script drives it: what its
// event log prints for the sample package, for a package URL and for bad input.

#include "FaultServer.h"
#include "ProgramRun.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kPlayer = QStringLiteral(REZUV_PLAYER_BIN);
const QString kSample = QStringLiteral(REZUV_SAMPLE_DIR);

// The event lines of a run, without their time stamps.
QStringList events(const testsupport::ProgramRun& run)
{
    QStringList lines;
    for (QString line : run.outLines()) {
        line = line.section("] ", 1);
        if (line.startsWith("start ") || line.startsWith("mark ") || line.startsWith("loop ")
            || line.startsWith("finish "))
            lines << line;
    }
    return lines;
}

int indexOf(const QStringList& lines, const QString& prefix, int from = 0)
{
    for (int i = from; i < lines.size(); ++i)
        if (lines.at(i).startsWith(prefix))
            return i;
    return -1;
}

} // namespace

class tst_rezuv_player : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playsSampleOnce();
    void rangeAndStopFrame();
    void defaultPlaysMainAnimationEndlessly();
    void packageUrl();
    void badInput_data();
    void badInput();
};

void tst_rezuv_player::initTestCase()
{
    QVERIFY(QFileInfo(kPlayer).isExecutable());
    QVERIFY(QFileInfo(kSample + "/star.flajson").isFile());
}

// "star" has 24 frames at 12 fps with the marks "spin" on frame 0, and "half" and "green"
// on frame 12; one loop plays frames 0-22 and rests on frame 23.
void tst_rezuv_player::playsSampleOnce()
{
    const testsupport::ProgramRun run = testsupport::runProgram(kPlayer,
                                                                {"--package", kSample, "--document", "star",
                                                                 "--play", "star", "--loops", "1",
                                                                 "--log-stdout", "--quit-after", "4500"});
    QVERIFY2(run.finished, "the player did not quit by itself");
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("loaded " + kSample
                              + " documents star: animations star(24) star_pulse(12) at 12 fps"),
             qPrintable(run.out));

    const QStringList log = events(run);
    const QString image = " image " + kSample + "/star/star.png";
    QVERIFY2(!log.isEmpty() && log.first() == "start frame 0" + image, qPrintable(run.out));
    const int spin = indexOf(log, "mark frame 0 \"spin\"" + image);
    // Items are drawn from the last layer to the first: "green" comes before "half".
    const int green = indexOf(log, "mark frame 12 \"green\"" + image, spin);
    const int half = indexOf(log, "mark frame 12 \"half\"" + image, green);
    const int loop = indexOf(log, "loop 1 frame 23" + image, half);
    const int finish = indexOf(log, "finish frame 23" + image, loop);
    QVERIFY2(spin > 0 && green > spin && half > green && loop > half && finish == loop + 1,
             qPrintable(log.join('\n')));
    QCOMPARE(finish, log.size() - 1); // frame 23 has no marks, so nothing follows
}

// walker over [8, 12), twice, mirrored, resting on frame 0: the first step passes over
// frames 0-7 ("step-left" on 0), draws 8 ("step-right"); the second wrap draws the stop
// frame 0 instead of the wrapped frame, and the finish event follows.
void tst_rezuv_player::rangeAndStopFrame()
{
    const testsupport::ProgramRun run =
        testsupport::runProgram(kPlayer, {"--package", kSample, "--document", "walker", "--play", "walker",
                                          "--start", "8", "--end", "12", "--loops", "2", "--stop-frame", "0",
                                          "--mirrored", "--log-stdout", "--quit-after", "2500"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("play walker loops 2 frames 8-12 stop 0 mirrored"), qPrintable(run.out));

    const QStringList log = events(run);
    const QString image = " image " + kSample + "/walker/arrow.png";
    QVERIFY2(log.value(0) == "start frame 8" + image, qPrintable(log.join('\n')));
    QVERIFY2(log.value(1) == "mark frame 0 \"step-left\"" + image, qPrintable(log.join('\n')));
    QVERIFY2(log.value(2) == "mark frame 8 \"step-right\"" + image, qPrintable(log.join('\n')));
    const int loop1 = indexOf(log, "loop 1 frame ");
    const int loop2 = indexOf(log, "loop 2 frame 0" + image, loop1);
    QVERIFY2(loop1 > 2 && loop2 > loop1, qPrintable(log.join('\n')));
    QCOMPARE(log.value(loop2 + 1), "finish frame 0" + image);
    QCOMPARE(log.value(loop2 - 1), "mark frame 0 \"step-left\"" + image); // the stop frame's mark, drawn
    QCOMPARE(indexOf(log, "loop 3"), -1);
}

void tst_rezuv_player::defaultPlaysMainAnimationEndlessly()
{
    // 3.5 s of a 24 frame loop at 12 fps: at least one wrap, never a finish.
    const testsupport::ProgramRun run = testsupport::runProgram(kPlayer,
                                                                {"--log-stdout", "--quit-after", "3500"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("play star loops endless frames 0-default"), qPrintable(run.out));
    const QStringList log = events(run);
    QVERIFY2(indexOf(log, "start frame 0") == 0, qPrintable(log.join('\n')));
    QVERIFY2(indexOf(log, "loop 1 frame ") > 0, qPrintable(log.join('\n')));
    QCOMPARE(indexOf(log, "finish"), -1);
}

// The walker archive of the sample, served on 127.0.0.1: the player installs it into an
// empty directory, reports the outcome of the load and plays.
void tst_rezuv_player::packageUrl()
{
    QTemporaryDir dir;
    testsupport::FaultServer server;
    QVERIFY(server.start(kSample, dir.filePath("http.log")));
    const QString url = server.url("/files/walker.zip");
    const QString packageDir = dir.filePath("cache/walker");

    const testsupport::ProgramRun run = testsupport::runProgram(
        kPlayer, {"--url", url, "--package", packageDir, "--document", "walker", "--play", "walker",
                  "--loops", "1", "--log-stdout", "--quit-after", "5000"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("url " + url + ": loaded"), qPrintable(run.out));
    QCOMPARE(server.gets("/files/walker.zip"), 1);
    QVERIFY(QFileInfo(packageDir + "/walker.flajson").isFile());
    QVERIFY(QFileInfo(packageDir + "/walker/arrow.png").isFile());
    const QStringList log = events(run);
    QVERIFY2(log.value(0) == "start frame 0 image " + packageDir + "/walker/arrow.png", qPrintable(run.out));
    QVERIFY2(indexOf(log, "finish frame 15") > 0, qPrintable(log.join('\n')));
}

void tst_rezuv_player::badInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("play: unknown animation")
        << QStringList{"--package", kSample, "--play", "nope", "--log-stdout", "--quit-after", "300"} << 1
        << "play: no animation nope (loaded: star, star_pulse, walker, walker_idle)";
    QTest::newRow("package: nothing to load")
        << QStringList{"--package",    "/nonexistent/pkg", "--play", "star",
                       "--log-stdout", "--quit-after",     "300"}
        << 1 << "load failed: no .flajson documents in /nonexistent/pkg";
    QTest::newRow("url: needs one document")
        << QStringList{"--url", "http://127.0.0.1:9/x.zip", "--package", "/tmp/x"} << 2
        << "rezuv-player: --url needs --package DIR and one --document NAME";
    QTest::newRow("option: bad loops")
        << QStringList{"--loops", "many"} << 2 << "rezuv-player: bad --loops 'many'";
}

void tst_rezuv_player::badInput()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    const testsupport::ProgramRun run = testsupport::runProgram(kPlayer, args);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, status);
    QVERIFY2((run.out + run.err).contains(message), qPrintable(run.out + run.err));
}

QTEST_MAIN(tst_rezuv_player)
#include "tst_rezuv_player.moc"
