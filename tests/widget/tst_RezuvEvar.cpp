#include <marlu/RezuvEvar.h>

#include "TimelinePackage.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace marlu;

class RezuvEvarTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(testsupport::writeTimelinePackage(dir.path()));
        path = dir.path().toStdString();
    }

    void metaObject()
    {
        RezuvEvar view(nullptr);
        const QMetaObject* meta = view.metaObject();
        QCOMPARE(meta->className(), "marlu::RezuvEvar");
        QCOMPARE(meta->superClass(), &QWidget::staticMetaObject);
        QCOMPARE(meta->methodCount() - meta->methodOffset(), 1);
        QCOMPARE(meta->propertyCount(), meta->propertyOffset());
        QCOMPARE(meta->classInfoCount(), 0);
        const QMetaMethod signal = meta->method(meta->methodOffset());
        QCOMPARE(signal.methodType(), QMetaMethod::Signal);
        QCOMPARE(signal.name(), QByteArray("onEvent"));
        QCOMPARE(signal.parameterTypes(), (QList<QByteArray>{"RezuvEvarEvent", "RezuvEvarEventData*"}));
        QCOMPARE(signal.parameterNames(), (QList<QByteArray>{"e", "data"}));
        QCOMPARE(meta->indexOfSignal("onEvent(RezuvEvarEvent,RezuvEvarEventData*)"), meta->methodOffset());
        QObject* object = &view;
        QCOMPARE(qobject_cast<RezuvEvar*>(object), &view);
        QVERIFY(view.inherits("marlu::RezuvEvar"));
    }

    void playBeforeReload()
    {
        RezuvEvar view(nullptr);
        testsupport::MessageCapture log;
        std::string name = "walk";
        QVERIFY(!view.play(name, 1, false));
        QVERIFY(log.contains("[Error] data parser is not init ok:walk"));
        QVERIFY(!view.play(std::vector<std::string>{}, 1, false));
        QVERIFY(log.contains("[Error] data parser is not init ok:\""));
    }

    // A loaded view says yes even to a name the engine refuses; the engine logs it.
    void playUnknownNameOnLoadedView()
    {
        RezuvEvar view(nullptr);
        QVERIFY(view.reload("doc", path, 1.0f, false));
        testsupport::MessageCapture log;
        QVERIFY(view.play({"nope"}, 1, 0, -1, false));
        QVERIFY(log.contains("[ERROR] play() cant find the animName nope"));
    }

    void queries()
    {
        RezuvEvar view(nullptr);
        QCOMPARE(view.frameRate(), 0);
        QVERIFY(view.reload("doc", path, 1.0f, false));
        QCOMPARE(view.animationNames(), (std::vector<std::string>{"run", "walk"}));
        QCOMPARE(view.frameCount("walk"), 10u);
        QCOMPARE(view.frameCount("run"), 5u);
        QCOMPARE(view.frameCount("none"), 0u);
        QCOMPARE(view.frameRate(), 4);
    }

    // The start event comes with the first paint, marks follow; all through onEvent.
    void signalPath()
    {
        RezuvEvar view(nullptr);
        view.resize(32, 32);
        QStringList seen;
        connect(&view, &RezuvEvar::onEvent, this, [&](RezuvEvarEvent e, RezuvEvarEventData* data) {
            seen << (e == FlashEventMark ? QString("%1:%2").arg(data->frameIndex).arg(data->mark.c_str())
                                         : QString("%1%2").arg(int(e)).arg(data ? "+data" : ""));
        });
        QVERIFY(view.reload("doc", path, 1.0f, false));
        QVERIFY(view.play({"walk"}, 1, 3, 4, false));
        view.grab();
        QVERIFY(seen.size() >= 6);
        QCOMPARE(seen.mid(0, 6), (QStringList{"0", "0:a0", "1:a1", "2:a2", "3:b3", "3:a3"}));
    }

    void callbackPath()
    {
        RezuvEvar view(nullptr);
        view.resize(32, 32);
        QSignalSpy spy(&view, &RezuvEvar::onEvent);
        QStringList viaCallback;
        view.setEventCallback([&](RezuvEvarEvent e, RezuvEvarEventData* data) {
            viaCallback << QString("%1:%2").arg(int(e)).arg(data ? data->mark.c_str() : "-");
        });
        QVERIFY(view.reload("doc", path, 1.0f, false));
        QVERIFY(view.play({"walk"}, 1, 2, 3, false));
        view.grab();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(viaCallback.mid(0, 4), (QStringList{"0:-", "4:a0", "4:a1", "4:a2"}));

        view.setEventCallback({});
        viaCallback.clear();
        QVERIFY(view.play({"walk"}, 1, 2, 3, false));
        view.grab();
        QVERIFY(viaCallback.isEmpty());
        QVERIFY(spy.count() > 0);
        QCOMPARE(spy.first().at(0).value<int>(), int(FlashEventStart));
    }

    // With the real clock: an endless playback keeps looping, a counted one finishes once.
    void playsWithTheClock()
    {
        RezuvEvar view(nullptr);
        view.resize(32, 32);
        int loops = 0, finishes = 0;
        view.setEventCallback([&](RezuvEvarEvent e, RezuvEvarEventData*) {
            loops += e == FlashEventLoop;
            finishes += e == FlashEventFinish;
        });
        QVERIFY(view.reload("doc", path, 1.0f, false));
        view.show();
        QVERIFY(view.play({"run"}, 0, 0, 2, false)); // 2 frames at 4 per second: a loop every 0.5 s
        QTRY_VERIFY_WITH_TIMEOUT(loops >= 2, 5000);
        QCOMPARE(finishes, 0);

        loops = 0;
        QVERIFY(view.reload("doc", path, 1.0f, false));
        QVERIFY(view.play({"run"}, 1, 0, 2, false));
        QTRY_VERIFY_WITH_TIMEOUT(finishes == 1, 5000);
        QTest::qWait(600);
        QCOMPARE(finishes, 1);
        QCOMPARE(loops, 1);
    }

    // Hosts that break the rules for handlers: play from the start event, play and reload
    // from loops and marks. Nothing may crash.
    void handlersThatPlayAndReload()
    {
        RezuvEvar view(nullptr);
        view.resize(32, 32);
        int calls = 0;
        view.setEventCallback([&](RezuvEvarEvent e, RezuvEvarEventData*) {
            if (++calls > 200)
                return;
            if (e != FlashEventStart)
                view.reload("doc", path, 1.0f, false);
            view.play({"walk", "run"}, e == FlashEventFinish ? 1 : 0, 0, -1, false);
        });
        QVERIFY(view.reload("doc", path, 1.0f, false));
        QVERIFY(view.play({"walk", "run"}, 1, 0, -1, false));
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(calls > 200, 10000);
    }

    void destroyWhilePlaying()
    {
        auto* view = new RezuvEvar(nullptr);
        int events = 0;
        view->setEventCallback([&](RezuvEvarEvent, RezuvEvarEventData*) { ++events; });
        QVERIFY(view->reload("doc", path, 1.0f, false));
        view->show();
        QVERIFY(view->play({"walk"}, 0, 0, -1, false));
        QTRY_VERIFY(events > 0);
        delete view;
        const int atDestruction = events;
        QTest::qWait(300);
        QCOMPARE(events, atDestruction);
    }

private:
    QTemporaryDir dir;
    std::string path;
};

QTEST_MAIN(RezuvEvarTest)
#include "tst_RezuvEvar.moc"
