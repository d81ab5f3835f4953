// A host that sees only the installed headers and the library.
#include <marlu/RezuvEvar.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/dot");
    QImage texture(8, 8, QImage::Format_ARGB32);
    texture.fill(QColor(0, 0, 255));
    texture.save(dir.path() + "/dot/dot.png");
    QFile document(dir.path() + "/dot.flajson");
    document.open(QIODevice::WriteOnly);
    document.write(R"({"frameRate":30,"textures":["dot.png"],"anims":[{"animName":"dot","frameMaxNum":2,)"
                   R"("layers":[{"frames":[{"frameIndex":0,"duration":2,"texName":"dot.png","scaleX":1,)"
                   R"("scaleY":1,"alpha":255,"mark":"hello"}]}]}]})");
    document.close();

    marlu::RezuvEvar view(nullptr);
    view.resize(40, 40);
    int marks = 0;
    QObject::connect(&view, &marlu::RezuvEvar::onEvent, [&](marlu::RezuvEvarEvent e, marlu::RezuvEvarEventData* d) {
        if (e == marlu::FlashEventMark && d && d->mark == "hello" && d->item)
            ++marks;
    });
    if (!view.reload("dot", dir.path().toStdString(), 1.0f, false)) {
        std::puts("host: reload failed");
        return 1;
    }
    std::string name = "dot";
    if (!view.play(name, 0, false)) {
        std::puts("host: play failed");
        return 1;
    }
    view.grab();
    std::printf("host %s marks=%d\n", marks > 0 ? "ok" : "saw no mark", marks);
    return marks > 0 ? 0 : 1;
}
