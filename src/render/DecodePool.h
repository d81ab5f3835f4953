// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace marlu {

// The threads that decode texture images for every view of the process, as many as the
// machine has cores, so that views loading at once share the cores instead of each taking a
// core's worth of decoders. Jobs run in the order given, urgent ones first. Plain standard
// threads and locks, which ThreadSanitizer sees. The pool ends explicitly as the process
// exits: its destructor runs the jobs still queued, then joins its threads.
class DecodePool
{
public:
    // The pool, created on first use; created by each loader before it hooks the exit, so
    // that it is destroyed after every pass has been ended.
    static DecodePool& instance();

    ~DecodePool();
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    int threadCount() const { return size; }
    // Runs job on one of the threads; urgent jobs go before every job still waiting. Once the
    // pool is ending, runs job on the caller's thread instead, so that no job is lost.
    void run(std::function<void()> job, bool urgent);

private:
    DecodePool();
    // Starts the threads on the first job; called with mutex held.
    void startThreads();
    void work();

    const int size;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs; // guarded by mutex
    std::vector<std::thread> threads;       // started on the first job, under mutex
    bool closing = false;                   // guarded by mutex
};

} // namespace marlu
