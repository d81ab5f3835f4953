// SPDX-License-Identifier: MIT
// quick_memory_host SIDE PACKAGE_DIR: shows the item at side x side units in a 240 x 240 window,
// playing the sample's star for a second, then prints "peak <kB>": the process's peak resident
// memory (VmHWM), which the memory test bounds. A process of its own, so that the figure is
// the item's alone.

#include <marlu/RezuvEvarItem.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTextStream>
#include <QtTest>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const qreal side = QString::fromLocal8Bit(argv[1]).toDouble();
    QQuickWindow window;
    window.resize(240, 240);
    auto* item = new marlu::RezuvEvarItem(window.contentItem());
    item->setSize(QSizeF(side, side));
    item->setPosition(QPointF(120 - side / 2, 120 - side / 2));
    item->setPackageDir(QString::fromLocal8Bit(argv[2]));
    item->setDocuments({"star"});
    item->setAnimations({"star"});
    item->setLoops(0);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 3;
    item->reload();
    if (!item->play())
        return 4;
    int frames = 0;
    // From the render thread under a threaded loop: counted on the GUI thread.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&frames]() { ++frames; }, Qt::QueuedConnection);
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 1000)
        QTest::qWait(20);
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 5;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            QTextStream(stdout) << "peak " << line.mid(6).trimmed().split(' ').front() << " frames " << frames
                                << "\n";
            return 0;
        }
    }
    return 6;
}
