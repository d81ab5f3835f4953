// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvar.h>

#include "player/PlaybackController.h"

#include "ControlSequences.h"
#include "FaultServer.h"
#include "ProgramRun.h"
#include "TimelinePackage.h"
#include "ViewClock.h"

#include <QMetaProperty>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace marlu;

namespace {

// Checks the playback view through its public calls, properties and signals, from the name
// overloads to failed downloads. Qt Test runs the private slots in declaration order, once per row
// where a matching _data slot exists. initTestCase() writes the package that loads as "doc" from
// dir, and init() builds the archives and starts the server for the download tests on its first
// call. Tests that need exact frames go through ViewDriver, which moves a clock by hand and
// records events, marks and states; Receiver does the recording when signals cross threads.
constexpr int kWaitMs = 20000; // for an answer that should come within a few milliseconds

// The controller is found as a QObject child of the view, which lets the test set its clock and
// read its timer. The result is null if there is no such child; idleTimer() checks for that before
// it goes on.
PlaybackController* controllerOf(RezuvEvar& view)
{
    return view.findChild<PlaybackController*>();
}

// Collects what arrives over queued connections, on the thread it lives on.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // Returns a copy made under the lock, so the test thread can poll the list while record()
    // appends to it on the receiver's thread.
    QStringList all()
    {
        QMutexLocker lock(&mutex);
        return seen;
    }

public slots:
    void onEvent(RezuvEvarEvent e, RezuvEvarEventData* data)
    {
        // Only whether data is null is noted, never what it points to, since a queued call runs
        // after the emit has returned. For a mark even that is left out, so a mark reads plain
        // "event 4" in the expected list.
        record(QString("event %1%2").arg(int(e)).arg(e != FlashEventMark && data ? " with data" : ""));
    }
    void onMark(const QString& mark, int frame) { record(QString("mark %1:%2").arg(frame).arg(mark)); }
    void onState(RezuvEvar::State state) { record(QString("state %1").arg(int(state))); }

private:
    QStringList seen;
    QMutex mutex;

    void record(const QString& text)
    {
        QMutexLocker lock(&mutex);
        // thread() is the thread the receiver was moved to. A slot run on the emitting thread
        // would add the suffix and so fail the comparison in queuedAcrossThreads().
        seen << text + (QThread::currentThread() == thread() ? "" : " (wrong thread)");
    }
};

// The view on a clock the test moves, painted with grab(), for testsupport::runControlScript.
struct ViewDriver
{
    RezuvEvar view;
    qint64 now = 1000; // any start but 0, which the clock takes for "not running"
    qint64 hostMs = 0;
    // Filled from the callback, markReached and stateChanged in turn, and compared between two
    // drivers in pauseSetBeforeThePlay().
    QStringList events, reached, states;

    // The clock and the recorders are in place before the package is loaded, so nothing the view
    // reports from reload() on is missed. The lambdas keep this, so a driver must stay where it
    // was built. A failed QVERIFY returns from the constructor and marks the test as failed.
    explicit ViewDriver(const std::string& dir)
    {
        view.resize(32, 32);
        controllerOf(view)->setClock([this] { return now; });
        view.setEventCallback(
            [this](RezuvEvarEvent e, RezuvEvarEventData* d) { events << testsupport::describeEvent(e, d); });
        QObject::connect(&view, &RezuvEvar::markReached, [this](const QString& mark, int frame) {
            reached << QString("%1:%2").arg(frame).arg(mark);
        });
        QObject::connect(&view, &RezuvEvar::stateChanged, [this](RezuvEvar::State state) {
            states << QString::fromLatin1(QMetaEnum::fromType<RezuvEvar::State>().valueToKey(state));
        });
        QVERIFY(view.reload("doc", dir));
    }

    bool play(const QString& name, int loops, int start, int end)
    {
        // The braces make a list of one name, which selects the overload that takes a start and an
        // end frame.
        return view.play({name.toStdString()}, loops, start, end, false);
    }
    bool playOwnLength(const QString& name, int loops)
    {
        return view.play(name, loops, RezuvEvar::PlayOption::OwnLength);
    }
    bool playSegment(const QString& name, const QString& from, const QString& to, int loops)
    {
        return view.playSegment(name, from, to, loops);
    }
    // The clock moves before the paint, so this paint already sees the new time. The package runs
    // at 4 frames per second, so at speed 100 a paint(250) is worth one frame: from 1000 the clock
    // goes to 1250. grab() renders at once, even for a view that was never shown, so no real
    // waiting is involved.
    bool paint(qint64 ms)
    {
        now += ms;
        view.grab();
        return true;
    }
    void setPaused(bool paused) { view.setPaused(paused); }
    void stop() { view.stop(); }
    bool jumpToFrame(int frame) { return view.jumpToFrame(frame); }
    // Reads the speed back, so the result is false if the view ended up with another value than
    // the one asked for.
    bool setSpeed(int percent)
    {
        view.setSpeed(percent);
        return view.speed() == percent;
    }
    void setBackward(bool backward)
    {
        view.setDirection(backward ? RezuvEvar::Backward : RezuvEvar::Forward);
    }
    void setPingPong(bool pingPong) { view.setLoopMode(pingPong ? RezuvEvar::PingPong : RezuvEvar::Restart); }
    void setHostTime(qint64 ms)
    {
        // Stored first, so the new source gives this time from its very first call.
        hostMs = ms;
        view.setTimeSource([this] { return hostMs; });
    }
    // An empty function takes the place of the host's time source; now is left alone, so later
    // paint() steps go on from the same clock value.
    void useWallClock() { view.setTimeSource({}); }
    QString errorString() const { return view.errorString(); }
    int frameCount() const { return int(view.frameCount()); }
};

} // namespace

class HostControlsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first init(). If it fails, Qt Test runs none of the test functions, so
    // they use path without checking it again.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(testsupport::writeTimelinePackage(dir.path()));
        path = dir.path().toStdString();
    }

    // The name overloads take what a host has at hand; every existing call still compiles
    // as before (the other tests are written against the original overloads).
    void namesAsAnyString()
    {
        // The calls differ in the string type they pass, so much of the check is that each one
        // compiles without ambiguity. play() may follow play() with no stop() between, and the
        // state is Running before anything was painted.
        RezuvEvar view(nullptr);
        QVERIFY(view.reload(QString("doc"), dir.path(), 1.0f, false));
        QVERIFY(view.play("walk", 0, false));
        QCOMPARE(view.state(), RezuvEvar::Running);
        // A const string cannot bind to std::string&, so it has to find another overload than the
        // non-const lvalue further down.
        const std::string constName = "run";
        QVERIFY(view.play(constName, false));
        QVERIFY(view.play(std::string("walk"), 1, false));
        QVERIFY(view.play(QString("run"), 2, false));
        QVERIFY(view.play(QStringLiteral("walk"), false));
        std::string lvalue = "run";
        QVERIFY(view.play(lvalue, 1, false));   // the exported std::string& overload
        QVERIFY(view.play({"walk"}, 1, false)); // a braced list stays a list of names
        QVERIFY(view.reload("doc", path, 1.0f, false));
        QVERIFY(view.reload(std::string("doc"), path, 1.0f, false));
        QVERIFY(!view.reload(QString("none"), dir.path(), 1.0f, false));
    }

    // The control sequences of the controller, through the view's own API.
    void sequences_data() { testsupport::addControlSequenceRows(); }

    // A new driver per row, so no row inherits a pause, speed or direction from the one before.
    // ViewDriver has no base class, so its method names and signatures are what the script helpers
    // compile against.
    void sequences()
    {
        ViewDriver driver(path);
        testsupport::checkControlSequence(driver, [&driver] { return driver.view.currentFrame(); });
    }

    // A pause set while nothing plays, as a Designer form sets it before its code plays: the next
    // playback shows what a pause right after its first frame shows, events and states alike,
    // and resumed, it plays on as that one does.
    void pauseSetBeforeThePlay_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("sameAs"); // the script with the pause after the first paint
        QTest::addColumn<bool>("paused");    // isPaused() at the end
        QTest::newRow("before the play: it pauses on its first frame")
            << "pause; play walk 1 0 9; paint 0; paint 250; paint 250"
            << "play walk 1 0 9; paint 0; pause; paint 250; paint 250" << true;
        QTest::newRow("before the play: resumed, it plays on from the first frame")
            << "pause; play walk 1 0 9; paint 0; paint 250; resume; paint 0; paint 250"
            << "play walk 1 0 9; paint 0; pause; paint 250; resume; paint 0; paint 250" << false;
        QTest::newRow("after a stop: the next play pauses")
            << "play walk 1 0 9; paint 0; stop; pause; play run 1 0 4; paint 0; paint 250"
            << "play walk 1 0 9; paint 0; stop; play run 1 0 4; paint 0; pause; paint 250" << true;
        QTest::newRow("taken back: the play runs") << "pause; resume; play walk 1 0 9; paint 0; paint 250"
                                                   << "play walk 1 0 9; paint 0; paint 250" << false;
    }

    // Two views on separate clocks run the two scripts, and all they recorded must match. In the
    // first row the two steps of 250 ms would move on by two frames, but the pause holds both
    // views on the first one. Both scripts of a row keep the same paint steps in the same order;
    // an extra paint on one side could repeat its mark events or shift its frame.
    void pauseSetBeforeThePlay()
    {
        QFETCH(QString, script);
        QFETCH(QString, sameAs);
        QFETCH(bool, paused);
        ViewDriver early(path), late(path);
        // Created before the scripts run, because the pause may be the first step.
        QSignalSpy told(&early.view, &RezuvEvar::pausedChanged);
        QCOMPARE(testsupport::runControlScript(early, script), QString());
        QCOMPARE(testsupport::runControlScript(late, sameAs), QString());
        QCOMPARE(early.events, late.events);
        QCOMPARE(early.reached, late.reached);
        QCOMPARE(early.states, late.states);
        QCOMPARE(early.view.currentFrame(), late.view.currentFrame());
        QCOMPARE(early.view.isPaused(), paused);
        QVERIFY(!told.isEmpty());
        QCOMPARE(told.first().first().toBool(), true); // told at once, before any play
    }

    // The direction and the loop mode are properties with their signals; frameCount() follows
    // the playback, own length or the default end.
    void directionAndLoopModeProperties()
    {
        RezuvEvar view;
        QSignalSpy directions(&view, &RezuvEvar::directionChanged);
        QSignalSpy modes(&view, &RezuvEvar::loopModeChanged);
        QCOMPARE(view.direction(), RezuvEvar::Forward);
        QCOMPARE(view.loopMode(), RezuvEvar::Restart);
        // setProperty() returns false for a name that is not a declared property, so these lines
        // also check the declarations and their enum types.
        QVERIFY(view.setProperty("direction", QVariant::fromValue(RezuvEvar::Backward)));
        QVERIFY(view.setProperty("loopMode", QVariant::fromValue(RezuvEvar::PingPong)));
        view.setDirection(RezuvEvar::Backward); // no change, no signal
        QCOMPARE(view.direction(), RezuvEvar::Backward);
        QCOMPARE(view.loopMode(), RezuvEvar::PingPong);
        QCOMPARE(directions.count(), 1);
        QCOMPARE(modes.count(), 1);
        QCOMPARE(view.frameCount(), 0u);
        QVERIFY(view.reload("doc", path));
        QVERIFY(view.play("run"));
        QCOMPARE(view.frameCount(), 10u); // the default end: the largest frame index of the documents
        QVERIFY(view.play("run", 1, RezuvEvar::PlayOption::OwnLength | RezuvEvar::PlayOption::Mirrored));
        QCOMPARE(view.frameCount(), 5u);
        // The marks are given in reverse: a6 is on frame 6 and b3 on frame 3, and with both ends
        // counted that is 6 - 3 + 1 = 4 frames. The forward segment below, a2 to a8, gives 8 - 2 +
        // 1 = 7.
        QVERIFY(view.playSegment("walk", "a6", "b3"));
        QCOMPARE(view.frameCount(), 4u);
        // invokeMethod() returns true once the call was made, whatever playSegment() itself
        // returned, so the frame count after it is the real check.
        QVERIFY(QMetaObject::invokeMethod(&view, "playSegment", Q_ARG(QString, "walk"), Q_ARG(QString, "a2"),
                                          Q_ARG(QString, "a8"), Q_ARG(int, 2)));
        QCOMPARE(view.frameCount(), 7u);
        view.stop();
        QCOMPARE(view.frameCount(), 0u);
    }

    // Each mark with its frame, in frame order, as a segment chooser lists them.
    void marksOfAnAnimation()
    {
        RezuvEvar view;
        // Before a package is loaded the list is empty, the same answer as for the unknown name at
        // the end.
        QVERIFY(view.marks("walk").isEmpty());
        QVERIFY(view.reload("doc", path));
        const QList<QPair<QString, int>> marks = view.marks("walk");
        QCOMPARE(marks.size(), 12);
        QCOMPARE(marks.at(0), qMakePair(QString("a0"), 0));
        // b3 and a3 share frame 3 and b3 comes first, so marks on the same frame are not sorted by
        // name.
        QCOMPARE(marks.at(3), qMakePair(QString("b3"), 3));
        QCOMPARE(marks.at(4), qMakePair(QString("a3"), 3));
        QCOMPARE(marks.last(), qMakePair(QString("a9"), 9));
        QCOMPARE(view.marks("run").size(), 5);
        QVERIFY(view.marks("none").isEmpty());
    }

    void properties()
    {
        RezuvEvar view(nullptr);
        // Created before the first reload, so the count of 1 covers that load and shows that the
        // second one added nothing.
        QSignalSpy names(&view, &RezuvEvar::animationsChanged);
        QCOMPARE(view.property("status").value<RezuvEvar::Status>(), RezuvEvar::Null);
        QVERIFY(view.reload("doc", path, 1.0f, false));
        QCOMPARE(names.count(), 1);
        QVERIFY(view.reload("doc", path, 1.0f, false)); // the same documents: no change
        QCOMPARE(names.count(), 1);
        QCOMPARE(view.property("animationNames").toStringList(), (QStringList{"run", "walk"}));
        QCOMPARE(view.property("frameRate").toInt(), 4);
        QCOMPARE(view.property("state").value<RezuvEvar::State>(), RezuvEvar::NotRunning);
        QCOMPARE(view.property("status").value<RezuvEvar::Status>(), RezuvEvar::Ready);
        QCOMPARE(view.property("speed").toInt(), 100);
        QVERIFY(view.setProperty("speed", 250));
        QCOMPARE(view.speed(), 250);
        QVERIFY(view.play("walk", 0, false));
        // Created after play(), so only the change made by the next line is counted. The pause
        // meets a playback that already runs, so the state turns to Paused at once, without a
        // paint.
        QSignalSpy paused(&view, &RezuvEvar::pausedChanged);
        QVERIFY(view.setProperty("paused", true));
        QCOMPARE(view.state(), RezuvEvar::Paused);
        QCOMPARE(paused.count(), 1);
        QCOMPARE(view.property("currentFrame").toInt(), view.currentFrame());
        QCOMPARE(QString(QMetaEnum::fromType<RezuvEvar::State>().valueToKey(view.state())),
                 QString("Paused"));
        QVERIFY(view.property("errorString").toString().isEmpty());
    }

    void stateSignalsThroughTheView()
    {
        RezuvEvar view(nullptr);
        view.resize(32, 32);
        QSignalSpy states(&view, &RezuvEvar::stateChanged);
        QSignalSpy started(&view, &RezuvEvar::started);
        QSignalSpy marks(&view, &RezuvEvar::markReached);
        QSignalSpy events(&view, &RezuvEvar::onEvent);
        QVERIFY(view.reload("doc", path, 1.0f, false));
        QVERIFY(view.play({"walk"}, 1, 3, 4, false));
        view.grab();
        view.grab(); // the same frame again: onEvent repeats its marks, markReached does not
        QCOMPARE(started.count(), 1);
        QCOMPARE(states.count(), 1);
        QCOMPARE(states.at(0).at(0).value<RezuvEvar::State>(), RezuvEvar::Running);
        QCOMPARE(marks.count(), 5); // a0, a1, a2 passed over, b3 and a3 drawn
        QCOMPARE(marks.at(3).at(0).toString(), QString("b3"));
        QCOMPARE(marks.at(3).at(1).toInt(), 3);
        // One start event, five marks on the first grab, then b3 and a3 again on the second, as
        // frame 3 is still shown: 8 in all.
        QCOMPARE(events.count(), 1 + 5 + 2);
        QCOMPARE(events.at(0).at(0).value<RezuvEvarEvent>(), FlashEventStart);
        view.stop();
        QCOMPARE(states.last().at(0).value<RezuvEvar::State>(), RezuvEvar::NotRunning);
        // Whatever stop() itself raised is dropped here; the check is that painting a stopped view
        // raises nothing.
        events.clear();
        view.grab();
        QCOMPARE(events.count(), 0);
    }

    // onEvent and the plain signals over queued connections to another thread.
    void queuedAcrossThreads()
    {
        QThread thread;
        Receiver receiver;
        receiver.moveToThread(&thread);
        thread.start();
        // Locals are destroyed in reverse order, so the guard ends the thread and waits for it
        // before the receiver goes, and no slot can still be running then. It also covers a
        // QVERIFY that returns early.
        const auto joined = qScopeGuard([&] {
            thread.quit();
            thread.wait();
        });
        {
            // The view is destroyed at the end of this block, before the test waits. Calls already
            // queued belong to the receiver and are still delivered.
            RezuvEvar view(nullptr);
            view.resize(32, 32);
            connect(&view, &RezuvEvar::onEvent, &receiver, &Receiver::onEvent, Qt::QueuedConnection);
            connect(&view, &RezuvEvar::markReached, &receiver, &Receiver::onMark, Qt::QueuedConnection);
            connect(&view, &RezuvEvar::stateChanged, &receiver, &Receiver::onState, Qt::QueuedConnection);
            QVERIFY(view.reload("doc", path, 1.0f, false));
            QVERIFY(view.play({"walk"}, 1, 2, 3, false));
            view.grab();
        }
        // One state, one start event and three marks, each told through onEvent and markReached: 1
        // + 1 + 3 * 2 = 8.
        QTRY_VERIFY2_WITH_TIMEOUT(receiver.all().size() >= 8, qPrintable(receiver.all().join(", ")), 5000);
        // Queued calls to one receiver arrive in the order they were posted, so the list also
        // fixes the order of emission: the state, the start event, then for each mark onEvent
        // before markReached.
        QCOMPARE(receiver.all(), (QStringList{"state 1", "event 0", "event 4", "mark 0:a0", "event 4",
                                              "mark 1:a1", "event 4", "mark 2:a2"}));
    }

    // The repaint timer runs only while a playback runs in sight.
    void idleTimer_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("hidden: the view itself") << "hide view";
        QTest::newRow("hidden: an ancestor") << "hide window";
        QTest::newRow("hidden: the window minimised") << "minimise";
        QTest::newRow("idle: paused") << "pause";
        QTest::newRow("idle: stopped") << "stop";
        QTest::newRow("idle: finished") << "finish";
    }

    void idleTimer()
    {
        QFETCH(QString, how);
        QWidget window;
        window.resize(64, 64);
        // Owned by the window. Being a child is what lets the ancestor and minimise rows hide the
        // view without calling it.
        auto* view = new RezuvEvar(&window);
        view->resize(32, 32);
        PlaybackController* controller = controllerOf(*view);
        QVERIFY(controller);
        QVERIFY(view->reload("doc", path, 1.0f, false));
        // One loop lets the "finish" row end by itself: frames 0 to 2 take at most 3 * 250 = 750
        // ms, well within the wait below. With 0 loops the playback keeps running, so in the other
        // rows only the action under test can stop the timer.
        QVERIFY(view->play({"run"}, how == "finish" ? 1 : 0, 0, 2, false));
        QVERIFY2(!controller->isTimerActive(), "a view never shown runs no timer");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(controller->isTimerActive());

        if (how == "hide view")
            view->hide();
        else if (how == "hide window")
            window.hide();
        else if (how == "minimise")
            window.showMinimized();
        else if (how == "pause")
            view->setPaused(true);
        else if (how == "stop")
            view->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isTimerActive(), 5000);
        testsupport::deliverPostedEvents(); // the paints and window events still queued
        // Checked a second time because a late paint or window event could have started the timer
        // again.
        QVERIFY(!controller->isTimerActive());

        // It starts again when the view shows again or plays again.
        if (how == "hide view")
            view->show();
        else if (how == "hide window")
            window.show();
        else if (how == "minimise")
            window.showNormal();
        else if (how == "pause")
            view->setPaused(false);
        else
            QVERIFY(view->play({"run"}, 0, 0, 2, false));
        // In the hidden rows the playback was never stopped, so showing the view is enough. "stop"
        // and "finish" share the last branch, since both need a new play().
        QTRY_VERIFY_WITH_TIMEOUT(controller->isTimerActive(), 5000);
    }

    // A repaint Qt asks for still draws and raises what it always raised: a finished view's
    // rest frame and its marks through onEvent.
    void repaintOfAnIdleView()
    {
        RezuvEvar view(nullptr);
        view.resize(32, 32);
        QStringList seen;
        view.setEventCallback([&](RezuvEvarEvent e, RezuvEvarEventData* d) {
            seen << (e == FlashEventMark ? QString::fromStdString(d->mark) : QString::number(int(e)));
        });
        QVERIFY(view.reload("doc", path, 1.0f, false));
        QVERIFY(view.play({"walk"}, 1, 3, 3, false)); // an empty cycle: frame 0 on every step
        view.stopWithIndex(9);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The first paint comes from the event loop and has to be waited for. repaint() below
        // paints before it returns, so seen can be compared right after it.
        QTRY_VERIFY(seen.contains("a0"));
        seen.clear();
        view.repaint();
        // Exactly one entry: a start or end event raised again would stand beside it as a number.
        QCOMPARE(seen, QStringList{"a0"});
    }

    void errorsOfLocalReloads_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("says");
        // A null byte array, unlike an empty one, means that no document is written at all.
        QTest::newRow("missing: no document")
            << QByteArray() << QStringList{"bad.flajson", "could not be opened"};
        QTest::newRow("parse: line and column") << QByteArray("{\n  \"frameRate\": 4,\n  oops\n}")
                                                << QStringList{"bad.flajson", "Line ", "Column "};
        // The expected text is the library's own wording, Chinese for "is not an object", so this
        // source must be read as UTF-8.
        QTest::newRow("type: not an object")
            << QByteArray("[1, 2]") << QStringList{"bad.flajson", "不是一个对象"};
        QTest::newRow("type: a member of the wrong type")
            << QByteArray(R"({"frameRate": {"x": 1}, "anims": []})")
            << QStringList{"bad.flajson", "could not be loaded", "member \"frameRate\""};
        QTest::newRow("type: a keyframe member of the wrong type")
            << QByteArray(R"({"frameRate":4,"anims":[{"animName":"a","frameMaxNum":1,"layers":[{"frames":[)"
                          R"({"frameIndex":0,"duration":1,"texName":"t.png","x":[1]}]}]}]})")
            << QStringList{"bad.flajson", "could not be loaded", "member \"x\""};
        // A single keyframe is enough: its duration of 2000000 makes the document too large while
        // the file stays tiny.
        QTest::newRow("cap: too many records")
            << QByteArray(R"({"frameRate":4,"anims":[{"animName":"a","frameMaxNum":1,"layers":[{"frames":[)"
                          R"({"frameIndex":0,"duration":2000000,"texName":"t.png"}]}]}]})")
            << QStringList{"bad.flajson", "more than"};
    }

    void errorsOfLocalReloads()
    {
        QFETCH(QByteArray, document);
        QFETCH(QStringList, says);
        QTemporaryDir package;
        if (!document.isNull())
            QVERIFY(testsupport::writeDocument(package.path(), "bad", document));
        RezuvEvar view(nullptr);
        QSignalSpy status(&view, &RezuvEvar::statusChanged);
        QVERIFY(!view.reload("bad", package.path().toStdString(), 1.0f, false));
        QCOMPARE(view.status(), RezuvEvar::Error);
        for (const QString& part : says)
            QVERIFY2(view.errorString().contains(part), qPrintable(view.errorString()));
        // One change only, straight to Error, where a download passes through Loading first. The
        // good reload that follows shows that the same view recovers and drops the old error text.
        QCOMPARE(status.count(), 1);
        QVERIFY(view.reload("doc", path, 1.0f, false));
        QVERIFY(view.errorString().isEmpty());
        QCOMPARE(view.status(), RezuvEvar::Ready);
    }

    void errorsOfDownloads_data()
    {
        // Paths under /files/ name archives that init() wrote; for the others init() prepares
        // nothing, so the answer is up to the server.
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("says");
        QTest::newRow("http: status 404") << "/status/404"
                                          << "HTTP status 404";
        QTest::newRow("network: connection dropped") << "/drop"
                                                     << "download of";
        QTest::newRow("archive: not a zip file") << "/html"
                                                 << "can not open downloaded zip file";
        QTest::newRow("archive: an entry with a bad CRC") << "/files/crc.zip"
                                                          << "crc.bin";
        QTest::newRow("archive: an unsafe entry name") << "/files/unsafe.zip"
                                                       << "../evil.txt";
        QTest::newRow("archive: no document for the name") << "/files/nodoc.zip"
                                                           << "holds neither __doc.flajson nor doc.flajson";
    }

    void errorsOfDownloads()
    {
        QFETCH(QString, request);
        QFETCH(QString, says);
        QTemporaryDir root;
        RezuvEvar view(nullptr);
        QList<RezuvEvar::Status> statuses;
        // Connected before reload(), which sets Loading before it returns. A list is kept because
        // the order of the changes is checked too.
        connect(&view, &RezuvEvar::statusChanged, this, [&](RezuvEvar::Status s) { statuses << s; });
        QStringList outcomes;
        // This overload returns before the outcome is known and gives it to the callback. The
        // target pkg does not exist yet; it lies inside root, so whatever is written there goes
        // away with root.
        view.reload(
            "doc", (root.path() + "/pkg").toStdString(), server.url(request).toStdString(),
            [&](bool ok) { outcomes << (ok ? "true" : "false"); }, 1.0f, false);
        QCOMPARE(view.status(), RezuvEvar::Loading);
        QVERIFY(view.errorString().isEmpty());
        QTRY_VERIFY2_WITH_TIMEOUT(!outcomes.isEmpty(), "no answer", kWaitMs);
        QCOMPARE(outcomes, QStringList{"false"});
        // The rows fail at different steps, from the connection to the search for the document,
        // yet the view goes through the same two states and never reports Ready.
        QCOMPARE(statuses, (QList<RezuvEvar::Status>{RezuvEvar::Loading, RezuvEvar::Error}));
        QVERIFY2(view.errorString().contains(says), qPrintable(view.errorString()));
    }

    // Stops the server while the served directory and its log still exist; they are removed later,
    // with the members.
    void cleanupTestCase() { server.stop(); }

    // Qt Test calls this before every test function and every data row, so served doubles as the
    // mark that the setup has been done. It is set first, so a failure further down counts against
    // the current row and is not tried again for the next.
    void init()
    {
        if (served)
            return;
        served.reset(new QTemporaryDir);
        QVERIFY(served->isValid());
        // A bad CRC: the stored bytes of crc.bin changed after the archive was written. An
        // unsafe name climbs out of the package. nodoc.zip holds textures only.
        const QString script = QStringLiteral(R"(
import sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(out + "/crc.zip", "w") as z:
    z.writestr("__doc.flajson", "{}")
    z.writestr("crc.bin", b"x" * 64)
raw = bytearray(open(out + "/crc.zip", "rb").read())
at = raw.index(b"x" * 64)
raw[at] = ord("y")
open(out + "/crc.zip", "wb").write(bytes(raw))
with zipfile.ZipFile(out + "/unsafe.zip", "w") as z:
    z.writestr("../evil.txt", "x")
with zipfile.ZipFile(out + "/nodoc.zip", "w") as z:
    z.writestr("doc/t.png", "x")
)");
        // ZipFile stores entries uncompressed by default, so the script can find the 64 x bytes in
        // the raw file. Changing the first to y leaves the recorded CRC as it was, and the two no
        // longer agree. The call returns after the script ended, so the archives are complete
        // before the server starts.
        QVERIFY(testsupport::runProgram("python3", {"-c", script, served->path()}).succeeded());
        QVERIFY(server.start(served->path(), served->filePath("http.log")));
    }

private:
    QTemporaryDir dir;
    // dir's path as std::string, for the reload() overloads that take one.
    std::string path;
    std::unique_ptr<QTemporaryDir> served;
    testsupport::FaultServer server;
};

// Creates the application object that widgets need before the tests run. The moc output is
// included below because Receiver and the test class are declared in a source file, not in a
// header.
QTEST_MAIN(HostControlsTest)
#include "tst_HostControls.moc"
