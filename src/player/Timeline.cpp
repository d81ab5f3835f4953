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

long long FlashDataParser::positionOfClock() const
{
    const double frames = std::trunc(totalTime / frameInterval + 0.5);
    if (!std::isfinite(frames) || frames < 0)
        return 0;
    // Far beyond any playback's end; keeps the conversion defined.
    constexpr double kFarthest = 4.0e18;
    return static_cast<long long>(std::min(frames, kFarthest));
}

int FlashDataParser::frameOfClock() const
{
    if (d->followsPath) {
        const long long position = positionOfClock();
        return d->path.endsAt(position) ? d->path.restFrame() : d->path.frameAt(position);
    }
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
    if (d->followsPath)
        return tickAlongPath(painter);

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

bool FlashDataParser::tickAlongPath(QPainter* painter)
{
    CyclePath& path = d->path;
    path.stopIndex = stopIndex; // stopWithIndex() holds until the end
    const long long position = positionOfClock();
    const long long previous = d->lastPosition;
    // A first step, a jump, a clock that went back or leapt over more than a loop: the frame
    // of the clock is drawn without the frames between.
    const bool continuous = d->positionValid && position >= previous
                            && position - previous <= std::max<long long>(path.span(), 1);
    const bool ends = path.endsAt(position);
    const bool turned = ends || (d->positionValid && path.loopOf(position) > path.loopOf(previous));
    d->lastPosition = position;
    d->positionValid = true;

    const std::vector<std::string> names = playList; // a handler may replace playList
    if (continuous) {
        // The frames passed over, in the order the playhead passes them, up to the end.
        const long long end = path.endPosition();
        const long long last = end >= 0 ? std::min(position, end) : position;
        for (long long p = previous + 1; p < last; ++p) {
            for (const std::string& name : names) {
                if (!raiseFrameMarks(name, path.frameAt(p)))
                    return false;
            }
        }
    }
    const int frame = ends ? path.restFrame() : path.frameAt(position);
    if (!drawPlayList(painter, frame, names))
        return false;
    lastFrame = frame;
    if (!turned)
        return true;
    if (!raise(FlashEventLoop))
        return false;
    if (!ends)
        return true;
    loopCount = loopTimes;
    pause();
    return raise(FlashEventFinish);
}

void FlashDataParser::steer(bool backward, bool pingPong)
{
    const bool running = initOk && !stopped && !paused && !playList.empty();
    long long loop = 0;
    if (running && !d->followsPath) {
        // The forward playback of the range becomes the same path, in the loop it counted.
        d->path = CyclePath();
        d->path.startFrame = startFrame;
        d->path.endFrame = endFrame;
        d->path.loops = loopTimes;
        d->followsPath = true;
        loop = loopCount;
    } else if (running) {
        loop = d->path.loopOf(d->positionValid ? d->lastPosition : positionOfClock());
    }
    if (!d->followsPath)
        return;
    CyclePath& path = d->path;
    const int frame = lastFrame != -1 ? lastFrame : path.frameAt(positionOfClock());
    path.direction = backward ? CyclePath::Direction::Backward : CyclePath::Direction::Forward;
    path.loopMode = pingPong ? CyclePath::LoopMode::PingPong : CyclePath::LoopMode::Restart;
    if (!running || path.span() <= 0)
        return;
    // The same frame in the same loop, now run the other way; a frame that loop does not show
    // (the far end of the range) stands for the loop's last position.
    long long next = path.positionOf(frame, loop);
    if (next < 0)
        next = loop * path.span() + path.span() - 1;
    totalTime = double(next) * frameInterval;
    d->lastPosition = next;
    d->positionValid = lastFrame != -1;
}

void FlashDataParser::setPlaybackTime(double seconds)
{
    if (initOk)
        totalTime = seconds;
}

bool FlashDataParser::reopenAt(int frame)
{
    if (!initOk || stopped || !paused || playList.empty())
        return false;
    paused = false;
    loopCount = loopTimes >= 1 ? loopTimes - 1 : 0;
    if (seek(frame))
        return true;
    paused = true;
    loopCount = loopTimes;
    return false;
}

int FlashDataParser::playedFrameCount() const
{
    if (!initOk || stopped || playList.empty())
        return 0;
    const long long span = static_cast<long long>(endFrame) - startFrame;
    return span > 0 ? int(std::min<long long>(span + 1, INT_MAX)) : 1;
}

bool FlashDataParser::redrawLastFrame(QPainter* painter)
{
    const std::vector<std::string> names = playList; // drawCanvas must not walk playList itself
    return drawCanvas(painter, lastFrame, names);
}

bool FlashDataParser::drawFrame(QPainter* painter, int frameIndex)
{
    const std::vector<std::string> names = playList;
    return drawPlayList(painter, frameIndex, names);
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
    if (d->followsPath) {
        // The frame in the loop under way (after the end, the last loop); the next step draws it.
        const CyclePath& path = d->path;
        long long loop = path.loopOf(d->positionValid ? d->lastPosition : positionOfClock());
        if (path.endPosition() >= 0)
            loop = std::min<long long>(loop, path.loops - 1);
        const long long position = path.positionOf(frame, loop);
        if (position < 0)
            return false;
        totalTime = double(position) * frameInterval;
        d->lastPosition = position;
        d->positionValid = false;
        return true;
    }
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
