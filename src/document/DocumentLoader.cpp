#include <marlu/FlashDataParser.h>

#include "document/Anim.h"
#include "document/KeyframeMembers.h"
#include "document/PackageLayout.h"
#include "render/vFlashThread.h"

#include <json/json.h>

#include <QDebug>
#include <QString>

#include <exception>
#include <fstream>
#include <memory>

namespace marlu {

bool FlashDataParser::loadDocuments()
{
    initOk = false;
    if (documentNames.empty() || packageDir.empty())
        return false;

    clearAnims();
    maxFrameIndex = 0;
    frameItemCount = 0;

    Json::Reader reader;
    Json::Value root;
    for (const std::string& name : documentNames) {
        const std::string path = packageDocumentPath(packageDir, name);
        std::ifstream stream(path, std::ios::binary);
        if (!stream.is_open())
            return false;
        // JsonCpp throws for members of an unexpected type and for documents nested
        // deeper than its reader allows; such a document fails the load like a broken one.
        try {
            if (!reader.parse(stream, root, true))
                return false;
            if (!root.isObject()) {
                qInfo() << "[Flash]"
                        << QStringLiteral("%1动画解析失败，解析结果不是一个对象。").arg(QString::fromStdString(path));
                return false;
            }
            parseDocument(root, documentTextureFolder(packageDir, name));
        } catch (const std::exception& e) {
            qInfo() << "[Flash]"
                    << QStringLiteral("%1 could not be loaded: %2")
                           .arg(QString::fromStdString(path), QString::fromUtf8(e.what()));
            return false;
        }
    }

    initOk = true;
    paused = false;
    return true;
}

void FlashDataParser::parseDocument(const Json::Value& root, const std::string& textureFolder)
{
    frameRate = root["frameRate"].asInt();
    frameInterval = 1.0 / frameRate;

    const Json::Value& textures = root["textures"];
    for (Json::ArrayIndex i = 0, count = textures.size(); i < count; ++i) {
        const std::string name = textures[i].asString();
        // A downloaded document must not point the join below its folder elsewhere; the
        // empty name passes, the cache ignores it anyway.
        if (!staysInsideFolder(name)) {
            qInfo() << "[Flash]"
                    << QStringLiteral("texture %1 of %2 is not a name inside its folder; not loaded")
                           .arg(QString::fromStdString(name), QString::fromStdString(textureFolder));
            continue;
        }
        textureThread->addTexture(QString::fromStdString(name), QString::fromStdString(textureFolder + "/" + name));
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
        const std::string name = source["animName"].asString();
        const unsigned int frames = source["frameMaxNum"].asUInt();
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
                expandKeyframe(current, *anim, next, frameItemCount);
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
