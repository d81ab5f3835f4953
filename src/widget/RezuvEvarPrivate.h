// SPDX-License-Identifier: MIT
#pragma once

#include <marlu/FlashDataParser.h>

#include "player/PlaybackController.h"

#include <memory>

class QPainter;

namespace marlu {

// The view's state beyond its fixed members; it never reaches an installed header, so it may
// grow in any release.
class RezuvEvarPrivate
{
public:
    // The controls, the state and the plain signals, shared with other front ends; a child of
    // the view, so that tests find it, but destroyed by the view before its other members.
    std::unique_ptr<PlaybackController> controller;
    EventCallback boundCallback;       // the view's callback(): where events go by default
    QPainter* activePainter = nullptr; // open during paintEvent; a handler may delete the view
    // setPaused(true) while nothing played (a form sets its properties before its code plays):
    // the next playback pauses on its first frame.
    bool pauseNextPlay = false;
};

} // namespace marlu
