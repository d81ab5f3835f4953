// SPDX-License-Identifier: MIT
// rezuv_bench [--quick] [--profile] [--data=DIR] [benchmark flags]
//
// Every figure of the library is registered next to its floor, measured on the same
// inputs in the same run; bench/report.py pairs them up. Inputs are generated into DIR
// (a temporary directory when none is given) by bench/gen_package.py.

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    std::vector<char*> rest;
    int memorySide = 0; // --quick-memory=SIDE: the child of the Qt Quick memory figure
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            bench::options().quick = true;
        else if (std::strcmp(argv[i], "--profile") == 0)
            bench::options().profile = true;
        else if (std::strncmp(argv[i], "--data=", 7) == 0)
            bench::options().dataDir = QString::fromLocal8Bit(argv[i] + 7);
        else if (std::strncmp(argv[i], "--quick-memory=", 15) == 0)
            memorySide = std::atoi(argv[i] + 15);
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    rest.push_back(nullptr);

    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;

    QApplication app(restCount, rest.data());
    bench::installMessageCounter();
#ifdef REZUV_BENCH_QUICK
    if (memorySide > 0)
        return bench::quickMemoryHost(memorySide);
#endif

    std::unique_ptr<QTemporaryDir> scratch;
    if (bench::options().dataDir.isEmpty()) {
        scratch.reset(new QTemporaryDir);
        if (!scratch->isValid()) {
            std::fprintf(stderr, "no temporary directory\n");
            return 2;
        }
        bench::options().dataDir = scratch->path();
    }

    bench::registerPaint();
    bench::registerLoad();
    bench::registerTextures();
    bench::registerUrl();
    bench::registerInstall();
    bench::registerViews();
    bench::registerIdle();
    bench::registerPeer();
#ifdef REZUV_BENCH_QUICK
    bench::registerQuick();
#endif

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::runTeardowns();
    return 0;
}
