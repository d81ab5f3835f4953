// SPDX-License-Identifier: MIT
#pragma once

// Helpers of the reliability tests: the third-party corpora, small animation packages, ZIP
// archives made in memory and the heap in use.

#include "TestPackage.h"
#include "TestZip.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define REZUV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define REZUV_SANITIZED 1
#endif
#endif

#ifdef REZUV_SANITIZED
#include <cstddef>
// Part of every sanitizer runtime; gcc ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace reliability {

// The folder of the third-party corpora; REZUV_CORPORA_DIR in the environment overrides
// the one next to the source tree.
inline QString corporaDir()
{
    const QByteArray fromEnvironment = qgetenv("REZUV_CORPORA_DIR");
    return QDir::cleanPath(fromEnvironment.isEmpty() ? QStringLiteral(REZUV_CORPORA_DIR)
                                                     : QString::fromLocal8Bit(fromEnvironment));
}

// The files of one corpus folder matching the name filters, as paths relative to the
// corpus root, sorted; empty when the folder is missing.
inline QStringList corpusFiles(const QString& folder, const QStringList& filters, bool recursive = false)
{
    const QString root = corporaDir();
    QStringList files;
    QDirIterator it(root + "/" + folder, filters, QDir::Files,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Bytes of heap in use by the process, from the allocator that is in charge.
inline qint64 heapInUse()
{
#ifdef REZUV_SANITIZED
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// One animation package on disk: dir/name.flajson and its textures in dir/name/.
struct PackageSpec
{
    QString name;
    int textures = 1; // t0.png, t1.png, ...: one layer each
    QSize textureSize{16, 16};
    QColor colour{Qt::red};
    int frames = 6; // "frameMaxNum"; each layer shows its texture on every frame
    int frameRate = 60;
    bool marks = true; // a "mark" of "<name>:<frame>" on frames 0 and frames / 2
};

inline QByteArray documentJson(const PackageSpec& spec)
{
    QJsonArray textures;
    QJsonArray layers;
    for (int t = 0; t < spec.textures; ++t) {
        const QString texture = QStringLiteral("t%1.png").arg(t);
        textures.append(texture);
        QJsonArray keyframes;
        // Two keyframes: a tween over the first half and a still second half.
        const int half = qMax(1, spec.frames / 2);
        QJsonObject first{{"frameIndex", 0}, {"duration", half}, {"isTween", true}, {"texName", texture},
                          {"x", 0},          {"y", 0},           {"scaleX", 1},     {"scaleY", 1},
                          {"skewX", 0},      {"skewY", 0},       {"alpha", 255}};
        if (spec.marks && t == 0)
            first.insert("mark", QStringLiteral("%1:0").arg(spec.name));
        keyframes.append(first);
        if (spec.frames > half) {
            QJsonObject second{{"frameIndex", half},
                               {"duration", spec.frames - half},
                               {"texName", texture},
                               {"x", 0},
                               {"y", 0},
                               {"scaleX", 1},
                               {"scaleY", 1},
                               {"alpha", 255},
                               {"r", 0},
                               {"g", 0},
                               {"b", 0},
                               {"a", 0}};
            if (spec.marks && t == 0)
                second.insert("mark", QStringLiteral("%1:%2").arg(spec.name).arg(half));
            keyframes.append(second);
        }
        layers.append(QJsonObject{{"frames", keyframes}});
    }
    const QJsonObject anim{{"animName", spec.name}, {"frameMaxNum", spec.frames}, {"layers", layers}};
    const QJsonObject root{{"frameRate", spec.frameRate},
                           {"textures", textures},
                           {"anims", QJsonArray{anim}}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

inline bool writePackage(const QString& dir, const PackageSpec& spec)
{
    if (!testsupport::writeDocument(dir, spec.name, documentJson(spec)))
        return false;
    for (int t = 0; t < spec.textures; ++t) {
        if (!testsupport::writeTexture(dir, spec.name, QStringLiteral("t%1.png").arg(t), spec.textureSize,
                                       spec.colour))
            return false;
    }
    return true;
}

using testsupport::writeZip;

// The archive of a package as the server delivers it: "__<name>.flajson" at the root and
// the textures under "<name>/".
inline QByteArray packageZip(const QString& scratchDir, const PackageSpec& spec)
{
    const QString staging = scratchDir + "/staging-" + spec.name;
    if (!writePackage(staging, spec))
        return {};
    QVector<QPair<QByteArray, QByteArray>> entries;
    entries.append({("__" + spec.name + ".flajson").toUtf8(),
                    testsupport::readFile(staging + "/" + spec.name + ".flajson")});
    entries.append({(spec.name + "/").toUtf8(), QByteArray()});
    for (int t = 0; t < spec.textures; ++t) {
        const QString texture = QStringLiteral("%1/t%2.png").arg(spec.name).arg(t);
        entries.append({texture.toUtf8(), testsupport::readFile(staging + "/" + texture)});
    }
    const QString path = scratchDir + "/" + spec.name + ".zip";
    return writeZip(path, entries) ? testsupport::readFile(path) : QByteArray();
}

} // namespace reliability
