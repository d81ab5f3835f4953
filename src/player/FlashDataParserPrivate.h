// SPDX-License-Identifier: MIT
#pragma once

#include "document/DocumentModel.h"
#include "player/EventDelivery.h"
#include "player/Timeline.h"
#include "render/BandRenderer.h"
#include "render/FrameDrawing.h"
#include "render/LoaderTextureSource.h"

#include <string>
#include <vector>

namespace marlu {

class vFlashThread;

// The player's state beyond its fixed members, in the pieces the player delegates to; it never
// reaches an installed header, so it may grow in any release.
class FlashDataParserPrivate
{
public:
    explicit FlashDataParserPrivate(const vFlashThread& textureLoader);

    // The events of `step` for the animations `names`, in order: the marks of the frames passed
    // over (animation by animation, each in ascending frame order), the marks of the frame
    // shown, the loop event, the finish event, moving the timeline between them as the step
    // says. A handler that plays, stops, seeks or reloads ends the step. False when a handler
    // destroyed the player.
    bool deliver(const Timeline::Step& step, const std::vector<std::string>& names);
    // Bumped by every play, stop, seek and reload: a step under way learns that a handler
    // started another playback.
    void playbackChanged() { ++playback; }

    DocumentModel model;
    Timeline timeline;
    EventDelivery events;
    BandRenderer drawing; // a frame on every core when it is worth it
    LoaderTextureSource textures;
    DrawList drawList; // of the last drawing, kept for its room
    unsigned long long playback = 0;

private:
    // The step that started with playback `startedAs` and model content `content` goes on.
    bool unchanged(unsigned long long startedAs, unsigned long long content) const
    {
        return playback == startedAs && model.contentSerial() == content;
    }
};

} // namespace marlu
