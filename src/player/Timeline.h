// SPDX-License-Identifier: MIT
#pragma once

namespace marlu {

/*
    The clock of one playback and what it makes of it: the frame of the clock, the frames a
    step passes over, the wrap of the cycle [startFrame, endFrame), the loops it counts, the end
    of the last loop and the frame it rests on. A plain value: no Qt painting, no QObject, no
    events; whoever owns it raises the events a step() result names.

    A step is taken in phases so that an owner which raises events between them lets the
    handlers see the state they would see between the marks, the loop and the finish events:
    next() says what the step of the clock does without changing anything, show() moves the
    shown frame to it, completeLoop() counts its loop and ends the playback on the last one.
    step() does all three at once.
*/
class Timeline
{
public:
    // Frames [first, last], both included; empty when last < first. Wide, because one past the
    // int range is where a range at its end stops.
    struct FrameRange
    {
        long long first = 0;
        long long last = -1;
        bool isEmpty() const { return last < first; }
    };

    // What one step does.
    struct Step
    {
        int frame = 0;         // the frame to show: the rest frame when the step ends the playback
        FrameRange passed[2];  // passed over before it, in order; the second one after a wrap only
        bool wrapped = false;  // the frame went backwards: a loop is completed (endless ones too)
        bool finished = false; // the loop completed is the last one: the playback ends on `frame`
    };

    // As a reload leaves it: clock 0, one loop, no frame shown yet, stopped.
    void reset();
    // Starts playing `loops` loops (0 or less: endlessly) over [startFrame, endFrame). The frame
    // shown last stays: a play that follows a playback without reset() may wrap at once.
    void start(int loops, int startFrame, int endFrame);
    // Ends the playback as reset() does, keeping the loop setting.
    void stop();

    // Seconds per frame; the clock's unit.
    void setFrameInterval(double seconds) { interval = seconds; }
    double frameInterval() const { return interval; }
    // The frame to rest on when the last loop ends; -1 means endFrame.
    void setStopIndex(int frame) { restFrame = frame; }
    int stopIndex() const { return restFrame; }
    // Halts or resumes stepping; the end of the last loop halts it.
    void setPaused(bool paused) { halted = paused; }

    void addTime(double seconds) { clock += seconds; }
    double totalTime() const { return clock; }
    // The nearest whole frame count of the clock wrapped into [startFrame, endFrame); 0 when the
    // cycle is empty.
    int frameOfClock() const;
    /*
        Moves the clock to `frame` of the cycle: the next step shows it without passing over the
        frames in between and without counting a loop. False, changing nothing, outside the cycle.
    */
    bool seek(int frame);

    // The step of the clock; `wrapLimit` is the highest frame a wrap passes over before going on
    // from 0 (the largest end frame of the loaded animations). Changes nothing.
    Step next(unsigned int wrapLimit) const;
    // A step that shows `frame` itself, passing over nothing. Changes nothing.
    Step landing(int frame) const;
    // The shown frame becomes the step's.
    void show(const Step& step) { shown = step.frame; }
    // Counts the loop the step completed, unless the playback is endless; the last one halts it.
    void completeLoop(const Step& step);
    // next(), show() and completeLoop() in one.
    Step step(unsigned int wrapLimit);

    bool isStopped() const { return stopped; }
    bool isPaused() const { return halted; }
    int lastFrame() const { return shown; } // -1 before the first step after reset()
    int loopTimes() const { return loopsToPlay; }
    int loopCount() const { return loopsDone; }
    int startFrame() const { return first; }
    int endFrame() const { return end; }

private:
    double interval = -1.0;
    double clock = 0.0;
    int loopsToPlay = 1;
    int loopsDone = 0;
    int first = 0;
    int end = 0;
    int shown = -1;
    int restFrame = -1;
    bool halted = true;
    bool stopped = true;
};

} // namespace marlu
