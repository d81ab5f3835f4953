// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QPaintDevice>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include <memory>
#include <vector>

namespace marlu {

// One texture the canvas drew: its image (tint applied), the rectangle of its 1x size, and
// the transform that maps that rectangle into the item's coordinates, mirroring included.
struct FrameRecord
{
    QImage image;
    QRectF target;
    QTransform transform;
    qreal opacity = 1.0;
};

// What one frame of the item draws, bottom first; handed to the render thread by value.
using RecordedFrame = std::vector<FrameRecord>;

class FrameRecorderEngine;

/*
    A paint device that records what a QPainter draws on it instead of drawing it: the drawing
    runs on the GUI thread as it does for the widget, with the widget's transforms, and the
    scene graph turns the records into nodes on whichever thread renders. It has the size of
    the item in device-independent pixels and the device pixel ratio of its window, so the
    canvas picks the texture variants and the centre it picks for a widget of that size; it
    holds no pixels. Only images and pixmaps are recorded; the canvas draws nothing else.
*/
class FrameRecorder : public QPaintDevice
{
public:
    FrameRecorder();
    ~FrameRecorder() override;

    // Starts a new recording of a frame of the given logical size and device pixel ratio.
    void reset(const QSize& size, qreal devicePixelRatio);
    // The records since reset(), taken out.
    RecordedFrame take();

    QPaintEngine* paintEngine() const override;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    std::unique_ptr<FrameRecorderEngine> engine;
    QSize size;
    qreal ratio = 1.0;
};

} // namespace marlu
