// SPDX-License-Identifier: MIT
#pragma once

// What the download and install tests set up alike: a folder of archives served by the fault
// server, and for each test function a fresh folder below which its views and downloaders
// install, their answers noted in order as "tag:true" or "tag:false". A test class derives
// from these beside QObject and states only what its own cases differ in.

#include <marlu/RezuvEvarDownloader.h>

#include "document/PackageLayout.h"

#include "FaultServer.h"
#include "ProgramRun.h"
#include "TestPackage.h"

#include <QByteArray>
#include <QColor>
#include <QDebug>
#include <QDir>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace testsupport {

// A script of the package tests.
inline QString packageScript(const QString& name)
{
    return QStringLiteral(REZUV_SOURCE_DIR) + "/tests/package/" + name;
}

// One animation "idle" of the given number of frames, each one step long, over the texture t.png.
inline QByteArray idleDocument(int frames)
{
    const QString frame = R"({"frameIndex":%1,"duration":1,"texName":"t.png","x":0,"y":0,"scaleX":1,)"
                          R"("scaleY":1,"alpha":255,"r":255,"g":255,"b":255,"a":0,"mark":""})";
    QStringList layer;
    for (int i = 0; i < frames; ++i)
        layer << frame.arg(i);
    return (QString(R"({"frameRate":4,"textures":["t.png"],"anims":[{"animName":"idle","frameMaxNum":%1,)")
                .arg(frames)
            + R"("layers":[{"frames":[)" + layer.join(',') + "]}]}]}")
        .toUtf8();
}

// An installed package: dir/name.flajson holding document, and its texture t.png, 8 x 8 green.
inline bool writeLocalPackage(const QString& dir, const QString& name, const QByteArray& document)
{
    return writeDocument(dir, name, document) && writeTexture(dir, name, "t.png", QSize(8, 8), Qt::green);
}

// Asks downloader for a package as a view does: the package directory, the download directory
// that goes with it, then the request.
inline void askPackage(marlu::RezuvEvarDownloader& downloader, const QString& url, const QString& packageDir,
                       const QString& name, std::function<void(bool)> done)
{
    const std::string dir = packageDir.toStdString();
    downloader.setPackageDir(dir);
    downloader.setTempDir(marlu::packageTempDir(dir));
    downloader.requestPackage(url.toStdString(), name.toStdString(), std::move(done));
}

// The archives a test serves, in a folder of their own, and the server over that folder.
class ServedPackages
{
protected:
    // Serves the folder; its request log is http.log in it.
    bool startServing()
    {
        return served.isValid() && server.start(served.path(), served.filePath("http.log"));
    }

    // Writes the archive name into the served folder (make_package_zip.py): an entry is
    // "name=text", "name/" or "name@file", whose file, unless absolute, is one of the served
    // folder. A failure prints what the script said.
    bool makeArchive(const QString& name, QStringList entries) const
    {
        for (QString& entry : entries) {
            const int at = entry.indexOf('@');
            if (!entry.contains('=') && at > 0 && QDir::isRelativePath(entry.mid(at + 1)))
                entry = entry.left(at + 1) + served.filePath(entry.mid(at + 1));
        }
        const ProgramRun run = runProgram("python3", QStringList{packageScript("make_package_zip.py"),
                                                                 served.filePath(name)}
                                                         + entries);
        if (!run.succeeded())
            qWarning().noquote() << "can not make" << name << ":" << run.err;
        return run.succeeded();
    }

    QTemporaryDir served;
    FaultServer server;
};

// The folder of one test function below which its packages go, and the answers its requests got.
class PackageRequests : public ServedPackages
{
protected:
    // Starts a test function: a new folder, no answers yet, an empty request log.
    bool freshFolder()
    {
        root.reset(new QTemporaryDir);
        server.clearLog();
        outcomes.clear();
        return root->isValid();
    }

    QString path(const QString& rel) const { return root->path() + "/" + rel; }
    std::string dir(const QString& rel) const { return path(rel).toStdString(); }
    std::string url(const QString& serverPath) const { return server.url(serverPath).toStdString(); }

    // A callback that notes "tag:true" or "tag:false".
    std::function<void(bool)> answer(const QString& tag)
    {
        return [this, tag](bool ok) { outcomes << tag + (ok ? ":true" : ":false"); };
    }

    // A downloader that asked for the package name of url into rel, answering as tag.
    std::unique_ptr<marlu::RezuvEvarDownloader> request(const QString& url, const QString& rel,
                                                        const QString& name, const QString& tag)
    {
        auto downloader = std::make_unique<marlu::RezuvEvarDownloader>();
        askPackage(*downloader, url, path(rel), name, answer(tag));
        return downloader;
    }

    std::unique_ptr<QTemporaryDir> root;
    QStringList outcomes;
};

} // namespace testsupport
