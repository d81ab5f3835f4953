// SPDX-License-Identifier: MIT
#pragma once

// What the download service still holds, as a test waits for it to settle.

#include "package/DownloaderThread.h"

#include <QMutexLocker>

namespace testsupport {

// No request is waiting for an answer.
inline bool registryEmpty()
{
    QMutexLocker lock(&marlu::downloadRegistryMutex);
    return marlu::downloadRegistry.empty();
}

} // namespace testsupport
