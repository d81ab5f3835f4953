// SPDX-License-Identifier: MIT
// Installing a package of 100,000 entries: how long the GUI thread's 10 ms timer is late
// meanwhile (the whole URL install, served on 127.0.0.1), and the entries per second of the
// install itself against unzip extracting the same archive into an empty folder, in the same run.

#include "BenchSupport.h"

#include <marlu/RezuvEvarDownloader.h>

#include "document/PackageLayout.h"
#include "package/PackageInstall.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace bench {

namespace {

constexpr int kEntries = 100000;           // the install the issue measured
constexpr int kTickMs = 10;                // the GUI thread's timer
constexpr int kCallbackTimeoutMs = 600000; // far above any local install; a hang fails the figure

class InstallFixture
{
public:
    static InstallFixture& get()
    {
        return sharedFixture<InstallFixture>([] { return new InstallFixture; });
    }

    ~InstallFixture() { removeTree(work); }

    bool ok() const { return !url.empty(); }

    QString archive; // served/many.zip
    QString work;    // installs go below this
    std::string url;
    double entries = 0;

private:
    InstallFixture()
    {
        const QString package = ensurePackage("entries", {"entries", "--count", QString::number(kEntries)});
        archive = package + "/served/many.zip";
        entries = manifest(package)["entries"].toDouble();
        work = package + "/work";
        url = server.start(package + "/served", "many.zip");
    }

    LocalServer server;
};

// The URL install of the archive while a 10 ms timer runs on the GUI thread: the counter
// largest_gap_ms is the longest time between two of its ticks.
void installGuiBlock(benchmark::State& state)
{
    InstallFixture& f = InstallFixture::get();
    if (!f.ok()) {
        state.SkipWithError("no server");
        return;
    }
    const QString anims = f.work + "/gui/anims";
    const std::string packageDir = (anims + "/many").toStdString();
    qint64 largestGap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(anims);
        state.ResumeTiming();

        QEventLoop loop;
        bool called = false;
        bool outcome = false;
        QElapsedTimer clock;
        qint64 last = -1;
        QTimer tick;
        tick.setInterval(kTickMs);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            if (last >= 0)
                largestGap = std::max(largestGap, now - last);
            last = now;
        });
        clock.start();
        tick.start();
        marlu::RezuvEvarDownloader downloader;
        downloader.setPackageDir(packageDir);
        downloader.setTempDir(marlu::packageTempDir(packageDir));
        downloader.requestPackage(f.url, "many", [&](bool ok) {
            called = true;
            outcome = ok;
            loop.quit();
        });
        if (!called) {
            QTimer::singleShot(kCallbackTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        tick.stop();
        if (!called || !outcome)
            state.SkipWithError(called ? "the install failed" : "no callback");
    }
    state.counters["largest_gap_ms"] = double(largestGap);
    state.counters["entries"] = f.entries;
}

// The install alone, from a copy of the archive beside the package directory.
void installThroughput(benchmark::State& state)
{
    InstallFixture& f = InstallFixture::get();
    const QString anims = f.work + "/library/anims";
    const std::string packageDir = (anims + "/many").toStdString();
    const std::string tempDir = marlu::packageTempDir(packageDir);
    const QString copy = QString::fromStdString(tempDir) + "/many.download";
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(anims);
        QDir().mkpath(QString::fromStdString(tempDir));
        QFile::copy(f.archive, copy);
        state.ResumeTiming();
        if (!marlu::PackageInstall::install(copy.toStdString(), packageDir, tempDir, "many"))
            state.SkipWithError("the install failed");
    }
    state.counters["entries"] = f.entries;
    state.counters["entries_per_second"] = benchmark::Counter(f.entries,
                                                              benchmark::Counter::kIsIterationInvariantRate);
}

void installUnzip(benchmark::State& state)
{
    InstallFixture& f = InstallFixture::get();
    const QString target = f.work + "/unzip/many";
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(target);
        QDir().mkpath(target); // an empty folder, as the install's staging folder is
        state.ResumeTiming();
        QProcess unzip;
        unzip.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        unzip.start("unzip", {"-q", f.archive, "-d", target});
        if (!unzip.waitForFinished(-1) || unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0)
            state.SkipWithError("unzip failed");
    }
    state.counters["entries"] = f.entries;
}

} // namespace

void registerInstall()
{
    const int repetitions = options().quick ? 2 : 3;
    timed(benchmark::RegisterBenchmark("install/gui_block", installGuiBlock), repetitions, 0, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    timed(benchmark::RegisterBenchmark("install/throughput", installThroughput), repetitions, 0, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    timed(benchmark::RegisterBenchmark("install/unzip", installUnzip), repetitions, 0, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

} // namespace bench
