// SPDX-License-Identifier: MIT
#include "package/InstallWorker.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QObject>

namespace marlu {

InstallWorker::~InstallWorker()
{
    stop();
}

void InstallWorker::post(std::function<void()> job)
{
    QMutexLocker lock(&mutex);
    if (!context) {
        context.reset(new QObject);
        context->moveToThread(&thread);
        thread.setObjectName(QStringLiteral("rezuvevar install"));
        thread.start();
    }
    QMetaObject::invokeMethod(context.get(), std::move(job), Qt::QueuedConnection);
}

void InstallWorker::stop()
{
    std::unique_ptr<QObject> ended;
    {
        QMutexLocker lock(&mutex);
        if (!context)
            return;
        // Queued behind the jobs: they all run before the thread's event loop ends.
        QThread* worker = &thread;
        QMetaObject::invokeMethod(
            context.get(), [worker] { worker->quit(); }, Qt::QueuedConnection);
        ended = std::move(context);
    }
    thread.wait();
    // The thread has ended: its object can go from here.
}

} // namespace marlu
