// SPDX-License-Identifier: MIT
#include <marlu/FlashDataParser.h>
#include <marlu/RezuvEvar.h>

#include "player/Timeline.h"

#include "TimelinePackage.h"

#include <climits>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

using namespace marlu;

namespace {

constexpr double kInterval = 0.25; // the package's 4 frames per second

// "start", "loop", "finish" or "<frame>:<mark>"; a null data pointer is checked on the way.
QString describe(RezuvEvarEvent e, RezuvEvarEventData* data)
{
    switch (e) {
    case FlashEventStart: return data ? "start+data" : "start";
    case FlashEventLoop: return data ? "loop+data" : "loop";
    case FlashEventFinish: return data ? "finish+data" : "finish";
    case FlashEventMark:
        return data ? QString("%1:%2").arg(data->frameIndex).arg(QString::fromStdString(data->mark))
                    : "mark without data";
    }
    return "unknown";
}

// How a handler changes where events go, from inside an event.
enum SinkChange { ReplaceSink, ClearSink, RestoreSignal };

// What a host sees of the sink scenario (see eventsThroughParser) with no change: two plays of
// "run", the second wrapping at once onto its rest frame, then a paint of the finished state.
const QStringList kSinkScenario{"start", "0:r0", "1:r1", "2:r2",   "3:r3", "start",
                                "4:r4",  "2:r2", "loop", "finish", "2:r2"};

// kSinkScenario with its first entries up to `last` logged by the first sink and the others by
// the next one (none when empty).
QStringList routed(int last, const QString& next)
{
    QStringList out;
    for (int i = 0; i < kSinkScenario.size(); ++i) {
        if (i <= last)
            out << "first: " + kSinkScenario[i];
        else if (!next.isEmpty())
            out << next + ": " + kSinkScenario[i];
    }
    return out;
}

// Logs "<tag>: <event>" into seen; at the first event of kind `at` it calls change first. The log
// line is written after the change, from the handler's own captures, so a sink destroyed while it
// runs is a use after free there.
EventCallback changingSink(QStringList& seen, const QString& tag, RezuvEvarEvent at,
                           std::function<void()> change)
{
    bool changed = false;
    return [&seen, tag, at, change, changed](RezuvEvarEvent e, RezuvEvarEventData* d) mutable {
        if (e == at && !changed) {
            changed = true;
            change();
        }
        seen << tag + ": " + describe(e, d);
    };
}

// A step of the value type as text: the frame shown, the ranges passed over, "loop", "finish".
QString describeStep(const Timeline::Step& step)
{
    QString text = QString::number(step.frame);
    for (const Timeline::FrameRange& range : step.passed) {
        if (!range.isEmpty())
            text += QString(" passed %1-%2").arg(range.first).arg(range.last);
    }
    if (step.wrapped)
        text += " loop";
    if (step.finished)
        text += " finish";
    return text;
}

} // namespace

class TimelineTest : public QObject
{
    Q_OBJECT

private slots:
    // The value type alone, stepped as the player steps it: no package, no painter, no events.
    void valueSteps_data()
    {
        addPlaybackColumns();

        constexpr int kMax = INT_MAX;
        QTest::newRow("start: the frames before startFrame are passed over")
            << 1 << 5 << 9 << -1 << QList<double>{0} << QStringList{"5 passed 0-4"};
        QTest::newRow("skip: a jump from 3 to 7 passes over 4 to 6")
            << 1 << 0 << 9 << -1 << QList<double>{3, 4} << QStringList{"3 passed 0-2", "7 passed 4-6"};
        QTest::newRow("skip: the same frame twice passes over nothing")
            << 1 << 0 << 9 << -1 << QList<double>{2, 0} << QStringList{"2 passed 0-1", "2"};
        QTest::newRow("round: 2.49 frames of clock show frame 2")
            << 1 << 0 << 9 << -1 << QList<double>{2.49} << QStringList{"2 passed 0-1"};
        QTest::newRow("round: 2.5 frames of clock show frame 3")
            << 1 << 0 << 9 << -1 << QList<double>{2.5} << QStringList{"3 passed 0-2"};
        QTest::newRow("span: end at or below start shows frame 0, no loop")
            << 1 << 5 << 5 << -1 << QList<double>{0, 3, 7} << QStringList{"0", "0", "0"};
        QTest::newRow("loop: an endless wrap passes over the rest and the frames from 0")
            << 0 << 0 << 9 << -1 << QList<double>{8, 2, 8}
            << QStringList{"8 passed 0-7", "1 passed 9-9 passed 0-0 loop", "0 passed 2-9 loop"};
        QTest::newRow("loop: the last loop rests on the end frame")
            << 1 << 0 << 9 << -1 << QList<double>{8, 2}
            << QStringList{"8 passed 0-7", "9 passed 9-9 passed 0-0 loop finish"};
        QTest::newRow("loop: stopIndex picks the rest frame")
            << 1 << 0 << 9 << 4 << QList<double>{8, 2}
            << QStringList{"8 passed 0-7", "4 passed 9-9 passed 0-0 loop finish"};
        QTest::newRow("loop: two loops finish on the second wrap")
            << 2 << 6 << 9 << -1 << QList<double>{0, 2, 2, 2}
            << QStringList{"6 passed 0-5", "8 passed 7-7", "7 passed 9-9 passed 0-6 loop",
                           "9 passed 8-9 passed 0-5 loop finish"};
        QTest::newRow("range: INT_MIN to INT_MAX wraps from -1 and rests on INT_MAX")
            << 1 << INT_MIN << kMax << -1 << QList<double>{0}
            << QStringList{QString("%1 passed 0-9 loop finish").arg(kMax)};
        QTest::newRow("range: INT_MAX - 2 to INT_MAX passes over 0 to 9 at the wrap")
            << 1 << kMax - 2 << kMax << -1 << QList<double>{0, 1, 1}
            << QStringList{QString("%1 passed 0-%2").arg(kMax - 2).arg(kMax - 3), QString::number(kMax - 1),
                           QString("%1 passed 0-%2 loop finish").arg(kMax).arg(kMax - 3)};
    }

    void valueSteps()
    {
        QFETCH(int, loops);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, stopIndex);
        QFETCH(QList<double>, paints);
        QFETCH(QStringList, expected);

        Timeline timeline;
        timeline.setFrameInterval(kInterval);
        timeline.setStopIndex(stopIndex);
        timeline.reset();
        timeline.start(loops, start, end);
        QStringList seen;
        for (double frames : paints) {
            timeline.addTime(frames * kInterval);
            const Timeline::Step step = timeline.step(9); // the package's largest end frame
            seen << describeStep(step);
            QCOMPARE(timeline.lastFrame(), step.frame);
        }
        QCOMPARE(seen, expected);
        QCOMPARE(timeline.isPaused(), expected.last().endsWith("finish"));
    }

    // next() and landing() say what a step does without doing it; the phases do it.
    void valuePhases()
    {
        Timeline timeline;
        timeline.setFrameInterval(kInterval);
        timeline.start(2, 0, 9);
        timeline.addTime(8 * kInterval);
        timeline.step(9);
        timeline.addTime(2 * kInterval);
        const Timeline::Step next = timeline.next(9);
        QCOMPARE(describeStep(timeline.next(9)), describeStep(next));
        QCOMPARE(describeStep(next), QString("1 passed 9-9 passed 0-0 loop"));
        QCOMPARE(timeline.lastFrame(), 8);
        QCOMPARE(timeline.loopCount(), 0);
        timeline.show(next);
        QCOMPARE(timeline.lastFrame(), 1);
        QCOMPARE(timeline.loopCount(), 0);
        timeline.completeLoop(next);
        QCOMPARE(timeline.loopCount(), 1);
        QVERIFY(!timeline.isPaused());
        // A landing on a frame below the one shown is the wrap of the last loop: it rests.
        QCOMPARE(describeStep(timeline.landing(0)), QString("9 loop finish"));
        QCOMPARE(describeStep(timeline.landing(5)), QString("5"));
    }

    // A seek moves the clock to the frame: the next step shows it, passing over nothing.
    void valueSeek_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("expected"); // the step after the seek
        QTest::newRow("inside: the middle of the cycle") << 5 << true << "5";
        QTest::newRow("inside: the start frame") << 2 << true << "2";
        QTest::newRow("outside: the end frame is not in the cycle") << 8 << false << "2 passed 0-1";
        QTest::newRow("outside: below the start frame") << 1 << false << "2 passed 0-1";
    }

    void valueSeek()
    {
        QFETCH(int, frame);
        QFETCH(bool, accepted);
        QFETCH(QString, expected);
        Timeline timeline;
        timeline.setFrameInterval(kInterval);
        timeline.start(1, 2, 8);
        QCOMPARE(timeline.seek(frame), accepted);
        QCOMPARE(describeStep(timeline.step(9)), expected);
        timeline.addTime(kInterval); // the clock goes on from the frame
        QCOMPARE(timeline.step(9).frame, (accepted ? frame : 2) + 1);
    }

    // A clock past what a double counts in frames stays on the start frame.
    void valueClockBeyondRange()
    {
        Timeline timeline;
        timeline.setFrameInterval(0.0);
        timeline.start(0, 3, 7);
        timeline.addTime(1.0);
        QCOMPARE(timeline.frameOfClock(), 3);
    }

    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(testsupport::writeTimelinePackage(dir.path()));
    }

    void init()
    {
        parser.reset(new FlashDataParser);
        events.clear();
        parser->setEventCallback(
            [this](RezuvEvarEvent e, RezuvEvarEventData* d) { events << describe(e, d); });
        QVERIFY(parser->reload({"doc"}, dir.path().toStdString(), 1.0f, false));
    }

    // One paint as the widget does it: advance the clock, step, or redraw what rests.
    void paint(double frames)
    {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        parser->increaseTotalTime(frames * kInterval);
        if (!parser->tick(&painter) && !parser->getPlayList().empty())
            parser->redrawLastFrame(&painter);
    }

    static void addStepColumns()
    {
        QTest::addColumn<QStringList>("names");
        addPlaybackColumns();
    }

    // What is played and how the clock goes, and what that gives.
    static void addPlaybackColumns()
    {
        QTest::addColumn<int>("loops");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("stopIndex");
        QTest::addColumn<QList<double>>("paints"); // frames of clock added before each step
        QTest::addColumn<QStringList>("expected");
    }

    void steps_data()
    {
        addStepColumns();

        const QStringList walk{"walk"};
        QTest::newRow("start: marks of frames before startFrame, then the drawn one")
            << walk << 1 << 5 << 9 << -1 << QList<double>{0}
            << QStringList{"0:a0", "1:a1", "2:a2", "3:b3", "3:a3", "4:a4", "5:a5"};
        QTest::newRow("skip: a jump from 3 to 7 reports 4, 5, 6, then 7")
            << walk << 1 << 0 << 9 << -1 << QList<double>{3, 4}
            << QStringList{"0:a0", "1:a1", "2:a2", "3:b3", "3:a3", "4:a4", "5:a5", "6:a6", "7:a7"};
        QTest::newRow("skip: the same frame twice is drawn and reported twice")
            << walk << 1 << 0 << 9 << -1 << QList<double>{2, 0}
            << QStringList{"0:a0", "1:a1", "2:a2", "2:a2"};
        QTest::newRow("round: 2.49 frames of clock draw frame 2")
            << walk << 1 << 0 << 9 << -1 << QList<double>{2.49} << QStringList{"0:a0", "1:a1", "2:a2"};
        QTest::newRow("round: 2.5 frames of clock draw frame 3")
            << walk << 1 << 0 << 9 << -1 << QList<double>{2.5}
            << QStringList{"0:a0", "1:a1", "2:a2", "3:b3", "3:a3"};
        QTest::newRow("span: end at or below start draws frame 0, no loop")
            << walk << 1 << 5 << 5 << -1 << QList<double>{0, 3, 7} << QStringList{"0:a0", "0:a0", "0:a0"};
        QTest::newRow("loop: endless wrap from 8 to 1 reports 9 and 0, draws 1")
            << walk << 0 << 0 << 9 << -1 << QList<double>{8, 2}
            << QStringList{"0:a0", "1:a1", "2:a2", "3:b3", "3:a3", "4:a4", "5:a5", "6:a6",
                           "7:a7", "8:a8", "9:b9", "9:a9", "0:a0", "1:a1", "loop"};
        QTest::newRow("loop: the last loop rests on the end frame, marks again at every paint")
            << walk << 1 << 0 << 9 << -1 << QList<double>{8, 2, 1, 5}
            << QStringList{"0:a0", "1:a1", "2:a2",   "3:b3", "3:a3", "4:a4", "5:a5",
                           "6:a6", "7:a7", "8:a8",   "9:b9", "9:a9", "0:a0", "9:b9",
                           "9:a9", "loop", "finish", "9:b9", "9:a9", "9:b9", "9:a9"};
        QTest::newRow("loop: stopIndex picks the rest frame")
            << walk << 1 << 0 << 9 << 4 << QList<double>{8, 2, 1}
            << QStringList{"0:a0", "1:a1", "2:a2", "3:b3", "3:a3", "4:a4", "5:a5",   "6:a6", "7:a7",
                           "8:a8", "9:b9", "9:a9", "0:a0", "4:a4", "loop", "finish", "4:a4"};
        QTest::newRow("loop: two loops finish on the second wrap")
            << walk << 2 << 6 << 9 << -1 << QList<double>{0, 2, 2, 2}
            << QStringList{"0:a0", "1:a1", "2:a2", "3:b3", "3:a3", "4:a4", "5:a5", "6:a6", "7:a7",
                           "8:a8", "9:b9", "9:a9", "0:a0", "1:a1", "2:a2", "3:b3", "3:a3", "4:a4",
                           "5:a5", "6:a6", "7:a7", "loop", "8:a8", "9:b9", "9:a9", "0:a0", "1:a1",
                           "2:a2", "3:b3", "3:a3", "4:a4", "5:a5", "9:b9", "9:a9", "loop", "finish"};
        QTest::newRow("names: animations in list order, passed frames first")
            << QStringList{"walk", "run"} << 1 << 0 << 9 << -1 << QList<double>{0, 2}
            << QStringList{"0:a0", "0:r0", "1:a1", "1:r1", "2:a2", "2:r2"};
    }

    void steps()
    {
        QFETCH(QStringList, names);
        QFETCH(int, loops);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, stopIndex);
        QFETCH(QList<double>, paints);
        QFETCH(QStringList, expected);

        std::vector<std::string> list;
        for (const QString& name : names)
            list.push_back(name.toStdString());
        parser->setStopIndex(stopIndex);
        QVERIFY(parser->play(list, loops, start, end, false));
        for (double frames : paints)
            paint(frames);
        QCOMPARE(events, expected);
    }

    // Frame ranges at the ends of the int range step by the same rules, computed wide.
    void extremeRanges_data()
    {
        addStepColumns();
        const QStringList walk{"walk"};
        QStringList allMarks;
        for (int i = 0; i < 10; ++i) {
            if (i == 3 || i == 9)
                allMarks << QString("%1:b%1").arg(i);
            allMarks << QString("%1:a%1").arg(i);
        }
        QTest::newRow("range: INT_MIN to INT_MAX wraps from -1 and rests on INT_MAX")
            << walk << 1 << INT_MIN << INT_MAX << -1 << QList<double>{0}
            << allMarks + QStringList{"loop", "finish"};
        QTest::newRow("range: INT_MIN to INT_MAX endless keeps stepping")
            << walk << 0 << INT_MIN << INT_MAX << -1 << QList<double>{0, 1, 1e9}
            << allMarks + QStringList{"loop"};
        QTest::newRow("range: INT_MAX to INT_MAX is empty and draws frame 0")
            << walk << 1 << INT_MAX << INT_MAX << -1 << QList<double>{0, 5} << QStringList{"0:a0", "0:a0"};
        QTest::newRow("range: INT_MAX - 2 to INT_MAX")
            << walk << 1 << INT_MAX - 2 << INT_MAX << -1 << QList<double>{0, 1, 1}
            << allMarks + allMarks + QStringList{"loop", "finish"}; // the wrap passes over 0 to 9 again
        QTest::newRow("rest: stopIndex INT_MAX")
            << walk << 1 << 0 << 3 << INT_MAX << QList<double>{2, 2, 0}
            << allMarks + QStringList{"0:a0", "loop", "finish"}; // 0 to 2 drawn, 3 to 9 and 0 passed over
    }

    void extremeRanges() { steps(); }

    // A playback that rests on INT_MAX and is played again without a reload wraps at once,
    // passing over nothing beyond the int range.
    void restOnIntMaxThenPlayAgain()
    {
        parser->setStopIndex(INT_MAX);
        QVERIFY(parser->play({"walk"}, 1, 0, 3, false));
        paint(2);
        paint(2);
        QCOMPARE(parser->getLastFrame(), INT_MAX);
        QVERIFY(parser->play({"walk"}, 1, 0, 3, false));
        events.clear();
        paint(0);
        QCOMPARE(events, (QStringList{"loop", "finish"}));
        QCOMPARE(parser->getLastFrame(), INT_MAX);
    }

    void finishedStateStopsStepping()
    {
        QVERIFY(parser->play({"walk"}, 1, 0, 9, false));
        paint(8);
        paint(2);
        QVERIFY(parser->isPaused());
        QVERIFY(!parser->isPlaying());
        QCOMPARE(parser->getLastFrame(), 9);
        QCOMPARE(events.count("loop"), 1);
        QCOMPARE(events.count("finish"), 1);
        events.clear();
        paint(100);
        QCOMPARE(events, (QStringList{"9:b9", "9:a9"}));
    }

    // The previous playback's last frame survives play: the first step of the next one wraps.
    void playWithoutReloadWrapsAtOnce()
    {
        QVERIFY(parser->play({"walk"}, 0, 0, 9, false));
        paint(6);
        QVERIFY(parser->play({"walk"}, 1, 0, 9, false));
        events.clear();
        paint(1);
        QCOMPARE(events,
                 (QStringList{"7:a7", "8:a8", "9:b9", "9:a9", "0:a0", "9:b9", "9:a9", "loop", "finish"}));

        QVERIFY(parser->reload({"doc"}, dir.path().toStdString(), 1.0f, false));
        QVERIFY(parser->play({"walk"}, 1, 0, 9, false));
        events.clear();
        paint(1);
        QCOMPARE(events, (QStringList{"0:a0", "1:a1"}));
    }

    void markRecordCarriesACopyOfTheItem()
    {
        RezuvEvarEventData seen;
        parser->setEventCallback([&](RezuvEvarEvent e, RezuvEvarEventData* d) {
            if (e == FlashEventMark && d->frameIndex == 2) {
                seen.frameIndex = d->frameIndex;
                seen.mark = d->mark;
                seen.item = new FrameItem(*d->item);
            }
        });
        QVERIFY(parser->play({"walk"}, 1, 2, 3, false));
        paint(0);
        QVERIFY(seen.item);
        QCOMPARE(seen.frameIndex, 2);
        QCOMPARE(seen.mark, std::string("a2"));
        QCOMPARE(seen.item->mark, std::string("a2"));
        QVERIFY(seen.item->texName.empty());
        QCOMPARE(seen.item->x, 2.0f);
        QCOMPARE(seen.item->y, -2.0f);
        QCOMPARE(seen.item->color, QColor(10, 20, 30, 40));
    }

    void clockRefusesWhenUnloaded()
    {
        testsupport::MessageCapture log;
        FlashDataParser unloaded;
        unloaded.increaseTotalTime(1.0);
        QVERIFY(log.contains("[ERROR] call increaseTotalTime when init error"));
        QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        QVERIFY(!unloaded.tick(&painter));
    }

    // A handler that breaks the receiver rule must not crash the step that raised it.
    void handlersThatReloadOrPlayDoNotCrash_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("mark") << int(FlashEventMark);
        QTest::newRow("loop") << int(FlashEventLoop);
        QTest::newRow("finish") << int(FlashEventFinish);
    }

    void handlersThatReloadOrPlayDoNotCrash()
    {
        QFETCH(int, kind);
        const std::string path = dir.path().toStdString();
        const std::string other = otherDir.path().toStdString();
        QVERIFY(testsupport::writeTimelinePackage(otherDir.path()));
        int calls = 0;
        parser->setEventCallback([&](RezuvEvarEvent e, RezuvEvarEventData*) {
            if (int(e) != kind || ++calls > 20)
                return;
            // Alternate packages so every call frees what the step was walking.
            parser->reload({"doc"}, calls % 2 ? other : path, 1.0f, false);
            parser->play({"walk", "run"}, 1, 0, 9, false);
        });
        QVERIFY(parser->play({"walk", "run"}, 1, 0, 9, false));
        for (int i = 0; i < 30; ++i)
            paint(3);
        QVERIFY(calls > 0);
    }

    void handlersThatChangeTheSink_data()
    {
        QTest::addColumn<int>("kind"); // the event whose handler changes the sink
        QTest::addColumn<int>("change");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("replace: from the start event")
            << int(FlashEventStart) << int(ReplaceSink) << routed(0, "second");
        QTest::newRow("replace: from a mark event")
            << int(FlashEventMark) << int(ReplaceSink) << routed(1, "second");
        QTest::newRow("replace: from the loop event")
            << int(FlashEventLoop) << int(ReplaceSink) << routed(8, "second");
        QTest::newRow("replace: from the finish event")
            << int(FlashEventFinish) << int(ReplaceSink) << routed(9, "second");
        QTest::newRow("clear: from the loop event") << int(FlashEventLoop) << int(ClearSink) << routed(8, "");
        QTest::newRow("signal: back to onEvent from the loop event, through the view")
            << int(FlashEventLoop) << int(RestoreSignal) << routed(8, "signal");
    }

    void handlersThatChangeTheSink()
    {
        QFETCH(int, kind);
        QFETCH(int, change);
        QFETCH(QStringList, expected);
        const QStringList seen = change == RestoreSignal
                                     ? eventsThroughView(RezuvEvarEvent(kind))
                                     : eventsThroughParser(RezuvEvarEvent(kind), SinkChange(change));
        QCOMPARE(seen, expected);
    }

    // A handler with state of its own keeps it from one event to the next.
    void handlerKeepsItsState()
    {
        QStringList seen;
        parser->setEventCallback([&seen, calls = 0](RezuvEvarEvent e, RezuvEvarEventData* d) mutable {
            seen << QString("%1 %2").arg(++calls).arg(describe(e, d));
        });
        QVERIFY(parser->play({"run"}, 1, 0, 2, false));
        parser->raiseStartEvent();
        paint(0);
        paint(1);
        paint(1);
        QCOMPARE(seen, (QStringList{"1 start", "2 0:r0", "3 1:r1", "4 2:r2", "5 3:r3", "6 4:r4", "7 2:r2",
                                    "8 loop", "9 finish"}));
    }

private:
    // The sink scenario on the parser, painted as the widget does; the first sink makes the change.
    QStringList eventsThroughParser(RezuvEvarEvent at, SinkChange change)
    {
        QStringList seen;
        parser->setEventCallback(changingSink(seen, "first", at, [&] {
            if (change == ReplaceSink)
                parser->setEventCallback(changingSink(seen, "second", at, [] {}));
            else
                parser->setEventCallback(EventCallback());
        }));
        parser->play({"run"}, 0, 3, 4, false);
        parser->raiseStartEvent();
        paint(0);
        parser->play({"run"}, 1, 0, 2, false);
        parser->raiseStartEvent();
        paint(0);
        paint(0);
        return seen;
    }

    // The same scenario on a view, whose host handler gives the events back to onEvent.
    QStringList eventsThroughView(RezuvEvarEvent at)
    {
        QStringList seen;
        RezuvEvar view(nullptr);
        view.resize(16, 16);
        connect(&view, &RezuvEvar::onEvent,
                [&](RezuvEvarEvent e, RezuvEvarEventData* d) { seen << "signal: " + describe(e, d); });
        view.setEventCallback(changingSink(seen, "first", at, [&] { view.setEventCallback({}); }));
        view.reload("doc", dir.path().toStdString(), 1.0f, false);
        // Each paint after a play measures next to no time: the run's 4 frames per second keep
        // it on the play's start frame.
        view.play({"run"}, 0, 3, 4, false);
        view.grab();
        view.play({"run"}, 1, 0, 2, false);
        view.grab();
        view.grab();
        return seen;
    }

    QTemporaryDir dir;
    QTemporaryDir otherDir;
    std::unique_ptr<FlashDataParser> parser;
    QStringList events;
};

QTEST_MAIN(TimelineTest)
#include "tst_Timeline.moc"
