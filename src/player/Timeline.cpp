#include <marlu/FlashDataParser.h>

#include "document/Anim.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <memory>

namespace marlu {

void FlashDataParser::raise(RezuvEvarEvent event, RezuvEvarEventData* data)
{
    // The handler may replace or clear eventCallback while it runs: this reference keeps the
    // running callable alive until it returns. It is shared, not copied, so that a callable
    // with state of its own keeps that state from one event to the next.
    const std::shared_ptr<const EventCallback> sink = eventCallback;
    if (sink)
        (*sink)(event, data);
}

void FlashDataParser::raiseMark(int frameIndex, const FrameItem& item)
{
    if (!eventCallback)
        return;
    const std::unique_ptr<RezuvEvarEventData> data(new RezuvEvarEventData);
    data->frameIndex = frameIndex;
    data->mark = item.mark;
    data->item = new FrameItem(item);
    data->item->texName.clear();
    raise(FlashEventMark, data.get());
}

void FlashDataParser::raiseStartEvent()
{
    raise(FlashEventStart);
}

void FlashDataParser::increaseTotalTime(double seconds)
{
    if (!initOk) {
        qDebug() << "[ERROR] call increaseTotalTime when init error";
        return;
    }
    totalTime += seconds;
}

int FlashDataParser::frameOfClock() const
{
    const int span = endFrame - startFrame;
    if (span <= 0)
        return 0;
    // The nearest whole frame count, truncated like an int cast, wrapped into the cycle. The
    // remainder is taken in double: a long playback or a huge frame rate leaves the int range,
    // where the cast itself would be undefined. Within it the result is the same.
    const double frames = std::trunc(totalTime / frameInterval + 0.5);
    if (!std::isfinite(frames))
        return startFrame;
    return startFrame + int(std::fmod(frames, double(span)));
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
    for (const std::string& name : names) {
        if (wrapLimit == -1) {
            raiseMarksPassedOver(name, lastFrame + 1, frame - 1);
        } else {
            raiseMarksPassedOver(name, lastFrame + 1, wrapLimit);
            raiseMarksPassedOver(name, 0, frame - 1);
        }
    }

    drawCanvas(painter, frame, names);
    return true;
}

void FlashDataParser::redrawLastFrame(QPainter* painter)
{
    const std::vector<std::string> names = playList; // drawCanvas must not walk playList itself
    drawCanvas(painter, lastFrame, names);
}

void FlashDataParser::raiseMarksPassedOver(const std::string& name, int first, int last)
{
    // Frames outside the animation's records raise nothing, so the walk is clamped to them.
    const Anim* anim = findAnim(anims, name);
    if (!anim || !anim->frameItems)
        return;
    first = std::max(first, anim->firstFrame);
    last = std::min(last, anim->lastFrame);
    for (long long i = first; i <= last; ++i)
        raiseFrameMarks(name, int(i));
}

void FlashDataParser::raiseFrameMarks(const std::string& name, int frameIndex)
{
    const FrameItemList* list = findFrameItems(findAnim(anims, name), frameIndex);
    if (!list)
        return;
    // Collected first: a handler that reloads frees the list being walked.
    std::vector<FrameItem> marked;
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
        if (*it && !(*it)->mark.empty())
            marked.push_back(**it);
    }
    for (const FrameItem& item : marked)
        raiseMark(frameIndex, item);
}

} // namespace marlu
