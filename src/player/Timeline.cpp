// SPDX-License-Identifier: MIT
#include "player/Timeline.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace marlu {

void Timeline::reset()
{
    clock = 0.0;
    loopsToPlay = 1;
    loopsDone = 0;
    stopped = true;
    shown = -1;
    alongPath = false;
}

void Timeline::start(int loops, int startFrame, int endFrame)
{
    halted = false;
    stopped = false;
    clock = 0.0;
    loopsToPlay = loops;
    first = startFrame;
    end = endFrame;
    loopsDone = 0;
    shown = -1;
    alongPath = false;
}

void Timeline::startAlong(const CyclePath& along)
{
    start(along.loops, along.startFrame, along.endFrame);
    path = along;
    alongPath = true;
    positionValid = false;
}

void Timeline::stop()
{
    clock = 0.0;
    loopsDone = 0;
    stopped = true;
    shown = -1;
    alongPath = false;
}

CyclePath Timeline::restingPath() const
{
    CyclePath resting = path;
    resting.stopIndex = restFrame;
    return resting;
}

long long Timeline::positionOfClock() const
{
    const double frames = std::trunc(clock / interval + 0.5);
    if (!std::isfinite(frames) || frames < 0)
        return 0;
    constexpr double kFarthest = 4.0e18; // beyond any end; keeps the conversion defined
    return static_cast<long long>(std::min(frames, kFarthest));
}

void Timeline::steer(CyclePath::Direction direction, CyclePath::LoopMode mode)
{
    const bool running = !stopped && !halted;
    long long loop = 0;
    if (!alongPath) {
        if (!running)
            return;
        // The forward playback of the range becomes the same path, in the loop it counted.
        path = CyclePath();
        path.startFrame = first;
        path.endFrame = end;
        path.loops = loopsToPlay;
        alongPath = true;
        positionValid = false;
        loop = loopsDone;
    } else if (running) {
        loop = path.loopOf(positionValid ? position : positionOfClock());
    }
    const int frame = shown != -1 ? shown : path.frameAt(positionOfClock());
    path.direction = direction;
    path.loopMode = mode;
    if (!running || path.length() <= 0)
        return;
    // The same frame in the same loop, now run the other way; a frame that loop does not show
    // (the far end of the range) stands for the loop's last position.
    long long next = path.positionOf(frame, loop);
    if (next < 0)
        next = loop * path.length() + path.length() - 1;
    clock = double(next) * interval;
    position = next;
    positionValid = shown != -1;
}

bool Timeline::reopen(int frame)
{
    if (stopped || !halted)
        return false;
    halted = false;
    loopsDone = loopsToPlay >= 1 ? loopsToPlay - 1 : 0;
    if (seek(frame))
        return true;
    halted = true;
    loopsDone = loopsToPlay;
    return false;
}

int Timeline::frameCount() const
{
    if (stopped)
        return 0;
    const long long span = static_cast<long long>(end) - first;
    return span > 0 ? int(std::min<long long>(span + 1, INT_MAX)) : 1;
}

int Timeline::frameOfClock() const
{
    if (alongPath) {
        const CyclePath resting = restingPath();
        const long long now = positionOfClock();
        return resting.endsAt(now) ? resting.restFrame() : resting.frameAt(now);
    }
    // Wide: a cycle from INT_MIN to INT_MAX spans more than an int holds.
    const long long span = static_cast<long long>(end) - first;
    if (span <= 0)
        return 0;
    // The nearest whole frame count, truncated like an int cast, wrapped into the cycle. The
    // remainder is taken in double: a long playback or a huge frame rate leaves the int range,
    // where the cast itself would be undefined. Within it the result is the same.
    const double frames = std::trunc(clock / interval + 0.5);
    if (!std::isfinite(frames))
        return first;
    return int(first + static_cast<long long>(std::fmod(frames, double(span))));
}

bool Timeline::seek(int frame)
{
    if (alongPath) {
        // The frame in the loop under way (after the end, the last loop); the next step shows it.
        long long loop = path.loopOf(positionValid ? position : positionOfClock());
        if (path.endPosition() >= 0)
            loop = std::min<long long>(loop, path.loops - 1);
        const long long at = path.positionOf(frame, loop);
        if (at < 0)
            return false;
        clock = double(at) * interval;
        position = at;
        positionValid = false;
        return true;
    }
    if (frame < first || frame >= end)
        return false;
    // The clock of the frame's own count, so that the steps after it go on from there; the
    // frame before it as the one shown last, so that the next step neither passes over frames
    // nor counts a loop. At INT_MIN, where there is no frame before, the frame itself serves.
    clock = double(static_cast<long long>(frame) - first) * interval;
    shown = frame > INT_MIN ? frame - 1 : frame;
    return true;
}

Timeline::Step Timeline::next(unsigned int wrapLimit) const
{
    if (alongPath)
        return nextAlongPath();
    const int frame = frameOfClock();
    Step step = landing(frame);
    const long long after = static_cast<long long>(shown) + 1;
    if (!step.wrapped) {
        step.passed[0] = {after, static_cast<long long>(frame) - 1};
    } else {
        // A wrap passes over the rest of every animation's frames, then those from 0 on,
        // whatever the cycle is.
        step.passed[0] = {after, static_cast<long long>(wrapLimit)};
        step.passed[1] = {0, static_cast<long long>(frame) - 1};
    }
    return step;
}

Timeline::Step Timeline::nextAlongPath() const
{
    const CyclePath resting = restingPath();
    const long long now = positionOfClock();
    const long long span = resting.length();
    // A first step, a jump, a clock that went back or leapt over more than a loop: the frame of
    // the clock is shown without the frames between.
    const bool continuous = positionValid && now >= position
                            && now - position <= std::max<long long>(span, 1);
    Step step;
    step.position = now;
    step.finished = resting.endsAt(now);
    step.wrapped = step.finished || (positionValid && resting.loopOf(now) > resting.loopOf(position));
    step.frame = step.finished ? resting.restFrame() : resting.frameAt(now);
    if (!continuous || span <= 0)
        return step;
    // The positions passed over, up to the end: at most the tail of one loop and the head of
    // the next, each in the order its loop runs.
    const long long endAt = resting.endPosition();
    const long long last = (endAt >= 0 ? std::min(now, endAt) : now) - 1;
    int runs = 0;
    for (long long p = position + 1; p <= last && runs < 2; ++runs) {
        const long long loop = resting.loopOf(p);
        const long long loopLast = std::min(last, (loop + 1) * span - 1);
        const long long a = resting.frameAt(p);
        const long long b = resting.frameAt(loopLast);
        step.passed[runs] = resting.runsBackward(loop) ? FrameRange{b, a, true} : FrameRange{a, b, false};
        p = loopLast + 1;
    }
    return step;
}

void Timeline::show(const Step& step)
{
    shown = step.frame;
    if (alongPath) {
        position = step.position;
        positionValid = true;
    }
}

Timeline::Step Timeline::landing(int frame) const
{
    Step step;
    if (alongPath) {
        step.frame = frame;
        step.position = position;
        return step;
    }
    step.wrapped = shown > frame;
    step.finished = step.wrapped && loopsToPlay >= 1 && loopsDone + 1 >= loopsToPlay;
    step.frame = !step.finished ? frame : restFrame != -1 ? restFrame : end;
    return step;
}

void Timeline::completeLoop(const Step& step)
{
    if (step.wrapped && alongPath) {
        // The end of a closed path lies in its last loop, which it completes.
        loopsDone = step.finished ? loopsToPlay
                                  : int(std::min<long long>(path.loopOf(step.position),
                                                            loopsToPlay < 1 ? INT_MAX : loopsToPlay));
        halted = step.finished;
        return;
    }
    if (!step.wrapped || loopsToPlay < 1)
        return; // endless: no loop is counted
    ++loopsDone;
    if (loopsDone >= loopsToPlay)
        halted = true;
}

Timeline::Step Timeline::step(unsigned int wrapLimit)
{
    const Step result = next(wrapLimit);
    show(result);
    completeLoop(result);
    return result;
}

} // namespace marlu
