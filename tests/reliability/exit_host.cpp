// SPDX-License-Identifier: MIT
// A host that ends while the library is busy: views decode large textures and play, and,
// when a URL and the server's log follow the mode, one view waits for a download from that
// URL, whose server never answers. The test runs the server: a child process of this host
// would itself be cut off by the exits below. Then the process ends in the way the first argument names:
//   return   schedules half of the views for deletion and returns from main at once, so the
//            deletes are still pending and the other views are never destroyed;
//   exit     calls std::exit(0) from inside an event handler;
//   delete   destroys every view, texture passes and download still running, and returns.
// It prints "ready" once everything is under way, then "exiting". Run by tst_ProcessExit.

#include "ReliabilitySupport.h"

#include <marlu/RezuvEvar.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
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

// True once the server's log shows the request; the log has one JSON object per line.
bool requested(const QString& logPath)
{
    QFile log(logPath);
    return log.open(QIODevice::ReadOnly) && log.readAll().contains("\"begin\"");
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc != 2 && argc != 4)
        || (std::strcmp(argv[1], "return") && std::strcmp(argv[1], "exit")
            && std::strcmp(argv[1], "delete"))) {
        std::fprintf(stderr, "usage: exit_host return|exit|delete [URL SERVER-LOG]\n");
        return 2;
    }
    const QByteArray mode = argv[1];
    const bool download = argc == 4;
    const std::string url = download ? argv[2] : "";
    const QString serverLog = download ? QString::fromLocal8Bit(argv[3]) : QString();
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
        waiting->reload(
            "pkg", (dir.path() + "/cache/pkg").toStdString(), url, [](bool) { say("called back"); }, 1.0f,
            false);
        views.push_back(waiting);
    }

    // Under way: every playing view has painted, and the download has reached the server.
    QElapsedTimer clock;
    clock.start();
    while (starts < 6 || (download && !requested(serverLog))) {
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
