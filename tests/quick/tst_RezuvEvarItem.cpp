// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvar.h>
#include <marlu/RezuvEvarItem.h>

#include "player/PlaybackController.h"

#include "FaultServer.h"
#include "OffThread.h"
#include "TimelinePackage.h"

#include <QFile>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QQuickWindow>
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

// The item alone in a software-rendered window of kViewSize square, over black.
struct ItemWindow
{
    QQuickWindow window;
    RezuvEvarItem* item = new RezuvEvarItem(window.contentItem());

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
        item->update();
        const qreal ratio = window.devicePixelRatio();
        QImage out(QSize(kViewSize, kViewSize) * ratio, QImage::Format_ARGB32);
        out.fill(Qt::black);
        const QSharedPointer<QQuickItemGrabResult> result = item->grabToImage(out.size());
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

bool drawsSomething(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != QColor(Qt::black))
                return true;
    return false;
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

} // namespace

class RezuvEvarItemTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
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
        QTest::newRow("plain: star, first frame")
            << "star" << QStringList{"star"} << 0 << false << 1.0f << QPointF(1, 1);
        QTest::newRow("plain: star, a tween between keyframes")
            << "star" << QStringList{"star"} << 9 << false << 1.5f << QPointF(1, 1);
        QTest::newRow("tinted: star_pulse over star")
            << "star" << QStringList{"star", "star_pulse"} << 5 << false << 1.0f << QPointF(1, 1);
        QTest::newRow("mirrored: walker")
            << "walker" << QStringList{"walker"} << 3 << true << 2.0f << QPointF(1, 1);
        QTest::newRow("extra-scaled: star")
            << "star" << QStringList{"star"} << 4 << false << 1.0f << QPointF(1.5, 0.5);
    }

    void framesEqualTheWidget()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, animations);
        QFETCH(int, frame);
        QFETCH(bool, mirrored);
        QFETCH(float, scale);
        QFETCH(QPointF, extraScale);

        RezuvEvar widget(nullptr);
        widget.resize(kViewSize, kViewSize);
        controllerOf(widget)->setClock([] { return kFixedMs; });
        QVERIFY(widget.reload(document.toStdString(), kSample.toStdString(), scale, mirrored));
        widget.setExtraScale(float(extraScale.x()), float(extraScale.y()));
        QVERIFY(widget.play(toStd(animations), 1, frame, frame + 1, mirrored));

        ItemWindow view;
        controllerOf(*view.item)->setClock([] { return kFixedMs; });
        view.item->setPackageDir(kSample);
        view.item->setDocuments({document});
        view.item->setLoadScale(scale);
        view.item->setMirrored(mirrored);
        view.item->setExtraScale(extraScale);
        view.item->setAnimations(animations);
        view.item->setStartFrame(frame);
        view.item->setEndFrame(frame + 1);
        view.item->setLoops(1);
        view.item->reload();
        QCOMPARE(view.item->status(), RezuvEvarItem::Ready);
        QVERIFY(view.item->play());

        // Both converge on the same image once their textures are decoded.
        QImage fromItem, fromWidget;
        QElapsedTimer waited;
        waited.start();
        do {
            QTest::qWait(10);
            fromItem = view.grab();
            fromWidget = renderWidget(widget);
        } while (!(drawsSomething(fromWidget) && firstDifference(fromItem, fromWidget).isEmpty())
                 && waited.elapsed() < kWaitMs);
        QVERIFY2(firstDifference(fromItem, fromWidget).isEmpty(),
                 qPrintable(firstDifference(fromItem, fromWidget)));
        QCOMPARE(view.item->currentFrame(), widget.currentFrame());
        QCOMPARE(view.item->imageFileName(frame), widget.getImageFileName(frame));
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
        qint64 now = kFixedMs;
        const auto clock = [&now] { return now; };

        QStringList fromWidget;
        {
            RezuvEvar widget(nullptr);
            widget.resize(32, 32);
            controllerOf(widget)->setClock(clock);
            record(&widget, &fromWidget);
            QVERIFY(widget.reload("doc", timeline.path().toStdString(), 1.0f, false));
            widget.setSpeed(speed);
            QVERIFY(widget.play({"walk"}, loops, false));
            for (now = kFixedMs; widget.state() == RezuvEvar::Running; now += stepMs)
                widget.grab();
        }

        QStringList fromItem;
        ItemWindow view;
        controllerOf(*view.item)->setClock(clock);
        record(view.item, &fromItem);
        view.item->setPackageDir(timeline.path());
        view.item->setDocuments({"doc"});
        view.item->setAnimations({"walk"});
        view.item->setLoops(loops);
        view.item->setSpeed(speed);
        view.item->reload();
        QVERIFY(view.item->play());
        QVERIFY(view.item->isRunning());
        for (now = kFixedMs; view.item->isRunning(); now += stepMs)
            view.grab();
        QVERIFY(fromWidget.contains("finished"));
        QCOMPARE(fromItem, fromWidget);
    }

    // Bindings from QML: a Text follows currentFrame, speed and the play list come from QML.
    void qmlBindings()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(QString(R"(
import QtQuick 2.15
import Marlu.RezuvEvar 1.0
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
                              .arg(timeline.path())
                              .toUtf8(),
                          QUrl("file:///bindings.qml"));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* view = root->property("view").value<RezuvEvarItem*>();
        QVERIFY(view);
        QCOMPARE(view->speed(), 250);
        root->setProperty("slider", 50);
        QCOMPARE(view->speed(), 50);
        QCOMPARE(view->status(), RezuvEvarItem::Ready);
        QVERIFY(view->isRunning());
        QObject* label = root->property("label").value<QObject*>();
        QCOMPARE(label->property("text").toString(), QString("frame %1 of 10").arg(view->currentFrame()));
        QVERIFY(view->jumpToFrame(6));
        QCOMPARE(label->property("text").toString(), QString("frame 6 of 10"));
        view->setPaused(true);
        QCOMPARE(view->property("paused").toBool(), true);
        QVERIFY(view->property("running").toBool());
        view->stop();
        QVERIFY(!view->property("running").toBool());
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

    // No timer while nothing is to be seen or nothing runs.
    void idleTimer()
    {
        ItemWindow view;
        PlaybackController* controller = controllerOf(*view.item);
        view.item->setPackageDir(timeline.path());
        view.item->setDocuments({"doc"});
        view.item->setAnimations({"walk"});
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

    // The package declares no size.
    void implicitSizeIsZero()
    {
        RezuvEvarItem item;
        QCOMPARE(item.implicitWidth(), 0.0);
        QCOMPARE(item.implicitHeight(), 0.0);
    }

    void cleanupTestCase() { server.stop(); }

private:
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
