// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/FrameItem.h>

#include "document/FrameItemArena.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Json {
class Value;
}

namespace marlu {

struct Anim;

/*
    The loaded documents of one view: the animations by name with their records (each Anim
    keeps its own arena), the frame rate, the largest end frame, and the textures the documents
    name.

    Textures. Every texture a document lists is registered once, through TextureHooks::add, with
    the view's texture loader; its handle is the 0-based order of that registration since the
    last clearTextures(), as the loader counts its entries. Once a load has read its last
    document, every record carries the handle of its texture (textureOf), kNoTexture when the
    texture is not registered, so that drawing a record needs neither its name nor a look-up.

    Loading does not touch the texture loader otherwise, nor any playback state: the owner
    decides when decoding starts (TextureHooks::listed) and what a load means for the playback.
    GUI thread only.
*/
class DocumentModel
{
public:
    using AnimTable = std::unordered_map<std::string, Anim*>;
    static constexpr int kNoTexture = FrameItemArena::kNoTexture;

    // Where the loader hands the textures of the documents.
    struct TextureHooks
    {
        std::function<void(const QString& name, const QString& path)> add; // registers a new texture
        std::function<void()> listed; // a document's textures are registered: they may decode now
    };

    DocumentModel() = default;
    ~DocumentModel();
    DocumentModel(const DocumentModel&) = delete;
    DocumentModel& operator=(const DocumentModel&) = delete;

    /*
        Frees the animations, then reads the documents `names` of the package `dir` in order,
        each from packageDocumentPath(dir, name). False at the first one that cannot be read or
        parsed, logged and reported (ErrorReport); the animations read before it stay. True
        once every record of the load carries its texture handle.
    */
    bool load(const std::vector<std::string>& names, const std::string& dir, const TextureHooks& textures);
    // Loader steps, public for the player's members of the same names.
    void parseDocument(const Json::Value& root, const std::string& textureFolder,
                       const TextureHooks& textures);
    void parseAnims(const Json::Value& animsArray);
    void parseKeyFrame(const Json::Value& current, Anim* anim, const Json::Value& next);
    static FrameItem* readFrameItem(const Json::Value& keyframe, bool withMark);

    // The texture loader forgot every texture: the next registration is handle 0 again.
    void clearTextures();

    const AnimTable& anims() const { return animTable; }
    const Anim* anim(const std::string& name) const;
    int frameRate() const { return rate; }            // "frameRate" of the last document read; -1 before
    double frameInterval() const { return interval; } // 1 / frameRate; -1 before
    unsigned int maxFrameIndex() const { return maxFrame; } // the largest "frameMaxNum" - 1
    std::size_t recordCount() const { return records; }     // made since the current load began
    // Bumped whenever the animations change: tells one set of loaded documents from another.
    unsigned long long contentSerial() const { return serial; }

    // The registered textures by handle, and the handle of a record.
    const std::vector<QString>& textureNames() const { return textures; }
    static int textureOf(const FrameItem* record) { return FrameItemArena::textureOf(record); }

    /*
        The image file of the first record of frame `frameIndex` of the animation `animation`:
        dir, the animation's name and the texture name, joined with QDir::separator(); empty
        without such a record.
    */
    QString imageFileName(const std::string& dir, const std::string& animation, int frameIndex) const;

private:
    // The parse and expansion of load(), one document's tree at a time; false as load().
    // Adds the bytes of the documents read to parsedBytes.
    bool parseDocuments(const std::vector<std::string>& names, const std::string& dir,
                        const TextureHooks& textures, std::size_t* parsedBytes);
    /*
        parseDocument() and parseAnims() of a tree that `owned`, when not null, gives write
        access to (the same tree as `root` or `animsArray`): then every keyframe, layer and
        animation is emptied once it is expanded, so that a large document's tree shrinks as
        its records grow, and what the load allocates later may take the tree's place.
    */
    void walkDocument(const Json::Value& root, Json::Value* owned, const std::string& textureFolder,
                      const TextureHooks& textures);
    void expandAnims(const Json::Value& animsArray, Json::Value* owned);
    void clearAnims();
    // The handle of the texture `name`, kNoTexture when it is not registered (yet).
    int handleFor(const std::string& name);
    // Gives every record of every animation the handle of its texture, when a record was made
    // before its texture was registered.
    void resolveTextures();

    AnimTable animTable;
    int rate = -1;
    double interval = -1.0;
    unsigned int maxFrame = 0;
    std::size_t records = 0;
    unsigned long long serial = 0;
    bool unresolved = false;       // a record of this load names a texture not registered when it was made
    std::vector<QString> textures; // by handle
    std::unordered_map<std::string, int> handleByName; // of textures
};

} // namespace marlu
