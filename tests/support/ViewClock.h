// SPDX-License-Identifier: MIT
#pragma once

// The paint clock of a view, moved by the test instead of the wall clock, and the event
// queue run dry, so that a test states what it waits for instead of sleeping.

#include "player/PlaybackController.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QObject>
#include <QPointer>

namespace testsupport {

// Installed in the controller of a view (a widget or an item, found among its children)
// for the life of this object; the view's paints then see only the time advance() adds.
class ViewClock
{
public:
    explicit ViewClock(QObject& view)
        : controller(view.findChild<marlu::PlaybackController*>())
    {
        if (controller)
            controller->setClock([this] { return now; });
    }
    ~ViewClock()
    {
        if (controller)
            controller->setClock(&QDateTime::currentMSecsSinceEpoch);
    }
    ViewClock(const ViewClock&) = delete;
    ViewClock& operator=(const ViewClock&) = delete;

    bool isInstalled() const { return controller; }
    void advance(qint64 ms) { now += ms; }
    // Whether the view's repaint timer runs; false once the view is gone.
    bool isTicking() const { return controller && controller->isTimerActive(); }

private:
    QPointer<marlu::PlaybackController> controller;
    qint64 now = 1000; // a paint time of 0 would mean "not running" to the controller
};

// Whether the repaint timer of a view (a widget or an item) runs.
inline bool repaintTimerRuns(const QObject& view)
{
    const auto* controller = view.findChild<marlu::PlaybackController*>();
    return controller && controller->isTimerActive();
}

// Delivers every event posted so far, deferred deletions among them: whatever they would
// raise has been raised when this returns.
inline void deliverPostedEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace testsupport
