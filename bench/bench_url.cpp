// SPDX-License-Identifier: MIT
// A reload from a package URL (a ZIP archive served on 127.0.0.1) until the callback,
// against curl downloading the same URL plus unzip extracting it, in the same run.

#include "BenchSupport.h"

#include <marlu/RezuvEvar.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace bench {

namespace {

constexpr int kCallbackTimeoutMs = 120000; // far above any local download; a hang fails the figure

class UrlFixture
{
public:
    static UrlFixture& get()
    {
        return sharedFixture<UrlFixture>([] { return new UrlFixture; });
    }

    ~UrlFixture() { removeTree(work); }

    bool ok() const { return !url.empty(); }

    QString package;  // the generated package folder: served/arc.zip
    QString work;     // downloads and installs go below this
    std::string url;
    double megabytes = 0;

private:
    UrlFixture()
    {
        const double size = options().quick ? 5 : 20;
        package = ensurePackage(QString("archive-%1").arg(size), {"archive", "--megabytes", QString::number(size)});
        megabytes = manifest(package)["bytes"].toDouble() / 1e6;
        work = package + "/work";
        url = server.start(package + "/served", "arc.zip");
    }

    LocalServer server;
};

bool runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, args);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void urlLibrary(benchmark::State& state)
{
    UrlFixture& f = UrlFixture::get();
    if (!f.ok()) {
        state.SkipWithError("no server");
        return;
    }
    const QString anims = f.work + "/library/anims";
    const std::string packageDir = (anims + "/arc").toStdString();
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(anims); // the package and the download directory beside it
        auto* view = new marlu::RezuvEvar(nullptr);
        state.ResumeTiming();

        QEventLoop loop;
        bool called = false, outcome = false;
        view->reload("arc", packageDir, f.url,
                     [&](bool ok) {
                         called = true;
                         outcome = ok;
                         loop.quit();
                     },
                     1.0f, false);
        if (!called) {
            QTimer::singleShot(kCallbackTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }

        state.PauseTiming();
        if (!called || !outcome)
            state.SkipWithError(called ? "the callback reported failure" : "no callback");
        // Stops the decoding of the package's textures, which is not part of this figure.
        view->reload("arc", (f.work + "/none").toStdString(), 1.0f, false);
        delete view;
        state.ResumeTiming();
    }
    state.counters["megabytes"] = f.megabytes;
}

void urlCurlUnzip(benchmark::State& state)
{
    UrlFixture& f = UrlFixture::get();
    if (!f.ok()) {
        state.SkipWithError("no server");
        return;
    }
    const QString root = f.work + "/tools";
    const QString archive = root + "/tmp/arc";
    const QString target = root + "/arc";
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(root);
        QDir().mkpath(root + "/tmp");
        state.ResumeTiming();
        if (!runTool("curl", {"-sf", "--noproxy", "*", "-o", archive, QString::fromStdString(f.url)}))
            state.SkipWithError("curl failed");
        if (!runTool("unzip", {"-q", "-o", archive, "-d", target}))
            state.SkipWithError("unzip failed");
    }
    state.counters["megabytes"] = f.megabytes;
}

} // namespace

void registerUrl()
{
    const int repetitions = options().quick ? 5 : 10;
    timed(benchmark::RegisterBenchmark("url/library", urlLibrary), repetitions, 0, 1)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    timed(benchmark::RegisterBenchmark("url/curl_unzip", urlCurlUnzip), repetitions, 0, 1)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace bench
