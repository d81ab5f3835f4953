// SPDX-License-Identifier: MIT
#include "render/FrameDrawing.h"

#include "common/Logging.h"
#include "document/Anim.h"
#include "document/DocumentModel.h"
#include "render/TextureSource.h"
#include "render/TintCache.h"

#include <QDebug>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace marlu {

namespace {

constexpr float kRadiansPerDegree = 0.017453292f; // pi / 180 as a float

// The colour an item's texture is tinted with before it is drawn at the item's opacity: the
// item's colour, its alpha under that opacity, so that on a transparent destination the
// tinted texture shows what a fill atop the drawn texture shows. Invalid when nothing tints:
// value() is the largest of red, green and blue, so black never tints, whatever its alpha.
QColor tintOf(const FrameItem& item)
{
    if (!item.color.isValid() || item.color.value() == 0)
        return QColor();
    const float opacity = item.alpha > 0.0f ? std::min(item.alpha, 1.0f) : 0.0f; // a painter's range
    const int alpha = qRound(float(item.color.alpha()) * opacity);
    if (alpha == 0)
        return QColor();
    QColor tint = item.color;
    tint.setAlpha(alpha);
    return tint;
}

// The skew of an item, or its rotation when both angles are equal.
QTransform skewOf(const FrameItem& item)
{
    QTransform matrix;
    if (item.skewX == item.skewY) {
        matrix.rotate(item.skewX); // exact at multiples of 90 degrees
    } else {
        const float ax = item.skewX * kRadiansPerDegree;
        const float ay = item.skewY * kRadiansPerDegree;
        const float sinAx = float(std::sin(double(ax)));
        const float cosAx = float(std::cos(double(ax)));
        const float sinAy = float(std::sin(double(ay)));
        const float cosAy = float(std::cos(double(ay)));
        matrix.setMatrix(cosAy, sinAy, 0, -sinAx, cosAx, 0, 0, 0, 1);
    }
    return matrix;
}

} // namespace

FrameDrawing::FrameDrawing() = default;
FrameDrawing::~FrameDrawing() = default;

void FrameDrawing::collect(DrawList& list, const DocumentModel& model, const Frame& frame,
                           const TextureSource& textures)
{
    list.clear();
    if (!frame.animations)
        return;
    const float vw = float(frame.viewport.width());
    const float vh = float(frame.viewport.height());

    for (std::size_t n = 0; n < frame.animations->size(); ++n) {
        const std::string& name = (*frame.animations)[n];
        // The transforms are built by the operations a painter applies, in its order, so that
        // the pixels are those of drawing each item with the painter's own transforms.
        QTransform animation;
        if (n == 0 && frame.extraScale) {
            const float cx = vw * 0.5f;
            const float cy = vh * 0.5f;
            animation.translate(cx, cy);
            animation.scale(frame.extraScale->x(), frame.extraScale->y());
            animation.translate(-cx, -cy);
        }

        const Anim* anim = model.anim(name);
        const FrameItemList* items = findFrameItems(anim, frame.frameIndex);
        if (!items) {
            const unsigned int frameCount = anim ? anim->frameMaxNum : 0;
            qCDebug(lcRezuvRender).noquote()
                << QString::fromStdString(name) + QString::fromUtf8(" Blank Frame：")
                       + QString::number(frame.frameIndex) + QString::fromUtf8("，Frame Count：")
                       + QString::number(frameCount);
            continue;
        }
        // The list holds the document's first layer first; it must end up on top.
        for (auto it = items->rbegin(); it != items->rend(); ++it) {
            if (*it)
                collectItem(list, **it, animation, frame.contentScale, frame.mirrored, frame.viewport,
                            textures);
        }
    }
}

bool FrameDrawing::collectItem(DrawList& list, const FrameItem& item, const QTransform& animation,
                               float scale, bool mirrored, const QSize& viewport,
                               const TextureSource& textures)
{
    const int handle = DocumentModel::textureOf(&item);
    const QImage image = textures.texture(handle);
    if (image.isNull())
        return false;
    // The size of the 1x image, whichever variant is held: a high-resolution one lands on the
    // same rectangle with more pixels.
    const qreal variantScale = image.devicePixelRatio();
    const float w = float(image.width() / variantScale) * scale;
    const float h = float(image.height() / variantScale) * scale;
    const float vw = float(viewport.width());
    const float vh = float(viewport.height());

    DrawItem draw;
    draw.texture = handle;
    draw.transform = animation;
    draw.transform.translate(item.x * scale + vw * 0.5f, vh * 0.5f - item.y * scale);
    draw.transform = skewOf(item) * draw.transform;
    draw.transform.scale(item.scaleX, item.scaleY);
    draw.transform.translate(w * -0.5f, h * -0.5f);
    draw.size = QSize(int(w), int(h));
    draw.opacity = item.alpha;
    draw.tint = tintOf(item);
    draw.mirrored = mirrored;
    draw.image = image;
    list.push_back(std::move(draw));
    return true;
}

void FrameDrawing::paint(QPainter* painter, const DrawList& list, const TextureSource& textures)
{
    for (const DrawItem& item : list) {
        const QImage image = textureOf(item, textures);
        if (!image.isNull())
            drawItem(painter, item, tinted(item, image));
    }
}

QImage FrameDrawing::textureOf(const DrawItem& item, const TextureSource& textures)
{
    return item.image.isNull() ? textures.texture(item.texture) : item.image;
}

QImage FrameDrawing::tinted(const DrawItem& item, const QImage& image)
{
    // The tint colours the texture's own pixels: a fill of the item's rectangle would also
    // colour what lies beneath the texture's transparent pixels (background, earlier layers).
    if (!item.tint.isValid())
        return image;
    return tints().tinted(image, item.tint);
}

TintCache& FrameDrawing::tints()
{
    if (!tintCache)
        tintCache.reset(new TintCache);
    return *tintCache;
}

void FrameDrawing::drawItem(QPainter* painter, const DrawItem& item, const QImage& image)
{
    painter->save();
    painter->setWorldTransform(item.transform, true);

    const QRect target(QPoint(0, 0), item.size);
    painter->setOpacity(item.opacity);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!item.mirrored) {
        painter->drawImage(target, image);
    } else {
        // Flipping the rectangle about its own centre shows the pixels of the horizontally
        // mirrored texture in the same place, without a mirrored copy per item and frame.
        QTransform flip = painter->worldTransform();
        const QTransform& device = painter->deviceTransform();
        if (device.type() <= QTransform::TxTranslate && target.size() == image.size()) {
            // Qt puts an unscaled, unturned image on whole pixels, but resamples one drawn
            // through a flip; so the flip goes on the same whole pixels.
            flip.translate(qRound(device.dx()) - device.dx(), qRound(device.dy()) - device.dy());
        }
        flip.translate(target.width(), 0);
        flip.scale(-1, 1);
        painter->setWorldTransform(flip);
        painter->drawImage(target, image);
    }
    painter->restore();
}

} // namespace marlu
