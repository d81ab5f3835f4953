// SPDX-License-Identifier: MIT
#pragma once

namespace marlu {

/*
    The way a playback's frames run through its range, as a value with no Qt in it: which frame
    each position shows (a position counts the frames since the playback began), which loop it
    belongs to, and where the playback comes to rest.

    The playhead runs from startFrame to endFrame in a forward loop, showing startFrame up to
    endFrame - 1, and back from endFrame to startFrame in a backward loop, showing endFrame down
    to startFrame + 1; each loop is `span()` positions long. Restart starts every loop in the
    same direction; PingPong turns at the end of each loop, so that no frame is shown twice at a
    turn. After the last loop the playback rests on the frame the playhead reached (endFrame
    after a forward loop, startFrame after a backward one), or on stopIndex when it is set.

    A closed path (an animation over its own frames, endFrame its last drawn one) shows both
    ends in every loop: a Restart loop runs startFrame up to endFrame (or back), span() + 1
    positions, and the last loop ends on its final frame, which is then the rest frame, shown
    once. A PingPong loop shows each end once at its turns either way; there the end a forward
    loop heads to (or the start a backward one heads to) is found at the turn.
*/
struct CyclePath
{
    enum class Direction { Forward, Backward };
    enum class LoopMode { Restart, PingPong };

    int startFrame = 0;
    int endFrame = 0;
    Direction direction = Direction::Forward;
    LoopMode loopMode = LoopMode::Restart;
    int loops = 1;       // 0 or less: endless
    int stopIndex = -1;  // the frame to rest on; -1: where the playhead stops
    bool closed = false; // endFrame is a frame of every loop, not only the rest

    // The frames between the ends; 0 or less for an empty open range, which shows startFrame only.
    long long span() const { return static_cast<long long>(endFrame) - startFrame; }
    // Positions per loop: span(), one more for a closed Restart path; 0 or less when empty.
    long long length() const
    {
        return closed && loopMode == LoopMode::Restart && span() >= 0 ? span() + 1 : span();
    }
    bool isEndless() const { return loops < 1; }
    // The loop a position lies in, from 0; positions below 0 lie in loop 0.
    long long loopOf(long long position) const;
    // Whether loop `loop` runs backwards.
    bool runsBackward(long long loop) const;
    // The frame position `position` shows while the playback runs.
    int frameAt(long long position) const;
    // The first position past the last loop; -1 when the playback is endless or its range empty.
    long long endPosition() const;
    // Whether the playback has ended at `position`: it is at or past endPosition().
    bool endsAt(long long position) const;
    // The frame the playback rests on once it has ended.
    int restFrame() const;
    // The position at which loop `loop` shows `frame`; -1 when that loop does not show it.
    long long positionOf(int frame, long long loop) const;
};

} // namespace marlu
