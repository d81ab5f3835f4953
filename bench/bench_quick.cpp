// SPDX-License-Identifier: MIT
// One frame of the paint package drawn by the Qt Quick item in a window of the software scene
// graph, from the request of the frame to its swap (the item's paint, the scene graph's copy of
// it into the window), against the widget drawing the same frame into an image.

#include "BenchSupport.h"

#include <marlu/RezuvEvar.h>
#include <marlu/RezuvEvarItem.h>

#include <benchmark/benchmark.h>

#include "player/PlaybackController.h"

#include <QEventLoop>
#include <QPainter>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <string>

namespace bench {

namespace {

constexpr int kCanvasWidth = 800;
constexpr int kCanvasHeight = 600;
constexpr int kFrame = 1;             // the frame both draw
constexpr int kItems = 100;           // the animation of the paint package they draw
constexpr qint64 kFixedMs = 1000;     // a clock that stands still: every paint shows the same frame
constexpr int kFrameTimeoutMs = 5000; // a frame that never swaps ends the wait instead of the run

class QuickFixture
{
public:
    static QuickFixture& get()
    {
        return sharedFixture<QuickFixture>([] { return new QuickFixture; });
    }

    ~QuickFixture() { delete window; }

    marlu::RezuvEvar view{nullptr};
    QQuickWindow* window = nullptr;
    marlu::RezuvEvarItem* item = nullptr;
    QImage image{kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied};
    long difference = 0;
    long covered = 0;

    void renderWidget(QImage& target) { view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren); }

    // Asks the window for a frame, as the item's timer does, and waits for it to be swapped.
    bool drawItemFrame()
    {
        emit item->findChild<marlu::PlaybackController*>()->repaintRequested(); // a playback step

        QEventLoop loop;
        QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QObject::connect(&guard, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
        guard.start();
        const bool swapped = loop.exec() == 0;
        guard.stop();
        return swapped;
    }

    // What the scene graph draws of the item. The software backend of Qt 5 grabs no window on
    // the offscreen platform, so the item is grabbed through a layer of its own.
    void grabItem(QImage& target)
    {
        const QSharedPointer<QQuickItemGrabResult> result = item->grabToImage(target.size());
        if (!result)
            return;
        QEventLoop loop;
        QObject::connect(result.data(), &QQuickItemGrabResult::ready, &loop, &QEventLoop::quit);
        QTimer::singleShot(kFrameTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        QPainter(&target).drawImage(0, 0, result->image());
    }

private:
    QuickFixture()
    {
        // Before the first window: the software scene graph, and frames as soon as they are asked
        // for instead of at the platform's idle interval.
        QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
        if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME"))
            qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
        guard.setSingleShot(true);
        guard.setInterval(kFrameTimeoutMs);

        const QString dir = ensurePackage("paint", {"paint"});
        const std::string animation = "n" + std::to_string(kItems);
        view.resize(kCanvasWidth, kCanvasHeight);
        view.findChild<marlu::PlaybackController*>()->setClock([] { return kFixedMs; });
        if (!view.reload("paint", dir.toStdString(), 1.0f, false)
            || !view.play(std::vector<std::string>{animation}, 0, kFrame, kFrame + 1, false)) {
            std::fprintf(stderr, "quick: the widget's reload failed\n");
            return;
        }

        window = new QQuickWindow;
        window->resize(kCanvasWidth, kCanvasHeight);
        item = new marlu::RezuvEvarItem(window->contentItem());
        item->setSize(QSizeF(kCanvasWidth, kCanvasHeight));
        item->findChild<marlu::PlaybackController*>()->setClock([] { return kFixedMs; });
        item->setPackageDir(dir);
        item->setDocuments({QStringLiteral("paint")});
        item->setAnimations({QString::fromStdString(animation)});
        item->setStartFrame(kFrame);
        item->setEndFrame(kFrame + 1);
        item->setLoops(0);
        item->reload();
        if (item->status() != marlu::RezuvEvarItem::Ready || !item->play())
            std::fprintf(stderr, "quick: the item's reload failed: %s\n", qPrintable(item->errorString()));
        window->show();

        image.fill(Qt::transparent);
        waitForFrame([this](QImage& target) { renderWidget(target); }, image.size(), 1);
        waitForFrame([this](QImage& target) { grabItem(target); }, image.size(), 1);
        QImage fromItem(image.size(), QImage::Format_ARGB32_Premultiplied);
        QImage fromWidget(image.size(), QImage::Format_ARGB32_Premultiplied);
        fromItem.fill(Qt::transparent);
        fromWidget.fill(Qt::transparent);
        grabItem(fromItem);
        renderWidget(fromWidget);
        difference = differingPixels(fromItem, fromWidget, 8);
        covered = opaquePixels(fromWidget);
        if (difference * 100 > covered)
            std::fprintf(stderr, "quick: item and widget differ in %ld of %ld pixels\n", difference, covered);
    }

    QTimer guard;
};

void paintItem(benchmark::State& state)
{
    QuickFixture& f = QuickFixture::get();
    long missed = 0;
    for (auto _ : state)
        missed += f.drawItemFrame() ? 0 : 1;
    if (missed)
        state.SkipWithError("frames were not swapped");
    state.counters["items"] = kItems;
    state.counters["differing_pixels"] = double(f.difference);
    state.counters["covered_pixels"] = double(f.covered);
}

void paintWidget(benchmark::State& state)
{
    QuickFixture& f = QuickFixture::get();
    for (auto _ : state)
        f.renderWidget(f.image);
    state.counters["items"] = kItems;
}

} // namespace

void registerQuick()
{
    // Interleaved at random by run-bench.sh, the fastest of many short repetitions, as paint/.
    const double minTime = options().quick ? 0.05 : 0.1;
    const int repetitions = options().quick ? 7 : 15;
    for (const auto& [name, f] :
         {std::make_pair("quick/item", &paintItem), std::make_pair("quick/widget", &paintWidget)}) {
        timed(benchmark::RegisterBenchmark(name, f), repetitions, minTime)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
}

} // namespace bench
