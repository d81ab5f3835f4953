// SPDX-License-Identifier: MIT
#include "render/DecodePool.h"

#include "common/Logging.h"

#include <QDebug>
#include <QImageReader>

#include <algorithm>
#include <exception>
#include <utility>

namespace marlu {

DecodePool& DecodePool::instance()
{
    static DecodePool pool;
    return pool;
}

DecodePool::DecodePool()
    : size(int(std::max(1u, std::thread::hardware_concurrency())))
{
    // Constructs Qt's image plugin loader before the pool, so that it is destroyed after it.
    QImageReader::supportedImageFormats();
}

DecodePool::~DecodePool()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
    }
    wake.notify_all();
    // The threads take the jobs still queued before they leave; joined without the lock.
    for (std::thread& thread : threads)
        thread.join();
}

void DecodePool::run(std::function<void()> job, bool urgent)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!closing)
        startThreads();
    // Ending, or no thread could be made (the system refused): the caller runs it.
    if (closing || threads.empty()) {
        lock.unlock();
        job();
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
        qCInfo(lcRezuvRender) << "[Flash]" << e.what(); // the threads made so far serve alone
    }
}

void DecodePool::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return closing || !jobs.empty(); });
        if (jobs.empty())
            return; // closing, and nothing left to run
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr; // its captures go before the lock is taken again
        lock.lock();
    }
}

} // namespace marlu
