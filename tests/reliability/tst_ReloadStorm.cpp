// SPDX-License-Identifier: MIT
// Event handlers that turn the view over while it paints: a reload of another package on
// every finish, and play and reload called from every kind of event.

#include "ReliabilitySupport.h"
#include "TestPixels.h"
#include "ViewClock.h"

#include <marlu/RezuvEvar.h>

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <vector>

namespace {

const QColor kColours[] = {QColor(230, 30, 30), QColor(30, 210, 30), QColor(30, 30, 230)};
constexpr int kPackages = 3;
constexpr int kFrameMs = 1000 / 60; // a frame of the packages, which play at 60 frames a second

std::string packageName(int index)
{
    return "s" + std::to_string(index % kPackages);
}

// A shown view with a handler that sees every event.
struct StormView
{
    marlu::RezuvEvar view{nullptr};
    std::vector<marlu::RezuvEvarEvent> events;
    std::string current;    // the package the view was last asked to load
    QStringList marks;      // every mark, in order
    QStringList strayMarks; // marks that do not belong to current
    std::function<void(marlu::RezuvEvarEvent)> onEvent;

    StormView()
    {
        view.resize(40, 40);
        view.setEventCallback([this](marlu::RezuvEvarEvent e, marlu::RezuvEvarEventData* data) {
            events.push_back(e);
            if (e == marlu::FlashEventMark && data)
                marks << QString::fromStdString(data->mark);
            if (e == marlu::FlashEventMark && data && data->mark.rfind(current + ":", 0) != 0)
                strayMarks << QString::fromStdString(data->mark + " while " + current + " was loaded");
            if (onEvent)
                onEvent(e);
        });
        view.show();
    }

    bool load(const std::string& name, const QString& dir, int loops)
    {
        current = name;
        std::string toPlay = name;
        return view.reload(name, dir.toStdString(), 1.0f, false) && view.play(toPlay, loops, false);
    }

    int count(marlu::RezuvEvarEvent e) const { return int(std::count(events.begin(), events.end(), e)); }
};

} // namespace

class ReloadStormTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void reloadOnEveryFinish();
    void playFromTheStartHandler();
    void handlersTurnTheViewOver_data();
    void handlersTurnTheViewOver();

private:
    QTemporaryDir packages;
};

void ReloadStormTest::initTestCase()
{
    QVERIFY(packages.isValid());
    for (int p = 0; p < kPackages; ++p) {
        reliability::PackageSpec spec;
        spec.name = QString::fromStdString(packageName(p));
        spec.textures = 2;
        spec.textureSize = QSize(20, 20);
        spec.colour = kColours[p];
        spec.frames = 6;
        QVERIFY(reliability::writePackage(packages.path(), spec));
    }
}

void ReloadStormTest::reloadOnEveryFinish()
{
    constexpr int kReloads = 24;
    StormView storm;
    int reloads = 0;
    bool refused = false;
    storm.onEvent = [&](marlu::RezuvEvarEvent e) {
        if (e != marlu::FlashEventFinish || reloads == kReloads)
            return;
        ++reloads;
        refused = !storm.load(packageName(reloads), packages.path(), 1) || refused;
    };
    QVERIFY(storm.load(packageName(0), packages.path(), 1));
    QTRY_VERIFY2_WITH_TIMEOUT(storm.count(marlu::FlashEventFinish) == kReloads + 1,
                              "the view did not finish every package it was handed", 10000);
    QVERIFY2(!refused, "a reload or play from the finish handler was refused");
    QVERIFY2(storm.strayMarks.isEmpty(), qPrintable(storm.strayMarks.join(", ")));
    // Every finish is followed by the start of the next play.
    for (std::size_t i = 0; i + 1 < storm.events.size(); ++i) {
        if (storm.events[i] == marlu::FlashEventFinish)
            QCOMPARE(int(storm.events[i + 1]), int(marlu::FlashEventStart));
    }
    QCOMPARE(storm.count(marlu::FlashEventStart), kReloads + 1);
    const QColor last = kColours[kReloads % kPackages];
    QTRY_VERIFY2_WITH_TIMEOUT(testsupport::nearColour(storm.view.grab().toImage().pixel(20, 20), last, 3),
                              "the view does not show the package it loaded last", 10000);
}

void ReloadStormTest::playFromTheStartHandler()
{
    // A host that restarts the animation as it starts, and whose handler takes the time of
    // two frames. The restarted play runs from its first frame like any other; its clock must
    // not take the time of the restart for the time since the previous paint.
    StormView storm;
    testsupport::ViewClock clock(storm.view);
    QVERIFY(clock.isInstalled());
    bool restarted = false;
    storm.onEvent = [&](marlu::RezuvEvarEvent e) {
        if (e != marlu::FlashEventStart || restarted)
            return;
        restarted = true;
        clock.advance(2 * kFrameMs);
        std::string name = storm.current;
        QVERIFY(storm.view.play(name, 1, false));
    };
    QVERIFY2(QTest::qWaitForWindowExposed(&storm.view), "the view was not shown");
    QVERIFY(storm.load(packageName(0), packages.path(), 1));
    // Three paints a frame, each a third of a frame after the one before.
    for (int paint = 0; storm.count(marlu::FlashEventFinish) == 0; ++paint) {
        QVERIFY2(paint < 300, "the restarted play did not finish");
        storm.view.repaint();
        clock.advance(kFrameMs / 3);
    }
    QVERIFY(restarted);
    QTRY_VERIFY2(!testsupport::repaintTimerRuns(storm.view), "the finished view keeps its repaint timer");
    testsupport::deliverPostedEvents();
    QCOMPARE(storm.count(marlu::FlashEventFinish), 1);
    // Paints within one frame each draw it and raise its mark again; repeats of one mark in a
    // row count once.
    QStringList distinct;
    for (const QString& mark : storm.marks)
        if (distinct.isEmpty() || distinct.last() != mark)
            distinct << mark;
    QCOMPARE(distinct, QStringList({"s0:0", "s0:3"}));
}

void ReloadStormTest::handlersTurnTheViewOver_data()
{
    QTest::addColumn<int>("kind"); // the event kind that acts; -1 for all of them
    QTest::addColumn<QString>("action");
    const QList<QPair<QString, int>> kinds{{"start", marlu::FlashEventStart},
                                           {"loop", marlu::FlashEventLoop},
                                           {"mark", marlu::FlashEventMark},
                                           {"finish", marlu::FlashEventFinish},
                                           {"every event", -1}};
    for (const auto& kind : kinds) {
        for (const QString action : {"play again", "play an unknown name", "reload the same and play",
                                     "reload another and play", "reload another without play"})
            QTest::newRow(qPrintable(kind.first + ": " + action)) << kind.second << action;
    }
}

void ReloadStormTest::handlersTurnTheViewOver()
{
    QFETCH(int, kind);
    QFETCH(QString, action);
    constexpr int kActions = 30;
    StormView storm;
    int actions = 0;
    storm.onEvent = [&](marlu::RezuvEvarEvent e) {
        if ((kind != -1 && e != kind) || actions == kActions)
            return;
        ++actions;
        const std::string dir = packages.path().toStdString();
        if (action == "play again") {
            std::string name = storm.current;
            storm.view.play(name, 2, false);
        } else if (action == "play an unknown name") {
            std::string name = "no such animation";
            storm.view.play(name, 2, false); // refused; the current play goes on
        } else if (action == "reload the same and play") {
            storm.load(storm.current, packages.path(), 2);
        } else if (action == "reload another and play") {
            storm.load(packageName(actions), packages.path(), 2);
        } else {
            // Loaded but not played: the view stays still until it is played again.
            storm.current = packageName(actions);
            storm.view.reload(storm.current, dir, 1.0f, false);
        }
    };
    QVERIFY(storm.load(packageName(0), packages.path(), 2));
    const bool stops = action == "reload another without play";
    QTRY_VERIFY2_WITH_TIMEOUT(actions == kActions || storm.count(marlu::FlashEventFinish) > 0
                                  || (stops && actions > 0),
                              "the view stopped raising events", 10000);
    // Whatever the storm left, the view plays its package to the end when asked.
    const int finishes = storm.count(marlu::FlashEventFinish);
    storm.onEvent = nullptr;
    QVERIFY(storm.load(storm.current, packages.path(), 1));
    QTRY_VERIFY2_WITH_TIMEOUT(storm.count(marlu::FlashEventFinish) > finishes,
                              "the view did not play to its end after the storm", 10000);
    QVERIFY2(storm.strayMarks.isEmpty(), qPrintable(storm.strayMarks.join(", ")));
}

QTEST_MAIN(ReloadStormTest)
#include "tst_ReloadStorm.moc"
