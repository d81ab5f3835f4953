// SPDX-License-Identifier: MIT
// Many views at once, and a thousand views that come and go while their textures decode.

#include "DecodePoolDrain.h"
#include "ReliabilitySupport.h"
#include "TestPixels.h"
#include "ViewClock.h"

#include <marlu/RezuvEvar.h>

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <malloc.h>

#include <memory>
#include <vector>

namespace {

const QColor kColours[] = {QColor(220, 20, 20),  QColor(20, 200, 20),  QColor(20, 20, 220),
                           QColor(200, 200, 20), QColor(20, 200, 200), QColor(200, 20, 200),
                           QColor(250, 130, 10), QColor(120, 60, 10),  QColor(90, 90, 90),
                           QColor(250, 250, 250)};
constexpr int kPackages = 10;

// What one view reported, in order.
struct Report
{
    std::vector<marlu::RezuvEvarEvent> events;
    QStringList marks;
    int count(marlu::RezuvEvarEvent e) const { return int(std::count(events.begin(), events.end(), e)); }
};

} // namespace

class StressTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void hundredViewsAtOnce();
    void thousandViewsComeAndGo();

private:
    QTemporaryDir packages;
};

void StressTest::initTestCase()
{
    // Decoding threads would otherwise allocate in arenas of their own, which the heap
    // figures below do not include.
    mallopt(M_ARENA_MAX, 1);
    QVERIFY(packages.isValid());
    for (int p = 0; p < kPackages; ++p) {
        reliability::PackageSpec spec;
        spec.name = QStringLiteral("p%1").arg(p);
        spec.textures = 2;
        spec.textureSize = QSize(24, 24);
        spec.colour = kColours[p];
        spec.frames = 8;
        QVERIFY(reliability::writePackage(packages.path(), spec));
    }
    // Large textures, so that a view is destroyed while its pass still decodes them.
    reliability::PackageSpec heavy;
    heavy.name = "heavy";
    heavy.textures = 6;
    heavy.textureSize = QSize(384, 384);
    heavy.colour = QColor(10, 120, 240);
    QVERIFY(reliability::writePackage(packages.path(), heavy));
}

void StressTest::hundredViewsAtOnce()
{
    constexpr int kViews = 100;
    std::vector<std::unique_ptr<marlu::RezuvEvar>> views;
    std::vector<Report> reports(kViews);
    for (int v = 0; v < kViews; ++v) {
        views.emplace_back(new marlu::RezuvEvar(nullptr));
        marlu::RezuvEvar& view = *views.back();
        Report& report = reports[v];
        view.setEventCallback([&report](marlu::RezuvEvarEvent e, marlu::RezuvEvarEventData* data) {
            report.events.push_back(e);
            if (e == marlu::FlashEventMark && data)
                report.marks << QString::fromStdString(data->mark);
        });
        view.resize(40, 40);
        view.move((v % 20) * 40, (v / 20) * 40);
        view.show();
        std::string name = QStringLiteral("p%1").arg(v % kPackages).toStdString();
        QVERIFY(view.reload(name, packages.path().toStdString(), 1.0f, false));
        QVERIFY(view.play(name, 2, false));
    }

    auto allFinished = [&] {
        for (const Report& report : reports)
            if (report.count(marlu::FlashEventFinish) == 0)
                return false;
        return true;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(allFinished(), "not every view finished its two loops within 120 s", 120000);
    // Later paints only redraw the rest frame; the ones already asked for run here.
    const auto ticking = [&] {
        for (const auto& view : views)
            if (testsupport::repaintTimerRuns(*view))
                return true;
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(!ticking(), "a finished view keeps its repaint timer", 10000);
    testsupport::deliverPostedEvents();

    for (int v = 0; v < kViews; ++v) {
        const Report& report = reports[v];
        const QString where = QStringLiteral("view %1").arg(v);
        QVERIFY2(!report.events.empty() && report.events.front() == marlu::FlashEventStart,
                 qPrintable(where));
        QVERIFY2(report.events.back() == marlu::FlashEventFinish,
                 qPrintable(where + ": an event after finish"));
        QCOMPARE(report.count(marlu::FlashEventStart), 1);
        QCOMPARE(report.count(marlu::FlashEventFinish), 1);
        QVERIFY2(report.count(marlu::FlashEventLoop) >= 1, qPrintable(where + ": no loop event"));
        const QString own = QStringLiteral("p%1:").arg(v % kPackages);
        for (const QString& mark : report.marks)
            QVERIFY2(mark.startsWith(own), qPrintable(where + " got the mark " + mark));
        QVERIFY2(!report.marks.isEmpty(), qPrintable(where + ": no mark"));
    }
    // Each view rests on its own package's texture, drawn at its centre.
    for (int v = 0; v < kViews; v += 9) {
        const QColor colour = kColours[v % kPackages];
        QTRY_VERIFY2_WITH_TIMEOUT(testsupport::nearColour(views[v]->grab().toImage().pixel(20, 20), colour,
                                                          3),
                                  qPrintable(QStringLiteral("view %1 does not show its texture").arg(v)),
                                  10000);
    }
}

void StressTest::thousandViewsComeAndGo()
{
    const std::string dir = packages.path().toStdString();
    QImage canvas(64, 64, QImage::Format_ARGB32_Premultiplied);
    auto cycle = [&] {
        auto* view = new marlu::RezuvEvar(nullptr);
        view->resize(64, 64);
        std::string name = "heavy";
        const bool loaded = view->reload(name, dir, 1.0f, false) && view->play(name, 0, false);
        view->render(&canvas);
        delete view; // its texture pass is still decoding, most of the time
        return loaded;
    };
    for (int i = 0; i < 20; ++i)
        QVERIFY(cycle());
    // The pass of a destroyed view frees its state as its last decode job ends.
    QVERIFY2(testsupport::drainDecodePoolTwice(), "the decode pool did not take up new jobs within a minute");
    testsupport::deliverPostedEvents();
    const qint64 baseline = reliability::heapInUse();

    for (int i = 0; i < 1000; ++i)
        QVERIFY2(cycle(), qPrintable(QStringLiteral("cycle %1 did not load and play").arg(i)));

    // A cycle that kept as little as 4 KB would leave 4 MB behind.
    constexpr qint64 kSlack = 4 << 20;
    qint64 now = 0;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (now = reliability::heapInUse()) <= baseline + kSlack,
        qPrintable(
            QStringLiteral("heap in use %1 bytes after 1000 cycles, %2 before").arg(now).arg(baseline)),
        30000);
    qInfo("heap in use: %lld bytes before the cycles, %lld after", baseline, now);
}

QTEST_MAIN(StressTest)
#include "tst_Stress.moc"
