// SPDX-License-Identifier: MIT
#include <marlu/FlashDataParser.h>

#include <marlu/RezuvEvarLimits.h>

#include "common/ErrorReport.h"
#include "common/Logging.h"
#include "common/RegularFile.h"
#include "document/Anim.h"
#include "document/KeyframeMembers.h"
#include "document/PackageLayout.h"
#include "player/FlashDataParserPrivate.h"
#include "render/vFlashThread.h"

#include <json/json.h>

#include <QDebug>
#include <QFile>
#include <QString>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace marlu {

namespace {

constexpr qint64 kReadChunk = 64 << 10; // a document is read in pieces, so its limit holds as it is read

// The text of the document at path. False, logged, for anything but a regular file within the
// DocumentBytes limit: a FIFO would block the load and a device such as /dev/zero never ends.
// A missing or unreadable file fails silently, as it always has.
bool readDocument(const std::string& path, std::string* text)
{
    const QString name = QString::fromStdString(path);
    QFile file;
    switch (openRegularFile(file, name)) {
    case RegularFileOpen::Opened: break;
    case RegularFileOpen::Unreadable:
        reportError(QStringLiteral("%1 could not be opened").arg(name));
        return false;
    case RegularFileOpen::NotRegular:
        qCInfo(lcRezuvDocument) << "[Flash]"
                                << QStringLiteral("%1 is not a regular file; not loaded").arg(name);
        reportError(QStringLiteral("%1 is not a regular file").arg(name));
        return false;
    }
    const qint64 limit = RezuvEvarLimits::limit(RezuvEvarLimits::DocumentBytes);
    auto tooLarge = [&name, limit] {
        const QString why = QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(limit);
        qCInfo(lcRezuvDocument) << "[Flash]" << why + QStringLiteral("; not loaded");
        reportError(why);
        return false;
    };
    if (file.size() > limit)
        return tooLarge();
    text->reserve(std::size_t(file.size()));
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        const qint64 got = file.read(chunk.data(), kReadChunk);
        if (got < 0) {
            reportError(QStringLiteral("%1 could not be read").arg(name));
            return false;
        }
        if (got == 0)
            return true;
        // The file may grow while it is read.
        if (qint64(text->size()) + got > limit)
            return tooLarge();
        text->append(chunk.data(), std::size_t(got));
    }
}

// The document's own members, read so that one of the wrong type names itself in the error.
int intMember(const Json::Value& value, const char* name)
{
    try {
        return value.asInt();
    } catch (const Json::LogicError&) {
        rethrowNamingMember(name);
    }
}

unsigned int uintMember(const Json::Value& value, const char* name)
{
    try {
        return value.asUInt();
    } catch (const Json::LogicError&) {
        rethrowNamingMember(name);
    }
}

std::string stringMember(const Json::Value& value, const char* name)
{
    try {
        return value.asString();
    } catch (const Json::LogicError&) {
        rethrowNamingMember(name);
    }
}

} // namespace

bool FlashDataParser::loadDocuments()
{
    initOk = false;
    if (documentNames.empty() || packageDir.empty())
        return false;

    clearAnims();
    maxFrameIndex = 0;
    d->frameItemCount = 0;

    Json::Reader reader;
    Json::Value root;
    for (const std::string& name : documentNames) {
        const std::string path = packageDocumentPath(packageDir, name);
        std::string text;
        if (!readDocument(path, &text))
            return false;
        // JsonCpp throws for members of an unexpected type and for documents nested
        // deeper than its reader allows; such a document fails the load like a broken one.
        try {
            if (!reader.parse(text.data(), text.data() + text.size(), root, true)) {
                reportError(QStringLiteral("%1 is not valid JSON: %2")
                                .arg(QString::fromStdString(path),
                                     QString::fromStdString(reader.getFormattedErrorMessages()).trimmed()));
                return false;
            }
            if (!root.isObject()) {
                const QString why = QStringLiteral("%1动画解析失败，解析结果不是一个对象。")
                                        .arg(QString::fromStdString(path));
                qCInfo(lcRezuvDocument) << "[Flash]" << why;
                reportError(why);
                return false;
            }
            parseDocument(root, documentTextureFolder(packageDir, name));
        } catch (const std::exception& e) {
            const QString why = QStringLiteral("%1 could not be loaded: %2")
                                    .arg(QString::fromStdString(path), QString::fromUtf8(e.what()));
            qCInfo(lcRezuvDocument) << "[Flash]" << why;
            reportError(why);
            return false;
        }
    }

    initOk = true;
    paused = false;
    return true;
}

void FlashDataParser::parseDocument(const Json::Value& root, const std::string& textureFolder)
{
    frameRate = intMember(root["frameRate"], "frameRate");
    frameInterval = 1.0 / frameRate;

    const Json::Value& textures = root["textures"];
    for (Json::ArrayIndex i = 0, count = textures.size(); i < count; ++i) {
        const std::string name = stringMember(textures[i], "textures");
        // A downloaded document must not point the join below its folder elsewhere; the
        // empty name passes, the cache ignores it anyway.
        if (!staysInsideFolder(name)) {
            qCInfo(lcRezuvDocument) << "[Flash]"
                                    << QStringLiteral(
                                           "texture %1 of %2 is not a name inside its folder; not loaded")
                                           .arg(QString::fromStdString(name),
                                                QString::fromStdString(textureFolder));
            continue;
        }
        const QString texture = QString::fromStdString(name);
        textureThread->addTexture(texture, QString::fromStdString(textureFolder) + "/" + texture);
    }
    // Started before the animations are walked, so images decode while keyframes expand.
    textureThread->startLoading();

    parseAnims(root["anims"]);
}

void FlashDataParser::parseAnims(const Json::Value& animsArray)
{
    for (Json::ArrayIndex i = 0, animCount = animsArray.size(); i < animCount; ++i) {
        const Json::Value& source = animsArray[i];
        std::unique_ptr<Anim> anim(new Anim);
        const std::string name = stringMember(source["animName"], "animName");
        const unsigned int frames = uintMember(source["frameMaxNum"], "frameMaxNum");
        anim->frameMaxNum = frames;
        // Without frames, frames - 1 would wrap to the largest end frame there is.
        if (frames != 0 && frames - 1 > maxFrameIndex)
            maxFrameIndex = frames - 1;

        const Json::Value& layers = source["layers"];
        anim->layerCount = layers.size();
        for (Json::ArrayIndex l = 0, layerCount = layers.size(); l < layerCount; ++l) {
            const Json::Value& keyframes = layers[l]["frames"];
            const Json::ArrayIndex count = keyframes.size();
            if (count == 0)
                continue;
            // What parseKeyFrame(keyframes[j], anim, next) does, with every keyframe decoded
            // once: as the next one of its predecessor, then as the current one. The last
            // keyframe tweens towards itself; a lone one towards null.
            KeyframeMembers current(keyframes[0]);
            KeyframeMembers next;
            for (Json::ArrayIndex j = 0; j < count; ++j) {
                if (j + 1 < count)
                    next = KeyframeMembers(keyframes[j + 1]);
                expandKeyframe(current, *anim, next, d->frameItemCount);
                current = next;
            }
        }
        finishFrames(*anim);

        Anim*& slot = anims[name];
        delete slot;
        slot = anim.release();
    }
}

} // namespace marlu
