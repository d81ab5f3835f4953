// SPDX-License-Identifier: MIT
#pragma once

#include <QMutex>
#include <QThread>

#include <functional>
#include <memory>

class QObject;

namespace marlu {

// The thread that installs downloaded archives: jobs run one after the other, in the order
// they were posted, never on the thread that posts them. The thread starts with the first job
// and runs until stop(); a job after a stop starts it again.
class InstallWorker
{
public:
    InstallWorker() = default;
    // Runs the jobs still queued, then ends the thread.
    ~InstallWorker();
    InstallWorker(const InstallWorker&) = delete;
    InstallWorker& operator=(const InstallWorker&) = delete;

    // Queues job for the worker thread. Any thread.
    void post(std::function<void()> job);
    // Lets the queued jobs run, then ends the thread and waits for it. Not from a job.
    void stop();

private:
    QMutex mutex; // guards the two members below; never held while a job runs
    QThread thread;
    std::unique_ptr<QObject> context; // lives in the worker thread; its events are the jobs
};

} // namespace marlu
