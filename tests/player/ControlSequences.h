// SPDX-License-Identifier: MIT
#pragma once

// The control sequences that every front end runs on a clock the test moves: fresh passes,
// refused plays, reverse and ping-pong, segments between marks, own-length plays, jumps after
// the end and a host's clock, each with the events written out. The package is the timeline
// package (TimelinePackage.h): "walk" has 10 frames marked "a<i>" (and "b3", "b9"), "run" 5
// frames marked "r<i>", 250 ms a frame.

#include <marlu/RezuvEvarEventData.h>

#include <QString>
#include <QStringList>
#include <QtTest>

namespace testsupport {

// "start", "loop", "finish" or "<frame>:<mark>".
inline QString describeEvent(marlu::RezuvEvarEvent e, const marlu::RezuvEvarEventData* data)
{
    switch (e) {
    case marlu::FlashEventStart: return "start";
    case marlu::FlashEventLoop: return "loop";
    case marlu::FlashEventFinish: return "finish";
    case marlu::FlashEventMark:
        return QString("%1:%2").arg(data->frameIndex).arg(QString::fromStdString(data->mark));
    }
    return "unknown";
}

/*
    Runs a script of commands separated by ";" on a front end's driver:
    "play <anim> <loops> <start> <end>", "own <anim> <loops>" (over its own length),
    "segment <anim> <fromMark> <toMark> <loops>", each with "!" when it must be refused;
    "paint <ms>" (the wall clock moves, then a paint), "pause", "resume", "stop",
    "jump <frame>" / "jump! <frame>", "speed <percent>" / "speed! <percent>", "forward",
    "backward", "restart", "pingpong", "host <ms>" (the host's clock says ms from now on),
    "wall" (back to the wall clock), "error <text>" (errorString() holds it; "error -": empty)
    and "frames <n>" (frameCount()). Returns the first command that did not do what it should,
    or an empty string.
*/
template <typename Driver>
QString runControlScript(Driver& driver, const QString& script)
{
    for (const QString& command : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList w = command.simplified().split(' ');
        const QString& verb = w[0];
        const bool refused = verb.endsWith('!');
        const QString name = refused ? verb.chopped(1) : verb;
        bool ok = true;
        if (name == "play")
            ok = driver.play(w[1], w[2].toInt(), w[3].toInt(), w[4].toInt()) != refused;
        else if (name == "own")
            ok = driver.playOwnLength(w[1], w[2].toInt()) != refused;
        else if (name == "segment")
            ok = driver.playSegment(w[1], w[2], w[3], w[4].toInt()) != refused;
        else if (name == "paint")
            ok = driver.paint(w[1].toLongLong());
        else if (name == "pause" || name == "resume")
            driver.setPaused(name == "pause");
        else if (name == "stop")
            driver.stop();
        else if (name == "jump")
            ok = driver.jumpToFrame(w[1].toInt()) != refused;
        else if (name == "speed")
            ok = driver.setSpeed(w[1].toInt()) != refused;
        else if (name == "forward" || name == "backward")
            driver.setBackward(name == "backward");
        else if (name == "restart" || name == "pingpong")
            driver.setPingPong(name == "pingpong");
        else if (name == "host")
            driver.setHostTime(w[1].toLongLong());
        else if (name == "wall")
            driver.useWallClock();
        else if (name == "error")
            ok = w[1] == "-" ? driver.errorString().isEmpty()
                             : driver.errorString().contains(w.mid(1).join(' '));
        else if (name == "frames")
            ok = driver.frameCount() == w[1].toInt();
        else
            ok = false;
        if (!ok)
            return command;
    }
    return QString();
}

/*
    Runs the script of the current row of addControlSequenceRows() on `driver`, which records
    what its view raised in `events`, `reached` and `states`, and compares that and the frame
    `currentFrame()` gives at the end with the row.
*/
template <typename Driver, typename CurrentFrame>
void checkControlSequence(Driver& driver, CurrentFrame currentFrame)
{
    QFETCH(QString, script);
    QFETCH(QStringList, events);
    QFETCH(QStringList, reached);
    QFETCH(QStringList, states);
    QFETCH(int, frame);
    QCOMPARE(runControlScript(driver, script), QString());
    QCOMPARE(driver.events, events);
    QCOMPARE(driver.reached, reached);
    QCOMPARE(driver.states, states);
    QCOMPARE(currentFrame(), frame);
}

// The columns and rows of the control sequences.
inline void addControlSequenceRows()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("events");  // the host's sink, as onEvent sees them
    QTest::addColumn<QStringList>("reached"); // markReached
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<int>("frame"); // currentFrame at the end

    // The events with start, loop and finish left out: what markReached reports when no frame
    // is drawn twice in a row.
    const auto marksOf = [](const QStringList& events) {
        QStringList out;
        for (const QString& e : events) {
            if (e.contains(':'))
                out << e;
        }
        return out;
    };
    // `reached` left empty: the marks of `events`.
    const auto row = [&](const char* name, const QString& script, const QStringList& events,
                         const QStringList& states, int frame, const QStringList& reached = {}) {
        QTest::newRow(name) << script << events << (reached.isEmpty() ? marksOf(events) : reached) << states
                            << frame;
    };
    const QStringList finishing{"Running", "Finished"};
    const QStringList running{"Running"};

    row("fresh pass: a play after a play plays both of its loops",
        "play run 0 0 4; paint 0; paint 250; paint 250; play run 2 0 4; paint 0"
        "; paint 250; paint 250; paint 250; paint 250; paint 250; paint 250; paint 250; paint 250",
        {"start", "0:r0", "1:r1", "2:r2", "start", "0:r0", "1:r1", "2:r2", "3:r3", "4:r4", "0:r0", "loop",
         "1:r1", "2:r2", "3:r3", "4:r4", "4:r4", "loop", "finish"},
        finishing, 4);
    row("fresh pass: a play after a finish starts at its start frame",
        "play run 1 0 2; paint 0; paint 250; paint 250; play run 1 0 2; paint 0; paint 250",
        {"start", "0:r0", "1:r1", "2:r2", "3:r3", "4:r4", "2:r2", "loop", "finish", "start", "0:r0", "1:r1"},
        {"Running", "Finished", "Running"}, 1);
    row("refused: an unknown name leaves the playback under way alone",
        "play walk 0 0 9; paint 0; paint 250; play! nope 1 0 9; error \"nope\"; frames 10; paint 250",
        {"start", "0:a0", "1:a1", "2:a2"}, running, 2);
    row("refused: a mark that is not there, or two marks on one frame",
        "play walk 0 0 9; paint 0; segment! walk a2 zz 1; error \"zz\"; segment! walk b3 a3 1; error b3"
        "; paint 250; play walk 0 0 9; error -",
        {"start", "0:a0", "1:a1"}, running, -1);
    row("backward: from the end frame, each loop down to the start frame + 1, resting on the start",
        "backward; play run 2 0 4; paint 0; paint 250; paint 250; paint 250; paint 250; paint 250"
        "; paint 250; paint 250; paint 250",
        {"start", "4:r4", "3:r3", "2:r2", "1:r1", "4:r4", "loop", "3:r3", "2:r2", "1:r1", "0:r0", "loop",
         "finish"},
        finishing, 0);
    row("backward: frames passed over raise their marks in the order the playhead passes them",
        "backward; play walk 1 0 9; paint 0; paint 750; paint 1500",
        {"start", "9:b9", "9:a9", "8:a8", "7:a7", "6:a6", "5:a5", "4:a4", "3:b3", "3:a3", "2:a2", "1:a1",
         "0:a0", "loop", "finish"},
        finishing, 0);
    row("backward: turning a playback under way goes on from its frame",
        "play walk 0 0 9; paint 0; paint 750; backward; paint 250; paint 250; paint 250",
        {"start", "0:a0", "1:a1", "2:a2", "3:b3", "3:a3", "2:a2", "1:a1", "9:b9", "9:a9", "loop"}, running,
        9);
    row("pingpong: turns at each end, every frame once per passage",
        "pingpong; play run 3 0 4; paint 0; paint 250; paint 250; paint 250; paint 250; paint 250"
        "; paint 250; paint 250; paint 250; paint 250; paint 250; paint 250; paint 250",
        {"start", "0:r0", "1:r1", "2:r2", "3:r3", "4:r4", "loop", "3:r3", "2:r2", "1:r1", "0:r0", "loop",
         "1:r1", "2:r2", "3:r3", "4:r4", "loop", "finish"},
        finishing, 4);
    row("pingpong: late paints across the turns pass the marks in playhead order",
        "pingpong; play run 0 0 4; paint 0; paint 500; paint 750; paint 1000",
        {"start", "0:r0", "1:r1", "2:r2", "3:r3", "4:r4", "3:r3", "loop", "2:r2", "1:r1", "0:r0", "1:r1",
         "loop"},
        running, 1);
    row("pingpong: backward first, resting where the last loop heads",
        "backward; pingpong; play run 2 0 4; paint 0; paint 250; paint 250; paint 250; paint 250"
        "; paint 250; paint 250; paint 250; paint 250",
        {"start", "4:r4", "3:r3", "2:r2", "1:r1", "0:r0", "loop", "1:r1", "2:r2", "3:r3", "4:r4", "loop",
         "finish"},
        finishing, 4);
    row("segment: from a2 to a6, resting on a6",
        "segment walk a2 a6 2; frames 5; paint 0; paint 250; paint 250; paint 250; paint 250; paint 250"
        "; paint 250; paint 250; paint 250",
        {"start", "2:a2", "3:b3", "3:a3", "4:a4", "5:a5", "2:a2", "loop", "3:b3", "3:a3", "4:a4", "5:a5",
         "6:a6", "loop", "finish"},
        finishing, 6);
    row("segment: from a6 back to a2, resting on a2",
        "segment walk a6 a2 1; paint 0; paint 250; paint 250; paint 250; paint 250",
        {"start", "6:a6", "5:a5", "4:a4", "3:b3", "3:a3", "2:a2", "loop", "finish"}, finishing, 2);
    row("segment: late paints pass over the marks within the segment only",
        "segment walk a2 a6 0; paint 0; paint 750; paint 500",
        {"start", "2:a2", "3:b3", "3:a3", "4:a4", "5:a5", "2:a2", "3:b3", "3:a3", "loop"}, running, 3);
    row("own length: run over its 5 frames, resting on its last drawn frame",
        "own run 1; frames 5; paint 0; paint 250; paint 250; paint 250; paint 250; paint 250",
        {"start", "0:r0", "1:r1", "2:r2", "3:r3", "4:r4", "loop", "finish", "4:r4"}, finishing, 4,
        {"0:r0", "1:r1", "2:r2", "3:r3", "4:r4"});
    row("own length: backward from its last frame",
        "backward; own run 1; paint 0; paint 250; paint 250; paint 250; paint 250",
        {"start", "4:r4", "3:r3", "2:r2", "1:r1", "0:r0", "loop", "finish"}, finishing, 0);
    row("own length: two loops draw every frame in each, the last once at the end",
        "own run 2; frames 5; paint 0; paint 250; paint 250; paint 250; paint 250; paint 250; paint 250"
        "; paint 250; paint 250; paint 250",
        {"start", "0:r0", "1:r1", "2:r2", "3:r3", "4:r4", "0:r0", "loop", "1:r1", "2:r2", "3:r3", "4:r4",
         "loop", "finish"},
        finishing, 4);
    row("own length: a jump to its last frame plays on from there",
        "own run 0; paint 0; paint 250; jump 4; paint 0; paint 250; paint 250",
        {"start", "0:r0", "1:r1", "4:r4", "0:r0", "loop", "1:r1"}, running, 1);
    row("jump: after the finish shows the frame paused, and plays on to the end again",
        "play run 1 0 4; paint 0; paint 250; paint 250; paint 250; paint 250; jump 2; paint 0; paint 500"
        "; resume; paint 0; paint 250; paint 250",
        {"start", "0:r0", "1:r1", "2:r2", "3:r3", "4:r4", "4:r4", "loop", "finish", "2:r2", "3:r3", "4:r4",
         "4:r4", "loop", "finish"},
        {"Running", "Finished", "Paused", "Running", "Finished"}, 4);
    row("jump: after the finish of a backward playback",
        "backward; play run 1 0 4; paint 0; paint 250; paint 250; paint 250; paint 250; jump 3; resume"
        "; paint 0; paint 250; paint 500",
        {"start", "4:r4", "3:r3", "2:r2", "1:r1", "0:r0", "loop", "finish", "3:r3", "2:r2", "1:r1", "0:r0",
         "loop", "finish"},
        {"Running", "Finished", "Paused", "Running", "Finished"}, 0);
    row("jump: after stop shows the last playback paused on the frame",
        "play walk 1 0 9; paint 0; paint 250; stop; frames 0; jump 5; frames 10; paint 0; resume; paint 0"
        "; paint 250",
        {"start", "0:a0", "1:a1", "start", "5:a5", "6:a6"}, {"Running", "NotRunning", "Paused", "Running"},
        6);
    row("jump: after stop, outside the last playback's cycle, is refused",
        "play walk 1 2 6; paint 0; stop; jump! 6; jump! 1", {"start", "0:a0", "1:a1", "2:a2"},
        {"Running", "NotRunning"}, -1);
    row("host clock: runs, stands, jumps back and leaps ahead",
        "host 0; play walk 0 0 9; paint 0; host 250; paint 0; host 500; paint 0; paint 100; host 250"
        "; paint 0; host 1000; paint 0; host 9000; paint 0; host 9250; paint 0",
        {"start", "0:a0", "1:a1", "2:a2", "2:a2", "1:a1", "2:a2", "3:b3", "3:a3", "4:a4", "0:a0", "loop",
         "1:a1"},
        running, 1, {"0:a0", "1:a1", "2:a2", "1:a1", "2:a2", "3:b3", "3:a3", "4:a4", "0:a0", "1:a1"});
    row("host clock: reaching the end finishes, the wall clock does not count",
        "host 0; play run 1 0 4; paint 0; paint 5000; host 1000; paint 0",
        {"start", "0:r0", "0:r0", "1:r1", "2:r2", "3:r3", "4:r4", "loop", "finish"}, finishing, 4,
        {"0:r0", "1:r1", "2:r2", "3:r3", "4:r4"});
}

} // namespace testsupport
