// SPDX-License-Identifier: MIT
#pragma once

#include "quick/FrameRecorder.h"

#include <QQuickItem>

#include <functional>

namespace marlu {

/*
    The content of a RezuvEvarItem: a child that fills it and turns the frame the item
    prepared into scene-graph nodes, one textured quad under a transform and an opacity per
    record. The GUI thread prepares the frame in updatePolish(), before the window is
    synchronised, with the scale from the item to device pixels that the quads' antialiased
    edges are measured in; updatePaintNode() runs on the render thread while the GUI thread
    waits, and reads nothing but those values. No buffer of the item's size exists.

    Before each frame of its window the GUI thread also compares that scale with the one the
    quads were made for: an item that a parent (or its own scale) zooms while it shows one
    frame gets its edges remade for the new scale, as the window is synchronised.
*/
class FrameNodeItem : public QQuickItem
{
    Q_OBJECT
public:
    // prepare is called on the GUI thread from updatePolish(): it advances the playback and
    // returns the frame to show.
    using Prepare = std::function<RecordedFrame()>;

    explicit FrameNodeItem(QQuickItem* parent);
    void setPrepare(Prepare prepare);

    // Asks for a prepared frame before the next synchronisation of the window.
    void requestFrame();
    // Shows frame from the next synchronisation on, with no playback step.
    void showFrame(RecordedFrame frame);
    // From how many device pixels of records the software backend draws a frame in bands
    // (BandRenderer::setBandedCost(), 0: every frame), for the items of every window from
    // their next frame; BandRenderer::kBandedCost by default. Any thread.
    static void setBandedCost(qint64 devicePixels);

protected:
    void updatePolish() override;
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    // The linear part of the mapping of the item's coordinates to device pixels. GUI thread.
    QTransform deviceScale() const;
    // Asks for the frame's quads again where the device scale differs from theirs. GUI thread,
    // before each frame of the window.
    void followScale();

    Prepare prepare;
    RecordedFrame frame; // written by the GUI thread, read while it waits for the sync
    QTransform toDevice; // with the frame
    bool frameChanged = false;
    QMetaObject::Connection frames; // the window's afterAnimating, to followScale()
};

} // namespace marlu
