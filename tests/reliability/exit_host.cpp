// A host that ends while the library is busy: views decode large textures and play, and,
// unless the second argument is "no-download", one view waits for a download from a server
// that never answers. Then the process ends in the way the first argument names:
//   return   schedules half of the views for deletion and returns from main at once, so the
//            deletes are still pending and the other views are never destroyed;
//   exit     calls std::exit(0) from inside an event handler;
//   delete   destroys every view, texture passes and download still running, and returns.
// It prints "ready" once everything is under way, then "exiting". Run by tst_ProcessExit.

#include "FaultServer.h"
#include "ReliabilitySupport.h"

#include <marlu/RezuvEvar.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void say(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || (std::strcmp(argv[1], "return") && std::strcmp(argv[1], "exit") && std::strcmp(argv[1], "delete"))) {
        std::fprintf(stderr, "usage: exit_host return|exit|delete [no-download]\n");
        return 2;
    }
    const QByteArray mode = argv[1];
    const bool download = argc < 3 || std::strcmp(argv[2], "no-download") != 0;
    argc = 1;
    QApplication app(argc, argv);

    QTemporaryDir dir;
    reliability::PackageSpec heavy;
    heavy.name = "heavy";
    heavy.textures = 10;
    heavy.textureSize = QSize(1024, 1024);
    heavy.frames = 30;
    if (!dir.isValid() || !reliability::writePackage(dir.path(), heavy))
        return 3;

    testsupport::FaultServer server;
    if (download && (!server.start(dir.path(), dir.filePath("http.log")) || !server.route("/never.zip", "/stall")))
        return 6;

    int starts = 0;
    bool exitFromHandler = false;
    std::vector<marlu::RezuvEvar*> views;
    for (int v = 0; v < 6; ++v) {
        auto* view = new marlu::RezuvEvar(nullptr);
        view->setEventCallback([&](marlu::RezuvEvarEvent e, marlu::RezuvEvarEventData*) {
            if (e == marlu::FlashEventStart)
                ++starts;
            if (exitFromHandler) {
                say("exiting");
                std::exit(0);
            }
        });
        view->resize(64, 64);
        view->show();
        std::string name = "heavy";
        if (!view->reload(name, dir.path().toStdString(), 1.0f, false) || !view->play(name, 0, false))
            return 4;
        views.push_back(view);
    }
    if (download) {
        auto* waiting = new marlu::RezuvEvar(nullptr);
        waiting->reload("pkg", (dir.path() + "/cache/pkg").toStdString(), server.url("/never.zip").toStdString(),
                        [](bool) { say("called back"); }, 1.0f, false);
        views.push_back(waiting);
    }

    // Under way: every playing view has painted, and the download has reached the server.
    QElapsedTimer clock;
    clock.start();
    while (starts < 6 || (download && server.gets("/never.zip") == 0)) {
        if (clock.elapsed() > 60000)
            return 5;
        app.processEvents(QEventLoop::AllEvents, 20);
    }
    say("ready");

    if (mode == "exit") {
        exitFromHandler = true;
        return app.exec(); // the next event ends the process
    }
    if (mode == "delete") {
        for (marlu::RezuvEvar* view : views)
            delete view;
        say("exiting");
        return 0;
    }
    for (std::size_t v = 0; v < views.size(); v += 2)
        views[v]->deleteLater();
    say("exiting");
    return 0;
}
