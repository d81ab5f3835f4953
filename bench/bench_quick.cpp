// SPDX-License-Identifier: MIT
// One frame of the paint package drawn by the Qt Quick item in a window of the software scene
// graph, from the request of the frame to its swap (the item's paint, the scene graph's copy of
// it into the window), against the widget drawing the same frame into an image. Then, for 10,
// 100 and 1000 records, what a frame costs each thread of the item (the GUI thread's playback
// step and recording, the render thread's synchronisation and drawing) against a painted item's
// paint of the same frame, and the peak memory of a large item against a small one.

#include "BenchSupport.h"

#include <marlu/RezuvEvar.h>
#include <marlu/RezuvEvarItem.h>

#include <benchmark/benchmark.h>

#include "player/PlaybackController.h"
#include "quick/FrameNodeItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace bench {

namespace {

constexpr int kCanvasWidth = 800;
constexpr int kCanvasHeight = 600;
constexpr int kFrame = 1;             // the frame both draw
constexpr int kItems = 100;           // the animation of the paint package they draw
constexpr qint64 kFixedMs = 1000;     // a clock that stands still: every paint shows the same frame
constexpr int kFrameTimeoutMs = 5000; // a frame that never swaps ends the wait instead of the run

// Before the first window: the software scene graph, and frames as soon as they are asked for
// instead of at the platform's idle interval.
void useSoftwareSceneGraph()
{
    QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
}

// The widget showing frame kFrame of animation on a clock that stands still.
bool loadWidget(marlu::RezuvEvar& view, const QString& dir, const std::string& animation)
{
    view.resize(kCanvasWidth, kCanvasHeight);
    view.findChild<marlu::PlaybackController*>()->setClock([] { return kFixedMs; });
    if (view.reload("paint", dir.toStdString(), 1.0f, false)
        && view.play(std::vector<std::string>{animation}, 0, kFrame, kFrame + 1, false))
        return true;
    std::fprintf(stderr, "quick: the widget's reload failed\n");
    return false;
}

// A window holding an item that shows what loadWidget() shows; the caller shows the window.
QQuickWindow* makeItemWindow(const QString& dir, const std::string& animation, marlu::RezuvEvarItem** shown)
{
    auto* window = new QQuickWindow;
    window->resize(kCanvasWidth, kCanvasHeight);
    auto* item = new marlu::RezuvEvarItem(window->contentItem());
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
    *shown = item;
    return window;
}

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
        useSoftwareSceneGraph();
        guard.setSingleShot(true);
        guard.setInterval(kFrameTimeoutMs);

        const QString dir = ensurePackage("paint", {"paint"});
        const std::string animation = "n" + std::to_string(kItems);
        if (!loadWidget(view, dir, animation))
            return;
        window = makeItemWindow(dir, animation, &item);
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

// One animation of the paint package shown by an item in a software scene-graph window of its
// own, and by a widget of the item's size for the painted item's paint.
class FrameFixture
{
public:
    static FrameFixture& get(int records)
    {
        static std::map<int, std::unique_ptr<FrameFixture>>* fixtures = nullptr;
        if (!fixtures) {
            fixtures = new std::map<int, std::unique_ptr<FrameFixture>>;
            addTeardown([] {
                delete fixtures;
                fixtures = nullptr;
            });
        }
        std::unique_ptr<FrameFixture>& f = (*fixtures)[records];
        if (!f)
            f.reset(new FrameFixture(records));
        return *f;
    }

    ~FrameFixture() { delete window; }

    // What the item does on the GUI thread for a frame: its content's updatePolish(), which
    // steps the playback (timeline, events) and records the widget's drawing.
    void guiStep() { (content->*polish)(); }

    // A QQuickPaintedItem's frame on the software backend: its whole area painted into an
    // image of its size, then that image drawn into the window.
    void paintedFrame()
    {
        image.fill(Qt::transparent);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QPainter(&windowImage).drawImage(0, 0, image);
    }

    // Renders one frame of a changed playback step; the seconds the render side spent on it
    // (synchronisation, where updatePaintNode runs, and rendering), or a negative value when
    // the frame never came.
    double renderFrame()
    {
        renderSeconds = 0;
        emit item->findChild<marlu::PlaybackController*>()->repaintRequested();
        QEventLoop loop;
        QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
        guard.start(kFrameTimeoutMs);
        return loop.exec() == 0 ? renderSeconds : -1.0;
    }

private:
    // The member pointer of the protected override, taken through a derived class.
    struct Access : marlu::FrameNodeItem
    {
        using marlu::FrameNodeItem::updatePolish;
    };
    static constexpr void (marlu::FrameNodeItem::*polish)() = &Access::updatePolish;

    explicit FrameFixture(int records)
    {
        useSoftwareSceneGraph();
        const QString dir = ensurePackage("paint", {"paint"});
        const std::string animation = "n" + std::to_string(records);
        loadWidget(view, dir, animation);
        image.fill(Qt::transparent);
        waitForFrame(
            [this](QImage& target) { view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren); },
            image.size(), 1);
        window = makeItemWindow(dir, animation, &item);
        content = item->findChild<marlu::FrameNodeItem*>();
        // The basic loop of the software backend renders on the GUI thread: direct slots time it.
        auto start = [this] { clock.start(); };
        auto stop = [this] { renderSeconds += double(clock.nsecsElapsed()) / 1e9; };
        QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, start, Qt::DirectConnection);
        QObject::connect(window, &QQuickWindow::afterSynchronizing, window, stop, Qt::DirectConnection);
        QObject::connect(window, &QQuickWindow::beforeRendering, window, start, Qt::DirectConnection);
        QObject::connect(window, &QQuickWindow::afterRendering, window, stop, Qt::DirectConnection);
        window->show();
        // The textures decode on a thread of their own: frames for a second let them arrive.
        for (int i = 0; i < 50; ++i) {
            renderFrame();
            runEventLoop(20);
        }
    }

    marlu::RezuvEvar view{nullptr};
    QImage image{kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied};
    QImage windowImage{kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied};
    QQuickWindow* window = nullptr;
    marlu::RezuvEvarItem* item = nullptr;
    marlu::FrameNodeItem* content = nullptr;
    QElapsedTimer clock;
    double renderSeconds = 0;
};

void guiFrame(benchmark::State& state)
{
    FrameFixture& f = FrameFixture::get(int(state.range(0)));
    for (auto _ : state)
        f.guiStep();
    state.counters["items"] = double(state.range(0));
}

void renderFrame(benchmark::State& state)
{
    FrameFixture& f = FrameFixture::get(int(state.range(0)));
    for (auto _ : state) {
        const double seconds = f.renderFrame();
        if (seconds < 0) {
            state.SkipWithError("frames were not swapped");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["items"] = double(state.range(0));
}

void paintedFrame(benchmark::State& state)
{
    FrameFixture& f = FrameFixture::get(int(state.range(0)));
    for (auto _ : state)
        f.paintedFrame();
    state.counters["items"] = double(state.range(0));
}

// The peak resident memory of a child process showing an item of side x side units.
qint64 childPeakKb(int side)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--data=") + options().dataDir,
                                                          QStringLiteral("--quick-memory=%1").arg(side)});
    if (!child.waitForFinished(30000) || child.exitCode() != 0)
        return -1;
    const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
    return words.size() >= 2 && words[0] == "peak" ? words[1].toLongLong() : -1;
}

void itemMemory(benchmark::State& state)
{
    ensurePackage("paint", {"paint"});
    qint64 small = -1;
    qint64 large = -1;
    for (auto _ : state) {
        small = childPeakKb(240);
        large = childPeakKb(4000);
    }
    if (small <= 0 || large <= 0)
        state.SkipWithError("the memory host failed");
    state.counters["small_peak_kb"] = double(small);
    state.counters["large_peak_kb"] = double(large);
}

} // namespace

int quickMemoryHost(int side)
{
    // The paint package's 100 records, playing for a second in a 240 x 240 window.
    useSoftwareSceneGraph();
    QQuickWindow window;
    window.resize(240, 240);
    auto* item = new marlu::RezuvEvarItem(window.contentItem());
    item->setSize(QSizeF(side, side));
    item->setPosition(QPointF(120 - side / 2.0, 120 - side / 2.0));
    item->setPackageDir(QDir(options().dataDir).filePath(QStringLiteral("paint")));
    item->setDocuments({QStringLiteral("paint")});
    item->setAnimations({QStringLiteral("n100")});
    item->setLoops(0);
    window.show();
    item->reload();
    if (!item->play())
        return 4;
    runEventLoop(1000);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 5;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            std::printf("peak %s\n", line.mid(6).trimmed().split(' ').front().constData());
            return 0;
        }
    }
    return 6;
}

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
    for (const auto& [name, f] :
         {std::make_pair("quickframe/gui", &guiFrame), std::make_pair("quickframe/painted", &paintedFrame)})
        timed(benchmark::RegisterBenchmark(name, f), repetitions, minTime)
            ->Arg(10)
            ->Arg(100)
            ->Arg(1000)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    timed(benchmark::RegisterBenchmark("quickframe/render", &renderFrame), repetitions, minTime)
        ->Arg(10)
        ->Arg(100)
        ->Arg(1000)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    timed(benchmark::RegisterBenchmark("quickframe/memory", &itemMemory), 1, 0, 1)
        ->Unit(benchmark::kMillisecond);
}

} // namespace bench
