// SPDX-License-Identifier: MIT
#pragma once

// Waiting until the shared decode pool has ended every job it held, so that no texture pass
// of a test outlives it (and logs into the next test's data or about a folder that is gone).

#include "render/DecodePool.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace testsupport {

// Returns once every job that the decode pool held, queued or running, has ended: one blocker
// per pool thread goes behind them, and each is held until all of them run at once, which no
// earlier job can be doing then. False when the blockers did not all run within a minute.
inline bool drainDecodePool()
{
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0;
        int done = 0;
    };
    marlu::DecodePool& pool = marlu::DecodePool::instance();
    const int threads = pool.threadCount();
    const auto gate = std::make_shared<Gate>();
    const auto bound = std::chrono::minutes(1);
    for (int i = 0; i < threads; ++i) {
        pool.run(
            [gate, threads, bound] {
                std::unique_lock<std::mutex> lock(gate->mutex);
                ++gate->running;
                gate->changed.notify_all();
                gate->changed.wait_for(lock, bound, [&] { return gate->running == threads; });
                ++gate->done;
                gate->changed.notify_all();
            },
            false);
    }
    std::unique_lock<std::mutex> lock(gate->mutex);
    return gate->changed.wait_for(lock, bound, [&] { return gate->done == threads; })
           && gate->running == threads;
}

// A job running as the pool is drained may queue one more (the decode after a header): the
// second drain sees that one end too.
inline bool drainDecodePoolTwice()
{
    return drainDecodePool() && drainDecodePool();
}

} // namespace testsupport
