// SPDX-License-Identifier: MIT
#pragma once

// A call made from a thread of its own, as a host that breaks the thread rule makes it.

#include "MessageCapture.h"

#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>

namespace testsupport {

// Runs call on a new thread and waits up to five seconds for it; the log lines it wrote, or
// one line "the thread did not finish" when it hangs.
inline QStringList logOffThread(const std::function<void()>& call)
{
    MessageCapture log;
    const std::unique_ptr<QThread> thread(QThread::create(call));
    thread->start();
    if (!thread->wait(5000))
        return {QStringLiteral("the thread did not finish")};
    return log.all();
}

} // namespace testsupport
