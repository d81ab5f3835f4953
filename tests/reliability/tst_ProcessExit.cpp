// The process ends while texture passes run, deferred deletes are pending and a download is
// in flight: it ends at once, without a crash, with the status it asked for.

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

class ProcessExitTest : public QObject
{
    Q_OBJECT
private slots:
    void endsCleanly_data();
    void endsCleanly();
};

void ProcessExitTest::endsCleanly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("hostLeaks"); // the host itself leaves objects undeleted
    QTest::newRow("exit: return with deletes pending") << QStringList{"return"} << true;
    QTest::newRow("exit: std::exit from an event handler") << QStringList{"exit"} << true;
    QTest::newRow("exit: views destroyed mid-pass, then return") << QStringList{"delete", "no-download"} << false;
    QTest::newRow("exit: views destroyed, download in flight") << QStringList{"delete"} << false;
}

void ProcessExitTest::endsCleanly()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, hostLeaks);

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
    QVERIFY2(host.exitCode() == 0, qPrintable(QStringLiteral("exit status %1: ").arg(host.exitCode()) + err.right(4000)));
    QVERIFY2(!out.contains("called back"), "a view was called back for a download that never arrived");
}

QTEST_MAIN(ProcessExitTest)
#include "tst_ProcessExit.moc"
