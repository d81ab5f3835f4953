// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace marlu {

// The threads that load texture images for every view of the process, as many as the machine
// has cores, so that views loading at once share the cores instead of each taking a core's
// worth of decoders. Jobs run in the order given, urgent ones first. No job waits for another.
//
// The pool is where the texture loading meets the end of the process, and the only place. As
// an application object goes, the pool ends its work: its jobs do nothing more (ending() is
// true), so every pass ends, and the teardown waits for the jobs that run, so that no decode
// logs or reads a file while the host takes down what it set up (its message handler, say). It
// is made on first use, after what its jobs use (Qt's image plugins, the render log category),
// so that it goes before them; as it goes it drops the jobs still queued, which frees what
// they hold, and joins its threads, each after the one job it may be running.
class DecodePool
{
public:
    static DecodePool& instance();

    ~DecodePool();
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    int threadCount() const { return size; }
    // Ends the pool's work at the teardown of the current application object (see above);
    // called on the GUI thread by every texture cache as it is made. Once per application object.
    void hookApplicationTeardown();
    // True while the pool ends its work: a job then does nothing but hand back what it holds.
    bool ending() const { return quiescing; }

    // Runs job on one of the threads; urgent jobs go before every job still waiting. When no
    // thread could be made, runs it on the caller's thread, after the job that thread is
    // running, if any. Once the pool is ending, drops it.
    void run(std::function<void()> job, bool urgent);

private:
    DecodePool();
    // Starts the threads on the first job; called with mutex held.
    void startThreads();
    void work();
    // Lets the queued jobs run without work and waits until no job runs.
    static void quiesce();

    const int size;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs; // guarded by mutex
    std::vector<std::thread> threads;       // started on the first job, under mutex
    bool closing = false;                   // guarded by mutex
    int busy = 0;                           // guarded by mutex: jobs running
    std::condition_variable idle;           // busy fell to 0 with no job queued
    std::atomic_bool quiescing{false};
    std::atomic_bool hooked{false}; // to the current application object's teardown
};

} // namespace marlu
