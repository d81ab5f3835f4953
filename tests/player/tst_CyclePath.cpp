// SPDX-License-Identifier: MIT
#include "player/CyclePath.h"
#include "player/Timeline.h"

#include <QtTest>

#include <climits>

using namespace marlu;

namespace {

// Prints a path through a range of frames as a string and compares it with a literal, then does
// the same for a Timeline stepping along such a path. The tests build their paths with pathOf;
// walk asks for the end, the loop and the frame at each position, counted from 0 across all loops.
// Qt Test runs a slot once per row of the _data slot with its name. A loop leaves out the frame at
// its far end unless the path is closed: that frame opens the next loop in ping-pong, or is the
// rest after the last one.
CyclePath pathOf(int start, int end, bool backward, bool pingPong, int loops)
{
    CyclePath path;
    path.startFrame = start;
    path.endFrame = end;
    path.direction = backward ? CyclePath::Direction::Backward : CyclePath::Direction::Forward;
    path.loopMode = pingPong ? CyclePath::LoopMode::PingPong : CyclePath::LoopMode::Restart;
    // 0 makes the path endless. The fields not set here, such as closed and stopIndex, keep
    // CyclePath's own values until a test changes them.
    path.loops = loops;
    return path;
}

// "<frame>" for each position, "|<frame>" where the playback rests, "+" before a step that turned.
QString walk(const CyclePath& path, int positions)
{
    QStringList out;
    for (long long p = 0; p < positions; ++p) {
        // The end is asked about first, so frameAt is not called for a position at or past it. Two
        // loops of 0 to 3 fill positions 0 to 5, and position 6 prints "|3".
        if (path.endsAt(p)) {
            out << QString("|%1").arg(path.restFrame());
            break;
        }
        // Position 0 has no predecessor to compare with. In two loops of 0 to 3, position 3 is in
        // loop 1 and position 2 in loop 0, which prints "+0".
        const bool turned = p > 0 && path.loopOf(p) > path.loopOf(p - 1);
        out << QString("%1%2").arg(turned ? "+" : "").arg(path.frameAt(p));
    }
    return out.join(' ');
}

} // namespace

class CyclePathTest : public QObject
{
    Q_OBJECT

private slots:
    void frames_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("backward");
        QTest::addColumn<bool>("pingPong");
        QTest::addColumn<int>("loops");
        QTest::addColumn<QString>("frames");
        QTest::newRow("forward: two loops rest on the end")
            << 0 << 3 << false << false << 2 << "0 1 2 +0 1 2 |3";
        QTest::newRow("backward: from the end, resting on the start")
            << 0 << 3 << true << false << 2 << "3 2 1 +3 2 1 |0";
        QTest::newRow("pingpong: no frame twice at a turn")
            << 0 << 3 << false << true << 3 << "0 1 2 +3 2 1 +0 1 2 |3";
        // The second loop runs up again, so the rest is frame 3; a single backward loop would rest
        // on 0.
        QTest::newRow("pingpong: backward first") << 0 << 3 << true << true << 2 << "3 2 1 +0 1 2 |3";
        QTest::newRow("range: a late start") << 5 << 7 << true << false << 1 << "7 6 |5";
        // A range with start equal to end ignores its loop count: it has no end and no turn, so
        // all 12 positions print the start frame.
        QTest::newRow("range: empty shows the start frame, endless")
            << 4 << 4 << true << false << 1 << "4 4 4 4 4 4 4 4 4 4 4 4";
        QTest::newRow("endless: no rest") << 0 << 2 << false << true << 0 << "0 1 +2 1 +0 1 +2 1 +0 1 +2 1";
        // INT_MAX + 1 does not fit an int, so a path that steps one past its last frame in int
        // arithmetic would overflow here.
        QTest::newRow("range: the ends of the int range")
            << INT_MAX - 2 << INT_MAX << true << false << 1
            << QString("%1 %2 |%3").arg(INT_MAX).arg(INT_MAX - 1).arg(INT_MAX - 2);
    }

    void frames()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(bool, backward);
        QFETCH(bool, pingPong);
        QFETCH(int, loops);
        QFETCH(QString, frames);
        // 12 positions are enough for the longest path with an end, three loops of three frames,
        // to reach its rest; endless rows fill all 12.
        QCOMPARE(walk(pathOf(start, end, backward, pingPong, loops), 12), frames);
    }

    // An animation over its own frames: both ends in every loop, the last one shown once as
    // the rest, and a jump to it found in the loop.
    void closedPaths_data()
    {
        QTest::addColumn<bool>("backward");
        QTest::addColumn<bool>("pingPong");
        QTest::addColumn<int>("loops");
        QTest::addColumn<QString>("frames");
        QTest::addColumn<int>("jumpTo");       // a frame looked up in loop 0
        QTest::addColumn<int>("jumpPosition"); // where: -1 when loop 0 does not show it
        QTest::newRow("closed: one loop ends on its last frame")
            << false << false << 1 << "0 1 2 |3" << 3 << 3;
        QTest::newRow("closed: two loops show the last frame in each")
            << false << false << 2 << "0 1 2 3 +0 1 2 |3" << 3 << 3;
        QTest::newRow("closed: backward, down to the first frame in each")
            << true << false << 2 << "3 2 1 0 +3 2 1 |0" << 0 << 3;
        QTest::newRow("closed: endless shows every frame each loop")
            << false << false << 0 << "0 1 2 3 +0 1 2 3 +0 1 2 3" << 3 << 3;
        // Frame 3 stands at position 3, which already belongs to loop 1, yet the lookup in loop 0
        // finds it. On an open path the same lookup gives -1.
        QTest::newRow("closed: pingpong turns at the last frame, found at the turn")
            << false << true << 2 << "0 1 2 +3 2 1 |0" << 3 << 3;
    }

    void closedPaths()
    {
        QFETCH(bool, backward);
        QFETCH(bool, pingPong);
        QFETCH(int, loops);
        QFETCH(QString, frames);
        QFETCH(int, jumpTo);
        QFETCH(int, jumpPosition);
        CyclePath path = pathOf(0, 3, backward, pingPong, loops);
        path.closed = true;
        QCOMPARE(walk(path, 12), frames);
        QCOMPARE(path.positionOf(jumpTo, 0), (long long)jumpPosition);
        // With one loop, position 3 is already the end, where the frame comes from restFrame, so
        // frameAt is not compared there.
        if (jumpPosition >= 0 && !path.endsAt(jumpPosition))
            QCOMPARE(path.frameAt(jumpPosition), jumpTo);
    }

    // The position of a frame in a loop, and none for a frame the loop does not show.
    void positionOfAFrame()
    {
        // Each loop has four positions: loop 0 shows 2 3 4 5, loop 1 shows 6 5 4 3, loop 2 shows 2
        // 3 4 5 again.
        const CyclePath path = pathOf(2, 6, false, true, 3);
        QCOMPARE(path.positionOf(2, 0), 0LL);
        QCOMPARE(path.positionOf(5, 0), 3LL);
        QCOMPARE(path.positionOf(6, 0), -1LL); // the end: a forward loop does not show it
        QCOMPARE(path.positionOf(6, 1), 4LL);  // the backward loop starts on it
        QCOMPARE(path.positionOf(2, 1), -1LL);
        // Two loops of four positions come first, and frame 3 is one past the start: 2 * 4 + 1 =
        // 9.
        QCOMPARE(path.positionOf(3, 2), 9LL);
        QCOMPARE(pathOf(0, 3, false, false, INT_MAX).endPosition(), 3LL * INT_MAX);
        CyclePath huge = pathOf(INT_MIN, INT_MAX, false, false, INT_MAX);
        // UINT_MAX frames in each of INT_MAX loops is 2^63 - 2^32 - 2^31 + 1, just below the
        // largest long long.
        QCOMPARE(huge.endPosition(), static_cast<long long>(UINT_MAX) * INT_MAX); // the widest still fits
        // A stop index takes the place of the path's own rest frame, which would be INT_MAX here.
        huge.stopIndex = 7;
        QCOMPARE(huge.restFrame(), 7);
    }

    // The Timeline along a path, step by step: the frames passed over in the order the playhead
    // passes them, the turns, the end.
    void timelineSteps_data()
    {
        QTest::addColumn<bool>("backward");
        QTest::addColumn<bool>("pingPong");
        QTest::addColumn<QList<double>>("frames"); // clock added before each step, in frames
        QTest::addColumn<QStringList>("steps");    // "<passed>/<frame>[ loop][ finish]"
        // The frame shown is not among those passed. From position 2 (frame 2), three frames on is
        // position 5, frame 3 of the second loop: 1 and 4 are passed, with the turn between them.
        QTest::newRow("backward: passes down, across a turn")
            << true << false << QList<double>{0, 2, 3, 4}
            << QStringList{"/4", "3/2", "1,4/3 loop", "2,1/|0 loop finish"};
        QTest::newRow("pingpong: passes up to the turn, then down")
            << false << true << QList<double>{0, 3, 2, 3}
            << QStringList{"/0", "1,2/3", "4/3 loop", "2,1/|0 loop finish"};
        QTest::newRow("leap: more than a loop passes nothing")
            << false << false << QList<double>{0, 5, 1} << QStringList{"/0", "/1 loop", "/2"};
    }

    void timelineSteps()
    {
        QFETCH(bool, backward);
        QFETCH(bool, pingPong);
        QFETCH(QList<double>, frames);
        QFETCH(QStringList, steps);
        Timeline timeline;
        // 0.25 is exact in binary, so the sums of f * 0.25 fall exactly on frame boundaries and no
        // step depends on rounding.
        timeline.setFrameInterval(0.25);
        timeline.startAlong(pathOf(0, 4, backward, pingPong, 2));
        // The leap row, the one neither backward nor ping-pong, starts again on an endless path
        // before any time is added.
        if (!backward && !pingPong)
            timeline.startAlong(pathOf(0, 4, false, false, 0));
        QStringList seen;
        for (double f : frames) {
            timeline.addTime(f * 0.25);
            const Timeline::Step step = timeline.step(9);
            QStringList passed;
            for (const Timeline::FrameRange& range : step.passed) {
                // Both ends belong to the range, and first is the lower one even when descending,
                // so a descending range is read from last down. A step across a turn brings more
                // than one range.
                for (long long k = 0; k <= range.last - range.first; ++k)
                    passed << QString::number(range.descending ? range.last - k : range.first + k);
            }
            seen << passed.join(',') + "/" + (step.finished ? "|" : "") + QString::number(step.frame)
                        + (step.wrapped ? " loop" : "") + (step.finished ? " finish" : "");
        }
        QCOMPARE(seen, steps);
    }
};

// Supplies main() with an application object. The moc file is included below because the Q_OBJECT
// class lives in a .cpp file.
QTEST_MAIN(CyclePathTest)
#include "tst_CyclePath.moc"
