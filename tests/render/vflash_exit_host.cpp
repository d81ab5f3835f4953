// A host that quits while its texture loader is busy: it disposes of the loader and leaves
// main. Run by tst_vFlashThread, which reads what this prints.
//
//   vflash_exit_host sleeping   the pass ends before main returns; the deleter still sleeps
//   vflash_exit_host decoding   the pass is still decoding a large image when main returns
//
// Output on stderr: "disposed running=<0|1>" once, then one "deleted" per deletion.

#include "render/vFlashThread.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

class ReportingThread : public marlu::vFlashThread
{
public:
    ~ReportingThread() override
    {
        std::fputs("deleted\n", stderr);
        std::fflush(stderr);
    }
};

} // namespace

int main(int argc, char** argv)
{
    const bool decoding = argc > 1 && std::strcmp(argv[1], "decoding") == 0;
    auto* app = new QGuiApplication(argc, argv);
    QTemporaryDir dir;
    const int count = decoding ? 1 : 2;
    const int side = decoding ? 8000 : 2048; // 8000 x 8000 x 4 bytes stays under the size limit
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
    QThread::msleep(decoding ? 100 : 20);
    const bool running = thread->isRunning();
    marlu::vFlashThread::dispose(thread);
    std::fprintf(stderr, "disposed running=%d\n", running ? 1 : 0);
    std::fflush(stderr);
    if (!decoding)
        QThread::msleep(300);
    delete app;
    return 0;
}
