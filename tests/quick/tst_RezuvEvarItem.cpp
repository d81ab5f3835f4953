// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvar.h>
#include <marlu/RezuvEvarItem.h>
#include <marlu/RezuvEvarLimits.h>

#include "player/PlaybackController.h"
#include "quick/FrameNodeItem.h"
#include "render/BandRenderer.h"

#include "ControlSequences.h"
#include "FaultServer.h"
#include "OffThread.h"
#include "QmlTestImports.h"
#include "TestZip.h"
#include "TimelinePackage.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace marlu;

namespace {

constexpr int kViewSize = 200;
constexpr int kSlack = 24;        // per channel: the same drawing reaches two kinds of surface
constexpr int kWaitMs = 3000;     // for textures and downloads that should take milliseconds
constexpr qint64 kFixedMs = 1000; // a clock that stands still: every paint shows the same frame
const QString kSample = QStringLiteral(REZUV_SOURCE_DIR "/examples/sample");

template <typename View>
PlaybackController* controllerOf(View& view)
{
    return view.template findChild<PlaybackController*>();
}

std::vector<std::string> toStd(const QStringList& names)
{
    std::vector<std::string> out;
    for (const QString& name : names)
        out.push_back(name.toStdString());
    return out;
}

// The window the items of the tests are shown in, one for the whole run: Qt's threaded
// software render loop (Qt 5.15 and 6.4 alike) at times never returns from the destructor of a
// window, waiting for a render thread that has gone idle; its OpenGL loop does not.
QQuickWindow& sharedWindow()
{
    static QQuickWindow* const window = new QQuickWindow; // left to the end of the process
    return *window;
}

// The item alone in a window of kViewSize square, over black.
struct ItemWindow
{
    QQuickWindow& window = sharedWindow();
    RezuvEvarItem* item = new RezuvEvarItem(window.contentItem());

    ~ItemWindow() { delete item; }

    ItemWindow()
    {
        window.setColor(Qt::black);
        window.resize(kViewSize, kViewSize);
        item->setSize(QSizeF(kViewSize, kViewSize));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // What the scene graph draws of the item, over black. The software backend of Qt 5 grabs
    // no window on the offscreen platform, so the item is grabbed through a layer of its own.
    QImage grab()
    {
        // One playback step, as a timer tick asks for it, in the next frame of the window.
        // frameSwapped comes from the render thread under a threaded loop: told through the
        // GUI thread's event loop, not to a spy that the render thread would write.
        bool swapped = false;
        const QMetaObject::Connection told = QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window, [&swapped]() { swapped = true; },
            Qt::QueuedConnection);
        emit controllerOf(*item)->repaintRequested();
        const bool shown = QTest::qWaitFor([&swapped]() { return swapped; }, kWaitMs);
        QObject::disconnect(told);
        return shown ? grabOf(item) : QImage();
    }

    // What the scene graph draws of `shown` (the item or an item that holds it) as it is,
    // with no playback step, over black.
    QImage grabOf(QQuickItem* shown)
    {
        const qreal ratio = window.devicePixelRatio();
        QImage out(QSize(kViewSize, kViewSize) * ratio, QImage::Format_ARGB32);
        out.fill(Qt::black);
        const QSharedPointer<QQuickItemGrabResult> result = shown->grabToImage(out.size());
        if (!result)
            return QImage();
        QSignalSpy ready(result.data(), &QQuickItemGrabResult::ready);
        if (!ready.wait(kWaitMs))
            return QImage();
        QPainter painter(&out);
        painter.drawImage(0, 0, result->image());
        return out;
    }
};

// At the ratio of the screen, as the widget would be drawn on it (QT_SCALE_FACTOR sets it).
QImage renderWidget(RezuvEvar& view)
{
    const qreal ratio = qApp->devicePixelRatio();
    QImage image(QSize(kViewSize, kViewSize) * ratio, QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The first pixel that differs by more than slack, as text; empty when none does.
QString firstDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return QString("sizes %1x%2 and %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (qAbs(p.red() - q.red()) > kSlack || qAbs(p.green() - q.green()) > kSlack
                || qAbs(p.blue() - q.blue()) > kSlack)
                return QString("(%1, %2): %3 against %4").arg(x).arg(y).arg(p.name()).arg(q.name());
        }
    return QString();
}

// The smallest rectangle holding every pixel that is not black; invalid when there is none.
QRect paintedRect(const QImage& image)
{
    QRect found;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != QColor(Qt::black))
                found |= QRect(x, y, 1, 1);
    return found;
}

// Sets from how many device pixels the item's frames are banded, until it goes.
struct BandedCost
{
    explicit BandedCost(qint64 devicePixels) { FrameNodeItem::setBandedCost(devicePixels); }
    ~BandedCost() { FrameNodeItem::setBandedCost(BandRenderer::kBandedCost); }
    BandedCost(const BandedCost&) = delete;
    BandedCost& operator=(const BandedCost&) = delete;
};

bool drawsSomething(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != QColor(Qt::black))
                return true;
    return false;
}

// The sample's walker as a zip package at path, its textures joined by an entry of
// fillerBytes stored as they are: an archive whose install takes a while.
bool writeWalkerZip(const QString& path, int fillerBytes)
{
    QVector<QPair<QByteArray, QByteArray>> entries;
    QFile document(kSample + "/walker.flajson");
    if (!document.open(QIODevice::ReadOnly))
        return false;
    entries.append({"__walker.flajson", document.readAll()});
    QDirIterator textures(kSample + "/walker", {"*.png"}, QDir::Files);
    while (textures.hasNext()) {
        QFile texture(textures.next());
        if (!texture.open(QIODevice::ReadOnly))
            return false;
        entries.append({"walker/" + QFileInfo(texture).fileName().toUtf8(), texture.readAll()});
    }
    QByteArray filler(fillerBytes, Qt::Uninitialized);
    for (int i = 0; i < filler.size(); ++i)
        filler[i] = char(i * 7 + i / 4093);
    entries.append({"walker/filler.bin", filler});
    return testsupport::writeZip(path, entries, true);
}

// What a front end's plain signals said, in order.
template <typename View>
void record(View* view, QStringList* seen)
{
    QObject::connect(view, &View::started, [seen]() { *seen << "started"; });
    QObject::connect(view, &View::looped, [seen](int n) { *seen << QString("looped %1").arg(n); });
    QObject::connect(view, &View::finished, [seen]() { *seen << "finished"; });
    QObject::connect(view, &View::markReached, [seen](const QString& mark, int frame) {
        *seen << QString("mark %1:%2").arg(frame).arg(mark);
    });
}

// A clock the test moves, standing still until it does, and what the plain signals of the
// front end on it said, in order (as record() writes them).
struct OnClock
{
    qint64 now = kFixedMs; // any start but 0, which the clock takes for "not running"
    QStringList seen;

    OnClock() = default;
    OnClock(const OnClock&) = delete; // the front end's clock reads this one's now
    OnClock& operator=(const OnClock&) = delete;

protected:
    template <typename View>
    void attach(View* view)
    {
        controllerOf(*view)->setClock([this] { return now; });
        record(view, &seen);
    }
};

// The widget, side pixels square, on a clock the test moves.
struct WidgetOnClock : OnClock
{
    RezuvEvar view{nullptr};

    explicit WidgetOnClock(int side = kViewSize)
    {
        view.resize(side, side);
        attach(&view);
    }
};

// The item of an ItemWindow on a clock the test moves, set to play animations of documents
// in packageDir; the test sets what else it needs, then reloads.
struct ItemOnClock : ItemWindow, OnClock
{
    ItemOnClock(const QString& packageDir, const QStringList& documents, const QStringList& animations)
    {
        attach(item);
        item->setPackageDir(packageDir);
        item->setDocuments(documents);
        item->setAnimations(animations);
    }
};

struct Shown
{
    QImage fromItem, fromWidget;
};

// The item grabbed and the widget rendered until both draw the same, something, or kWaitMs
// went by: each decodes its textures in its own time. The last of each.
Shown untilBothDrawTheSame(ItemWindow& view, RezuvEvar& widget)
{
    Shown shown;
    QElapsedTimer waited;
    waited.start();
    do {
        QTest::qWait(10);
        shown.fromItem = view.grab();
        shown.fromWidget = renderWidget(widget);
    } while (
        !(drawsSomething(shown.fromWidget) && firstDifference(shown.fromItem, shown.fromWidget).isEmpty())
        && waited.elapsed() < kWaitMs);
    return shown;
}

// A QML text created with the imports of QtQuick and the item's module, in an engine that sees
// the module of the build tree alone; url is the file it stands for, which relative URLs in it
// resolve against. root is null when it could not be created.
struct QmlScene
{
    QQmlEngine engine;
    const bool isolated = testsupport::isolateQmlImports(engine);
    QQmlComponent component{&engine};
    std::unique_ptr<QObject> root;

    QmlScene(const QString& body, const QUrl& url)
    {
        if (!isolated)
            return;
        component.setData("import QtQuick 2.15\nimport Marlu.RezuvEvar 1.0\n" + body.toUtf8(), url);
        root.reset(component.create());
    }

    // Why there is no root.
    QString errorString() const
    {
        return isolated
                   ? component.errorString()
                   : QStringLiteral("the engine's imports could not be kept from the machine's QML modules");
    }
};

// The rows of testsupport::addControlSequenceRows() the item cannot run, with why. The item's
// frameCount is a property of startFrame, endFrame and animations, the frames play() plays:
// bound to a slider's range, it holds before a play, after stop() and across playSegment().
QHash<QString, QString> itemCannotExpress()
{
    return {
        {"refused: an unknown name leaves the playback under way alone",
         "the item's cycle [startFrame, endFrame) of play walk 0 0 9 counts 9 frames; the widget counts "
         "its range play with both ends, the rest frame 9 included, 10"},
        {"segment: from a2 to a6, resting on a6",
         "playSegment leaves the item's properties alone, so its frameCount stays walk's own 10, not the "
         "segment's 5"},
        {"jump: after stop shows the last playback paused on the frame",
         "after stop() the item's frameCount stays the 10 frames its properties describe, not the "
         "widget's 0 of no playback"},
    };
}

/*
    The item on a clock the test moves, for testsupport::runControlScript: the widget's plays
    through the item's properties (own length with endFrame -1), a paint per grab. The events
    come from the engine's sink and the states from the controller, which the item reports as
    running and paused.
*/
struct ItemDriver
{
    ItemOnClock view;
    QStringList events, reached, states;

    explicit ItemDriver(const QString& dir)
        : view(dir, {"doc"}, {})
    {
        PlaybackController* controller = controllerOf(*view.item);
        // Only the test's paints step the playback: the repaint timer would add paints of its
        // own, at times, while a grab waits for the window.
        controller->setExposed(false);
        controller->setEventCallback(
            [this](RezuvEvarEvent e, RezuvEvarEventData* d) { events << testsupport::describeEvent(e, d); });
        QObject::connect(view.item, &RezuvEvarItem::markReached, [this](const QString& mark, int frame) {
            reached << QString("%1:%2").arg(frame).arg(mark);
        });
        QObject::connect(controller, &PlaybackController::stateChanged,
                         [this](PlaybackController::State state) {
                             states << QString::fromLatin1(
                                 QMetaEnum::fromType<PlaybackController::State>().valueToKey(state));
                         });
        view.item->reload();
    }

    bool playRange(const QString& name, int loops, int start, int end, int rest)
    {
        view.item->setAnimations({name});
        view.item->setLoops(loops);
        view.item->setStartFrame(start);
        view.item->setEndFrame(end);
        view.item->setStopFrame(rest);
        return view.item->play();
    }
    // The item rests on stopFrame, else just before endFrame; the widget where its playhead
    // stops, the end its last loop heads to. The item is told that frame.
    bool play(const QString& name, int loops, int start, int end)
    {
        const bool backward = view.item->direction() == RezuvEvarItem::Backward;
        const bool turned = view.item->loopMode() == RezuvEvarItem::PingPong && loops % 2 == 0;
        return playRange(name, loops, start, end, backward != turned ? start : end);
    }
    bool playOwnLength(const QString& name, int loops) { return playRange(name, loops, 0, -1, -1); }
    bool playSegment(const QString& name, const QString& from, const QString& to, int loops)
    {
        return view.item->playSegment(name, from, to, loops);
    }
    bool paint(qint64 ms)
    {
        view.now += ms;
        return !view.grab().isNull();
    }
    void setPaused(bool paused) { view.item->setPaused(paused); }
    void stop() { view.item->stop(); }
    bool jumpToFrame(int frame) { return view.item->jumpToFrame(frame); }
    bool setSpeed(int percent)
    {
        view.item->setSpeed(percent);
        return view.item->speed() == percent;
    }
    void setBackward(bool backward)
    {
        view.item->setDirection(backward ? RezuvEvarItem::Backward : RezuvEvarItem::Forward);
    }
    void setPingPong(bool pingPong)
    {
        view.item->setLoopMode(pingPong ? RezuvEvarItem::PingPong : RezuvEvarItem::Restart);
    }
    void setHostTime(qint64 ms) { view.item->setPlaybackPosition(ms); }
    void useWallClock() { view.item->setPlaybackPosition(-1); }
    QString errorString() const { return view.item->errorString(); }
    int frameCount() const { return view.item->frameCount(); }
};

} // namespace

class RezuvEvarItemTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Packages the item installs under the cache location go to a folder of the tests, one
        // per process: ctest runs this program under several render loops at once.
        QCoreApplication::setApplicationName(
            QString("tst_RezuvEvarItem-%1").arg(QCoreApplication::applicationPid()));
        QStandardPaths::setTestModeEnabled(true);
        clearCache();
        registerRezuvEvarQmlType();
        QVERIFY(timeline.isValid());
        QVERIFY(testsupport::writeTimelinePackage(timeline.path()));
    }

    // The item draws what the widget draws for the same package, animation and frame.
    void framesEqualTheWidget_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("animations");
        QTest::addColumn<int>("frame");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<float>("scale");
        QTest::addColumn<QPointF>("extraScale");
        QTest::addColumn<bool>("banded"); // the software backend draws the frame in bands
        struct Case
        {
            const char* name;
            const char* bandedName; // the same frame drawn in bands too, under this name
            QString document;
            QStringList animations;
            int frame;
            bool mirrored;
            float scale;
            QPointF extraScale;
        };
        const QStringList star{"star"}, pulse{"star", "star_pulse"}, walker{"walker"};
        const Case cases[] = {
            {"plain: star, first frame", nullptr, "star", star, 0, false, 1.0f, QPointF(1, 1)},
            {"plain: star, a tween between keyframes", "banded: star, a tween between keyframes", "star",
             star, 9, false, 1.5f, QPointF(1, 1)},
            {"tinted: star_pulse over star", "banded: tinted star_pulse over star", "star", pulse, 5, false,
             1.0f, QPointF(1, 1)},
            {"mirrored: walker", "banded: mirrored walker", "walker", walker, 3, true, 2.0f, QPointF(1, 1)},
            {"extra-scaled: star", "banded: extra-scaled star", "star", star, 4, false, 1.0f,
             QPointF(1.5, 0.5)},
            {"magnified: star at three times its size, a tween", nullptr, "star", star, 9, false, 3.0f,
             QPointF(1, 1)},
        };
        for (const bool banded : {false, true})
            for (const Case& c : cases)
                if (const char* name = banded ? c.bandedName : c.name)
                    QTest::newRow(name) << c.document << c.animations << c.frame << c.mirrored << c.scale
                                        << c.extraScale << banded;
    }

    void framesEqualTheWidget()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, animations);
        QFETCH(int, frame);
        QFETCH(bool, mirrored);
        QFETCH(float, scale);
        QFETCH(QPointF, extraScale);
        QFETCH(bool, banded);
        // The widget draws these small frames directly; the item, in bands or directly.
        const BandedCost cost(banded ? 0 : BandRenderer::kBandedCost);

        WidgetOnClock widget;
        QVERIFY(widget.view.reload(document.toStdString(), kSample.toStdString(), scale, mirrored));
        widget.view.setExtraScale(float(extraScale.x()), float(extraScale.y()));
        QVERIFY(widget.view.play(toStd(animations), 1, frame, frame + 1, mirrored));

        ItemOnClock view(kSample, {document}, animations);
        view.item->setLoadScale(scale);
        view.item->setMirrored(mirrored);
        view.item->setExtraScale(extraScale);
        view.item->setStartFrame(frame);
        view.item->setEndFrame(frame + 1);
        view.item->setLoops(1);
        view.item->reload();
        QCOMPARE(view.item->status(), RezuvEvarItem::Ready);
        QVERIFY(view.item->play());

        // Both converge on the same image once their textures are decoded.
        const Shown shown = untilBothDrawTheSame(view, widget.view);
        // On every backend: the quads of OpenGL antialias their edges over a device pixel, as
        // the widget's painter does, magnified textures included.
        QVERIFY2(firstDifference(shown.fromItem, shown.fromWidget).isEmpty(),
                 qPrintable(firstDifference(shown.fromItem, shown.fromWidget)));
        QCOMPARE(view.item->currentFrame(), widget.view.currentFrame());
        QCOMPARE(view.item->imageFileName(frame), widget.view.getImageFileName(frame));
    }

    // A frame that a parent zooms after it was shown is drawn as one shown at that zoom: the
    // quads' antialiased edges are remade for the new device scale.
    void framesFollowAParentsZoom_data()
    {
        QTest::addColumn<qreal>("zoom");
        QTest::newRow("zoomed in: twice") << 2.0;
        QTest::newRow("zoomed in: one and a half times") << 1.5;
        QTest::newRow("zoomed out: a third") << 0.3;
    }

    void framesFollowAParentsZoom()
    {
        QFETCH(qreal, zoom);
        ItemOnClock view(kSample, {"star"}, {"star"});
        // The item inside a zooming parent, inside an item of the window's size that is grabbed.
        QQuickItem frameOfView(view.window.contentItem());
        frameOfView.setSize(QSizeF(kViewSize, kViewSize));
        QQuickItem zooming(&frameOfView);
        zooming.setSize(QSizeF(kViewSize, kViewSize));
        zooming.setScale(zoom);
        view.item->setParentItem(&zooming);
        view.item->setStartFrame(9); // a tween: edges off whole pixels
        view.item->setEndFrame(10);
        view.item->reload();
        QCOMPARE(view.item->status(), RezuvEvarItem::Ready);
        QVERIFY(view.item->play());

        // Shown at the zoom from its first frame on, once its textures are decoded.
        QImage atZoom, previous;
        QElapsedTimer waited;
        waited.start();
        do {
            previous = atZoom;
            view.grab();
            atZoom = view.grabOf(&frameOfView);
        } while (!(drawsSomething(atZoom) && atZoom == previous) && waited.elapsed() < kWaitMs);
        QVERIFY2(drawsSomething(atZoom), "the item drew nothing");

        // Paused, so that no playback step makes the frame again; shown unzoomed, then zoomed.
        view.item->pause();
        zooming.setScale(1.0);
        QVERIFY(drawsSomething(view.grab()));
        zooming.setScale(zoom);
        QImage zoomedAfter;
        waited.restart();
        do {
            QTest::qWait(10);
            zoomedAfter = view.grabOf(&frameOfView);
        } while (!firstDifference(zoomedAfter, atZoom).isEmpty() && waited.elapsed() < kWaitMs);
        QVERIFY2(firstDifference(zoomedAfter, atZoom).isEmpty(),
                 qPrintable(firstDifference(zoomedAfter, atZoom)));
        view.item->setParentItem(view.window.contentItem());
    }

    // The same clock gives the same events, in the same order, through either front end.
    void eventsEqualTheWidget_data()
    {
        QTest::addColumn<int>("loops");
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<int>("speed");
        QTest::newRow("two loops, a paint per frame") << 2 << 250 << 100;
        QTest::newRow("two loops, paints faster than frames") << 2 << 90 << 100;
        QTest::newRow("one loop, late paints passing frames over") << 1 << 700 << 100;
        QTest::newRow("two loops at twice the speed") << 2 << 125 << 200;
    }

    void eventsEqualTheWidget()
    {
        QFETCH(int, loops);
        QFETCH(int, stepMs);
        QFETCH(int, speed);

        QStringList fromWidget;
        {
            WidgetOnClock widget(32);
            QVERIFY(widget.view.reload("doc", timeline.path().toStdString(), 1.0f, false));
            widget.view.setSpeed(speed);
            // By default the item plays an animation over its own length (walk's 10 frames),
            // as the widget's own-length play does.
            QVERIFY(widget.view.play(QStringLiteral("walk"), loops, RezuvEvar::PlayOption::OwnLength));
            for (; widget.view.state() == RezuvEvar::Running; widget.now += stepMs)
                widget.view.grab();
            fromWidget = widget.seen;
        }

        ItemOnClock view(timeline.path(), {"doc"}, {"walk"});
        view.item->setLoops(loops);
        view.item->setSpeed(speed);
        view.item->reload();
        QVERIFY(view.item->play());
        QVERIFY(view.item->isRunning());
        for (; view.item->isRunning(); view.now += stepMs)
            view.grab();
        QVERIFY(fromWidget.contains("finished"));
        QCOMPARE(view.seen, fromWidget);
    }

    // The control sequences the widget and the controller run, through the item's API.
    void sequences_data() { testsupport::addControlSequenceRows(); }

    void sequences()
    {
        const QString reason = itemCannotExpress().value(QString::fromUtf8(QTest::currentDataTag()));
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        ItemDriver driver(timeline.path());
        QCOMPARE(driver.view.item->status(), RezuvEvarItem::Ready);
        testsupport::checkControlSequence(driver, [&driver] { return driver.view.item->currentFrame(); });
    }

    // Reverse, ping-pong, a segment and the host's clock give the same events through either
    // front end.
    void controlsEqualTheWidget_data()
    {
        QTest::addColumn<bool>("backward");
        QTest::addColumn<bool>("pingPong");
        QTest::addColumn<QString>("segment"); // "from,to" marks; empty: the whole range
        QTest::addColumn<bool>("hostClock");  // the item's position, the widget's time source
        QTest::newRow("backward: two loops") << true << false << QString() << false;
        QTest::newRow("pingpong: two loops") << false << true << QString() << false;
        QTest::newRow("segment: a6 back to a2, ping-pong") << false << true << QString("a6,a2") << false;
        QTest::newRow("host clock: runs, jumps back, runs to the end") << false << false << QString() << true;
    }

    void controlsEqualTheWidget()
    {
        QFETCH(bool, backward);
        QFETCH(bool, pingPong);
        QFETCH(QString, segment);
        QFETCH(bool, hostClock);
        qint64 hostMs = 0;
        const QStringList marks = segment.split(',');
        // The clocks of one step: the host's goes back once, by three frames.
        const auto advance = [&hostMs](OnClock& clock, int step) {
            clock.now += 250;
            hostMs += step == 5 ? -750 : 250;
        };

        QStringList fromWidget;
        {
            WidgetOnClock widget(32);
            QVERIFY(widget.view.reload("doc", timeline.path()));
            widget.view.stopWithIndex(4); // a rest frame of its own: the item rests elsewhere by default
            widget.view.setDirection(backward ? RezuvEvar::Backward : RezuvEvar::Forward);
            widget.view.setLoopMode(pingPong ? RezuvEvar::PingPong : RezuvEvar::Restart);
            if (hostClock)
                widget.view.setTimeSource([&hostMs] { return hostMs; });
            QVERIFY(segment.isEmpty() ? widget.view.play({"walk"}, 2, false)
                                      : widget.view.playSegment("walk", marks.at(0), marks.at(1), 2));
            for (int step = 0; widget.view.state() == RezuvEvar::Running && step < 100;
                 advance(widget, ++step))
                widget.view.grab();
            fromWidget = widget.seen;
        }

        ItemOnClock view(timeline.path(), {"doc"}, {"walk"});
        view.item->setLoops(2);
        view.item->setEndFrame(9); // the widget's default end, not the item's own length
        view.item->setStopFrame(4);
        view.item->setDirection(backward ? RezuvEvarItem::Backward : RezuvEvarItem::Forward);
        view.item->setLoopMode(pingPong ? RezuvEvarItem::PingPong : RezuvEvarItem::Restart);
        view.item->reload();
        hostMs = 0;
        if (hostClock)
            view.item->setPlaybackPosition(hostMs);
        QVERIFY(segment.isEmpty() ? view.item->play()
                                  : view.item->playSegment("walk", marks.at(0), marks.at(1), 2));
        for (int step = 0; view.item->isRunning() && step < 100; advance(view, ++step)) {
            if (hostClock)
                view.item->setPlaybackPosition(hostMs);
            view.grab();
        }
        QVERIFY2(fromWidget.contains("finished"), qPrintable(fromWidget.join(", ")));
        QCOMPARE(view.seen, fromWidget);
        QCOMPARE(view.item->marks("walk").size(), 12);
        QCOMPARE(view.item->marks("walk").at(3).toMap().value("name").toString(), QString("b3"));
        QCOMPARE(view.item->marks("walk").at(3).toMap().value("frame").toInt(), 3);
    }

    // Bindings from QML: a Text follows currentFrame, speed and the play list come from QML.
    void qmlBindings()
    {
        QmlScene qml(QString(R"(
Item {
    width: 100; height: 100
    property alias view: view
    property alias label: label
    property int slider: 250
    RezuvEvar {
        id: view
        anchors.fill: parent
        packageDir: "%1"
        documents: ["doc"]
        animations: ["walk"]
        loops: 0
        speed: parent.slider
        running: true
    }
    Text { id: label; text: "frame " + view.currentFrame + " of " + view.frameCount }
}
)")
                         .arg(timeline.path()),
                     QUrl("file:///bindings.qml"));
        QVERIFY2(qml.root, qPrintable(qml.errorString()));
        auto* view = qml.root->property("view").value<RezuvEvarItem*>();
        QVERIFY(view);
        QCOMPARE(view->speed(), 250);
        qml.root->setProperty("slider", 50);
        QCOMPARE(view->speed(), 50);
        QCOMPARE(view->status(), RezuvEvarItem::Ready);
        QVERIFY(view->isRunning());
        QObject* label = qml.root->property("label").value<QObject*>();
        QCOMPARE(label->property("text").toString(), QString("frame %1 of 10").arg(view->currentFrame()));
        QVERIFY(view->jumpToFrame(6));
        QCOMPARE(label->property("text").toString(), QString("frame 6 of 10"));
        view->setPaused(true);
        QCOMPARE(view->property("paused").toBool(), true);
        QVERIFY(view->property("running").toBool());
        view->stop();
        QVERIFY(!view->property("running").toBool());
    }

    // Direction, loop mode and the host's clock bound from QML; marks and segments called from it.
    void qmlPlaybackControls()
    {
        QmlScene qml(QString(R"(
Item {
    property alias view: view
    property int clock: 0
    property bool reversed: true
    property int markCount: view.status === RezuvEvar.Ready ? view.marks("walk").length : -1
    RezuvEvar {
        id: view
        packageDir: "%1"
        documents: ["doc"]
        animations: ["walk"]
        direction: parent.reversed ? RezuvEvar.Backward : RezuvEvar.Forward
        loopMode: RezuvEvar.PingPong
        position: parent.clock
    }
    function segment() { return view.playSegment("walk", "a6", "a2") }
}
)")
                         .arg(timeline.path()),
                     QUrl("file:///controls.qml"));
        QVERIFY2(qml.root, qPrintable(qml.errorString()));
        auto* view = qml.root->property("view").value<RezuvEvarItem*>();
        QVERIFY(view);
        QCOMPARE(view->direction(), RezuvEvarItem::Backward);
        QCOMPARE(view->loopMode(), RezuvEvarItem::PingPong);
        QSignalSpy positions(view, &RezuvEvarItem::positionChanged);
        qml.root->setProperty("clock", 750);
        QCOMPARE(view->playbackPosition(), qint64(750));
        QCOMPARE(positions.count(), 1);
        qml.root->setProperty("reversed", false);
        QCOMPARE(view->direction(), RezuvEvarItem::Forward);
        QCOMPARE(qml.root->property("markCount").toInt(), 12);
        QVariant started;
        QVERIFY(QMetaObject::invokeMethod(qml.root.get(), "segment", Q_RETURN_ARG(QVariant, started)));
        QVERIFY(started.toBool());
        QVERIFY(view->isRunning());
        view->setPlaybackPosition(-1);
        QCOMPARE(view->playbackPosition(), qint64(-1));
    }

    // A package from a URL: Loading while it downloads, Ready once installed; a bad one is an Error.
    void loadsFromUrl_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("served: the sample archive") << "/files/walker.zip" << int(RezuvEvarItem::Ready) << "";
        QTest::newRow("bad: HTTP 404") << "/status/404" << int(RezuvEvarItem::Error) << "404";
        QTest::newRow("bad: not an archive") << "/files/junk.zip" << int(RezuvEvarItem::Error) << "";
    }

    void loadsFromUrl()
    {
        QFETCH(QString, request);
        QFETCH(int, status);
        QFETCH(QString, errorPart);
        startServer();
        QTemporaryDir target;
        ItemWindow view;
        QList<int> statuses;
        connect(view.item, &RezuvEvarItem::statusChanged, [&] { statuses << int(view.item->status()); });
        view.item->setPackageDir(target.path() + "/pkg");
        view.item->setDocuments({"walker"});
        view.item->setUrl(QUrl(server.url(request)));
        view.item->setAnimations({"walker"});
        view.item->setRunning(true);
        view.item->reload();
        QCOMPARE(view.item->status(), RezuvEvarItem::Loading);
        QTRY_VERIFY_WITH_TIMEOUT(view.item->status() != RezuvEvarItem::Loading, kWaitMs);
        QCOMPARE(int(view.item->status()), status);
        QCOMPARE(statuses, (QList<int>{int(RezuvEvarItem::Loading), status}));
        if (status == RezuvEvarItem::Ready) {
            QVERIFY(view.item->errorString().isEmpty());
            QVERIFY(view.item->isRunning());
            QCOMPARE(view.item->frameRate(), 12);
        } else {
            QVERIFY(!view.item->errorString().isEmpty());
            QVERIFY2(view.item->errorString().contains(errorPart), qPrintable(view.item->errorString()));
            QVERIFY(!view.item->isRunning());
        }
    }

    // One source URL for every place a package lives; the item then draws what the widget
    // draws from the package directory it names, and the widget reads a :/ folder too.
    void loadsFromSource_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("animation");
        QTest::addColumn<QString>("widgetDir"); // where the widget reloads the same document
        QTest::addColumn<bool>("unpacked");     // an archive: installed under the cache location
        const QString file = QUrl::fromLocalFile(kSample + "/star.flajson").toString();
        QTest::newRow("file: a file URL") << file << "star" << kSample << false;
        QTest::newRow("file: a plain path") << kSample + "/star.flajson"
                                            << "star" << kSample << false;
        QTest::newRow("file: a zip package")
            << QUrl::fromLocalFile(kSample + "/walker.zip").toString() << "walker" << kSample << true;
        QTest::newRow("resource: a qrc: document") << "qrc:/anims/star.flajson"
                                                   << "star"
                                                   << ":/anims" << false;
        QTest::newRow("resource: a :/ document") << ":/anims/star.flajson"
                                                 << "star"
                                                 << ":/anims" << false;
        QTest::newRow("resource: a qrc: zip") << "qrc:/anims/walker.zip"
                                              << "walker" << kSample << true;
        QTest::newRow("http: a zip on 127.0.0.1") << "/files/walker.zip"
                                                  << "walker" << kSample << true;
    }

    void loadsFromSource()
    {
        QFETCH(QString, source);
        QFETCH(QString, animation);
        QFETCH(QString, widgetDir);
        QFETCH(bool, unpacked);
        if (source.startsWith("/files/")) {
            startServer();
            source = server.url(source);
        }
        clearCache();

        ItemOnClock view(QString(), {}, {animation}); // the source names its package and document
        view.item->setSource(source.startsWith(":/") ? QUrl(source) : QUrl::fromUserInput(source));
        view.item->setStartFrame(2);
        view.item->setEndFrame(3);
        view.item->reload();
        QTRY_VERIFY_WITH_TIMEOUT(view.item->status() != RezuvEvarItem::Loading, kWaitMs);
        QVERIFY2(view.item->status() == RezuvEvarItem::Ready, qPrintable(view.item->errorString()));
        QVERIFY(view.item->play());
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/rezuvevar";
        QCOMPARE(QFileInfo(view.item->imageFileName(2)).absoluteFilePath().startsWith(cache), unpacked);

        WidgetOnClock widget;
        QVERIFY(widget.view.reload(animation.toStdString(), widgetDir.toStdString(), 1.0f, false));
        QVERIFY(widget.view.play({animation.toStdString()}, 1, 2, 3, false));
        const Shown shown = untilBothDrawTheSame(view, widget.view);
        QVERIFY(drawsSomething(shown.fromItem));
        QVERIFY2(firstDifference(shown.fromItem, shown.fromWidget).isEmpty(),
                 qPrintable(firstDifference(shown.fromItem, shown.fromWidget)));
    }

    // A relative source is resolved against the QML file that sets it, as Image.source is.
    void relativeSourceFollowsTheQmlFile()
    {
        QmlScene qml(R"(
RezuvEvar { width: 100; height: 100; source: "star.flajson"; animations: ["star_pulse"] }
)",
                     QUrl::fromLocalFile(kSample + "/relative.qml"));
        QVERIFY2(qml.root, qPrintable(qml.errorString()));
        auto* item = qobject_cast<RezuvEvarItem*>(qml.root.get());
        QVERIFY(item);
        QVERIFY2(item->status() == RezuvEvarItem::Ready, qPrintable(item->errorString()));
        QCOMPARE(item->frameCount(), 12); // star_pulse's own length, not the document's longest
    }

    // A listed texture the package lacks: the item tells errorString's and missingTextures'
    // bindings once the background pass finds it, and stays Ready.
    void missingTexture_data()
    {
        QTest::addColumn<QStringList>("gone"); // of the textures listed, in the document's order
        QTest::newRow("missing: one of two files") << QStringList{"gone.png"};
    }

    void missingTexture()
    {
        QFETCH(QStringList, gone);
        QTemporaryDir here;
        const QByteArray document = R"({"frameRate":4,"textures":["there.png","gone.png"],"anims":[)"
                                    R"({"animName":"a","frameMaxNum":1,"layers":[{"frames":[)"
                                    R"({"frameIndex":0,"duration":1,"texName":"there.png","x":0,"y":0,)"
                                    R"("scaleX":1,"scaleY":1,"alpha":255,"r":0,"g":0,"b":0,"a":0,"mark":""},)"
                                    R"({"frameIndex":0,"duration":1,"texName":"gone.png","x":0,"y":0,)"
                                    R"("scaleX":1,"scaleY":1,"alpha":255,"r":0,"g":0,"b":0,"a":0,"mark":""})"
                                    R"(]}]}]})";
        QVERIFY(testsupport::writeDocument(here.path(), "doc", document));
        QStringList expected;
        for (const QString& texture : {QStringLiteral("there.png"), QStringLiteral("gone.png")}) {
            QVERIFY(testsupport::writeTexture(here.path(), "doc", texture, QSize(8, 8), Qt::green));
            if (gone.contains(texture)) {
                QVERIFY(QFile::remove(here.path() + "/doc/" + texture));
                expected << here.path() + "/doc/" + texture;
            }
        }
        ItemWindow view;
        view.item->setPackageDir(here.path());
        view.item->setDocuments({"doc"});
        view.item->setAnimations({"a"});
        view.item->setRunning(true);
        QSignalSpy listed(view.item, &RezuvEvarItem::missingTexturesChanged);
        QSignalSpy told(view.item, &RezuvEvarItem::statusChanged);
        view.item->reload();
        QCOMPARE(view.item->status(), RezuvEvarItem::Ready);
        // Null to Ready; a finding the reload told already came with its own NOTIFY.
        const int loadTold = told.count() - listed.count();
        QVERIFY2(!listed.isEmpty() || listed.wait(kWaitMs), "missingTexturesChanged was not emitted");
        QCOMPARE(view.item->missingTextures(), expected);
        QCOMPARE(view.item->property("missingTextures").toStringList(), expected);
        QCOMPARE(told.count() - loadTold, listed.count()); // errorString's NOTIFY with it
        QCOMPARE(view.item->status(), RezuvEvarItem::Ready);
        for (const QString& path : expected)
            QVERIFY2(view.item->errorString().contains(path), qPrintable(view.item->errorString()));
    }

    // A zip package is unpacked off the GUI thread: its timers fire while the item is Loading,
    // and the item is Ready with the package's frames once it is installed.
    void unpacksOffTheGuiThread_data()
    {
        QTest::addColumn<bool>("intoPackageDir"); // else under the cache location
        QTest::addColumn<QStringList>("expected");
        const QStringList order{"Loading", "timer", "Ready"};
        QTest::newRow("file: a large zip into the cache") << false << order;
        QTest::newRow("file: a large zip into packageDir") << true << order;
    }

    void unpacksOffTheGuiThread()
    {
        QFETCH(bool, intoPackageDir);
        QFETCH(QStringList, expected);
        clearCache();
        QTemporaryDir here;
        const QString archive = here.filePath("walker.zip");
        QVERIFY(writeWalkerZip(archive, 48 << 20));
        ItemWindow view;
        QStringList seen;
        connect(view.item, &RezuvEvarItem::statusChanged, [&] {
            seen << QString::fromLatin1(
                QMetaEnum::fromType<RezuvEvarItem::Status>().valueToKey(view.item->status()));
        });
        QTimer timer; // of the GUI thread, firing whenever its event loop runs
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, [&] {
            if (view.item->status() == RezuvEvarItem::Loading && !seen.contains("timer"))
                seen << "timer";
        });
        timer.start();
        if (intoPackageDir)
            view.item->setPackageDir(here.filePath("pkg"));
        view.item->setSource(QUrl::fromLocalFile(archive));
        view.item->setAnimations({"walker"});
        view.item->reload();
        QCOMPARE(view.item->status(), RezuvEvarItem::Loading);
        QTRY_VERIFY_WITH_TIMEOUT(view.item->status() != RezuvEvarItem::Loading, 10 * kWaitMs);
        timer.stop();
        QCOMPARE(seen, expected);
        QCOMPARE(view.item->frameRate(), 12);
        const QString installed = intoPackageDir
                                      ? here.filePath("pkg")
                                      : QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                                            + "/rezuvevar/archives";
        QVERIFY2(view.item->imageFileName(0).startsWith(installed), qPrintable(view.item->imageFileName(0)));
        QVERIFY(QFileInfo::exists(QFileInfo(view.item->imageFileName(0)).path() + "/filler.bin"));
    }

    // What is not a package is an Error that says why; nothing is loaded.
    void badSource_data()
    {
        QTest::addColumn<QUrl>("source"); // empty: a walker zip the test writes
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("bad: neither document nor zip") << QUrl::fromLocalFile(kSample + "/star") << "neither";
        QTest::newRow("bad: a missing document")
            << QUrl::fromLocalFile(kSample + "/none.flajson") << "none.flajson";
        QTest::newRow("bad: a missing resource zip") << QUrl("qrc:/anims/none.zip") << "none.zip";
        QTest::newRow("bad: an unknown scheme") << QUrl("ftp://127.0.0.1/walker.zip") << "ftp";
        QTest::newRow("bad: a local zip a byte over the archive limit") << QUrl() << "more than the limit of";
    }

    void badSource()
    {
        QFETCH(QUrl, source);
        QFETCH(QString, errorPart);
        QTemporaryDir scratch;
        QString zip;
        qint64 limit = 0;
        if (source.isEmpty()) {
            zip = scratch.filePath("walker.zip");
            QVERIFY(writeWalkerZip(zip, 0));
            limit = QFileInfo(zip).size() - 1;
            source = QUrl::fromLocalFile(zip);
        }
        const qint64 defaultLimit = RezuvEvarLimits::limit(RezuvEvarLimits::ArchiveBytes);
        const auto restore = qScopeGuard(
            [&] { RezuvEvarLimits::setLimit(RezuvEvarLimits::ArchiveBytes, defaultLimit); });
        if (limit > 0)
            QVERIFY(RezuvEvarLimits::setLimit(RezuvEvarLimits::ArchiveBytes, limit));
        testsupport::MessageCapture log;
        RezuvEvarItem item;
        item.setSource(source);
        if (limit > 0)
            item.setPackageDir(scratch.filePath("pkg"));
        item.reload();
        // An archive is opened off the GUI thread: Loading until then.
        QTRY_VERIFY_WITH_TIMEOUT(item.status() != RezuvEvarItem::Loading, kWaitMs);
        QCOMPARE(item.status(), RezuvEvarItem::Error);
        QVERIFY2(item.errorString().contains(errorPart), qPrintable(item.errorString()));
        if (limit > 0) {
            const QString line =
                QString("%1 is %2 bytes, more than the limit of %3").arg(zip).arg(limit + 1).arg(limit);
            QCOMPARE(item.errorString(), line);
            QVERIFY2(log.contains(line), qPrintable(log.all().join('\n')));
            QVERIFY2(!QFileInfo::exists(scratch.filePath("pkg")), "nothing of the archive unpacked");
        }
    }

    // The item and its window go while textures decode and while a download is in flight.
    void destroyedWhileBusy_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<bool>("windowFirst");
        QTest::newRow("textures decoding: item first") << false << false;
        QTest::newRow("textures decoding: window first") << false << true;
        QTest::newRow("download in flight: item first") << true << false;
        QTest::newRow("download in flight: window first") << true << true;
    }

    void destroyedWhileBusy()
    {
        QFETCH(bool, download);
        QFETCH(bool, windowFirst);
        startServer();
        QTemporaryDir target;
        for (int round = 0; round < 5; ++round) {
            auto window = std::make_unique<QQuickWindow>();
            auto* item = new RezuvEvarItem(window->contentItem());
            item->setSize(QSizeF(64, 64));
            window->show();
            item->setAnimations({download ? "walker" : "star"});
            item->setRunning(true);
            if (download) {
                item->setPackageDir(target.path() + QString("/pkg%1").arg(round));
                item->setDocuments({"walker"});
                item->setUrl(QUrl(server.url("/stall")));
            } else {
                item->setPackageDir(kSample);
                item->setDocuments({"star", "walker"});
            }
            item->reload();
            QCOMPARE(item->status(), download ? RezuvEvarItem::Loading : RezuvEvarItem::Ready);
            QTest::qWait(1);
            if (windowFirst) {
                window.reset(); // takes its content, the item, with it
            } else {
                delete item;
                QTest::qWait(1);
            }
        }
        QCoreApplication::processEvents();
    }

    // The item and its window go while its zip source unpacks: the install ends on disk, its
    // answer reaches nothing, and the next item loads the installed package at once.
    void destroyedWhileUnpacking_data()
    {
        QTest::addColumn<bool>("windowFirst");
        QTest::newRow("unpacking: item first") << false;
        QTest::newRow("unpacking: window first") << true;
    }

    void destroyedWhileUnpacking()
    {
        QFETCH(bool, windowFirst);
        QTemporaryDir here;
        const QString archive = here.filePath("walker.zip");
        QVERIFY(writeWalkerZip(archive, 8 << 20));
        const QString packageDir = here.filePath("pkg");
        {
            auto window = std::make_unique<QQuickWindow>();
            auto* item = new RezuvEvarItem(window->contentItem());
            item->setPackageDir(packageDir);
            item->setSource(QUrl::fromLocalFile(archive));
            item->setAnimations({"walker"});
            item->setRunning(true);
            item->reload();
            QCOMPARE(item->status(), RezuvEvarItem::Loading);
            if (windowFirst)
                window.reset(); // takes its content, the item, with it
            else
                delete item;
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(packageDir + "/walker.flajson"), 10 * kWaitMs);
        QCoreApplication::processEvents(); // the install's answer, for an item that is gone
        RezuvEvarItem next;
        next.setPackageDir(packageDir);
        next.setSource(QUrl::fromLocalFile(archive));
        next.reload();
        QTRY_VERIFY_WITH_TIMEOUT(next.status() != RezuvEvarItem::Loading, kWaitMs);
        QVERIFY2(next.status() == RezuvEvarItem::Ready, qPrintable(next.errorString()));
        QVERIFY(next.imageFileName(0).startsWith(packageDir));
    }

    // No timer while nothing is to be seen or nothing runs.
    void idleTimer()
    {
        ItemOnClock view(timeline.path(), {"doc"}, {"walk"});
        PlaybackController* controller = controllerOf(*view.item);
        view.item->setLoops(0);
        view.item->reload();
        QVERIFY(!controller->isTimerActive());
        QVERIFY(view.item->play());
        QVERIFY(controller->isTimerActive());
        view.item->setVisible(false);
        QVERIFY(!controller->isTimerActive());
        view.item->setVisible(true);
        QVERIFY(controller->isTimerActive());
        view.window.hide();
        QVERIFY(!controller->isTimerActive());
        view.window.show();
        QVERIFY(controller->isTimerActive());
        view.item->setPaused(true);
        QVERIFY(!controller->isTimerActive());
        view.item->setPaused(false);
        QVERIFY(controller->isTimerActive());
        view.item->stop();
        QVERIFY(!controller->isTimerActive());
    }

    // Under the threaded render loop the scene graph renders on a thread of its own; the
    // playback, its signals, the event handlers and the timer stay on the GUI thread.
    void nothingOfTheItemOnTheRenderThread()
    {
        QSet<QThread*> renderThreads;
        QStringList offThread;
        QStringList warnings;
        static QStringList* captured = nullptr;
        captured = &warnings;
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type != QtDebugMsg && captured)
                    *captured << text;
            });
        {
            ItemOnClock view(timeline.path(), {"doc"}, {"walk"});
            // Written by the render thread while the GUI thread waits for the frame, read after.
            QMutex seen;
            const QMetaObject::Connection rendering = QObject::connect(
                &view.window, &QQuickWindow::beforeRendering, &view.window,
                [&renderThreads, &seen]() {
                    QMutexLocker lock(&seen);
                    renderThreads.insert(QThread::currentThread());
                },
                Qt::DirectConnection);
            RezuvEvarItem* item = view.item;
            PlaybackController* controller = controllerOf(*item);
            QThread* gui = QThread::currentThread();
            const auto check = [&offThread, gui](const char* what) {
                return [&offThread, gui, what]() {
                    if (QThread::currentThread() != gui)
                        offThread << what;
                };
            };
            connect(item, &RezuvEvarItem::started, check("started"));
            connect(item, &RezuvEvarItem::looped, check("looped"));
            connect(item, &RezuvEvarItem::finished, check("finished"));
            connect(item, &RezuvEvarItem::markReached, check("markReached"));
            connect(item, &RezuvEvarItem::currentFrameChanged, check("currentFrameChanged"));
            connect(item, &RezuvEvarItem::runningChanged, check("runningChanged"));
            connect(item, &RezuvEvarItem::statusChanged, check("statusChanged"));
            controller->setEventCallback(
                [check](RezuvEvarEvent, RezuvEvarEventData*) { check("event handler")(); });
            item->setLoops(2);
            item->reload();
            QVERIFY(item->play());
            QSignalSpy finished(item, &RezuvEvarItem::finished);
            for (int step = 0; step < 40 && finished.isEmpty(); ++step, view.now += 250)
                view.grab();
            QCOMPARE(finished.count(), 1);
            QVERIFY(!controller->isTimerActive());
            QObject::disconnect(rendering);
        }
        qInstallMessageHandler(previous);
        captured = nullptr;
        if (!renderThreads.isEmpty() && !renderThreads.contains(QThread::currentThread()))
            qInfo("rendered on a thread of the scene graph's own");
        else if (qEnvironmentVariable("QSG_RENDER_LOOP") == QLatin1String("threaded"))
            QFAIL("QSG_RENDER_LOOP=threaded, yet the scene graph rendered on the GUI thread");
        QCOMPARE(offThread, QStringList());
        QCOMPARE(warnings, QStringList());
    }

    // Off the item's thread every property and function logs one line and changes nothing, as
    // the widget's operations do.
    void offThread_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char* op : {"setPackageDir", "setAnimations", "setLoops", "setExtraScale", "setRunning",
                               "setPaused", "setSpeed", "play", "stop", "jumpToFrame", "reload",
                               "currentFrame", "frameCount", "imageFileName", "packageDir"})
            QTest::newRow(qPrintable(QString("call: ") + op)) << QString(op);
    }

    void offThread()
    {
        QFETCH(QString, operation);
        RezuvEvarItem item;
        item.setPackageDir(timeline.path());
        item.setDocuments({"doc"});
        item.setAnimations({"walk"});
        item.setLoops(0);
        item.setEndFrame(8);
        item.reload();
        QVERIFY(item.play());
        QVERIFY(item.jumpToFrame(5));
        bool answered = false;
        const QStringList log = testsupport::logOffThread([&] {
            if (operation == "setPackageDir")
                item.setPackageDir(QStringLiteral("/nowhere"));
            else if (operation == "setAnimations")
                item.setAnimations({"run"});
            else if (operation == "setLoops")
                item.setLoops(3);
            else if (operation == "setExtraScale")
                item.setExtraScale(QPointF(2, 2));
            else if (operation == "setRunning")
                item.setRunning(false);
            else if (operation == "setPaused")
                item.setPaused(true);
            else if (operation == "setSpeed")
                item.setSpeed(300);
            else if (operation == "play")
                answered = item.play();
            else if (operation == "stop")
                item.stop();
            else if (operation == "jumpToFrame")
                answered = item.jumpToFrame(3);
            else if (operation == "reload")
                item.reload();
            else if (operation == "currentFrame")
                answered = item.currentFrame() == 5;
            else if (operation == "frameCount")
                answered = item.frameCount() != 0;
            else if (operation == "imageFileName")
                answered = !item.imageFileName(5).isEmpty();
            else if (operation == "packageDir")
                answered = item.packageDir() == timeline.path();
        });
        QVERIFY(!answered);
        QCOMPARE(log.filter("[Error]").size(), 1);
        QCOMPARE(log.filter("off the view's thread").size(), 1);

        // Nothing changed: the playback runs on the jumped-to frame with its settings.
        QCOMPARE(item.packageDir(), timeline.path());
        QCOMPARE(item.animations(), QStringList{"walk"});
        QCOMPARE(item.loops(), 0);
        QCOMPARE(item.extraScale(), QPointF(1, 1));
        QVERIFY(item.isRunning());
        QVERIFY(!item.isPaused());
        QCOMPARE(item.speed(), 100);
        QCOMPARE(item.currentFrame(), 5);
    }

    // Nothing loaded has no size.
    void implicitSizeIsZero()
    {
        RezuvEvarItem item;
        QCOMPARE(item.implicitWidth(), 0.0);
        QCOMPARE(item.implicitHeight(), 0.0);
    }

    // The implicit size is the bounding box of the played animations; scale is QQuickItem's
    // own and reloads nothing, packageScale scales the artwork.
    void sizeAndScale()
    {
        QmlScene qml(R"(
RezuvEvar { documents: ["doc"]; animations: ["walk"] }
)",
                     QUrl("file:///size.qml"));
        QVERIFY2(qml.root, qPrintable(qml.errorString()));
        auto* item = qobject_cast<RezuvEvarItem*>(qml.root.get());
        QSignalSpy loads(item, &RezuvEvarItem::loadedChanged);
        item->setPackageDir(timeline.path());
        QTRY_COMPARE(item->status(), RezuvEvarItem::Ready);
        // walk: a 4 x 4 texture at x 0 to 9, y -2 (above is up): 13 x 4 about the centre.
        QCOMPARE(item->implicitWidth(), 13.0);
        QCOMPARE(item->implicitHeight(), 4.0);
        QCOMPARE(item->frameCount(), 10);
        const int loaded = loads.count();
        QVERIFY(qml.root->setProperty("scale", 2.0));
        QCOMPARE(item->scale(), 2.0);
        QCoreApplication::processEvents();
        QCOMPARE(loads.count(), loaded);
        QVERIFY(qml.root->setProperty("packageScale", 2.0));
        QTRY_COMPARE(item->implicitWidth(), 26.0);
        QCOMPARE(item->implicitHeight(), 8.0);
        item->setAnimations({"run"}); // 5 frames, all at x 0
        QCOMPARE(item->implicitWidth(), 8.0);
        QCOMPARE(item->frameCount(), 5);
    }

    // PreserveAspectFit fits the bounding box into the item; Pad centres the origin.
    void fillMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QRect>("drawn"); // what is not black, in a 200 x 200 item
        // walk's frame 9 has the 4 x 4 texture at x 9 and at x 0, y -2: from 2 left of the
        // centre to 11 right of it, 2 below it to 2 above.
        QTest::newRow("pad: one unit a pixel") << int(RezuvEvarItem::Pad) << QRect(98, 100, 13, 4);
        // The 13 x 4 box scaled by 200 / 13 fills the width, centred in the height.
        QTest::newRow("fit: the bounding box fills the width")
            << int(RezuvEvarItem::PreserveAspectFit) << QRect(0, 69, 200, 62);
    }

    void fillMode()
    {
        QFETCH(int, mode);
        QFETCH(QRect, drawn);
        ItemOnClock view(timeline.path(), {"doc"}, {"walk"});
        view.item->setFillMode(RezuvEvarItem::FillMode(mode));
        view.item->reload();
        QVERIFY(view.item->gotoAndStop(9));
        QRect found;
        QTRY_VERIFY_WITH_TIMEOUT((found = paintedRect(view.grab())).isValid(), kWaitMs);
        // The edges of a scaled texture are antialiased: a pixel of slack on each side.
        QVERIFY2(qAbs(found.left() - drawn.left()) <= 1 && qAbs(found.top() - drawn.top()) <= 1
                     && qAbs(found.right() - drawn.right()) <= 1
                     && qAbs(found.bottom() - drawn.bottom()) <= 1,
                 qPrintable(QString("drawn at %1,%2 %3x%4")
                                .arg(found.x())
                                .arg(found.y())
                                .arg(found.width())
                                .arg(found.height())));
    }

    // The controls of a QML animation item: by default the item plays its animation's own
    // length and rests on the last frame drawn; goto by frame or by mark.
    void playbackControls()
    {
        ItemOnClock view(timeline.path(), {"doc"}, {"run"});
        RezuvEvarItem* item = view.item;
        item->reload();
        QCOMPARE(item->frameCount(), 5);
        QSignalSpy finished(item, &RezuvEvarItem::finished);
        item->start();
        QVERIFY(item->isRunning());
        for (int step = 0; step < 8 && finished.isEmpty(); ++step, view.now += 250)
            view.grab();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(item->currentFrame(), 4);
        QVERIFY2(drawsSomething(view.grab()), "the finished item shows its last frame");

        item->setAnimations({"walk"});
        QVERIFY(item->gotoAndStop(QString("b3")));
        QVERIFY(item->isPaused());
        QCOMPARE(item->currentFrame(), 3);
        QVERIFY(!item->gotoAndStop(QString("no such mark")));
        QVERIFY(!item->gotoAndStop(12));
        item->togglePause();
        QVERIFY(!item->isPaused());
        item->pause();
        QVERIFY(item->isPaused());
        item->resume();
        QVERIFY(!item->isPaused());
        QVERIFY(item->gotoAndPlay(QString("b9")));
        QCOMPARE(item->currentFrame(), 9);
        QVERIFY(!item->isPaused());
        QVERIFY(item->gotoAndPlay(6));
        QCOMPARE(item->currentFrame(), 6);
        item->stop();
        QVERIFY(!item->isRunning());
    }

    // No buffer of the item's size exists: a 30000 x 30000 item (3.6 GB of pixels) in a
    // 240 x 240 window takes memory as a small one does.
    void hugeItemInASmallWindow()
    {
        QProcess host;
        host.start(QStringLiteral(REZUV_MEMORY_HOST), {"30000", kSample});
        QVERIFY2(host.waitForFinished(60000), "the memory host did not finish within 60 s");
        const QString out = QString::fromLocal8Bit(host.readAllStandardOutput());
        QCOMPARE(host.exitCode(), 0);
        const QStringList words = out.split(' ', Qt::SkipEmptyParts);
        QVERIFY2(words.size() >= 4 && words[0] == "peak", qPrintable(out));
        const qint64 peakKb = words[1].toLongLong();
        QVERIFY2(words[3].toInt() > 0, "the window showed no frame");
        // The process with Qt, the sample's textures and the scene graph needs well under this;
        // the item's area in ARGB pixels would be 3 600 000 000 bytes.
        constexpr qint64 kBoundKb = 400 * 1024;
        QVERIFY2(peakKb < kBoundKb, qPrintable(QString("peak resident memory %1 kB").arg(peakKb)));
    }

    void cleanupTestCase()
    {
        server.stop();
        clearCache();
    }

private:
    static void clearCache()
    {
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/rezuvevar")
            .removeRecursively();
    }

    void startServer()
    {
        if (served)
            return;
        served = std::make_unique<QTemporaryDir>();
        QVERIFY(QFile::copy(kSample + "/walker.zip", served->filePath("walker.zip")));
        QFile junk(served->filePath("junk.zip"));
        QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("this is not a zip archive") > 0);
        junk.close();
        QVERIFY(server.start(served->path(), served->filePath("http.log")));
    }

    QTemporaryDir timeline;
    std::unique_ptr<QTemporaryDir> served;
    testsupport::FaultServer server;
};

QTEST_MAIN(RezuvEvarItemTest)
#include "tst_RezuvEvarItem.moc"
