// SPDX-License-Identifier: MIT
#pragma once

#include "common/PrivateExport.h"
#include "render/FrameDrawing.h"

#include <QImage>
#include <QRect>
#include <QtGlobal>

#include <memory>

class QPainter;

namespace marlu {

class TextureSource;

/*
    Puts a DrawList on a painter, on every core when the frame is worth it.

    A frame whose records cover more device pixels than bandedCost() is drawn into an
    ARGB32_Premultiplied image of the part of the view the records reach, in horizontal bands
    of bandRows() rows: one band after another is taken by the calling thread and by the
    threads of the decode pool, each with a QPainter of its own on the band's rows, and the
    image is then drawn once onto the painter. Bands are low enough that Qt 6's raster engine
    seldom hands their spans to its own thread pool again. Below the cost, on a painter
    that is not the raster engine (a recording device, a printer), or when the view's part
    is too large for an image, the records are drawn directly, one after the other; so
    they are where the process may run on one core only, which the bands would only share.

    The caller resolves the textures and tints on its own thread; the bands read only the
    prepared records and their images, which they share by value, so a band job that starts
    after the frame was finished finds no band left and touches nothing. The calling thread
    waits only for bands already being drawn, never for a job still queued.
*/
class REZUVEVAR_PRIVATE_EXPORT BandRenderer
{
public:
    // Device pixels of records per frame from which the frame is banded: below it, the image,
    // its clearing and its one draw onto the view cost more than the cores give back. Qt 5
    // draws a frame directly about three times as fast as Qt 6, which splits large fills
    // across its own pool and waits for them, so banding pays off later there.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    static constexpr qint64 kBandedCost = qint64(256) * 256;
#else
    static constexpr qint64 kBandedCost = qint64(1024) * 1024;
#endif
    // Rows per band. Qt 6 hands a fill of 96 spans or more to its own pool and waits for it;
    // the antialiased edges of a turned record give a row several spans, so a band of a few
    // rows keeps most fills below that, while a record still spans few enough bands that
    // its set-up per band stays small (measured: 8 rows beat 16 on every core, and tie on one).
    static constexpr int kBandRows = 8;
    // The largest view part banded, in pixels: an 8K frame; larger ones draw directly.
    static constexpr qint64 kMaxBandedPixels = qint64(7680) * 4320;

    BandRenderer();
    ~BandRenderer();
    BandRenderer(const BandRenderer&) = delete;
    BandRenderer& operator=(const BandRenderer&) = delete;

    // Draws `list` with the images of `textures`, as FrameDrawing::paint() does; leaves the
    // painter's state as it found it.
    void paint(QPainter* painter, const DrawList& list, const TextureSource& textures);

    qint64 bandedCost() const
    {
        return threshold;
    }
    // From how many device pixels of records a frame is banded; 0 bands every frame.
    void setBandedCost(qint64 devicePixels)
    {
        threshold = devicePixels;
    }
    int bandRows() const
    {
        return rows;
    }
    void setBandRows(int count)
    {
        rows = count > 0 ? count : kBandRows;
    }
    // Up to how many threads of the decode pool draw bands beside the caller; 0 leaves the
    // caller alone. By default every thread of the pool.
    void setHelperThreads(int count)
    {
        helpers = count;
    }
    // Whether the process may run on more than one core: its affinity where the system tells
    // it (taskset, a container's CPU set), else the machine's cores. Without, only a banded
    // cost of 0 bands.
    static bool severalCores();
    // Whether the last paint() drew in bands.
    bool lastPaintBanded() const
    {
        return banded;
    }

private:
    bool paintBanded(QPainter* painter, const DrawList& list, const TextureSource& textures);

    FrameDrawing direct;
    qint64 threshold = kBandedCost;
    int rows = kBandRows;
    int helpers = -1; // -1: the whole pool
    bool banded = false;
    QImage frame; // the banded frame's pixels, kept for the next frame of the same size
};

} // namespace marlu
