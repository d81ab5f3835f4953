// SPDX-License-Identifier: MIT
// A host that sees only the installed headers and the library. Without arguments it plays a
// package it writes itself; given a package folder and an animation (the installed sample's
// "star"), it plays that one. Either way it prints "host ok" when the view reported a mark and
// drew the textures.
#include <marlu/RezuvEvar.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

namespace {

constexpr qint64 kDrawWaitMs = 10000; // the textures decode on the view's own thread

// A one-texture package with a mark on its first frame, as "dot" in dir.
void writeDotPackage(const QString& dir)
{
    QDir().mkpath(dir + "/dot");
    QImage texture(8, 8, QImage::Format_ARGB32);
    texture.fill(QColor(0, 0, 255));
    texture.save(dir + "/dot/dot.png");
    QFile document(dir + "/dot.flajson");
    document.open(QIODevice::WriteOnly);
    document.write(R"({"frameRate":30,"textures":["dot.png"],"anims":[{"animName":"dot","frameMaxNum":2,)"
                   R"("layers":[{"frames":[{"frameIndex":0,"duration":2,"texName":"dot.png","scaleX":1,)"
                   R"("scaleY":1,"alpha":255,"mark":"hello"}]}]}]})");
}

// Paints the view until a frame differs from the empty view's; false when none did in time.
bool drawsSomething(marlu::RezuvEvar& view, const QImage& empty)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kDrawWaitMs) {
        if (view.grab().toImage() != empty)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir scratch;
    QString dir = scratch.path();
    std::string name = "dot";
    if (argc == 3) {
        dir = QString::fromLocal8Bit(argv[1]);
        name = argv[2];
    } else {
        writeDotPackage(dir);
    }

    marlu::RezuvEvar view(nullptr);
    view.resize(64, 64);
    const QImage empty = view.grab().toImage();
    int marks = 0;
    QObject::connect(&view, &marlu::RezuvEvar::onEvent,
                     [&](marlu::RezuvEvarEvent e, marlu::RezuvEvarEventData* d) {
                         if (e == marlu::FlashEventMark && d && !d->mark.empty() && d->item)
                             ++marks;
                     });
    if (!view.reload(name, dir.toStdString(), 1.0f, false)) {
        std::printf("host: reload of %s failed\n", name.c_str());
        return 1;
    }
    if (!view.play(name, 0, false)) {
        std::printf("host: play of %s failed\n", name.c_str());
        return 1;
    }
    const bool drew = drawsSomething(view, empty);
    const bool ok = drew && marks > 0;
    std::printf("host %s: %s, marks=%d\n", ok ? "ok" : "failed", drew ? "drew" : "drew nothing", marks);
    return ok ? 0 : 1;
}
