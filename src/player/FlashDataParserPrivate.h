// SPDX-License-Identifier: MIT
#pragma once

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
};

} // namespace marlu
