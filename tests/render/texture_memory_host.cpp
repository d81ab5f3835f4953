// SPDX-License-Identifier: MIT
// A host whose one view registers every texture of a folder, with the texture memory of a
// view limited to LIMIT bytes, and waits for the loader. Run by tst_vFlashThread, which
// reads what this prints.
//
//   texture_memory_host FOLDER LIMIT
//
// Output on stdout: "loaded <count>" and "peak <bytes>", the process's peak resident size
// (VmHWM), after the pass.

#include "render/vFlashThread.h"

#include <marlu/RezuvEvarLimits.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {

qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    marlu::RezuvEvarLimits::setLimit(marlu::RezuvEvarLimits::TextureBytesPerView,
                                     QByteArray(argv[2]).toLongLong());

    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    marlu::vFlashThread thread;
    for (const QString& file : files)
        thread.addTexture(file, folder + "/" + file);
    thread.startLoading();
    thread.wait();
    int loaded = 0;
    for (const QString& file : files)
        loaded += thread.getPixmap(file).isNull() ? 0 : 1;
    std::printf("loaded %d\npeak %lld\n", loaded, static_cast<long long>(peakResidentBytes()));
    return 0;
}
