// SPDX-License-Identifier: MIT
#pragma once

// Shared setup of the fuzz targets: a GUI application object for QPixmap, on the offscreen
// platform, and a message handler that keeps the library's log lines off the fuzzer's output.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QtGlobal>

#include <cstdlib>

namespace fuzzsupport {

inline void dropMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // A fatal message must still end the run where it happened.
    if (type == QtFatalMsg) {
        QByteArray text = message.toLocal8Bit();
        std::fprintf(stderr, "fatal: %s\n", text.constData());
        std::abort();
    }
}

// Creates the one application object of the process; it lives until the process ends.
inline void startApplication()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "rezuv-fuzz";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    // Qt sets up its fonts, image readers and painting engines on first use and keeps them;
    // done here, none of that counts against the first input that paints or decodes.
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.drawText(QPointF(2, 12), QStringLiteral("x"));
        painter.drawImage(QPointF(1, 1), image.copy(0, 0, 4, 4));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QImage::fromData(png);
    if (qEnvironmentVariableIsEmpty("REZUV_FUZZ_VERBOSE"))
        qInstallMessageHandler(dropMessage);
}

// A directory of its own for this process below the system's temporary directory.
inline QString scratchDir(const QString& what)
{
    const QString dir = QDir::tempPath() + QStringLiteral("/rezuv-fuzz-%1-%2").arg(what).arg(QCoreApplication::applicationPid());
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

inline bool writeBytes(const QString& path, const char* data, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data, size) == size;
}

} // namespace fuzzsupport
