// SPDX-License-Identifier: MIT
#include "document/Anim.h"

#include <algorithm>

namespace marlu {

namespace {

constexpr std::size_t kMaxReservedFrames = 4096; // "frameMaxNum" is outside input: reserve no more than this
constexpr std::size_t kReservedLayers = 8;       // a frame list rarely grows past this many layers
// "layers" is outside input too: with at most kMaxReservedFrames lists sized by it, an
// animation being built reserves at most 2 MB beyond its records, trimmed by finishFrames.
constexpr std::size_t kMaxReservedLayers = 64;

} // namespace

Anim::~Anim()
{
    if (!frameItems)
        return;
    // The records go with the arena, after the lists that point to them.
    for (auto& entry : *frameItems)
        delete entry.second;
    delete frameItems;
}

FrameItemList& frameItemListByKey(int frameNumber, Anim& anim)
{
    // The index covers the frames the map is sized for, and costs what its buckets cost.
    const std::size_t indexedFrames = std::min<std::size_t>(anim.frameMaxNum, kMaxReservedFrames);
    const bool indexed = frameNumber >= 0 && static_cast<std::size_t>(frameNumber) < indexedFrames;

    if (!anim.frameItems) {
        // Most frames of an animation get a key; sizing the map once saves the rehashes.
        anim.frameItems = new FrameMap;
        anim.frameItems->reserve(indexedFrames);
    }
    if (frameNumber < anim.firstFrame)
        anim.firstFrame = frameNumber;
    if (frameNumber > anim.lastFrame)
        anim.lastFrame = frameNumber;
    FrameItemList*& list = (*anim.frameItems)[std::to_string(frameNumber)];
    if (!list) {
        list = new FrameItemList;
        const bool sizedByLayers = indexed && anim.layerCount > 0;
        list->reserve(sizedByLayers ? std::min(anim.layerCount, kMaxReservedLayers) : kReservedLayers);
    }
    if (indexed) {
        if (anim.listOfFrame.empty())
            anim.listOfFrame.assign(indexedFrames, nullptr);
        anim.listOfFrame[static_cast<std::size_t>(frameNumber)] = list;
    }
    return *list;
}

void finishFrames(Anim& anim)
{
    std::vector<FrameItemList*>().swap(anim.listOfFrame);
    if (!anim.frameItems)
        return;
    for (auto& entry : *anim.frameItems) {
        if (entry.second)
            entry.second->shrink_to_fit();
    }
    // The records of the last chunk are the newest ones; the lists that point to them are
    // found by their addresses.
    anim.records.shrinkToFit([&anim](const FrameItemArena::Move& move) {
        for (auto& entry : *anim.frameItems) {
            if (!entry.second)
                continue;
            for (FrameItem*& item : *entry.second)
                move.relocate(item);
        }
    });
}

const FrameItemList* findFrameItems(const Anim* anim, int frameNumber)
{
    if (!anim || !anim->frameItems)
        return nullptr;
    auto it = anim->frameItems->find(std::to_string(frameNumber));
    if (it == anim->frameItems->end() || !it->second || it->second->empty())
        return nullptr;
    return it->second;
}

const Anim* findAnim(const std::unordered_map<std::string, Anim*>& anims, const std::string& name)
{
    auto it = anims.find(name);
    return it == anims.end() ? nullptr : it->second;
}

} // namespace marlu
