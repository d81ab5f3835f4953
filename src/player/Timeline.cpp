// SPDX-License-Identifier: MIT
#include "player/Timeline.h"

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
}

void Timeline::stop()
{
    clock = 0.0;
    loopsDone = 0;
    stopped = true;
    shown = -1;
}

int Timeline::frameOfClock() const
{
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

Timeline::Step Timeline::landing(int frame) const
{
    Step step;
    step.wrapped = shown > frame;
    step.finished = step.wrapped && loopsToPlay >= 1 && loopsDone + 1 >= loopsToPlay;
    step.frame = !step.finished ? frame : restFrame != -1 ? restFrame : end;
    return step;
}

void Timeline::completeLoop(const Step& step)
{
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
