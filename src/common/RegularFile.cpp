// SPDX-License-Identifier: MIT
#include "common/RegularFile.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace marlu {

namespace {

// Where there is no descriptor to check (Qt's resources, systems without POSIX files): what
// QFile itself knows of the path.
RegularFileOpen openThroughQFile(QFile& file, const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return RegularFileOpen::Unreadable;
    if (!info.isFile())
        return RegularFileOpen::NotRegular;
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly) ? RegularFileOpen::Opened : RegularFileOpen::Unreadable;
}

} // namespace

RegularFileOpen openRegularFile(QFile& file, const QString& path)
{
    // Qt's resources are compiled into the application: never a FIFO or a device, and no
    // descriptor to check; QFile reads them in place.
    if (path.startsWith(QLatin1String(":/"))) {
        return openThroughQFile(file, path);
    }
#ifdef Q_OS_UNIX
    // O_NONBLOCK: an open of a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return RegularFileOpen::Unreadable;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return RegularFileOpen::NotRegular;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return RegularFileOpen::Unreadable;
    }
    return RegularFileOpen::Opened;
#else
    return openThroughQFile(file, path);
#endif
}

} // namespace marlu
