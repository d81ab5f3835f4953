// SPDX-License-Identifier: MIT
// rezuv-qml: the QML example window around the Qt Quick item, on the sample package. With
// --frames it renders that many frames of the window into --out instead of staying open.

#include "SamplePackage.h"

#include <marlu/RezuvEvarItem.h>

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>

#include <memory>

namespace {

// 1000 / 12 is 83.3, cut to the whole milliseconds QTimer takes.
constexpr int kFrameMs = 83; // about the sample's 12 frames per second

// Grabs the window's content frame by frame into out/qml_NNNN.png, then quits; NAME_NNNN.png is
// rezuv-render's naming too.
class FrameWriter : public QObject
{
public:
    // The first grab comes one interval after the event loop starts, not here.
    FrameWriter(QQuickWindow* shown, const QString& out, int count)
        : window(shown)
        , dir(out)
        , remaining(count)
    {
        QDir().mkpath(dir);
        connect(&timer, &QTimer::timeout, this, &FrameWriter::grabNext);
        timer.start(kFrameMs);
    }

private:
    void grabNext()
    {
        // One grab at a time: a tick that finds one running is dropped, so slow grabs stretch the
        // spacing instead of piling up.
        if (pending)
            return;
        // With a count of 3, three ticks grab and a later one ends the run, after the last file is
        // saved.
        if (remaining <= 0) {
            timer.stop();
            QTextStream(stdout) << "frames: " << dir << "/qml_0000.png to qml_"
                                << QString::number(written - 1).rightJustified(4, '0') << ".png\n";
            QCoreApplication::exit(written > 0 ? 0 : 1);
            return;
        }
        // The grab finishes later, and its result object has to be kept alive until then, which
        // pending does.
        pending = window->contentItem()->grabToImage();
        if (!pending) {
            QCoreApplication::exit(1);
            return;
        }
        connect(pending.data(), &QQuickItemGrabResult::ready, this, [this]() {
            // The grab holds only the items, not the window's own background, so it is painted
            // over the window's colour.
            QImage frame(pending->image().size(), QImage::Format_ARGB32);
            frame.fill(window->color());
            // The temporary painter ends with this statement, before the image is saved.
            QPainter(&frame).drawImage(0, 0, pending->image());
            // Only a saved frame advances the number, so a failed save leaves no gap: after
            // qml_0006.png the next file is still qml_0007.png.
            if (frame.save(QString("%1/qml_%2.png").arg(dir).arg(written, 4, 10, QChar('0'))))
                ++written;
            pending.reset();
            // Counts failed saves too, so the run ends even when nothing can be written.
            --remaining;
        });
    }

    // Not owned; the engine in main owns it.
    QQuickWindow* window;
    QString dir;
    int remaining;
    int written = 0;
    QTimer timer;
    QSharedPointer<QQuickItemGrabResult> pending;
};

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(REZUV_PROGRAM_NAME);
    QGuiApplication::setApplicationVersion(REZUV_PROGRAM_VERSION);
    QCommandLineParser options;
    options.setApplicationDescription("The QML example: the RezuvEvar item playing the sample package.");
    options.addHelpOption();
    options.addVersionOption();
    // The default looks in the program's folder, so the application object must already exist.
    const QCommandLineOption package("package", "The package folder (default: the sample).", "dir",
                                     rezuvsample::directory());
    const QCommandLineOption frames("frames", "Render this many frames into --out, then quit.", "count");
    const QCommandLineOption out("out", "The folder of the rendered frames.", "dir", "demo");
    options.addOptions({package, frames, out});
    // Ends the program itself for help, version and unknown options.
    options.process(app);

    marlu::registerRezuvEvarQmlType(); // no plugin needed for a C++ host
    QQmlApplicationEngine engine;
    // Must precede load, which creates the root object with these properties.
    engine.setInitialProperties({{"packageFolder", options.value(package)}});
    engine.load(QUrl("qrc:/rezuv-qml/main.qml"));
    auto* window = engine.rootObjects().isEmpty() ? nullptr
                                                  : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window)
        return 1;
    // Declared after the engine, so it is destroyed before the window it grabs.
    std::unique_ptr<FrameWriter> writer;
    if (options.isSet(frames))
        writer = std::make_unique<FrameWriter>(window, options.value(out), options.value(frames).toInt());
    return app.exec();
}
