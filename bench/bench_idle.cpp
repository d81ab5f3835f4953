// SPDX-License-Identifier: MIT
// Views that have nothing to animate: hidden, in a minimised window, finished, paused. For
// each, the repaint timer's wake-ups and the CPU time per second, beside a view that plays.
// The goal for the idle ones is no wake-up at all.

#include "BenchSupport.h"

#include <marlu/RezuvEvar.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

namespace bench {

namespace {

constexpr int kViewSize = 240;

// Counts the timeouts of QTimer objects in the process: the view's repaint timer is one.
class TimerCounter : public QObject
{
public:
    long timeouts = 0;

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Timer && qobject_cast<QTimer*>(receiver))
            ++timeouts;
        return false;
    }
};

enum class Idle { Playing, Hidden, HiddenAncestor, Minimised, Finished, Paused };

void idle(benchmark::State& state, Idle how)
{
    const QString dir = ensurePackage("views", {"views"});
    const int seconds = options().quick ? 2 : 5;
    for (auto _ : state) {
        QWidget window;
        window.resize(kViewSize, kViewSize);
        auto* view = new marlu::RezuvEvar(&window);
        view->resize(kViewSize, kViewSize);
        if (!view->reload("views", dir.toStdString(), 1.0f, false))
            state.SkipWithError("reload failed");
        window.show();
        runEventLoop(300); // textures decode, the window gets its first paint
        const std::vector<std::string> names{"loop"};
        view->play(names, how == Idle::Finished ? 1 : 0, false);
        runEventLoop(200);
        switch (how) {
        case Idle::Playing: break;
        case Idle::Hidden: view->hide(); break;
        case Idle::HiddenAncestor: window.hide(); break;
        case Idle::Minimised: window.showMinimized(); break;
        case Idle::Finished: view->jumpToFrame(int(view->frameCount("loop")) - 2); break;
        case Idle::Paused: view->setPaused(true); break;
        }
        runEventLoop(500); // the finished one gets to its last loop

        TimerCounter counter;
        QCoreApplication::instance()->installEventFilter(&counter);
        const double cpu0 = processCpuSeconds();
        const double wall0 = wallSeconds();
        runEventLoop(seconds * 1000);
        const double cpu = processCpuSeconds() - cpu0;
        const double wall = wallSeconds() - wall0;
        QCoreApplication::instance()->removeEventFilter(&counter);

        state.SetIterationTime(wall);
        state.counters["wakeups_per_second"] = double(counter.timeouts) / wall;
        state.counters["cpu_per_second"] = cpu / wall;
        state.counters["finished"] = view->state() == marlu::RezuvEvar::Finished;
    }
}

} // namespace

void registerIdle()
{
    const std::vector<std::pair<const char*, Idle>> cases{{"playing", Idle::Playing},
                                                          {"hidden", Idle::Hidden},
                                                          {"hidden_ancestor", Idle::HiddenAncestor},
                                                          {"minimised", Idle::Minimised},
                                                          {"finished", Idle::Finished},
                                                          {"paused", Idle::Paused}};
    // One run each: some seconds of waiting are their own average.
    for (const auto& c : cases) {
        const Idle how = c.second;
        benchmark::RegisterBenchmark((std::string("idle/") + c.first).c_str(),
                                     [how](benchmark::State& s) { idle(s, how); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(1);
    }
}

} // namespace bench
