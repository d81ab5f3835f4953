// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvar.h>

#include "OffThread.h"
#include "TimelinePackage.h"
#include "ViewClock.h"

#include <QMetaMethod>
#include <QPaintEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>

using namespace marlu;

// Drives the widget through its public interface and checks what a host would see: return values,
// log lines, events, state and drawn pixels. The fixture writes one package to a temporary folder,
// and the tests that need it load it as "doc" into a view of their own, so no playback state
// passes between tests. Events are collected through onEvent, the event callback or the plain
// signals. They come out of painting, so a test has to grab, show or send a paint event after
// play() before it can expect any. Where timing matters, a ViewClock is moved by hand instead of
// waiting for real time.
class RezuvEvarTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failed check in initTestCase() makes Qt Test skip the test functions, so none of them
        // runs against a folder or package that could not be written.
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
        // onEvent stays the first method; the controls and their signals follow it.
        QStringList methods;
        // The + 1 steps over onEvent, which is checked separately below. The names are compared as
        // one ordered list, so adding, removing, renaming or reordering a signal, slot or
        // invokable method fails here and has to be a deliberate change.
        for (int i = meta->methodOffset() + 1; i < meta->methodCount(); ++i)
            methods << QString::fromLatin1(meta->method(i).methodSignature());
        QCOMPARE(methods, (QStringList{"started()",
                                       "looped(int)",
                                       "finished()",
                                       "markReached(QString,int)",
                                       "stateChanged(marlu::RezuvEvar::State)",
                                       "frameChanged(int)",
                                       "pausedChanged(bool)",
                                       "speedChanged(int)",
                                       "statusChanged(marlu::RezuvEvar::Status)",
                                       "animationsChanged()",
                                       "directionChanged(marlu::RezuvEvar::Direction)",
                                       "loopModeChanged(marlu::RezuvEvar::LoopMode)",
                                       "downloadProgress(qlonglong,qlonglong)",
                                       "setPaused(bool)",
                                       "stop()",
                                       "jumpToFrame(int)",
                                       "setSpeed(int)",
                                       "setDirection(marlu::RezuvEvar::Direction)",
                                       "setLoopMode(marlu::RezuvEvar::LoopMode)",
                                       "abortDownload()",
                                       "play(QString,int,marlu::RezuvEvar::PlayOptions)",
                                       "playSegment(QString,QString,QString,int)",
                                       "playSegment(QString,QString,QString)"}));
        QStringList properties;
        // The "+notify" suffix makes the NOTIFY signal part of the compared text, so a property
        // that loses its signal fails just as one that is renamed or moved.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            properties << QString::fromLatin1(meta->property(i).name())
                              + (meta->property(i).hasNotifySignal() ? "+notify" : "");
        QCOMPARE(properties,
                 (QStringList{"state+notify", "paused+notify", "speed+notify", "currentFrame+notify",
                              "frameRate+notify", "animationNames+notify", "status+notify",
                              "errorString+notify", "direction+notify", "loopMode+notify"}));
        // classInfoCount() includes the base classes, so 0 means that neither this class nor
        // QWidget and QObject carry any class information.
        QCOMPARE(meta->classInfoCount(), 0);
        const QMetaMethod signal = meta->method(meta->methodOffset());
        QCOMPARE(signal.methodType(), QMetaMethod::Signal);
        QCOMPARE(signal.name(), QByteArray("onEvent"));
        // The parameter types are compared as the text that moc recorded. Qualifying them with the
        // namespace in the declaration would change that text, and the string lookup of the
        // signature below would no longer find the signal.
        QCOMPARE(signal.parameterTypes(), (QList<QByteArray>{"RezuvEvarEvent", "RezuvEvarEventData*"}));
        QCOMPARE(signal.parameterNames(), (QList<QByteArray>{"e", "data"}));
        QCOMPARE(meta->indexOfSignal("onEvent(RezuvEvarEvent,RezuvEvarEventData*)"), meta->methodOffset());
        // The cast starts from a plain QObject pointer, so that it is decided by the meta-object
        // at run time and not by the static type.
        QObject* object = &view;
        QCOMPARE(qobject_cast<RezuvEvar*>(object), &view);
        QVERIFY(view.inherits("marlu::RezuvEvar"));
    }

    void playBeforeReload()
    {
        // No reload() has happened, so both play() overloads have to refuse and log why. With one
        // name the line ends in that name. With an empty list a quote must follow the colon
        // directly, which shows that no name was printed.
        RezuvEvar view(nullptr);
        testsupport::MessageCapture log;
        std::string name = "walk";
        QVERIFY(!view.play(name, 1, false));
        QVERIFY(log.contains("[Error] data parser is not init ok:walk"));
        QVERIFY(!view.play(std::vector<std::string>{}, 1, false));
        QVERIFY(log.contains("[Error] data parser is not init ok:\""));
    }

    // A name the engine refuses is refused: false, the engine's log line, and the error says which.
    void playUnknownNameOnLoadedView()
    {
        RezuvEvar view(nullptr);
        // The package is loaded first, so that the refusal comes from the name alone. Afterwards
        // status() still has to be Ready: a refused play() leaves the loaded package usable,
        // although errorString() now has a text.
        QVERIFY(view.reload("doc", path, 1.0f, false));
        testsupport::MessageCapture log;
        QVERIFY(!view.play({"nope"}, 1, 0, -1, false));
        QVERIFY(log.contains("[ERROR] play() cant find the animName nope"));
        QVERIFY2(view.errorString().contains("\"nope\""), qPrintable(view.errorString()));
        QCOMPARE(view.state(), RezuvEvar::NotRunning);
        QCOMPARE(view.status(), RezuvEvar::Ready);
    }

    void queries()
    {
        RezuvEvar view(nullptr);
        // Before a load the frame rate is 0, not an error. After it, an unknown animation name
        // likewise answers with 0 frames, so a host can ask without checking the name first. The
        // names are expected in alphabetical order.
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
        // Each event becomes one short string, so that order and content are checked together. A
        // mark gives "frame:mark", such as "3:b3"; another event gives its number, with "+data"
        // appended if it came with a data pointer. The expected "0" therefore also states that the
        // start event has none.
        connect(&view, &RezuvEvar::onEvent, this, [&](RezuvEvarEvent e, RezuvEvarEventData* data) {
            seen << (e == FlashEventMark ? QString("%1:%2").arg(data->frameIndex).arg(data->mark.c_str())
                                         : QString("%1%2").arg(int(e)).arg(data ? "+data" : ""));
        });
        QVERIFY(view.reload("doc", path, 1.0f, false));
        // The playback starts at frame 3, yet the marks of frames 0, 1 and 2 are expected as well,
        // before those of frame 3. On frame 3 itself b3 comes before a3.
        QVERIFY(view.play({"walk"}, 1, 3, 4, false));
        // grab() paints the hidden view synchronously, so the events have been delivered when it
        // returns and no event loop has to run.
        view.grab();
        // Only the first six entries are compared below; events that follow them in the same paint
        // are left open.
        QVERIFY(seen.size() >= 6);
        QCOMPARE(seen.mid(0, 6), (QStringList{"0", "0:a0", "1:a1", "2:a2", "3:b3", "3:a3"}));
    }

    void callbackPath()
    {
        RezuvEvar view(nullptr);
        view.resize(32, 32);
        // The spy listens from the beginning, to show that a set callback replaces the signal:
        // while the callback is in place, onEvent must not be emitted at all.
        QSignalSpy spy(&view, &RezuvEvar::onEvent);
        QStringList viaCallback;
        // The data pointer is null for events other than marks here, so it is tested before use
        // and shown as "-". A mark a0 arrives as "4:a0", the event's number followed by its text.
        view.setEventCallback([&](RezuvEvarEvent e, RezuvEvarEventData* data) {
            viaCallback << QString("%1:%2").arg(int(e)).arg(data ? data->mark.c_str() : "-");
        });
        QVERIFY(view.reload("doc", path, 1.0f, false));
        QVERIFY(view.play({"walk"}, 1, 2, 3, false));
        view.grab();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(viaCallback.mid(0, 4), (QStringList{"0:-", "4:a0", "4:a1", "4:a2"}));

        // An empty function removes the callback and hands the events back to the signal. The list
        // is cleared first, so that the second playback shows both halves: nothing more in the
        // callback, and a start event as the first emission the spy has seen.
        view.setEventCallback({});
        viaCallback.clear();
        QVERIFY(view.play({"walk"}, 1, 2, 3, false));
        view.grab();
        QVERIFY(viaCallback.isEmpty());
        QVERIFY(spy.count() > 0);
        QCOMPARE(spy.first().at(0).value<int>(), int(FlashEventStart));
    }

    // The repaint timer steps the playback by the view's clock: an endless playback keeps
    // looping, a counted one finishes once and then rests, however much time passes.
    void playsWithTheClock()
    {
        RezuvEvar view(nullptr);
        view.resize(32, 32);
        // The clock is put in place before the load and the playback, so that from the first frame
        // on time moves only when the test advances it.
        testsupport::ViewClock clock(view);
        QVERIFY(clock.isInstalled());
        // The counters are shared by both halves of the test. loops is reset before the second
        // half but starts is not, which is why the second playback is awaited with starts at 2.
        int starts = 0, loops = 0, finishes = 0;
        view.setEventCallback([&](RezuvEvarEvent e, RezuvEvarEventData*) {
            starts += e == FlashEventStart;
            loops += e == FlashEventLoop;
            finishes += e == FlashEventFinish;
        });
        QVERIFY(view.reload("doc", path, 1.0f, false));
        // The view has to be shown, because this test relies on its own repaint timer and does not
        // call grab().
        view.show();
        QVERIFY(view.play({"run"}, 0, 0, 2, false)); // 2 frames at 4 per second: a frame every 250 ms
        QTRY_COMPARE(starts, 1);
        // One cycle is 500 ms: the first 250 ms lead to frame 1, the next 250 ms wrap round and
        // raise one loop event. Waiting for frame 1 before the second step makes sure that a paint
        // has seen the first one, so that two steps are not taken as one.
        for (int loop = 1; loop <= 2; ++loop) {
            clock.advance(250);
            QTRY_COMPARE(view.currentFrame(), 1);
            clock.advance(250);
            QTRY_COMPARE(loops, loop);
        }
        QCOMPARE(finishes, 0);

        loops = 0;
        // Reloading replaces the endless playback but keeps the event callback, which goes on
        // counting for the playback that follows.
        QVERIFY(view.reload("doc", path, 1.0f, false));
        QVERIFY(view.play({"run"}, 1, 0, 2, false));
        QTRY_COMPARE(starts, 2);
        clock.advance(250);
        QTRY_COMPARE(view.currentFrame(), 1);
        clock.advance(250);
        QTRY_COMPARE(finishes, 1);
        // The timer may stop a little after the finish event, so this is awaited too. A finished
        // view that kept ticking would repaint for nothing.
        QTRY_VERIFY2(!clock.isTicking(), "a finished view keeps its repaint timer");
        // Ten seconds are 20 cycles of this playback. The explicit repaint gives the view a chance
        // to react to them, and the counts must stay as they were: one finish, and one loop event
        // for the single pass.
        clock.advance(10000);
        view.repaint();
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
            // Every play() in this handler can raise new events, so the chain would not end by
            // itself. From call 201 on the handler does nothing, and that same count is what the
            // test waits for.
            if (++calls > 200)
                return;
            // The start event leads only to a new play(); the other events reload first, so that
            // the data behind the event being delivered is replaced while the handler still runs.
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
        // The counter is declared outside the view and captured by reference, so it can still be
        // read after the view is deleted.
        int events = 0;
        view->setEventCallback([&](RezuvEvarEvent, RezuvEvarEventData*) { ++events; });
        QVERIFY(view->reload("doc", path, 1.0f, false));
        view->show();
        QVERIFY(view->play({"walk"}, 0, 0, -1, false));
        QTRY_VERIFY(events > 0);
        delete view;
        const int atDestruction = events;
        // Events that were posted to the view before its deletion are flushed here. If one still
        // led to the callback, the counter would move past the value taken at destruction.
        testsupport::deliverPostedEvents();
        QCOMPARE(events, atDestruction);
    }

    // A host that deletes the view from inside a delivery: the paint handler ends there and
    // never touches the view again (the sanitizer run checks that). Qt's own painting code
    // goes on with the widget after paintEvent() returns, which no widget survives; so the
    // paint event is sent here directly. Its painter cannot draw outside Qt's paint machinery;
    // the controller's tests cover the same deletion with real drawing.
    void deleteInsideHandler_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<QString>("route");
        // Three routes times four events give twelve rows, since each route delivers through its
        // own code and the view can be deleted at each kind of event.
        for (const QString& route : {QString("onEvent"), QString("callback"), QString("plain signal")}) {
            QTest::newRow(qPrintable("start: " + route)) << int(FlashEventStart) << route;
            QTest::newRow(qPrintable("mark: " + route)) << int(FlashEventMark) << route;
            QTest::newRow(qPrintable("loop: " + route)) << int(FlashEventLoop) << route;
            QTest::newRow(qPrintable("finish: " + route)) << int(FlashEventFinish) << route;
        }
    }

    void deleteInsideHandler()
    {
        QFETCH(int, event);
        QFETCH(QString, route);
        // QPointer turns null when the view is deleted, which lets the handler, the paint loop and
        // the final check tell whether the view still exists.
        QPointer<RezuvEvar> view = new RezuvEvar(nullptr);
        view->resize(32, 32);
        int after = 0;
        // Deletes the view at the event under test. Deliveries that arrive once it is gone are
        // counted in after, which has to stay 0: a view deleted at the start event, say, must not
        // go on to report its marks.
        const auto onEvent = [&](RezuvEvarEvent e) {
            if (!view)
                ++after;
            else if (int(e) == event)
                delete view.data();
        };
        if (route == "onEvent") {
            connect(view, &RezuvEvar::onEvent, this,
                    [&](RezuvEvarEvent e, RezuvEvarEventData*) { onEvent(e); });
        } else if (route == "callback") {
            view->setEventCallback([&](RezuvEvarEvent e, RezuvEvarEventData*) { onEvent(e); });
        } else {
            RezuvEvar* v = view;
            // The plain signals carry no event number, so each is translated to the matching one.
            // Their own arguments are ignored, as Qt allows a slot with fewer parameters than the
            // signal.
            connect(v, &RezuvEvar::started, this, [&] { onEvent(FlashEventStart); });
            connect(v, &RezuvEvar::markReached, this, [&] { onEvent(FlashEventMark); });
            connect(v, &RezuvEvar::looped, this, [&] { onEvent(FlashEventLoop); });
            connect(v, &RezuvEvar::finished, this, [&] { onEvent(FlashEventFinish); });
        }
        testsupport::ViewClock clock(*view);
        QVERIFY(view->reload("doc", path, 1.0f, false));
        // The loop rows play endlessly; the others play a single pass, which ends in the finish
        // event.
        QVERIFY(view->play({"run"}, event == FlashEventLoop ? 0 : 1, 0, 2, false));
        const testsupport::MessageCapture quiet; // the inactive painter's warnings
        // A frame of the run (250 ms) per paint: every kind of event comes within a cycle.
        for (int paints = 0; view && paints < 8; ++paints) {
            // Qt sets this attribute around a real paint event and sendEvent() bypasses that code,
            // so it is set by hand. It is cleared afterwards only if the view has survived the
            // delivery.
            view->setAttribute(Qt::WA_WState_InPaintEvent);
            QPaintEvent paint(view->rect());
            QCoreApplication::sendEvent(view, &paint);
            if (view)
                view->setAttribute(Qt::WA_WState_InPaintEvent, false);
            clock.advance(250);
        }
        // Eight paints of 250 ms span four cycles of the two-frame run. A view that still exists
        // by then never delivered the event of this row.
        QVERIFY2(view.isNull(), "the view was not deleted from its handler");
        QCOMPARE(after, 0);
    }

    // Off the view's thread every operation logs one line and changes nothing.
    void offThread_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char* op : {"play: names", "play: one name", "play: literal", "reload: local",
                               "reload: url", "setEventCallback", "setExtraScale: values",
                               "setExtraScale: arrays", "setFlashZipUrl", "stopWithIndex", "getImageFileName",
                               "setPaused", "stop", "jumpToFrame", "setSpeed", "state", "currentFrame"})
            QTest::newRow(qPrintable(QString("call: ") + op)) << QString(op);
    }

    void offThread()
    {
        QFETCH(QString, operation);
        RezuvEvar view(nullptr);
        view.resize(32, 32);
        // The starting point is set up on the view's own thread and differs from what the
        // operations ask for: frame 5 against a jump to 3, the default speed of 100 against 300, a
        // running playback against stop() and setPaused(). An operation that took effect would
        // show.
        QVERIFY(view.reload("doc", path, 1.0f, false));
        QVERIFY(view.play({"walk"}, 0, 2, 8, false));
        QVERIFY(view.jumpToFrame(5));
        // Starts as true, so that a row passes only if its branch writes false. For the getters
        // the comparison is with the real value: state() must not answer Running off the thread,
        // although the view is running.
        bool answered = true;
        const QStringList log = testsupport::logOffThread([&] {
            std::string name = "run";
            if (operation == "play: names")
                answered = view.play({"run"}, 1, 0, -1, false);
            else if (operation == "play: one name")
                answered = view.play(name, 1, false);
            else if (operation == "play: literal")
                answered = view.play("run", false);
            else if (operation == "reload: local")
                answered = view.reload("doc", path, 1.0f, false);
            else if (operation == "reload: url")
                view.reload(
                    "doc", path, "http://127.0.0.1:9/x.zip", [&](bool) { answered = true; }, 1.0f, false);
            else if (operation == "setEventCallback")
                view.setEventCallback([](RezuvEvarEvent, RezuvEvarEventData*) {});
            else if (operation == "setExtraScale: values")
                view.setExtraScale(2.0f, 2.0f);
            else if (operation == "setExtraScale: arrays")
                view.setExtraScale(new float[1]{2.0f}, new float[1]{2.0f});
            else if (operation == "setFlashZipUrl")
                view.setFlashZipUrl("http://127.0.0.1:9/y.zip");
            else if (operation == "stopWithIndex")
                view.stopWithIndex(3);
            else if (operation == "getImageFileName")
                answered = !view.getImageFileName(5).isEmpty();
            else if (operation == "setPaused")
                view.setPaused(true);
            else if (operation == "stop")
                view.stop();
            else if (operation == "jumpToFrame")
                answered = view.jumpToFrame(3);
            else if (operation == "setSpeed")
                view.setSpeed(300);
            else if (operation == "state")
                answered = view.state() == RezuvEvar::Running;
            else if (operation == "currentFrame")
                answered = view.currentFrame() == 5;
            // No result is read from these operations, so the flag is cleared by hand. Their rows
            // rest on the log line and on the unchanged state checked below.
            if (operation.startsWith("set") || operation == "stop" || operation.startsWith("reload: url")
                || operation == "stopWithIndex")
                answered = false;
        });
        QVERIFY(!answered);
        // Both counts have to be 1: exactly one error line, and exactly one line that gives the
        // thread as the reason.
        QCOMPARE(log.filter("[Error]").size(), 1);
        QCOMPARE(log.filter("off the view's thread").size(), 1);

        // Nothing changed: the playback runs on the jumped-to frame with its sink and settings.
        QCOMPARE(view.state(), RezuvEvar::Running);
        QCOMPARE(view.currentFrame(), 5);
        QCOMPARE(view.speed(), 100);
        QCOMPARE(view.status(), RezuvEvar::Ready);
        // A callback installed off the thread would have taken the events away from onEvent, so
        // marks arriving at this spy show that setEventCallback() had no effect.
        QSignalSpy marks(&view, &RezuvEvar::onEvent);
        view.grab();
        QVERIFY(marks.count() > 0);
        QCOMPARE(marks.last().at(0).value<RezuvEvarEvent>(), FlashEventMark);
    }

    // A texture file that the document lists and the package lacks: said once in the log, in
    // errorString() and missingTextures(); the status stays Ready and the rest is drawn.
    void missingTexture()
    {
        QTemporaryDir here;
        // Builds one keyframe as JSON text. Scale 1 and alpha 255 make the item visible, and x
        // places its centre relative to the middle of the view.
        auto item = [](const char* texture, int x) {
            return QString(
                       R"({"frameIndex":0,"duration":1,"texName":"%1","x":%2,"y":0,"scaleX":1,"scaleY":1,)"
                       R"("alpha":255,"r":0,"g":0,"b":0,"a":0,"mark":""})")
                .arg(texture)
                .arg(x)
                .toUtf8();
        };
        // One animation of a single frame with two layers: there.png 20 to the left of the middle
        // and gone.png 20 to the right, both listed as textures.
        const QByteArray document = R"({"frameRate":4,"textures":["there.png","gone.png"],"anims":[)"
                                    R"({"animName":"a","frameMaxNum":1,"layers":[{"frames":[)"
                                    + item("there.png", -20) + "]},{\"frames\":[" + item("gone.png", 20)
                                    + "]}]}]}";
        QVERIFY(testsupport::writeDocument(here.path(), "doc", document));
        QVERIFY(testsupport::writeTexture(here.path(), "doc", "there.png", QSize(8, 8), Qt::green));
        // The file is written and then removed, and the removal is checked. That proves that the
        // path in gone is the one where the texture would lie, so the comparisons with it cannot
        // pass over a misspelt path.
        QVERIFY(testsupport::writeTexture(here.path(), "doc", "gone.png", QSize(8, 8), Qt::blue));
        const QString gone = here.path() + "/doc/gone.png";
        QVERIFY(QFile::remove(gone));

        testsupport::MessageCapture log;
        RezuvEvar view(nullptr);
        view.resize(100, 100);
        // errorString's NOTIFY tells the host once the background pass has found the file missing:
        // inside reload() when the pass was that quick, later otherwise. Each emission is recorded
        // with what the view then says is missing, and the host is told when that list changes.
        QList<QPair<RezuvEvar::Status, QStringList>> told;
        connect(&view, &RezuvEvar::statusChanged, &view, [&](RezuvEvar::Status s) {
            told.append({s, view.missingTextures()});
        });
        // Counts how often the list changed to exactly the missing file, not how often the signal
        // came. Emissions with the lists {}, {gone}, {gone} count once; {gone}, {}, {gone} would
        // count twice.
        const auto toldMissing = [&told, &gone] {
            int times = 0;
            for (int i = 0; i < told.size(); ++i)
                times += told[i].second == QStringList{gone}
                         && (i == 0 || told[i - 1].second != told[i].second);
            return times;
        };
        QVERIFY(view.reload("doc", here.path().toStdString(), 1.0f, false));
        QVERIFY(view.play("a", 0, false));
        QTRY_VERIFY2_WITH_TIMEOUT(toldMissing() > 0, "statusChanged was not emitted for the missing texture",
                                  10000);
        QCOMPARE(toldMissing(), 1);
        QCOMPARE(told.last().first, RezuvEvar::Ready);
        QCOMPARE(view.missingTextures(), QStringList{gone});
        QCOMPARE(view.status(), RezuvEvar::Ready);
        QVERIFY2(view.errorString().contains(gone), qPrintable(view.errorString()));

        // The texture that is there is drawn where it belongs: centred 20 left of the middle.
        QImage frame;
        // The view is 100 wide, so its middle is at 50 and the item at x = -20 is centred on pixel
        // 30. Grabbing is repeated because the texture may not be decoded yet at the first paint.
        QTRY_VERIFY2_WITH_TIMEOUT((frame = view.grab().toImage()).pixel(30, 50) == QColor(Qt::green).rgb(),
                                  "the texture that is there was not drawn", 5000);
        // The missing item would be centred on pixel 70. The corner pixel (5, 5) is covered by
        // neither item and serves as the background colour.
        QCOMPARE(frame.pixel(70, 50), frame.pixel(5, 5)); // the background, where the missing one would be

        // Loading the same package again says nothing more.
        const int toldBefore = told.size();
        QVERIFY(view.reload("doc", here.path().toStdString(), 1.0f, false));
        view.grab();
        QCOMPARE(view.missingTextures(), QStringList{gone});
        // Signals that were queued by the second load are delivered here, so that a late emission
        // would still be counted.
        QCoreApplication::processEvents();
        QCOMPARE(told.size(), toldBefore); // errorString is what it was: nothing more to tell
        QCOMPARE(toldMissing(), 1);
        // The log capture has been running since before the first load, so a count of 1 covers
        // both loads: the second one must not repeat the message.
        QCOMPARE(log.count("gone.png"), 1);
        QCOMPARE(log.count("[Flash] " + gone + " is missing from the package"), 1);
    }

private:
    // The folder is deleted together with the test object, so it outlasts the views of all test
    // functions.
    QTemporaryDir dir;
    std::string path;
};

QTEST_MAIN(RezuvEvarTest)
#include "tst_RezuvEvar.moc"
