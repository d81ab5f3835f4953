// SPDX-License-Identifier: MIT
// A host that quits while its texture loading is under way. Run by tst_vFlashThread, which
// reads what this prints and checks that it exits cleanly (and, in the sanitizer runs, that
// nothing leaks or is touched after it was freed).
//
//   vflash_exit_host disposed   a view disposes of its loader while a decode is held, then
//                               deletes the application, whose teardown waits for the decode,
//                               let go from another thread once the teardown has begun
//   vflash_exit_host left       the same with a loader that nothing disposes of (a view whose
//                               deferred delete never ran): it is still loading at exit
//   vflash_exit_host pool       four views dispose of their loaders while the pool decodes
//                               their large images, and main returns at once
//
// Output on stderr, in the order it happens: "disposed loading=<0|1>" or "left loading=<0|1>";
// with a held decode, "decode let go" and "application gone".

#include "GateImageFormat.h"
#include "render/DecodePool.h"
#include "render/vFlashThread.h"

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QtPlugin>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

Q_IMPORT_PLUGIN(GatePlugin)

// A loader that outlives main, as a leaked view's would. Of external linkage, so that the store
// stays and LeakSanitizer finds it reachable: the host's leak, not the library's.
marlu::vFlashThread* leftLoader = nullptr;

namespace {

void report(const char* line)
{
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

void report(const char* what, bool loading)
{
    std::fprintf(stderr, "%s loading=%d\n", what, loading ? 1 : 0);
    std::fflush(stderr);
}

// Four loaders of four large images each; every pass has decodes on the pool when their views
// go and main returns.
int leaveWhilePoolIsBusy(QGuiApplication* app, const QTemporaryDir& dir)
{
    constexpr int kViews = 4;
    constexpr int kImages = 4;
    QImage image(3000, 3000, QImage::Format_ARGB32);
    image.fill(QColor(200, 10, 30));
    std::vector<marlu::vFlashThread*> loaders;
    for (int v = 0; v < kViews; ++v) {
        loaders.push_back(new marlu::vFlashThread);
        for (int i = 0; i < kImages; ++i) {
            const QString path = dir.filePath(QStringLiteral("big%1_%2.png").arg(v).arg(i));
            if (v == 0)
                image.save(path);
            else
                QFile::copy(dir.filePath(QStringLiteral("big0_%1.png").arg(i)), path);
            loaders.back()->addTexture(QStringLiteral("big%1").arg(i), path);
        }
    }
    image = QImage();
    for (marlu::vFlashThread* loader : loaders)
        loader->startLoading();
    bool loading = true;
    for (marlu::vFlashThread* loader : loaders) {
        loading = loading && loader->isLoading();
        marlu::vFlashThread::dispose(loader);
    }
    report("disposed", loading);
    delete app;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    GateImageFormat::reset(); // the gate's state is made before the pool, and so outlives it
    auto* app = new QGuiApplication(argc, argv);
    QTemporaryDir dir;
    if (std::strcmp(mode, "pool") == 0)
        return leaveWhilePoolIsBusy(app, dir);

    const QString heldPath = dir.filePath(QStringLiteral("held.gate"));
    const QString after = dir.filePath(QStringLiteral("after.gate"));
    if (!GateImageFormat::write(heldPath, 64, 64, Qt::green)
        || !GateImageFormat::write(after, 8, 8, Qt::blue))
        return 2;
    auto* loader = new marlu::vFlashThread;
    GateImageFormat::hold(heldPath);
    loader->addTexture(QStringLiteral("held"), heldPath);
    loader->addTexture(QStringLiteral("after"), after);
    loader->startLoading();
    if (!GateImageFormat::waitUntilDecoding(heldPath, 5000))
        return 3;
    if (std::strcmp(mode, "left") == 0) {
        leftLoader = loader;
        report("left", loader->isLoading());
    } else {
        marlu::vFlashThread::dispose(loader);
        report("disposed", true); // it was decoding when disposed of
    }
    // The teardown of the application waits for the decode under way: it is let go once the
    // teardown has begun.
    std::thread letGo([&heldPath] {
        while (!marlu::DecodePool::instance().ending())
            std::this_thread::yield();
        report("decode let go");
        GateImageFormat::release(heldPath);
    });
    delete app;
    report("application gone");
    letGo.join();
    return 0;
}
