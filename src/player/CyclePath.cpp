// SPDX-License-Identifier: MIT
#include "player/CyclePath.h"

namespace marlu {

long long CyclePath::loopOf(long long position) const
{
    const long long length = this->length();
    if (length <= 0 || position < 0)
        return 0;
    return position / length;
}

bool CyclePath::runsBackward(long long loop) const
{
    const bool turned = loopMode == LoopMode::PingPong && loop % 2 == 1;
    return (direction == Direction::Backward) != turned;
}

int CyclePath::frameAt(long long position) const
{
    const long long length = this->length();
    if (length <= 0)
        return startFrame;
    if (position < 0)
        position = 0;
    const long long phase = position % length;
    return int(runsBackward(position / length) ? endFrame - phase : startFrame + phase);
}

long long CyclePath::endPosition() const
{
    if (isEndless() || length() <= 0)
        return -1;
    // At most INT_MAX loops of at most UINT_MAX + 1 positions: within a long long. A closed
    // Restart path ends on the last position of its last loop, which shows the rest frame.
    const long long all = static_cast<long long>(loops) * length();
    return closed && loopMode == LoopMode::Restart ? all - 1 : all;
}

bool CyclePath::endsAt(long long position) const
{
    const long long end = endPosition();
    return end >= 0 && position >= end;
}

int CyclePath::restFrame() const
{
    if (stopIndex != -1)
        return stopIndex;
    // The playhead stops where the last loop was heading.
    const long long last = isEndless() ? 0 : loops - 1;
    return runsBackward(last) ? startFrame : endFrame;
}

long long CyclePath::positionOf(int frame, long long loop) const
{
    const long long length = this->length();
    if (length <= 0 || loop < 0)
        return -1;
    const long long phase = runsBackward(loop) ? static_cast<long long>(endFrame) - frame
                                               : static_cast<long long>(frame) - startFrame;
    // The end a closed PingPong loop heads to: its turn, the next loop's first position (the
    // rest, after the last loop).
    if (closed && phase == length && loopMode == LoopMode::PingPong)
        return loop * length + length;
    if (phase < 0 || phase >= length)
        return -1;
    return loop * length + phase;
}

} // namespace marlu
