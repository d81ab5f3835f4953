// SPDX-License-Identifier: MIT
#include <marlu/FlashDataParser.h>

#include "common/Logging.h"
#include "document/Anim.h"
#include "player/FlashDataParserPrivate.h"
#include "render/TintCache.h"
#include "render/vFlashThread.h"

#include <QDebug>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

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

} // namespace

bool FlashDataParser::drawCanvas(QPainter* painter, int frameIndex, const std::vector<std::string>& names)
{
    if (!initOk) {
        qCDebug(lcRezuvRender) << "[ERROR] call drawCanvas when init error";
        return true;
    }

    const bool wrapped = lastFrame > frameIndex;
    if (wrapped)
        frameIndex = frameAfterWrap(frameIndex);

    if (!drawPlayList(painter, frameIndex, names))
        return false; // a handler destroyed the player

    lastFrame = frameIndex;
    return !wrapped || completeLoop();
}

bool FlashDataParser::drawPlayList(QPainter* painter, int frameIndex, const std::vector<std::string>& names)
{
    // The ratio of device pixels to the view's own, as the painter maps them at every paint:
    // a view moved to another screen, or rendered into a high-resolution image, gets the
    // textures for that ratio.
    const QTransform device = painter->deviceTransform();
    textureThread->setDevicePixelRatio(
        std::max(std::hypot(device.m11(), device.m12()), std::hypot(device.m21(), device.m22())));

    const QRect viewport = painter->viewport();
    for (std::size_t n = 0; n < names.size(); ++n) {
        if (!drawAnimation(painter, viewport, names[n], n == 0, frameIndex))
            return false;
    }
    return true;
}

int FlashDataParser::frameAfterWrap(int frameIndex) const
{
    const bool lastLoop = loopTimes >= 1 && loopCount + 1 >= loopTimes;
    if (!lastLoop)
        return frameIndex;
    return stopIndex != -1 ? stopIndex : endFrame;
}

bool FlashDataParser::completeLoop()
{
    if (!raise(FlashEventLoop))
        return false;
    if (loopTimes < 1)
        return true; // endless: no loop is counted
    ++loopCount;
    if (loopCount >= loopTimes) {
        pause();
        return raise(FlashEventFinish);
    }
    return true;
}

bool FlashDataParser::drawAnimation(QPainter* painter, const QRect& viewport, const std::string& name,
                                    bool first, int frameIndex)
{
    painter->save();
    if (first && extraScaleX && extraScaleY) {
        const float cx = float(viewport.width()) * 0.5f;
        const float cy = float(viewport.height()) * 0.5f;
        painter->translate(cx, cy);
        painter->scale(extraScaleX[0], extraScaleY[0]);
        painter->translate(-cx, -cy);
    }

    // Event handlers run after this animation is drawn. One that breaks the receiver rule and
    // calls play or reload may free the animation; so its marks are raised only once its items
    // are drawn, from copies, and every animation is looked up afresh.
    std::vector<FrameItem> marks;
    const Anim* anim = findAnim(anims, name);
    const FrameItemList* items = findFrameItems(anim, frameIndex);
    if (items) {
        // The list holds the document's first layer first; it must end up on top.
        for (auto it = items->rbegin(); it != items->rend(); ++it) {
            const FrameItem* item = *it;
            if (!item)
                continue;
            drawFrameItem(painter, *item);
            if (!item->mark.empty() && eventCallback)
                marks.push_back(*item); // raiseMark drops the texture name
        }
    } else {
        const unsigned int frameCount = anim ? anim->frameMaxNum : 0;
        qCDebug(lcRezuvRender).noquote() << QString::fromStdString(name) + QString::fromUtf8(" Blank Frame：")
                                                + QString::number(frameIndex)
                                                + QString::fromUtf8("，Frame Count：")
                                                + QString::number(frameCount);
    }
    painter->restore();

    for (const FrameItem& marked : marks) {
        if (!raiseMark(frameIndex, marked))
            return false;
    }
    return true;
}

void FlashDataParser::drawFrameItem(QPainter* painter, const FrameItem& item)
{
    QPixmap pixmap = textureThread->getPixmap(QString::fromStdString(item.texName));
    if (pixmap.isNull())
        return;

    // The size of the 1x image, whichever variant is held: a high-resolution one lands on the
    // same rectangle with more pixels.
    const qreal variantScale = pixmap.devicePixelRatio();
    const float w = float(pixmap.width() / variantScale) * contentScale;
    const float h = float(pixmap.height() / variantScale) * contentScale;
    const QRect viewport = painter->viewport();
    const float vw = float(viewport.width());
    const float vh = float(viewport.height());

    painter->save();
    painter->translate(item.x * contentScale + vw * 0.5f, vh * 0.5f - item.y * contentScale);

    matrix.reset();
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
    painter->setWorldTransform(matrix, true);
    painter->scale(item.scaleX, item.scaleY);
    painter->translate(w * -0.5f, h * -0.5f);

    // The tint colours the texture's own pixels: a fill of the item's rectangle would also
    // colour what lies beneath the texture's transparent pixels (background, earlier layers).
    const QColor tint = tintOf(item);
    if (tint.isValid()) {
        if (!d->tintCache)
            d->tintCache.reset(new TintCache);
        pixmap = d->tintCache->tinted(pixmap, tint);
    }

    const QRect target(0, 0, int(w), int(h));
    painter->setOpacity(item.alpha);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!mirrored) {
        painter->drawPixmap(target, pixmap);
    } else {
        // Flipping the rectangle about its own centre shows the pixels of the horizontally
        // mirrored texture in the same place, without a mirrored copy per item and frame.
        QTransform flip = painter->worldTransform();
        const QTransform& device = painter->deviceTransform();
        if (device.type() <= QTransform::TxTranslate && target.size() == pixmap.size()) {
            // Qt puts an unscaled, unturned pixmap on whole pixels, but resamples one drawn
            // through a flip; so the flip goes on the same whole pixels.
            flip.translate(qRound(device.dx()) - device.dx(), qRound(device.dy()) - device.dy());
        }
        flip.translate(target.width(), 0);
        flip.scale(-1, 1);
        painter->setWorldTransform(flip);
        painter->drawPixmap(target, pixmap);
    }
    painter->restore();
}

} // namespace marlu
