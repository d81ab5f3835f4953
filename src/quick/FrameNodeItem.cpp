// SPDX-License-Identifier: MIT
#include "quick/FrameNodeItem.h"

#include "quick/WindowTextures.h"
#include "render/BandRenderer.h"
#include "render/TextureSource.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGOpacityNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QSGTransformNode>

#include <atomic>
#include <memory>

namespace marlu {

namespace {

constexpr qreal kMagnified = 1.5; // device pixels per texel beyond which a texture counts as magnified

// One record's nodes: transform, opacity under it, the textured quad under that. The quad
// keeps its texture alive while it shows it.
class RecordNode : public QSGTransformNode
{
public:
    explicit RecordNode(QQuickWindow* window)
        : image(window->createImageNode())
    {
        image->setOwnsTexture(false);
        image->setFiltering(QSGTexture::Linear);
        opacity.appendChildNode(image);
        appendChildNode(&opacity);
        opacity.setFlag(OwnedByParent, false);
    }
    ~RecordNode() override
    {
        removeAllChildNodes();
        delete image;
    }

    void set(const FrameRecord& record, std::shared_ptr<QSGTexture> shown, bool padded)
    {
        if (shown != texture) {
            texture = std::move(shown);
            image->setTexture(texture.get());
        }
        // A padded texture's border lies outside the target, by a texel of the record's image.
        const int padding = padded ? WindowTextures::kPadding : 0;
        const qreal padX = padding * record.target.width() / record.image.width();
        const qreal padY = padding * record.target.height() / record.image.height();
        image->setRect(record.target.adjusted(-padX, -padY, padX, padY));
        image->setSourceRect(QRectF(QPointF(0, 0), texture->textureSize()));
        setMatrix(QMatrix4x4(record.transform));
        opacity.setOpacity(record.opacity);
    }

private:
    QSGOpacityNode opacity;
    QSGImageNode* image;
    std::shared_ptr<QSGTexture> texture;
};

// The images of a recorded frame, one handle a record: the band renderer draws the records
// with the images the frame holds by value, their tints already applied.
class RecordImages : public TextureSource
{
public:
    explicit RecordImages(const RecordedFrame& shown)
        : frame(shown)
    {
    }
    QImage texture(int handle) const override
    {
        return handle >= 0 && std::size_t(handle) < frame.size() ? frame[std::size_t(handle)].image
                                                                 : QImage();
    }

private:
    const RecordedFrame& frame;
};

// The record `index` of a frame as the widget's drawing lists it: its image drawn into the
// rectangle (0, 0, size) under a transform, which takes up a target placed elsewhere.
DrawItem drawItemOf(const FrameRecord& record, int index, qreal opacity)
{
    DrawItem item;
    item.texture = index;
    item.opacity = opacity;
    const QRectF& target = record.target;
    const QSize whole = target.size().toSize();
    if (target.topLeft().isNull() && QSizeF(whole) == target.size() && !whole.isEmpty()) {
        item.size = whole; // the canvas draws into whole rectangles at the origin
        item.transform = record.transform;
    } else {
        item.size = record.image.size();
        item.transform = QTransform(target.width() / item.size.width(), 0, 0,
                                    target.height() / item.size.height(), target.x(), target.y())
                         * record.transform;
    }
    return item;
}

// Read by every render thread at each frame; set by tests for the path they compare.
std::atomic<qint64> bandedCost{BandRenderer::kBandedCost};

// The frame on the software backend: its renderer paints with a QPainter into the window's
// own buffer, so the records are drawn there as the widget draws them, antialiased edges and
// bands on every core included; the images are the shared decodes themselves, nothing is
// uploaded. The bands read only the records' copies the renderer makes, never the item.
class PaintedFrameNode : public QSGRenderNode
{
public:
    explicit PaintedFrameNode(QQuickWindow* shownIn)
        : window(shownIn)
    {
    }

    void setFrame(const RecordedFrame& shown, const QRectF& area)
    {
        frame = shown;
        bounds = area;
        markDirty(DirtyMaterial);
    }

    void render(const RenderState* state) override
    {
        auto* painter = static_cast<QPainter*>(
            window->rendererInterface()->getResource(window, QSGRendererInterface::PainterResource));
        if (!painter || frame.empty())
            return;
        const qreal opacity = inheritedOpacity();
        list.clear();
        for (std::size_t i = 0; i < frame.size(); ++i)
            list.push_back(drawItemOf(frame[i], int(i), opacity * frame[i].opacity));
        painter->save();
        const QRegion* clip = state->clipRegion();
        if (clip && !clip->isEmpty())
            painter->setClipRegion(*clip, Qt::ReplaceClip);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setTransform(matrix()->toTransform());
        bands.setBandedCost(bandedCost.load(std::memory_order_relaxed));
        bands.paint(painter, list, RecordImages(frame));
        painter->restore();
    }

    StateFlags changedStates() const override { return StateFlags(); }
    RenderingFlags flags() const override { return BoundedRectRendering; }
    QRectF rect() const override { return bounds; }

private:
    QQuickWindow* const window; // its renderer interface, the painter's source
    RecordedFrame frame;
    QRectF bounds;
    DrawList list; // the frame's records for the band renderer, kept for their storage
    BandRenderer bands;
};

// Whether a record is upright with its edges on whole device pixels: the painter's
// antialiasing then covers each pixel wholly or not at all, so the quad of the texture as it
// is shows the same edge, where a transparent border would fade it over a texel.
bool edgesOnWholePixels(const FrameRecord& record, qreal ratio)
{
    const QTransform device = record.transform * QTransform::fromScale(ratio, ratio);
    if (device.type() > QTransform::TxScale)
        return false;
    const QRectF placed = device.mapRect(record.target);
    const auto whole = [](qreal v) { return qAbs(v - qRound(v)) < 1e-3; };
    return whole(placed.left()) && whole(placed.top()) && whole(placed.right()) && whole(placed.bottom());
}

// What a frame covers, in the item's coordinates.
QRectF coveredRect(const RecordedFrame& frame)
{
    QRectF covered;
    for (const FrameRecord& record : frame)
        covered |= record.transform.mapRect(record.target);
    return covered.adjusted(-1, -1, 1, 1); // the antialiased edges
}

} // namespace

void FrameNodeItem::setBandedCost(qint64 devicePixels)
{
    bandedCost.store(devicePixels, std::memory_order_relaxed);
}

FrameNodeItem::FrameNodeItem(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void FrameNodeItem::setPrepare(Prepare step)
{
    prepare = std::move(step);
}

void FrameNodeItem::requestFrame()
{
    polish();
    update();
}

void FrameNodeItem::showFrame(RecordedFrame shown)
{
    frame = std::move(shown);
    frameChanged = true;
    update();
}

void FrameNodeItem::updatePolish()
{
    if (!prepare)
        return;
    frame = prepare();
    frameChanged = true;
    update();
}

QSGNode* FrameNodeItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    QQuickWindow* shownIn = window();
    if (!shownIn) {
        delete old;
        return nullptr;
    }
    if (shownIn->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        auto* painted = static_cast<PaintedFrameNode*>(old);
        if (!painted)
            painted = new PaintedFrameNode(shownIn);
        if (frameChanged || !old) {
            frameChanged = false;
            painted->setFrame(frame, coveredRect(frame));
        }
        return painted;
    }

    QSGNode* root = old ? old : new QSGNode;
    WindowTextures& textures = WindowTextures::of(shownIn);
    if (frameChanged) {
        frameChanged = false;
        // Nodes are kept and refilled in order: a frame usually draws what the last one drew.
        QSGNode* child = root->firstChild();
        const qreal ratio = shownIn->effectiveDevicePixelRatio();
        for (const FrameRecord& record : frame) {
            // The transparent border fades an edge out over a texel: over about a device pixel,
            // as the painter antialiases, unless the texture is magnified; a magnified one
            // keeps its hard edge rather than a halo of several pixels. An upright record whose
            // edges fall on whole pixels (of an item itself on whole pixels) needs no fade.
            const QRectF device = record.transform.mapRect(record.target);
            const bool padded = !edgesOnWholePixels(record, ratio)
                                && device.width() * ratio <= record.image.width() * kMagnified
                                && device.height() * ratio <= record.image.height() * kMagnified;
            std::shared_ptr<QSGTexture> texture = textures.texture(record.image, padded);
            if (!texture)
                continue;
            if (child) {
                static_cast<RecordNode*>(child)->set(record, std::move(texture), padded);
                child = child->nextSibling();
            } else {
                // Complete before it joins the tree: the renderer reads a node as it is added.
                auto* added = new RecordNode(shownIn);
                added->set(record, std::move(texture), padded);
                root->appendChildNode(added);
            }
        }
        while (child) {
            QSGNode* next = child->nextSibling();
            root->removeChildNode(child);
            delete child;
            child = next;
        }
    }
    textures.sweep();
    return root;
}

} // namespace marlu
