// SPDX-License-Identifier: MIT
// A host that quits while its texture loader is busy: it disposes of the loader and leaves
// main. Run by tst_vFlashThread, which reads what this prints.
//
//   vflash_exit_host sleeping             the pass ends before main returns; the deleter
//                                         still sleeps
//   vflash_exit_host decoding             the pass is still decoding a large image when main
//                                         returns
//   vflash_exit_host pool                 four views dispose of their loaders while the
//                                         pool decodes their large images
//   vflash_exit_host second-application   an application comes and goes with an idle loader;
//                                         under a second one a loader that nothing disposed
//                                         of yet (a view whose deferred delete never ran) is
//                                         still decoding when that one is destroyed; main
//                                         then deletes the loader itself
//
// Output on stderr: "disposed running=<0|1>" or "left running=<0|1>" once, and one "deleted"
// per deletion, each when it happens.

#include "render/vFlashThread.h"

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void report(const char* line)
{
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

class ReportingThread : public marlu::vFlashThread
{
public:
    ~ReportingThread() override { report("deleted"); }
};

// The arguments as given, for each application object: the first one takes the Qt options
// out of argv.
struct Arguments
{
    Arguments(int argc, char** argv)
        : count(argc)
        , values(argv, argv + argc)
    {
        values.push_back(nullptr);
    }

    int count;
    std::vector<char*> values;
};

// Four loaders of four large images each; every pass has several decodes on the pool when
// their views go and main returns.
int leaveWhilePoolIsBusy(QGuiApplication* app, const QTemporaryDir& dir)
{
    constexpr int kViews = 4;
    constexpr int kImages = 4;
    QImage image(3000, 3000, QImage::Format_ARGB32);
    image.fill(QColor(200, 10, 30));
    std::vector<ReportingThread*> threads;
    for (int v = 0; v < kViews; ++v) {
        threads.push_back(new ReportingThread);
        for (int i = 0; i < kImages; ++i) {
            const QString path = dir.filePath(QStringLiteral("big%1_%2.png").arg(v).arg(i));
            if (v == 0)
                image.save(path);
            else
                QFile::copy(dir.filePath(QStringLiteral("big0_%1.png").arg(i)), path);
            threads.back()->addTexture(QStringLiteral("big%1").arg(i), path);
        }
    }
    image = QImage();
    for (ReportingThread* thread : threads)
        thread->startLoading();
    QThread::msleep(150);
    bool running = true;
    for (ReportingThread* thread : threads) {
        running = running && thread->isRunning();
        marlu::vFlashThread::dispose(thread);
    }
    report(running ? "disposed running=1" : "disposed running=0");
    delete app;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool decoding = argc > 1 && std::strcmp(argv[1], "decoding") == 0;
    const bool secondApplication = argc > 1 && std::strcmp(argv[1], "second-application") == 0;
    const bool pool = argc > 1 && std::strcmp(argv[1], "pool") == 0;
    Arguments secondArguments(argc, argv);
    auto* app = new QGuiApplication(argc, argv);
    if (secondApplication) {
        // This loader hooks the teardown of this application, which runs as it goes; the
        // loaders of the next application need the teardown of that one hooked again.
        marlu::vFlashThread::dispose(new ReportingThread);
        delete app;
        app = new QGuiApplication(secondArguments.count, secondArguments.values.data());
    }
    QTemporaryDir dir;
    if (pool)
        return leaveWhilePoolIsBusy(app, dir);
    const int count = decoding || secondApplication ? 1 : 2;
    const int side = count == 1 ? 8000 : 2048; // 8000 x 8000 x 4 bytes stays under the size limit
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    auto* thread = new ReportingThread;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("big%1.png").arg(i));
        image.save(path);
        thread->addTexture(QStringLiteral("big%1").arg(i), path);
    }
    image = QImage();

    thread->startLoading();
    // Into the first decode (a stop would wait for it, so the view's destruction is
    // played by dispose alone).
    QThread::msleep(count == 1 ? 100 : 20);
    const bool running = thread->isRunning();
    if (secondApplication) {
        report(running ? "left running=1" : "left running=0");
    } else {
        marlu::vFlashThread::dispose(thread);
        report(running ? "disposed running=1" : "disposed running=0");
    }
    if (count != 1)
        QThread::msleep(300);
    delete app;
    // Work after the application object, which the pass must not outlast: it ended with it.
    if (secondApplication) {
        thread->wait();
        delete thread;
    }
    return 0;
}
