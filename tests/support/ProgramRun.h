// SPDX-License-Identifier: MIT
#pragma once

// Runs one of the project's programs the way a script would and keeps what it printed.

#include <QByteArray>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

namespace testsupport {

struct ProgramRun
{
    int exitCode = -1;
    bool finished = false; // false: it crashed, hung or never started
    QString out;
    QString err;

    bool succeeded() const { return finished && exitCode == 0; }

    // stderr without blank lines
    QStringList errLines() const { return err.split('\n', Qt::SkipEmptyParts); }
    QStringList outLines() const { return out.split('\n', Qt::SkipEmptyParts); }
};

// The event loop of the test keeps running while the program runs, so servers the test
// holds can answer it. The program gets `env`, offscreen.
inline ProgramRun runProgram(const QString& program, const QStringList& args, int timeoutMs = 60000,
                             QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    // A private runtime directory keeps Qt's note about a missing XDG_RUNTIME_DIR out of
    // stderr, which the tests read line by line.
    static QTemporaryDir runtimeDir;
    QProcess process;
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtimeDir.path());
    process.setProcessEnvironment(env);
    QEventLoop loop;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    ProgramRun run;
    process.start(program, args);
    loop.exec();
    if (process.state() != QProcess::NotRunning) { // timed out
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    if (process.error() == QProcess::FailedToStart)
        return run;
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace testsupport
