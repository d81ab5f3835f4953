// SPDX-License-Identifier: MIT
#pragma once

#include "common/PrivateExport.h"
#include "document/FrameItemArena.h"

#include <marlu/FrameItem.h>

#include <climits>
#include <string>
#include <unordered_map>
#include <vector>

namespace marlu {

using FrameMap = std::unordered_map<std::string, FrameItemList*>;

// One named animation: its frames keyed by the decimal text of the frame number.
struct Anim
{
    Anim() = default;
    ~Anim();
    Anim(const Anim&) = delete;
    Anim& operator=(const Anim&) = delete;

    FrameMap* frameItems = nullptr; // null until the first record; owns its lists
    unsigned int frameMaxNum = 0;   // "frameMaxNum": number of frames
    // Lowest and highest frame number holding records, kept by frameItemList, so that a walk
    // over the frames a step skips needs not visit billions of empty ones.
    int firstFrame = INT_MAX;
    int lastFrame = INT_MIN;
    // Every record the lists point to, made here and destroyed with the Anim; a list never
    // frees its records itself.
    FrameItemArena records;
    // While the Anim is built: the lists of the first frames by number, beside the map, so
    // that filing a record needs no decimal key and no hash. A cache of the map that only
    // frameItemList writes; finishFrames drops it.
    std::vector<FrameItemList*> listOfFrame;
    // Layers of the document's animation, told by the loader before it files records, so
    // that the lists of those first frames are made with room for one record per layer.
    std::size_t layerCount = 0;
};

// The part of frameItemList that finds the list under its decimal key, making the map and
// the list when they are missing; the one place that creates them.
FrameItemList& frameItemListByKey(int frameNumber, Anim& anim);

// Get-or-create the list of frameNumber, creating the map on first use.
inline FrameItemList& frameItemList(int frameNumber, Anim& anim)
{
    const auto index = static_cast<std::size_t>(frameNumber);
    if (frameNumber >= 0 && index < anim.listOfFrame.size()) {
        if (FrameItemList* list = anim.listOfFrame[index])
            return *list;
    }
    return frameItemListByKey(frameNumber, anim);
}

// Ends the building of anim: every list gives back the room reserved beyond its records,
// and the build-time index of the lists is dropped. Lists filed later are still found.
void finishFrames(Anim& anim);

// The list of frameNumber, or null when the frame has nothing to draw
// (no map, no key, a null list or an empty one). Never inserts.
const FrameItemList* findFrameItems(const Anim* anim, int frameNumber);

// The animation stored under name, or null.
REZUVEVAR_PRIVATE_EXPORT const Anim* findAnim(const std::unordered_map<std::string, Anim*>& anims,
                                              const std::string& name);

} // namespace marlu
