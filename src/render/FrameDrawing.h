// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QTransform>

#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace marlu {

class DocumentModel;
class FrameItem;
class TextureSource;
class TintCache;

// One record to draw: its texture drawn into the rectangle (0, 0, size) of item coordinates,
// which transform maps into view coordinates.
struct DrawItem
{
    int texture = -1;      // the texture's handle
    QTransform transform;  // item coordinates to view coordinates (the painter's world coordinates)
    QSize size;            // the texture's 1x size times the content scale, truncated
    qreal opacity = 1.0;   // the record's alpha
    QColor tint;           // composed atop the texture's pixels; invalid: none
    bool mirrored = false; // the texture is shown flipped left to right within its rectangle
    // The texture's image as collect() found it, so that drawing looks it up no second time;
    // null: taken from the TextureSource when drawn.
    QImage image;
};

using DrawList = std::vector<DrawItem>;

/*
    The drawing of one frame, in two steps: collect() turns the frame of the documents into a
    DrawList, bottom first, and paint() puts a DrawList on a painter. Neither touches a
    timeline or raises an event; collect() reads the model and the texture sizes, paint() only
    the list and the images.

    The origin of the documents is the centre of the viewport, y pointing up, positions and
    texture sizes times the content scale; the extra scale scales the first animation about the
    viewport's centre. A texture not decoded yet draws nothing.
*/
class FrameDrawing
{
public:
    struct Frame
    {
        const std::vector<std::string>* animations = nullptr; // drawn in order, later ones on top
        int frameIndex = 0;
        const QPointF* extraScale = nullptr; // of the first animation; null: none
        float contentScale = 1.0f;
        bool mirrored = false;
        QSize viewport; // the size of the view, in its own pixels
    };

    FrameDrawing();
    ~FrameDrawing();
    FrameDrawing(const FrameDrawing&) = delete;
    FrameDrawing& operator=(const FrameDrawing&) = delete;

    // Replaces `list` with the records of `frame`. Logs a frame of an animation that has no
    // records ("Blank Frame"). `textures` gives the sizes of the textures.
    static void collect(DrawList& list, const DocumentModel& model, const Frame& frame,
                        const TextureSource& textures);
    /*
        Appends the one record `item` to `list`, its transform applied after `animation` (the
        extra scale of the first animation, or none); false, appending nothing, while its texture
        is not decoded.
    */
    static bool collectItem(DrawList& list, const FrameItem& item, const QTransform& animation,
                            float contentScale, bool mirrored, const QSize& viewport,
                            const TextureSource& textures);
    // Draws `list` with the images of `textures` (or those the records carry); leaves the
    // painter's state as it found it.
    void paint(QPainter* painter, const DrawList& list, const TextureSource& textures);
    // The image `item` draws: `image`, the texture, with the item's tint on its pixels. Not
    // thread-safe: the tinted copies are kept for the next frames.
    QImage tinted(const DrawItem& item, const QImage& image);
    // The tinted copies kept for this drawing's next frames (made at the first call).
    TintCache& tints();
    // The image the record carries, else that of its handle in `textures`.
    static QImage textureOf(const DrawItem& item, const TextureSource& textures);
    /*
        Draws the one record `item` with `image`, its texture already tinted, in the painter's
        world coordinates; leaves the painter's state as it found it. Reads nothing but its
        arguments, so it may run on any thread with a painter of its own.
    */
    static void drawItem(QPainter* painter, const DrawItem& item, const QImage& image);

private:
    std::unique_ptr<TintCache> tintCache; // made at the first tint
};

} // namespace marlu
