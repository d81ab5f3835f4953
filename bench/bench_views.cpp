// SPDX-License-Identifier: MIT
// Views playing a 60 fps animation for some seconds: the CPU time of 20 against 1, and
// whether the frame index of every view follows wall-clock time. Every frame of the
// animation carries a mark, so the last mark raised in a paint names the frame it drew.

#include "BenchSupport.h"

#include <marlu/RezuvEvar.h>

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace bench {

namespace {

constexpr int kViewWidth = 320;
constexpr int kViewHeight = 240;

// What one view drew, paint by paint.
class ViewRecord : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            closePaint();
            paintMs = QDateTime::currentMSecsSinceEpoch();
        }
        return false;
    }

    void onEvent(marlu::RezuvEvarEvent e, marlu::RezuvEvarEventData* data)
    {
        if (e == marlu::FlashEventStart) {
            startMs = QDateTime::currentMSecsSinceEpoch();
            paints.clear();
            drawn = -1;
        } else if (e == marlu::FlashEventMark && data && data->mark.size() > 1 && data->mark[0] == 'f') {
            drawn = data->frameIndex;
        }
    }

    // The last mark of a paint is the frame it drew (marks of skipped frames come first).
    void closePaint()
    {
        if (paintMs != 0 && drawn >= 0 && startMs != 0)
            paints.push_back({paintMs - startMs, drawn});
        drawn = -1;
        paintMs = 0;
    }

    struct Paint
    {
        qint64 sinceStartMs;
        int frame;
    };
    std::vector<Paint> paints;
    qint64 startMs = 0;
    qint64 paintMs = 0;
    int drawn = -1;
};

// Largest distance in frames, around the loop, between a drawn frame and the frame of
// the wall-clock time of its paint.
int largestDeviation(const ViewRecord& record, double frameRate, int loopFrames)
{
    int worst = 0;
    for (const ViewRecord::Paint& p : record.paints) {
        const int expected = int(double(p.sinceStartMs) / 1000.0 * frameRate + 0.5) % loopFrames;
        int d = std::abs(p.frame - expected) % loopFrames;
        d = std::min(d, loopFrames - d);
        worst = std::max(worst, d);
    }
    return worst;
}

void views(benchmark::State& state, int count)
{
    const QString dir = ensurePackage("views", {"views"});
    const QJsonObject m = manifest(dir);
    const double frameRate = m["frameRate"].toDouble();
    const int loopFrames = m["frames"].toInt();
    const int seconds = options().quick ? 3 : 10;

    for (auto _ : state) {
        std::vector<std::unique_ptr<marlu::RezuvEvar>> viewList;
        std::vector<std::unique_ptr<ViewRecord>> records;
        for (int i = 0; i < count; ++i) {
            viewList.emplace_back(new marlu::RezuvEvar(nullptr));
            records.emplace_back(new ViewRecord);
            marlu::RezuvEvar* view = viewList.back().get();
            ViewRecord* record = records.back().get();
            view->resize(kViewWidth, kViewHeight);
            view->move(40 + (i % 5) * (kViewWidth + 8), 40 + (i / 5) * (kViewHeight + 8));
            view->installEventFilter(record);
            view->setEventCallback(
                [record](marlu::RezuvEvarEvent e, marlu::RezuvEvarEventData* data) { record->onEvent(e, data); });
            if (!view->reload("views", dir.toStdString(), 1.0f, false))
                state.SkipWithError("reload failed");
            view->show();
        }
        runEventLoop(500); // textures decode, windows get their first paint

        const std::vector<std::string> names{"loop"};
        for (auto& view : viewList)
            view->play(names, 0, false);
        const double cpu0 = processCpuSeconds();
        const double wall0 = wallSeconds();
        runEventLoop(seconds * 1000);
        const double cpu = processCpuSeconds() - cpu0;
        const double wall = wallSeconds() - wall0;

        int deviation = 0;
        double fewestPaints = 1e9;
        for (auto& record : records) {
            record->closePaint();
            deviation = std::max(deviation, largestDeviation(*record, frameRate, loopFrames));
            fewestPaints = std::min(fewestPaints, double(record->paints.size()) / wall);
        }
        for (std::size_t i = 0; i < viewList.size(); ++i)
            viewList[i]->removeEventFilter(records[i].get());
        viewList.clear();
        state.SetIterationTime(wall);
        state.counters["views"] = count;
        state.counters["cpu_seconds"] = cpu;
        state.counters["wall_seconds"] = wall;
        state.counters["max_frame_deviation"] = deviation;
        state.counters["min_paints_per_second"] = fewestPaints;
    }
}

} // namespace

void registerViews()
{
    for (int count : {1, 20}) {
        benchmark::RegisterBenchmark(("views/" + std::to_string(count)).c_str(),
                                     [count](benchmark::State& s) { views(s, count); })
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(1);
    // One run each: ten seconds of playing is its own average.
    }
}

} // namespace bench
