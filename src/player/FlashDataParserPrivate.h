// SPDX-License-Identifier: MIT
#pragma once

#include "player/CyclePath.h"
#include "render/TintCache.h"

#include <cstddef>
#include <memory>

namespace marlu {

// The player's state beyond its fixed members; it never reaches an installed header, so it may
// grow in any release.
class FlashDataParserPrivate
{
public:
    std::unique_ptr<TintCache> tintCache; // made at the first tint
    std::size_t frameItemCount = 0;       // records made since the current load began; the loader caps it
    // Expires with the player: raise() holds a weak reference across a delivery to learn whether
    // the handler destroyed the player, without reading its memory.
    std::shared_ptr<char> lifetime = std::make_shared<char>();

    // A playback that runs backwards, turns at its ends, plays a segment or its own length, or
    // follows a host's clock steps along `path` by position, instead of by the wrap of the
    // frame index that a forward playback of the range keeps.
    bool followsPath = false;
    CyclePath path;
    long long lastPosition = 0; // the position drawn by the last step
    bool positionValid = false; // false: the next step draws its position afresh
};

} // namespace marlu
