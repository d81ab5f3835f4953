// SPDX-License-Identifier: MIT
#include "quick/FrameNodeItem.h"

#include "quick/AntialiasedTextureMaterial.h"
#include "quick/WindowTextures.h"
#include "render/BandRenderer.h"
#include "render/TextureSource.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGOpacityNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QSGTransformNode>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <memory>

namespace marlu {

namespace {

// One record's nodes: transform, opacity under it, the textured quad under that. The quad
// keeps its texture alive while it shows it. Its edges are antialiased by a ring of vertices
// half a device pixel outside them, whose coverage falls to 0, and one half a device pixel
// inside, at full coverage: the edge fades over one device pixel, as the painter's
// antialiasing fades it, however the texture is scaled, and an edge on a whole pixel stays
// hard, since pixel centres lie half a pixel from it.
//
// Where the material cannot draw (Qt 5's optional RHI scene graph), the quad is the window's
// plain image node, whose edges are hard.
class RecordNode : public QSGTransformNode
{
public:
    // plainImage: the image node to draw with instead of the antialiased quad, taken; or null.
    explicit RecordNode(QSGImageNode* plainImage)
        : geometry(AntialiasedTextureMaterial::attributes(), 8, 30, QSGGeometry::UnsignedShortType)
        , plain(plainImage)
    {
        if (plain) {
            plain->setOwnsTexture(false);
            plain->setFiltering(QSGTexture::Linear);
        } else {
            makeQuad();
        }
        QSGNode* drawn = plain ? static_cast<QSGNode*>(plain.get()) : &quad;
        drawn->setFlag(OwnedByParent, false);
        opacity.appendChildNode(drawn);
        opacity.setFlag(OwnedByParent, false);
        appendChildNode(&opacity);
    }
    ~RecordNode() override
    {
        removeAllChildNodes();
        opacity.removeAllChildNodes();
    }

    // toDevice: the linear part of the mapping of the item's coordinates to device pixels.
    void set(const FrameRecord& record, std::shared_ptr<QSGTexture> shown, const QTransform& toDevice)
    {
        const bool swapped = shown != texture;
        if (swapped)
            texture = std::move(shown);
        if (plain) {
            if (swapped)
                plain->setTexture(texture.get());
            plain->setRect(record.target);
            plain->setSourceRect(QRectF(QPointF(0, 0), texture->textureSize()));
        } else {
            if (swapped) {
                material.setTexture(texture.get());
                quad.markDirty(DirtyMaterial);
            }
            setRing(record.target, record.transform * toDevice);
            quad.markDirty(DirtyGeometry);
        }
        setMatrix(QMatrix4x4(record.transform));
        opacity.setOpacity(record.opacity);
    }

private:
    void makeQuad()
    {
        geometry.setDrawingMode(QSGGeometry::DrawTriangles);
        // Vertices 0-3 the inner corners, 4-7 the outer ones, clockwise from the top left:
        // the inner quad, then a band of two triangles along each edge.
        quint16* index = geometry.indexDataAsUShort();
        const quint16 inner[] = {0, 1, 2, 0, 2, 3};
        index = std::copy(std::begin(inner), std::end(inner), index);
        for (quint16 i = 0; i < 4; ++i) {
            const quint16 j = (i + 1) % 4;
            const quint16 band[] = {i, j, quint16(j + 4), i, quint16(j + 4), quint16(i + 4)};
            index = std::copy(std::begin(band), std::end(band), index);
        }
        quad.setGeometry(&geometry);
        quad.setMaterial(&material);
    }

    // Fills the vertices for the rectangle `target`, which `device` maps to device pixels.
    void setRing(const QRectF& target, const QTransform& device)
    {
        // A move of the vertical edges by dx (in the record's units) moves them by
        // dx * |det| / |image of the y axis| device pixels across; likewise the horizontal ones.
        const qreal det = qAbs(device.m11() * device.m22() - device.m12() * device.m21());
        const qreal yAxis = std::hypot(device.m21(), device.m22());
        const qreal xAxis = std::hypot(device.m11(), device.m12());
        const bool flat = det < 1e-9 || target.isEmpty();
        const qreal dx = flat ? 0.0 : 0.5 * yAxis / det; // half a device pixel
        const qreal dy = flat ? 0.0 : 0.5 * xAxis / det;
        // A record less than a pixel across: the inner corners meet at its middle, at the
        // coverage of the pixel it lies in.
        const qreal insetX = std::min(dx, target.width() / 2);
        const qreal insetY = std::min(dy, target.height() / 2);
        const float inner = float((dx > 0 ? std::min(1.0, target.width() / (2 * dx)) : 1.0)
                                  * (dy > 0 ? std::min(1.0, target.height() / (2 * dy)) : 1.0));

        // Where a vertex samples: the texture spread over the target, beyond it too.
        const QRectF sub = texture->normalizedTextureSubRect();
        const qreal perX = flat ? 0.0 : sub.width() / target.width();
        const qreal perY = flat ? 0.0 : sub.height() / target.height();
        const auto vertex = [&](qreal x, qreal y, float coverage) {
            const qreal s = sub.left() + (x - target.left()) * perX;
            const qreal t = sub.top() + (y - target.top()) * perY;
            return AntialiasedTextureMaterial::Vertex{float(x), float(y), float(s), float(t), coverage};
        };
        auto* v = static_cast<AntialiasedTextureMaterial::Vertex*>(geometry.vertexData());
        const QRectF in = target.adjusted(insetX, insetY, -insetX, -insetY);
        const QRectF out = target.adjusted(-dx, -dy, dx, dy);
        v[0] = vertex(in.left(), in.top(), inner);
        v[1] = vertex(in.right(), in.top(), inner);
        v[2] = vertex(in.right(), in.bottom(), inner);
        v[3] = vertex(in.left(), in.bottom(), inner);
        v[4] = vertex(out.left(), out.top(), 0.0f);
        v[5] = vertex(out.right(), out.top(), 0.0f);
        v[6] = vertex(out.right(), out.bottom(), 0.0f);
        v[7] = vertex(out.left(), out.bottom(), 0.0f);
    }

    QSGGeometry geometry;
    AntialiasedTextureMaterial material;
    QSGGeometryNode quad;
    std::unique_ptr<QSGImageNode> plain;
    QSGOpacityNode opacity;
    std::shared_ptr<QSGTexture> texture;
};

// The band renderer's source of images for records that hold none: every record of a
// recorded frame holds its image (tint applied), so there is nothing to look up.
class NoImages : public TextureSource
{
public:
    QImage texture(int) const override { return QImage(); }
};

// A record of a frame as the widget's drawing lists it: its image drawn into the
// rectangle (0, 0, size) under a transform, which takes up a target placed elsewhere.
DrawItem drawItemOf(const FrameRecord& record, qreal opacity)
{
    DrawItem item;
    item.opacity = opacity;
    item.image = record.image;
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
        for (const FrameRecord& record : frame)
            list.push_back(drawItemOf(record, opacity * record.opacity));
        painter->save();
        const QRegion* clip = state->clipRegion();
        if (clip && !clip->isEmpty())
            painter->setClipRegion(*clip, Qt::ReplaceClip);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setTransform(matrix()->toTransform());
        bands.setBandedCost(bandedCost.load(std::memory_order_relaxed));
        bands.paint(painter, list, NoImages());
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
    // Made in a window already, it was told of the window before it was a FrameNodeItem.
    if (window())
        frames = connect(window(), &QQuickWindow::afterAnimating, this, &FrameNodeItem::followScale);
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
    toDevice = deviceScale();
    update();
}

void FrameNodeItem::updatePolish()
{
    if (!prepare)
        return;
    frame = prepare();
    frameChanged = true;
    toDevice = deviceScale();
    update();
}

void FrameNodeItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    if (change == ItemSceneChange) {
        disconnect(frames);
        if (value.window)
            frames = connect(value.window, &QQuickWindow::afterAnimating, this, &FrameNodeItem::followScale);
    }
    QQuickItem::itemChange(change, value);
}

void FrameNodeItem::followScale()
{
    if (frame.empty())
        return;
    const QTransform now = deviceScale();
    const auto same = [](qreal a, qreal b) { return qAbs(a - b) <= 1e-6 * std::max(qAbs(a), qAbs(b)); };
    if (same(now.m11(), toDevice.m11()) && same(now.m12(), toDevice.m12()) && same(now.m21(), toDevice.m21())
        && same(now.m22(), toDevice.m22()))
        return;
    toDevice = now;
    frameChanged = true;
    update();
}

QTransform FrameNodeItem::deviceScale() const
{
    const QPointF origin = mapToScene(QPointF(0, 0));
    const QPointF x = mapToScene(QPointF(1, 0)) - origin;
    const QPointF y = mapToScene(QPointF(0, 1)) - origin;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    return QTransform(x.x(), x.y(), y.x(), y.y(), 0, 0) * QTransform::fromScale(ratio, ratio);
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
        const bool antialiased = AntialiasedTextureMaterial::drawsOn(
            shownIn->rendererInterface()->graphicsApi());
        for (const FrameRecord& record : frame) {
            std::shared_ptr<QSGTexture> texture = textures.texture(record.image);
            if (!texture)
                continue;
            if (child) {
                static_cast<RecordNode*>(child)->set(record, std::move(texture), toDevice);
                child = child->nextSibling();
            } else {
                // Complete before it joins the tree: the renderer reads a node as it is added.
                auto* added = new RecordNode(antialiased ? nullptr : shownIn->createImageNode());
                added->set(record, std::move(texture), toDevice);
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
