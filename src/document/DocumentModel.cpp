// SPDX-License-Identifier: MIT
#include "document/DocumentModel.h"

#include <marlu/RezuvEvarLimits.h>

#include "common/ErrorReport.h"
#include "common/Logging.h"
#include "common/RegularFile.h"
#include "document/Anim.h"
#include "document/KeyframeMembers.h"
#include "document/PackageLayout.h"

#include <json/json.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QString>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace marlu {

namespace {

// Hands the free memory at the top of the heap and in its free pages back to the system,
// where the C library can.
void releaseFreeHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Documents of this many bytes or more leave a parse tree of megabytes, worth handing back;
// trimming walks the whole heap, which costs a small load more than its tree holds.
constexpr std::size_t kTrimAfterBytes = 256 << 10;

constexpr qint64 kReadChunk = 64 << 10; // a document is read in pieces, so its limit holds as it is read

// The text of the document at path. False, logged, for anything but a regular file within the
// DocumentBytes limit: a FIFO would block the load and a device such as /dev/zero never ends.
// A missing or unreadable file is only reported (ErrorReport): the loader's log lines are
// those of the documents that are there but unfit.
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

// Hands the keyframes of one layer to the expansion, in order. With ownedFrames, the
// writable `keyframes`, empties each keyframe once it is expanded.
void expandLayer(const Json::Value& keyframes, Anim& anim, std::size_t& records,
                 const TextureHandleOf& handleOf, Json::Value* ownedFrames)
{
    const Json::ArrayIndex count = keyframes.size();
    if (count == 0)
        return;
    // What parseKeyFrame(keyframes[j], anim, next) does, with every keyframe decoded
    // once: as the next one of its predecessor, then as the current one. The last
    // keyframe tweens towards itself; a lone one towards null.
    KeyframeMembers current(keyframes[0]);
    KeyframeMembers next;
    for (Json::ArrayIndex j = 0; j < count; ++j) {
        if (j + 1 < count)
            next = KeyframeMembers(keyframes[j + 1]);
        expandKeyframe(current, anim, next, records, &handleOf);
        current = next;
        // Only `next`, the keyframe after it, is read again.
        if (ownedFrames)
            (*ownedFrames)[j] = Json::Value();
    }
}

} // namespace

DocumentModel::~DocumentModel()
{
    clearAnims();
}

void DocumentModel::clearAnims()
{
    for (auto& entry : animTable)
        delete entry.second;
    animTable.clear();
    ++serial;
}

const Anim* DocumentModel::anim(const std::string& name) const
{
    return findAnim(animTable, name);
}

bool DocumentModel::parseDocuments(const std::vector<std::string>& names, const std::string& dir,
                                   const TextureHooks& textureHooks, std::size_t* parsedBytes)
{
    Json::Reader reader;
    for (const std::string& name : names) {
        const std::string path = packageDocumentPath(dir, name);
        std::string text;
        if (!readDocument(path, &text))
            return false;
        *parsedBytes += text.size();
        Json::Value root; // one document's tree at a time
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
            walkDocument(root, &root, documentTextureFolder(dir, name), textureHooks);
        } catch (const std::exception& e) {
            const QString why = QStringLiteral("%1 could not be loaded: %2")
                                    .arg(QString::fromStdString(path), QString::fromUtf8(e.what()));
            qCInfo(lcRezuvDocument) << "[Flash]" << why;
            reportError(why);
            return false;
        }
    }
    return true;
}

bool DocumentModel::load(const std::vector<std::string>& names, const std::string& dir,
                         const TextureHooks& textureHooks)
{
    clearAnims();
    maxFrame = 0;
    records = 0;
    unresolved = false;

    std::size_t parsedBytes = 0;
    const bool parsed = parseDocuments(names, dir, textureHooks, &parsedBytes);
    // The parse trees are gone; the many small blocks of a large one go back to the system
    // rather than stay resident for the life of the view.
    if (parsedBytes >= kTrimAfterBytes)
        releaseFreeHeap();
    if (!parsed)
        return false;
    resolveTextures();
    return true;
}

void DocumentModel::parseDocument(const Json::Value& root, const std::string& textureFolder,
                                  const TextureHooks& textureHooks)
{
    walkDocument(root, nullptr, textureFolder, textureHooks);
}

void DocumentModel::walkDocument(const Json::Value& root, Json::Value* owned,
                                 const std::string& textureFolder, const TextureHooks& textureHooks)
{
    rate = intMember(root["frameRate"], "frameRate");
    interval = 1.0 / rate;

    const Json::Value& list = root["textures"];
    for (Json::ArrayIndex i = 0, count = list.size(); i < count; ++i) {
        const std::string name = stringMember(list[i], "textures");
        // A downloaded document must not point the join below its folder elsewhere.
        if (!staysInsideFolder(name)) {
            qCInfo(lcRezuvDocument) << "[Flash]"
                                    << QStringLiteral(
                                           "texture %1 of %2 is not a name inside its folder; not loaded")
                                           .arg(QString::fromStdString(name),
                                                QString::fromStdString(textureFolder));
            continue;
        }
        // The loader ignores the empty name and a name it has, where the first path wins: such
        // a name takes no handle.
        if (name.empty() || handleByName.count(name))
            continue;
        handleByName.emplace(name, int(textures.size()));
        const QString texture = QString::fromStdString(name);
        textures.push_back(texture);
        if (textureHooks.add)
            textureHooks.add(texture, QString::fromStdString(textureFolder) + "/" + texture);
    }
    // Before the animations are walked, so that images decode while keyframes expand.
    if (textureHooks.listed)
        textureHooks.listed();

    const Json::Value& anims = root["anims"];
    // Written through only where the reads succeeded, so that a write never adds a member.
    expandAnims(anims, owned && anims.isArray() ? &(*owned)["anims"] : nullptr);
}

void DocumentModel::parseAnims(const Json::Value& animsArray)
{
    expandAnims(animsArray, nullptr);
}

void DocumentModel::expandAnims(const Json::Value& animsArray, Json::Value* owned)
{
    ++serial;
    const TextureHandleOf handleOf = [this](const std::string& name) { return handleFor(name); };
    for (Json::ArrayIndex i = 0, animCount = animsArray.size(); i < animCount; ++i) {
        const Json::Value& source = animsArray[i];
        std::unique_ptr<Anim> anim(new Anim);
        const std::string name = stringMember(source["animName"], "animName");
        const unsigned int frames = uintMember(source["frameMaxNum"], "frameMaxNum");
        anim->frameMaxNum = frames;
        // Without frames, frames - 1 would wrap to the largest end frame there is.
        if (frames != 0 && frames - 1 > maxFrame)
            maxFrame = frames - 1;

        const Json::Value& layers = source["layers"];
        anim->layerCount = layers.size();
        Json::Value* ownedLayers = owned && layers.isArray() ? &(*owned)[i]["layers"] : nullptr;
        for (Json::ArrayIndex l = 0, layerCount = layers.size(); l < layerCount; ++l) {
            const Json::Value& keyframes = layers[l]["frames"];
            expandLayer(keyframes, *anim, records, handleOf,
                        ownedLayers && keyframes.isArray() ? &(*ownedLayers)[l]["frames"] : nullptr);
            if (ownedLayers)
                (*ownedLayers)[l] = Json::Value();
        }
        if (owned)
            (*owned)[i] = Json::Value();
        finishFrames(*anim);

        Anim*& slot = animTable[name];
        delete slot;
        slot = anim.release();
    }
}

void DocumentModel::parseKeyFrame(const Json::Value& current, Anim* anim, const Json::Value& next)
{
    const TextureHandleOf handleOf = [this](const std::string& name) { return handleFor(name); };
    if (anim)
        expandKeyframeValues(current, *anim, next, records, &handleOf);
}

FrameItem* DocumentModel::readFrameItem(const Json::Value& keyframe, bool withMark)
{
    std::unique_ptr<FrameItem> item(new FrameItem);
    readUntweenedKeyframe(KeyframeMembers(keyframe), withMark, *item);
    return item.release();
}

void DocumentModel::clearTextures()
{
    textures.clear();
    handleByName.clear();
}

int DocumentModel::handleFor(const std::string& name)
{
    const auto it = handleByName.find(name);
    if (it != handleByName.end())
        return it->second;
    // Listed by a later document of the load, or by none: resolveTextures() looks again.
    unresolved = unresolved || !name.empty();
    return kNoTexture;
}

void DocumentModel::resolveTextures()
{
    if (!unresolved)
        return;
    unresolved = false;
    for (auto& entry : animTable) {
        // The records of one keyframe share their texture: the last name found is tried first.
        const std::string* lastName = nullptr;
        int lastHandle = kNoTexture;
        entry.second->records.forEach([&](FrameItem* record) {
            if (!lastName || record->texName != *lastName) {
                const auto it = handleByName.find(record->texName);
                lastHandle = it == handleByName.end() ? kNoTexture : it->second;
                lastName = &record->texName;
            }
            FrameItemArena::setTextureOf(record, lastHandle);
        });
    }
}

QString DocumentModel::imageFileName(const std::string& dir, const std::string& animation,
                                     int frameIndex) const
{
    const FrameItemList* items = findFrameItems(anim(animation), frameIndex);
    if (!items || !items->front())
        return QString();
    // Named after the animation, unlike the loader's folder, which is named after the document.
    return QString::fromStdString(dir) + QDir::separator() + QString::fromStdString(animation)
           + QDir::separator() + QString::fromStdString(items->front()->texName);
}

} // namespace marlu
