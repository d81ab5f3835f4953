// SPDX-License-Identifier: MIT
#pragma once

// A package made for timeline tests: "walk" has 10 frames (layer A marks "a<i>" on every
// frame; layer B marks "b3" and "b9"), "run" has 5 frames marked "r<i>". 4 frames per second
// keep the frame arithmetic exact in binary.

#include "TestPackage.h"

#include <QString>

namespace testsupport {

inline QByteArray untweened(int frame, const QString& mark, float x = 0)
{
    return QString(R"({"frameIndex":%1,"duration":1,"texName":"t.png","x":%2,"y":-2,"scaleX":1,)"
                   R"("scaleY":1,"alpha":255,"r":10,"g":20,"b":30,"a":40,"mark":"%3"})")
        .arg(frame)
        .arg(x)
        .arg(mark)
        .toUtf8();
}

inline QByteArray timelineDocument()
{
    QByteArrayList layerA, runLayer;
    for (int i = 0; i < 10; ++i)
        layerA << untweened(i, QString("a%1").arg(i), float(i));
    for (int i = 0; i < 5; ++i)
        runLayer << untweened(i, QString("r%1").arg(i));
    const QByteArray layerB = untweened(3, "b3") + "," + untweened(9, "b9");
    return R"({"frameRate":4,"textures":["t.png"],"anims":[)"
           R"({"animName":"walk","frameMaxNum":10,"layers":[{"frames":[)"
           + layerA.join(",")
           + "]},"
             R"({"frames":[)"
           + layerB
           + "]}]},"
             R"({"animName":"run","frameMaxNum":5,"layers":[{"frames":[)"
           + runLayer.join(",")
           + "]}]}"
             "]}";
}

inline bool writeTimelinePackage(const QString& dir)
{
    return writeDocument(dir, "doc", timelineDocument())
           && writeTexture(dir, "doc", "t.png", QSize(4, 4), Qt::red);
}

} // namespace testsupport
