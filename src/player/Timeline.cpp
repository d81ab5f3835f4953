// SPDX-License-Identifier: MIT
#include <marlu/FlashDataParser.h>

#include "common/Logging.h"
#include "document/Anim.h"
#include "player/FlashDataParserPrivate.h"

#include <QDebug>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

namespace marlu {

bool FlashDataParser::raise(RezuvEvarEvent event, RezuvEvarEventData* data)
{
    // The handler may replace or clear eventCallback while it runs: this reference keeps the
    // running callable alive until it returns. It is shared, not copied, so that a callable
    // with state of its own keeps that state from one event to the next.
    const std::shared_ptr<const EventCallback> sink = eventCallback;
    if (!sink)
        return true;
    const std::weak_ptr<char> alive = d->lifetime;
    (*sink)(event, data);
    return !alive.expired();
}

bool FlashDataParser::raiseMark(int frameIndex, const FrameItem& item)
{
    if (!eventCallback)
        return true;
    const std::unique_ptr<RezuvEvarEventData> data(new RezuvEvarEventData);
    data->frameIndex = frameIndex;
    data->mark = item.mark;
    data->item = new FrameItem(item);
    data->item->texName.clear();
    return raise(FlashEventMark, data.get());
}

void FlashDataParser::raiseStartEvent()
{
    raise(FlashEventStart);
}

void FlashDataParser::increaseTotalTime(double seconds)
{
    if (!initOk) {
        qCDebug(lcRezuvPlayer) << "[ERROR] call increaseTotalTime when init error";
        return;
    }
    totalTime += seconds;
}

int FlashDataParser::frameOfClock() const
{
    // Wide: a cycle from INT_MIN to INT_MAX spans more than an int holds.
    const long long span = static_cast<long long>(endFrame) - startFrame;
    if (span <= 0)
        return 0;
    // The nearest whole frame count, truncated like an int cast, wrapped into the cycle. The
    // remainder is taken in double: a long playback or a huge frame rate leaves the int range,
    // where the cast itself would be undefined. Within it the result is the same.
    const double frames = std::trunc(totalTime / frameInterval + 0.5);
    if (!std::isfinite(frames))
        return startFrame;
    return int(startFrame + static_cast<long long>(std::fmod(frames, double(span))));
}

bool FlashDataParser::tick(QPainter* painter)
{
    if (!initOk || playList.empty() || paused || stopped)
        return false;

    const int frame = frameOfClock();
    const int wrapLimit = lastFrame > frame ? int(maxFrameIndex) : -1;

    // Marks of the frames this step skips over; drawCanvas raises those of the frame it draws.
    // The step's one copy of the list: a handler may replace playList through play or reload.
    const std::vector<std::string> names = playList;
    const long long after = static_cast<long long>(lastFrame) + 1;
    for (const std::string& name : names) {
        if (wrapLimit == -1) {
            if (!raiseMarksPassedOver(name, after, static_cast<long long>(frame) - 1))
                return false;
        } else {
            if (!raiseMarksPassedOver(name, after, wrapLimit)
                || !raiseMarksPassedOver(name, 0, static_cast<long long>(frame) - 1))
                return false;
        }
    }

    return drawCanvas(painter, frame, names);
}

bool FlashDataParser::redrawLastFrame(QPainter* painter)
{
    const std::vector<std::string> names = playList; // drawCanvas must not walk playList itself
    return drawCanvas(painter, lastFrame, names);
}

bool FlashDataParser::drawFrame(QPainter* painter, int frameIndex)
{
    const std::vector<std::string> names = playList;
    const QRect viewport = painter->viewport();
    for (std::size_t n = 0; n < names.size(); ++n) {
        if (!drawAnimation(painter, viewport, names[n], n == 0, frameIndex))
            return false;
    }
    return true;
}

bool FlashDataParser::raiseMarksPassedOver(const std::string& name, long long first, long long last)
{
    // Frames outside the animation's records raise nothing, so the walk is clamped to them.
    const Anim* anim = findAnim(anims, name);
    if (!anim || !anim->frameItems)
        return true;
    first = std::max<long long>(first, anim->firstFrame);
    last = std::min<long long>(last, anim->lastFrame);
    for (long long i = first; i <= last; ++i) {
        if (!raiseFrameMarks(name, int(i)))
            return false;
    }
    return true;
}

bool FlashDataParser::raiseFrameMarks(const std::string& name, int frameIndex)
{
    const FrameItemList* list = findFrameItems(findAnim(anims, name), frameIndex);
    if (!list)
        return true;
    // Collected first: a handler that reloads frees the list being walked.
    std::vector<FrameItem> marked;
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
        if (*it && !(*it)->mark.empty())
            marked.push_back(**it);
    }
    for (const FrameItem& item : marked) {
        if (!raiseMark(frameIndex, item))
            return false;
    }
    return true;
}

bool FlashDataParser::seek(int frame)
{
    if (!initOk || stopped || paused || playList.empty())
        return false;
    if (frame < startFrame || frame >= endFrame)
        return false;
    // The clock of the frame's own count, so that the steps after it go on from there; the
    // frame before it as the one drawn last, so that the next step neither passes over frames
    // nor counts a loop. At INT_MIN, where there is no frame before, the frame itself serves.
    totalTime = double(static_cast<long long>(frame) - startFrame) * frameInterval;
    lastFrame = frame > INT_MIN ? frame - 1 : frame;
    return true;
}

} // namespace marlu
