// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QString>

namespace marlu {

// How openRegularFile went.
enum class RegularFileOpen {
    Opened,     // file is open for reading
    Unreadable, // missing, or refused by the system
    NotRegular, // a FIFO, a device, a directory or a socket: never read
};

// Opens path read-only, but only when it is a regular file (a symbolic link counts as what it
// points to). Opening a FIFO waits for a writer, and a device such as /dev/zero never ends, so
// neither may reach a reader. On POSIX the file is opened without blocking and checked through
// its descriptor, so nothing can be swapped in between the check and the open. A path that
// starts with ":/" is one of Qt's resources, read through QFile.
RegularFileOpen openRegularFile(QFile& file, const QString& path);

} // namespace marlu
