// SPDX-License-Identifier: MIT
// The bytes become the .flajson document of a package with a few textures, a reload loads
// it, and a loaded document is played for some frames onto an image.

#include "FuzzSupport.h"

#include <marlu/FlashDataParser.h>

#include "document/Anim.h"
#include "render/vFlashThread.h"

#include <json/json.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The loader caps a load at millions of frame records; the fuzzer gains nothing from inputs
// that spend seconds on reaching that cap (the cap has tests of its own), so inputs that ask
// for more frames than this are not run.
constexpr double kFrameBudget = 1 << 16;

QString packageDir;

double framesAskedFor(const Json::Value& root)
{
    double frames = 0;
    if (!root.isObject() || !root["anims"].isArray())
        return 0;
    for (const Json::Value& anim : root["anims"]) {
        if (!anim.isObject() || !anim["layers"].isArray())
            continue;
        for (const Json::Value& layer : anim["layers"]) {
            if (!layer.isObject() || !layer["frames"].isArray())
                continue;
            for (const Json::Value& keyframe : layer["frames"]) {
                if (!keyframe.isObject())
                    continue;
                const Json::Value& duration = keyframe["duration"];
                if (duration.isNumeric() && duration.asDouble() > 0)
                    frames += duration.asDouble();
            }
        }
    }
    return frames;
}

bool withinBudget(const uint8_t* data, size_t size)
{
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    Json::Reader reader;
    Json::Value root;
    try {
        if (!reader.parse(stream, root, true))
            return true; // the loader rejects it quickly
        return framesAskedFor(root) <= kFrameBudget;
    } catch (const std::exception&) {
        return true; // the loader meets the same error and rejects the document
    }
}

void writeTexture(const QString& name, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    image.save(packageDir + "/doc/" + name, "PNG");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::startApplication();
    packageDir = fuzzsupport::scratchDir(QStringLiteral("document"));
    std::atexit([] { QDir(packageDir).removeRecursively(); });
    QDir().mkpath(packageDir + "/doc");
    // The names the seed documents use: two images and one file that is no image.
    writeTexture(QStringLiteral("a.png"), QSize(8, 8), QColor(200, 30, 30));
    writeTexture(QStringLiteral("b.png"), QSize(3, 5), QColor(30, 30, 200, 128));
    fuzzsupport::writeBytes(packageDir + "/doc/c.png", "not an image", 12);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!withinBudget(data, size))
        return -1;
    if (!fuzzsupport::writeBytes(packageDir + "/doc.flajson", reinterpret_cast<const char*>(data), qint64(size)))
        std::abort();

    marlu::FlashDataParser parser;
    const bool loaded = parser.reload({"doc"}, packageDir.toStdString(), 1.0f, false);
    if (loaded != parser.isInitOk())
        std::abort();
    // Waiting for the textures keeps every run of one input the same.
    parser.getTextureThread()->wait();
    if (!loaded)
        return 0;

    std::vector<std::string> names;
    for (const auto& entry : parser.getAnims())
        names.push_back(entry.first);
    if (names.empty())
        return 0;
    // What the widget's play(names, 0, mirrored) does: endless loops up to the default end frame.
    if (!parser.play(names, 0, 0, int(parser.getMaxFrameIndex()), false))
        std::abort();
    QImage canvas(48, 48, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas); // the player centres the frame in the device
    parser.raiseStartEvent();
    // Paints as a view would at 20 frames a second, for three seconds of playback.
    for (int paint = 0; paint < 60; ++paint) {
        parser.increaseTotalTime(0.05);
        if (!parser.tick(&painter))
            parser.redrawLastFrame(&painter);
    }
    return 0;
}
