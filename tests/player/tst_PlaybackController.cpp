// SPDX-License-Identifier: MIT
#include <marlu/FlashDataParser.h>

#include "player/PlaybackController.h"
#include "render/vFlashThread.h"

#include "ControlSequences.h"
#include "TimelinePackage.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <climits>
#include <memory>

using namespace marlu;

namespace {

// Runs a PlaybackController without a widget, on a clock moved by hand, and checks what a host
// would notice: events, signals, states, the current frame and the pixels. A test calls the
// controller directly or through a script that uses FrontEnd's small wrappers; FrontEnd::paint
// then moves the clock and lets the controller draw, and what it raises on the way lands in
// FrontEnd's string lists. Events wait for a paint: play() alone raises none. The tests share one
// package directory, written before the first of them, and build their own FrontEnd, so no
// playback state passes from one to the next.
constexpr qint64 kFrameMs = 250; // the package's 4 frames per second

QString describe(RezuvEvarEvent e, const RezuvEvarEventData* data)
{
    return testsupport::describeEvent(e, data);
}

QString stateName(PlaybackController::State state)
{
    // The enumerator's own name, so the expected lists can say "Running". A value outside the enum
    // has no key and gives an empty string.
    return QString::fromLatin1(QMetaEnum::fromType<PlaybackController::State>().valueToKey(state));
}

// One front end without a widget, as a Qt Quick item would be: a player, its controller on a
// clock the test moves, and paints into an image.
struct FrontEnd
{
    FlashDataParser parser;
    QTimer frameTimer;
    qint64 lastPaintMs = 0;
    qint64 currentPaintMs = 0;
    // Built from the four members above it. Members are constructed in the order they are
    // declared, so the controller has to stay below them; it is also destroyed before them.
    PlaybackController controller{parser, frameTimer, lastPaintMs, currentPaintMs};
    qint64 now = 1000; // any start but 0, which the clock takes for "not running"
    QImage image{64, 64, QImage::Format_ARGB32_Premultiplied};
    QStringList events;  // what the host's sink saw
    QStringList reached; // markReached
    QStringList states;  // stateChanged
    QStringList plain;   // started, looped, finished

    explicit FrontEnd(const QString& dir)
    {
        // The handlers capture this, so a FrontEnd has to stay where it was built; its QTimer
        // member already rules out copying.
        controller.setClock([this] { return now; });
        controller.setEventCallback(
            [this](RezuvEvarEvent e, RezuvEvarEventData* d) { events << describe(e, d); });
        QObject::connect(&controller, &PlaybackController::markReached,
                         [this](const QString& mark, int frame) {
                             reached << QString("%1:%2").arg(frame).arg(mark);
                         });
        QObject::connect(&controller, &PlaybackController::stateChanged,
                         [this](PlaybackController::State s) { states << stateName(s); });
        QObject::connect(&controller, &PlaybackController::started, [this] { plain << "started"; });
        QObject::connect(&controller, &PlaybackController::looped,
                         [this](int n) { plain << QString("looped %1").arg(n); });
        QObject::connect(&controller, &PlaybackController::finished, [this] { plain << "finished"; });
        // Loading comes after the connections, so whatever it signals is recorded too; controls()
        // clears the states for that reason.
        controller.reload({"doc"}, dir.toStdString(), 1.0f, false);
        parser.getTextureThread()->wait(); // paints compare pixels: the texture must be there
    }

    // Moves the clock by `ms` and paints; false when the paint found the front end destroyed.
    bool paint(qint64 ms)
    {
        now += ms;
        // Clearing first means the image holds just what this paint drew, so a view that draws
        // nothing ends up fully transparent.
        image.fill(Qt::transparent);
        QPainter painter;
        // The controller gets a function and not a ready painter, so painting on the image begins
        // when the controller asks for it. The painter ends as it goes out of scope, before a test
        // reads the image.
        return controller.paint([&]() -> QPainter* {
            painter.begin(&image);
            return &painter;
        });
    }

    // What testsupport::runControlScript drives.
    bool play(const QString& name, int loops, int start, int end)
    {
        return controller.play({name.toStdString()}, loops, start, end, false);
    }
    bool playOwnLength(const QString& name, int loops)
    {
        return controller.playOwnLength({name.toStdString()}, loops, false);
    }
    bool playSegment(const QString& name, const QString& from, const QString& to, int loops)
    {
        return controller.playSegment(name.toStdString(), from, to, loops);
    }
    void setPaused(bool paused) { controller.setPaused(paused); }
    void stop() { controller.stop(); }
    bool jumpToFrame(int frame) { return controller.jumpToFrame(frame); }
    bool setSpeed(int percent) { return controller.setSpeed(percent); }
    void setBackward(bool backward)
    {
        controller.setDirection(backward ? PlaybackController::Backward : PlaybackController::Forward);
    }
    void setPingPong(bool pingPong)
    {
        controller.setLoopMode(pingPong ? PlaybackController::PingPong : PlaybackController::Restart);
    }
    void setHostTime(qint64 ms)
    {
        // Stored before the source is installed, so a controller that reads the source at once
        // already gets the new time.
        hostMs = ms;
        controller.setTimeSource([this] { return hostMs; });
    }
    // An empty function takes the host's time source away again.
    void useWallClock() { controller.setTimeSource({}); }
    QString errorString() const { return controller.errorString(); }
    int frameCount() const { return controller.frameCount(); }

    qint64 hostMs = 0;
};

} // namespace

// Each slot is a test of its own, and a failed check returns from the slot it stands in. Tests
// with a _data slot run once per row.
class PlaybackControllerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, and runs none of them if a check in here
    // fails.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(testsupport::writeTimelinePackage(dir.path()));
    }

    // In a script, "paint 250" moves the clock by 250 ms and paints, "play walk 1 0 9" plays one
    // loop from frame 0 to 9, and a "!" after a command expects it to be refused. Times turn into
    // the nearest frame: 62 ms is still frame 0, 125 ms is frame 1.
    void controls_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("events");  // the host's sink, as onEvent sees them
        QTest::addColumn<QStringList>("reached"); // markReached
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<int>("frame"); // currentFrame at the end

        // Every mark of "walk" in the order a step passes over them.
        QStringList walkMarks;
        // Frames 3 and 9 carry two marks, b before a, so the list has 12 entries: 0:a0, 1:a1 and
        // 2:a2 at indexes 0 to 2, then 3:b3. That is why mid(3) below starts at frame 3.
        for (int i = 0; i < 10; ++i) {
            if (i == 3 || i == 9)
                walkMarks << QString("%1:b%1").arg(i);
            walkMarks << QString("%1:a%1").arg(i);
        }

        // The two seconds painted while paused do not count: playback goes on from 500 ms, and 250
        // ms later it is at frame 3. Painting frame 2 again raises its event again, but
        // markReached reports it once.
        QTest::newRow("pause: frame kept, nothing raised, resumed from the same frame")
            << "play walk 1 0 9; paint 0; paint 500; pause; paint 1000; paint 1000; resume; paint 0; paint 250"
            << QStringList{"start", "0:a0", "1:a1", "2:a2", "2:a2", "3:b3", "3:a3"}
            << QStringList{"0:a0", "1:a1", "2:a2", "3:b3", "3:a3"}
            << QStringList{"Running", "Paused", "Running"} << 3;
        QTest::newRow("pause: twice, and resume twice, change the state once each")
            << "play walk 1 0 9; paint 0; pause; pause; paint 250; resume; resume; paint 250"
            << QStringList{"start", "0:a0", "1:a1"} << QStringList{"0:a0", "1:a1"}
            << QStringList{"Running", "Paused", "Running"} << 1;
        // The first paint after resuming is the playback's first, so neither the 500 ms before it
        // nor its own 100 ms counts, and it shows frame 0.
        QTest::newRow("pause: before the first paint shows nothing; resuming starts the clock")
            << "play walk 1 0 9; pause; paint 0; paint 500; resume; paint 100" << QStringList{"start", "0:a0"}
            << QStringList{"0:a0"} << QStringList{"Running", "Paused", "Running"} << 0;
        // The cycle ends at 2 but "run" goes on to frame 4. The finishing step raises the marks
        // from 2 up to 4, then those of frame 2, where the playback rests, and only then loop and
        // finish.
        QTest::newRow("pause: a finished playback does not pause")
            << "play run 1 0 2; paint 0; paint 250; paint 250; pause; paint 0"
            << QStringList{"start", "0:r0", "1:r1", "2:r2", "3:r3", "4:r4", "2:r2", "loop", "finish", "2:r2"}
            << QStringList{"0:r0", "1:r1", "2:r2", "3:r3", "4:r4", "2:r2"}
            << QStringList{"Running", "Finished"} << 2;
        // The second play raises its own start and reports 0:a0 through markReached again: what
        // the first playback had reached is forgotten.
        QTest::newRow("stop: draws and raises nothing, then play starts afresh")
            << "play walk 1 0 9; paint 0; paint 250; stop; paint 250; paint 250; play walk 1 0 9; paint 0"
            << QStringList{"start", "0:a0", "1:a1", "start", "0:a0"} << QStringList{"0:a0", "1:a1", "0:a0"}
            << QStringList{"Running", "NotRunning", "Running"} << 0;
        // The start event belongs to the first paint, not to play(), so a stop in between leaves
        // nothing to raise. A current frame of -1 means no frame is shown.
        QTest::newRow("stop: before the first paint drops the start event")
            << "play walk 1 0 9; stop; paint 0; paint 250" << QStringList{} << QStringList{}
            << QStringList{"Running", "NotRunning"} << -1;
        QTest::newRow("stop: while paused")
            << "play walk 1 0 9; paint 0; pause; stop; paint 250" << QStringList{"start", "0:a0"}
            << QStringList{"0:a0"} << QStringList{"Running", "Paused", "NotRunning"} << -1;
        // The clock counts from the jump: 100 ms later is still frame 6, 350 ms later is frame 7.
        // Frames 1 to 5 raise nothing.
        QTest::newRow("jump: inside the cycle, nothing passed over, the clock goes on from there")
            << "play walk 1 0 9; paint 0; jump 6; paint 100; paint 250"
            << QStringList{"start", "0:a0", "6:a6", "7:a7"} << QStringList{"0:a0", "6:a6", "7:a7"}
            << QStringList{"Running"} << 7;
        QTest::newRow("jump: backwards counts no loop")
            << "play walk 1 0 9; paint 0; paint 1500; jump 2; paint 0"
            << QStringList{"start", "0:a0", "1:a1", "2:a2", "3:b3", "3:a3", "4:a4", "5:a5", "6:a6", "2:a2"}
            << QStringList{"0:a0", "1:a1", "2:a2", "3:b3", "3:a3", "4:a4", "5:a5", "6:a6", "2:a2"}
            << QStringList{"Running"} << 2;
        // The first paint raises the marks from frame 0 up to the start frame 4; the jump back to
        // 4 raises those of frame 4 alone.
        QTest::newRow("jump: to the start frame of a cycle that starts late")
            << "play walk 0 4 8; paint 0; paint 500; jump 4; paint 0"
            << QStringList{"start", "0:a0", "1:a1", "2:a2", "3:b3", "3:a3", "4:a4", "5:a5", "6:a6", "4:a4"}
            << QStringList{"0:a0", "1:a1", "2:a2", "3:b3", "3:a3", "4:a4", "5:a5", "6:a6", "4:a4"}
            << QStringList{"Running"} << 4;
        // Frame 6 closes the cycle and is shown only as the rest, so it cannot be jumped to. The
        // refused jumps leave the playback on frame 2.
        QTest::newRow("jump: the end frame and frames outside the cycle are refused")
            << "play walk 1 2 6; paint 0; jump! 6; jump! 1; jump! -1; jump! 2147483647; paint 0"
            << QStringList{"start", "0:a0", "1:a1", "2:a2", "2:a2"} << QStringList{"0:a0", "1:a1", "2:a2"}
            << QStringList{"Running"} << 2;
        QTest::newRow("jump: refused without a playback, and after the finish outside the cycle")
            << "jump! 0; play run 1 0 2; paint 0; paint 250; paint 250; jump! 2; jump! -1"
            << QStringList{"start", "0:r0", "1:r1", "2:r2", "3:r3", "4:r4", "2:r2", "loop", "finish"}
            << QStringList{"0:r0", "1:r1", "2:r2", "3:r3", "4:r4", "2:r2"}
            << QStringList{"Running", "Finished"} << 2;
        QTest::newRow("jump: while paused shows the frame, its marks come when the playback resumes")
            << "play walk 1 0 9; paint 0; pause; jump 5; paint 0; paint 250; resume; paint 0; paint 250"
            << QStringList{"start", "0:a0", "5:a5", "6:a6"} << QStringList{"0:a0", "5:a5", "6:a6"}
            << QStringList{"Running", "Paused", "Running"} << 6;
        // The cycle starts at INT_MIN, so taking one from its first frame, or subtracting that
        // frame from a positive one, would overflow an int.
        QTest::newRow("jump: at the bottom of the int range")
            << "play walk 0 -2147483648 -2147483640; paint 0; jump -2147483647; paint 0; jump -2147483648; paint 0"
            << QStringList{"start"} + walkMarks + QStringList{"loop"} << walkMarks << QStringList{"Running"}
            << INT_MIN;
        QTest::newRow("speed: 0 and below are refused, the speed stays")
            << "speed! 0; speed! -50; play walk 1 0 9; paint 0; paint 250"
            << QStringList{"start", "0:a0", "1:a1"} << QStringList{"0:a0", "1:a1"} << QStringList{"Running"}
            << 1;
        // The paints fall at 0, 62, 125, 187, 250, 312 and 375 ms, which are frames 0 0 1 1 1 1 2.
        // The sink gets the marks at each paint, markReached when the frame is new.
        QTest::newRow("markReached: repaints at four times the frame rate reach each frame once")
            << "play walk 1 0 9; paint 0; paint 62; paint 63; paint 62; paint 63; paint 62; paint 63"
            << QStringList{"start", "0:a0", "0:a0", "1:a1", "1:a1", "1:a1", "1:a1", "2:a2"}
            << QStringList{"0:a0", "1:a1", "2:a2"} << QStringList{"Running"} << 2;
        // The last two paints find the playback finished on frame 3. They raise that frame's marks
        // to the sink again, but no second loop or finish and no markReached.
        QTest::newRow("markReached: repaints of a finished view raise onEvent only")
            << "play walk 1 0 3; paint 0; paint 250; paint 250; paint 250; paint 250; paint 10"
            << QStringList{"start", "0:a0", "1:a1", "2:a2"} + walkMarks.mid(3)
                   + QStringList{"3:b3", "3:a3", "loop", "finish", "3:b3", "3:a3", "3:b3", "3:a3"}
            << QStringList{"0:a0", "1:a1", "2:a2"} + walkMarks.mid(3) + QStringList{"3:b3", "3:a3"}
            << QStringList{"Running", "Finished"} << 3;
    }

    void controls()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, events);
        QFETCH(QStringList, reached);
        QFETCH(QStringList, states);
        QFETCH(int, frame);

        FrontEnd view(dir.path());
        // The constructor has loaded the package by now; the expected states begin with the
        // script.
        view.states.clear();
        // An empty string means that the script ran as written. It is compared first, so a command
        // that went wrong shows up before the lists it would have upset.
        QCOMPARE(testsupport::runControlScript(view, script), QString());
        QCOMPARE(view.events, events);
        QCOMPARE(view.reached, reached);
        QCOMPARE(view.states, states);
        QCOMPARE(view.controller.currentFrame(), frame);
    }

    // The sequences every front end runs: fresh passes, refusals, reverse, ping-pong,
    // segments, own-length plays, jumps after the end and a host's clock.
    void sequences_data() { testsupport::addControlSequenceRows(); }

    // Runs the body of controls() on the shared rows. QFETCH finds columns by name, so those rows
    // need the same five columns with the same types.
    void sequences() { controls(); }

    // At any speed the events follow the clock scaled by it: the same sequence as at 100 over
    // the time scaled back.
    void speeds_data()
    {
        QTest::addColumn<int>("percent");
        QTest::newRow("speed: 50") << 50;
        QTest::newRow("speed: 100") << 100;
        QTest::newRow("speed: 200") << 200;
        QTest::newRow("speed: 400") << 400;
    }

    void speeds()
    {
        QFETCH(int, percent);
        // 6500 ms in all, while two loops of nine frames take 4500 ms, so the later paints also
        // cover a view that has finished.
        const QList<qint64> paintsAt100{0, 500, 500, 1000, 500, 1500, 1000, 1000, 500};
        FrontEnd reference(dir.path());
        FrontEnd scaled(dir.path());
        QVERIFY(scaled.controller.setSpeed(percent));
        QCOMPARE(scaled.controller.speed(), percent);
        for (FrontEnd* view : {&reference, &scaled})
            view->controller.play({"walk"}, 2, 0, 9, false);
        for (qint64 ms : paintsAt100) {
            QVERIFY(reference.paint(ms));
            // Each time divides without a remainder, even at 400 percent, where 500 ms becomes
            // 125, so both views stand at the same point of the animation at every paint.
            QVERIFY(scaled.paint(ms * 100 / percent));
        }
        // Without a finish in the reference, two playbacks cut short in the same way would also
        // compare equal.
        QVERIFY(reference.events.contains("finish"));
        QCOMPARE(scaled.events, reference.events);
        QCOMPARE(scaled.reached, reference.reached);
        QCOMPARE(scaled.plain, reference.plain);
    }

    // The repaint timer follows the speed: painted at its period, the view shows every frame
    // once, at any speed.
    void timerFollowsTheSpeed_data() { speeds_data(); }

    void timerFollowsTheSpeed()
    {
        QFETCH(int, percent);
        FrontEnd view(dir.path());
        QSignalSpy frames(&view.controller, &PlaybackController::frameChanged);
        // The timer runs only for an exposed front end, and its interval is read below.
        view.controller.setExposed(true);
        QVERIFY(view.controller.play({"walk"}, 2, 0, 9, false));
        QVERIFY(view.controller.setSpeed(percent));
        QVERIFY(view.controller.isTimerActive());
        const int period = view.frameTimer.interval();
        // At 400 percent, 62.5 ms is cut to 62. Eighteen periods then cover 4464 ms of animation
        // instead of 4500, which is less than half a frame behind, so each paint still meets its
        // own frame.
        QCOMPARE(period, int(kFrameMs * 100 / percent));
        // The limit of 100 paints turns a playback that does not finish into a failed check below
        // instead of an endless loop. The first paint starts the clock, hence 0 ms.
        for (int i = 0; i < 100 && view.controller.state() == PlaybackController::Running; ++i)
            QVERIFY(view.paint(i == 0 ? 0 : period));
        QCOMPARE(view.controller.state(), PlaybackController::Finished);
        QList<int> seen;
        for (const QList<QVariant>& args : frames)
            seen << args.at(0).toInt();
        QList<int> every;
        for (int loop = 0; loop < 2; ++loop) {
            for (int frame = 0; frame < 9; ++frame)
                every << frame;
        }
        // Frame 9 ends the range, so the loops show 0 to 8 and 9 comes once, as the rest.
        every << 9;
        QCOMPARE(seen, every);
    }

    // The plain signals come right after their events, in the same order.
    void plainSignalsFollowTheEvents()
    {
        FrontEnd view(dir.path());
        // One list for the sink and the signals shows their order relative to each other, which
        // FrontEnd's separate lists cannot.
        QStringList both;
        view.controller.setEventCallback(
            [&](RezuvEvarEvent e, RezuvEvarEventData* d) { both << describe(e, d); });
        connect(&view.controller, &PlaybackController::started, this, [&] { both << "started"; });
        connect(&view.controller, &PlaybackController::looped, this,
                [&](int n) { both << QString("looped %1").arg(n); });
        connect(&view.controller, &PlaybackController::finished, this, [&] { both << "finished"; });
        connect(&view.controller, &PlaybackController::markReached, this,
                [&](const QString& m, int f) { both << QString("reached %1:%2").arg(f).arg(m); });
        view.controller.play({"run"}, 2, 0, 2, false);
        for (qint64 ms : {0, 250, 250, 250, 250})
            QVERIFY(view.paint(ms));
        // At 500 ms the first loop turns: marks 2, 3 and 4 are passed, then 0, the frame landed
        // on, and loop follows the marks. The last turn counts as a loop as well, so "looped 2"
        // comes before finish.
        QCOMPARE(both, (QStringList{"start", "started",      "0:r0", "reached 0:r0", "1:r1",   "reached 1:r1",
                                    "2:r2",  "reached 2:r2", "3:r3", "reached 3:r3", "4:r4",   "reached 4:r4",
                                    "0:r0",  "reached 0:r0", "loop", "looped 1",     "1:r1",   "reached 1:r1",
                                    "2:r2",  "reached 2:r2", "3:r3", "reached 3:r3", "4:r4",   "reached 4:r4",
                                    "2:r2",  "reached 2:r2", "loop", "looped 2",     "finish", "finished"}));
    }

    void frameAndStateSignals()
    {
        FrontEnd view(dir.path());
        QSignalSpy frames(&view.controller, &PlaybackController::frameChanged);
        QSignalSpy states(&view.controller, &PlaybackController::stateChanged);
        QSignalSpy paused(&view.controller, &PlaybackController::pausedChanged);
        view.controller.play({"walk"}, 1, 0, 9, false);
        QVERIFY(view.paint(0));
        for (int i = 0; i < 4; ++i)
            QVERIFY(view.paint(62)); // two repaints per frame
        QCOMPARE(frames.count(), 2); // 0, then 1: a repaint of the same frame emits nothing
        QCOMPARE(frames.at(0).at(0).toInt(), 0);
        QCOMPARE(frames.at(1).at(0).toInt(), 1);
        view.controller.setPaused(true);
        QVERIFY(view.paint(500));
        // A jump while paused reports its frame at once, without waiting for a paint; the paint
        // that follows adds nothing to the count.
        QVERIFY(view.controller.jumpToFrame(7));
        QCOMPARE(frames.count(), 3);
        QCOMPARE(frames.last().at(0).toInt(), 7);
        QVERIFY(view.paint(0));
        QCOMPARE(frames.count(), 3);
        view.controller.stop();
        QCOMPARE(frames.last().at(0).toInt(), -1);
        QCOMPARE(states.count(), 3); // Running, Paused, NotRunning
        // The false comes from stop(), which ends the pause along with the playback.
        QCOMPARE(paused.count(), 2); // true, false
    }

    // The paused view shows the frame it rests on, and after a jump the frame jumped to.
    void pausedViewShowsItsFrame()
    {
        FrontEnd view(dir.path());
        view.controller.play({"walk"}, 1, 0, 9, false);
        QVERIFY(view.paint(0));
        QVERIFY(view.paint(750)); // frame 3: the texture drawn at x = 3
        // The copy shares its pixels with view.image until the next paint clears that image, which
        // detaches it, so the copy keeps frame 3.
        const QImage playing = view.image;
        view.controller.setPaused(true);
        QVERIFY(view.paint(2000));
        QCOMPARE(view.image, playing);
        QVERIFY(view.controller.jumpToFrame(5));
        QVERIFY(view.paint(0));
        QVERIFY(view.image != playing);
        view.controller.setPaused(false);
        QVERIFY(view.paint(0));
        const QImage resumed = view.image;
        // The view already shows frame 5, as no time has passed since the jump made while paused.
        // Jumping to it again while running must give the same picture.
        QVERIFY(view.controller.jumpToFrame(5));
        QVERIFY(view.paint(0));
        QCOMPARE(view.image, resumed);
        view.controller.stop();
        QVERIFY(view.paint(0));
        // Same size and format as the view's image, because images that differ in either do not
        // compare equal.
        QImage empty(view.image.size(), view.image.format());
        empty.fill(Qt::transparent);
        QCOMPARE(view.image, empty);
    }

    // The timer runs while a playback runs in sight: not paused, finished, stopped or hidden.
    void timerRunsOnlyWhenItShows()
    {
        FrontEnd view(dir.path());
        QVERIFY(!view.controller.isTimerActive());
        view.controller.play({"run"}, 1, 0, 2, false);
        QVERIFY2(!view.controller.isTimerActive(), "a front end not exposed runs no timer");
        view.controller.setExposed(true);
        QVERIFY(view.controller.isTimerActive());
        view.controller.setPaused(true);
        QVERIFY(!view.controller.isTimerActive());
        view.controller.setPaused(false);
        QVERIFY(view.controller.isTimerActive());
        view.controller.setExposed(false);
        QVERIFY(!view.controller.isTimerActive());
        // Showing the view again lets the test go on to the finish by hand: the paints at 0, 250
        // and 500 ms cover both frames of the cycle and its rest.
        view.controller.setExposed(true);
        QVERIFY(view.paint(0));
        QVERIFY(view.paint(250));
        QVERIFY(view.paint(250));
        QCOMPARE(view.controller.state(), PlaybackController::Finished);
        QVERIFY2(!view.controller.isTimerActive(), "a finished playback runs no timer");
        // Playing again after the finish starts the timer without another setExposed call, as the
        // front end is still exposed.
        view.controller.play({"run"}, 0, 0, 2, false);
        QVERIFY(view.controller.isTimerActive());
        view.controller.stop();
        QVERIFY(!view.controller.isTimerActive());
    }

    // Time spent hidden counts at the next paint, exactly as between two paints in sight.
    void hiddenTimeCountsAsElapsed()
    {
        FrontEnd hidden(dir.path());
        FrontEnd shown(dir.path());
        for (FrontEnd* view : {&hidden, &shown}) {
            view->controller.setExposed(true);
            view->controller.play({"walk"}, 1, 0, 9, false);
            QVERIFY(view->paint(0));
        }
        hidden.controller.setExposed(false);
        QVERIFY(shown.paint(1000));
        // The hidden view's clock moves on without a paint. The single paint(0) afterwards has to
        // make up the whole second, 1000 / 250 = 4 frames, and raise the marks in between just as
        // the shown view did.
        hidden.now += 1000;
        hidden.controller.setExposed(true);
        QVERIFY(hidden.paint(0));
        QCOMPARE(hidden.events, shown.events);
        QCOMPARE(hidden.controller.currentFrame(), 4);
    }

    // Deleting the front end from inside any delivery ends the paint at once; the sanitizer
    // run checks that nothing reads the player or the controller afterwards.
    void destroyedFromAHandler_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<bool>("plainSignal");
        // Four events by two routes give eight rows: the handler sits either in the host's sink or
        // on the matching plain signal.
        for (bool plain : {false, true}) {
            const QString route = plain ? "plain signal" : "sink";
            QTest::newRow(qPrintable("start: " + route)) << int(FlashEventStart) << plain;
            QTest::newRow(qPrintable("mark: " + route)) << int(FlashEventMark) << plain;
            QTest::newRow(qPrintable("loop: " + route)) << int(FlashEventLoop) << plain;
            QTest::newRow(qPrintable("finish: " + route)) << int(FlashEventFinish) << plain;
        }
    }

    void destroyedFromAHandler()
    {
        QFETCH(int, event);
        QFETCH(bool, plainSignal);
        auto* view = new FrontEnd(dir.path());
        // The handlers hold the address of the local variable, not of the front end. Setting it to
        // null after the delete is what tells the loop below that the front end is gone.
        FrontEnd** self = &view;
        const auto destroyAt = [self, event](int e) {
            // The test for null keeps a later event of the same kind from deleting twice.
            if (e == event && *self) {
                delete *self;
                *self = nullptr;
            }
        };
        if (plainSignal) {
            PlaybackController* c = &view->controller;
            connect(c, &PlaybackController::started, this, [=] { destroyAt(FlashEventStart); });
            connect(c, &PlaybackController::markReached, this, [=] { destroyAt(FlashEventMark); });
            connect(c, &PlaybackController::looped, this, [=] { destroyAt(FlashEventLoop); });
            connect(c, &PlaybackController::finished, this, [=] { destroyAt(FlashEventFinish); });
        } else {
            view->controller.setEventCallback([=](RezuvEvarEvent e, RezuvEvarEventData*) { destroyAt(e); });
        }
        // The loop row plays without end, so its loop event comes from a playback that goes on;
        // the other rows play once and reach their finish. Both animations play together.
        view->controller.play({"walk", "run"}, event == FlashEventLoop ? 0 : 1, 0, 3, false);
        bool painted = true;
        // Stops as soon as a handler has cleared view. The limit of 20 paints, far more than one
        // loop of 0 to 3 takes, ends the test if no handler does.
        for (int i = 0; view && i < 20; ++i) {
            // FrontEnd::paint draws into the front end's own image, which would go with it in the
            // middle of the paint. An image and painter local to the test outlive it.
            QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
            QPainter painter; // ends before the image goes
            // A copy for the calls below, since the handler sets view to null during the paint. It
            // points to a deleted object once that has happened and is not used after the paint.
            FrontEnd* current = view;
            current->now += kFrameMs;
            painted = current->controller.paint([&]() -> QPainter* {
                painter.begin(&image);
                return &painter;
            });
        }
        QVERIFY2(!view, "the front end was not destroyed from its handler");
        // paint() has to report the destruction itself: a caller holding only the controller has
        // no other sign that it is gone.
        QVERIFY(!painted);
    }

    // The status and the reason of a failed reload.
    void statusAndErrors()
    {
        FrontEnd view(dir.path());
        // Created after the constructor has loaded the package, so the first Ready is not among
        // the signals counted at the end.
        QSignalSpy status(&view.controller, &PlaybackController::statusChanged);
        QCOMPARE(view.controller.status(), PlaybackController::Ready);
        QVERIFY(view.controller.errorString().isEmpty());
        QVERIFY(!view.controller.reload({"missing"}, dir.path().toStdString(), 1.0f, false));
        QCOMPARE(view.controller.status(), PlaybackController::Error);
        QVERIFY2(view.controller.errorString().contains("missing.flajson"),
                 qPrintable(view.controller.errorString()));
        // A second failure, this time with no names at all. The status is Error already, so it
        // adds no signal, but there is still a reason to read.
        QVERIFY(!view.controller.reload({}, dir.path().toStdString(), 1.0f, false));
        QVERIFY(!view.controller.errorString().isEmpty());
        view.controller.startLoading();
        QCOMPARE(view.controller.status(), PlaybackController::Loading);
        QVERIFY(view.controller.reload({"doc"}, dir.path().toStdString(), 1.0f, false));
        QCOMPARE(view.controller.status(), PlaybackController::Ready);
        QVERIFY(view.controller.errorString().isEmpty());
        QCOMPARE(status.count(), 3); // Error, Loading, Ready
    }

private:
    // Every FrontEnd loads its package from here, so the directory lives as long as the test
    // object and is removed with it.
    QTemporaryDir dir;
};

// The application object made here also brings the event dispatcher that a QTimer needs in order
// to start, on which the isTimerActive checks depend.
QTEST_MAIN(PlaybackControllerTest)
#include "tst_PlaybackController.moc"
