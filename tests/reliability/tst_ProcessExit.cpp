// SPDX-License-Identifier: MIT
// The process ends while texture passes run, deferred deletes are pending and a download is
// in flight: it ends at once, without a crash, with the status it asked for.

#include "FaultServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kThreadSanitizerExitCode = 66; // what the sanitizer check makes a report exit with

// True when a ThreadSanitizer report in the host's error output has an access in the library's
// own code. A host that leaves main with Qt's own threads still running also gets reports whose
// two accesses are both inside Qt (Debian's Qt is not built for the sanitizer and its own locks
// are invisible to it); those say nothing about the library, and are only passed on as warnings.
bool libraryRaceReported(const QByteArray& err)
{
    bool inAccess = false;
    for (const QByteArray& line : err.split('\n')) {
        const QByteArray text = line.trimmed();
        if (line.startsWith("  Write of size") || line.startsWith("  Read of size")
            || line.startsWith("  Previous write") || line.startsWith("  Previous read")
            || line.startsWith("  Atomic")) {
            inAccess = true;
            continue;
        }
        if (text.isEmpty()) {
            inAccess = false;
            continue;
        }
        if (inAccess && (text.contains("marlu::") || text.contains(REZUV_SOURCE_DIR "/src/")))
            return true;
    }
    return false;
}

} // namespace

class ProcessExitTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void endsCleanly_data();
    void endsCleanly();

private:
    QTemporaryDir served;
    // Runs in this process, not in the host: the host's abrupt exits would cut off a child of
    // its own, and its exit is what the test watches.
    testsupport::FaultServer server;
};

void ProcessExitTest::initTestCase()
{
    QVERIFY(served.isValid());
    QVERIFY(server.start(served.path(), served.filePath("http.log")));
    QVERIFY(server.route("/never.zip", "/stall"));
}

void ProcessExitTest::endsCleanly_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("download");  // one view waits for a download that never arrives
    QTest::addColumn<bool>("hostLeaks"); // the host itself leaves objects undeleted
    QTest::newRow("exit: return with deletes pending") << "return" << true << true;
    QTest::newRow("exit: std::exit from an event handler") << "exit" << true << true;
    QTest::newRow("exit: views destroyed mid-pass, then return") << "delete" << false << false;
    QTest::newRow("exit: views destroyed, download in flight") << "delete" << true << false;
}

void ProcessExitTest::endsCleanly()
{
    QFETCH(QString, mode);
    QFETCH(bool, download);
    QFETCH(bool, hostLeaks);
    server.clearLog();
    QStringList arguments{mode};
    if (download)
        arguments << server.url("/never.zip") << served.filePath("http.log");

    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    if (hostLeaks) {
        // What a host never deletes is its own leak, not the library's; the leak check stays
        // on for the host that deletes everything.
        const QString asan = environment.value("ASAN_OPTIONS");
        environment.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0");
    }
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral(EXIT_HOST), arguments);
    QVERIFY2(host.waitForStarted(10000), "the host did not start");
    const bool ended = host.waitForFinished(120000);
    if (!ended)
        host.kill();
    const QByteArray out = host.readAllStandardOutput();
    const QByteArray err = host.readAllStandardError();
    QVERIFY2(ended, "the host hung on its way out");
    QVERIFY2(out.contains("ready"), qPrintable("the host never got busy: " + err.right(2000)));
    QVERIFY2(out.contains("exiting"), qPrintable("the host did not reach its exit: " + err.right(2000)));
    QVERIFY2(host.exitStatus() == QProcess::NormalExit, qPrintable("the host crashed: " + err.right(4000)));
    int exitCode = host.exitCode();
    if (exitCode == kThreadSanitizerExitCode && err.contains("WARNING: ThreadSanitizer")
        && !libraryRaceReported(err)) {
        qWarning("a race inside Qt at the host's exit, none in the library:\n%s",
                 err.right(4000).constData());
        exitCode = 0;
    }
    QVERIFY2(exitCode == 0,
             qPrintable(QStringLiteral("exit status %1: ").arg(host.exitCode()) + err.right(4000)));
    QVERIFY2(!out.contains("called back"), "a view was called back for a download that never arrived");
}

QTEST_MAIN(ProcessExitTest)
#include "tst_ProcessExit.moc"
