// SPDX-License-Identifier: MIT
#include "render/DecodePool.h"

#include "common/ApplicationTeardown.h"
#include "common/Logging.h"

#include <QDebug>
#include <QImageReader>

#include <algorithm>
#include <exception>
#include <utility>

namespace marlu {

namespace {

// The jobs that a job run on the caller's thread hands on, run after it rather than inside it,
// so that a pass without threads does not nest one job in the other.
thread_local std::deque<std::function<void()>>* callerJobs = nullptr;

void runOnCaller(std::function<void()> job)
{
    if (callerJobs) {
        callerJobs->push_back(std::move(job));
        return;
    }
    std::deque<std::function<void()>> queue;
    callerJobs = &queue;
    job();
    job = nullptr;
    while (!queue.empty()) {
        std::function<void()> next = std::move(queue.front());
        queue.pop_front();
        next();
    }
    callerJobs = nullptr;
}

} // namespace

DecodePool& DecodePool::instance()
{
    static DecodePool pool;
    return pool;
}

DecodePool::DecodePool()
    : size(int(std::max(1u, std::thread::hardware_concurrency())))
{
    // Made before the pool, so destroyed after it: Qt's image plugin loader and the category
    // that the jobs log on.
    QImageReader::supportedImageFormats();
    lcRezuvRender();
}

void DecodePool::hookApplicationTeardown()
{
    marlu::hookApplicationTeardown(hooked, &DecodePool::quiesce);
}

void DecodePool::quiesce()
{
    DecodePool& pool = instance();
    pool.hooked = false; // the next application object is hooked again
    pool.quiescing = true;
    {
        // The jobs never wait for this thread, and under quiescing each ends at once.
        std::unique_lock<std::mutex> lock(pool.mutex);
        pool.idle.wait(lock, [&pool] { return pool.closing || (pool.jobs.empty() && pool.busy == 0); });
    }
    pool.quiescing = false;
}

DecodePool::~DecodePool()
{
    quiescing = true; // the jobs still running do no more work
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
        dropped.swap(jobs);
    }
    wake.notify_all();
    dropped.clear(); // without the lock: what the jobs hold may be freed here
    for (std::thread& thread : threads)
        thread.join();
}

void DecodePool::run(std::function<void()> job, bool urgent)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (closing) {
        lock.unlock();
        return; // job goes here, without the lock
    }
    startThreads();
    if (threads.empty()) {
        lock.unlock();
        runOnCaller(std::move(job));
        return;
    }
    if (urgent)
        jobs.push_front(std::move(job));
    else
        jobs.push_back(std::move(job));
    lock.unlock();
    wake.notify_one();
}

void DecodePool::startThreads()
{
    if (!threads.empty())
        return;
    try {
        threads.reserve(std::size_t(size));
        for (int i = 0; i < size; ++i)
            threads.emplace_back([this] { work(); });
    } catch (const std::exception& e) {
        qCWarning(lcRezuvRender) << "[Flash]" << e.what(); // the threads made so far serve alone
    }
}

void DecodePool::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return closing || !jobs.empty(); });
        if (closing)
            return;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        ++busy;
        lock.unlock();
        job();
        job = nullptr; // its captures go before the lock is taken again
        lock.lock();
        if (--busy == 0 && jobs.empty())
            idle.notify_all();
    }
}

} // namespace marlu
