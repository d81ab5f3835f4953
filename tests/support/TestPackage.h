// SPDX-License-Identifier: MIT
#pragma once

// Small helpers for tests that need a package on disk. The file and log helpers come with
// it, as most tests that make a package look at files and log lines too.

#include "MessageCapture.h"
#include "TestFiles.h"

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSize>
#include <QString>

namespace testsupport {

// dir/name.flajson holding json.
inline bool writeDocument(const QString& dir, const QString& name, const QByteArray& json)
{
    return writeFile(dir + "/" + name + ".flajson", json);
}

// A texture of one colour at dir/document/texture.
inline bool writeTexture(const QString& dir, const QString& document, const QString& texture, QSize size,
                         QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    const QString path = dir + "/" + document + "/" + texture;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "PNG");
}

} // namespace testsupport
