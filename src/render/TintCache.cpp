// SPDX-License-Identifier: MIT
#include "render/TintCache.h"

#include <QPainter>

namespace marlu {

namespace {

QImage tint(const QImage& texture, const QColor& colour)
{
    QImage image = texture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(image.rect(), colour);
    }
    return image;
}

} // namespace

TintCache::TintCache()
    : copies(kTintCacheBytes)
{
}

QImage TintCache::tinted(const QImage& texture, const QColor& colour)
{
    const Key key(texture.cacheKey(), colour.rgba());
    if (const QImage* kept = copies.object(key))
        return *kept;

    QImage copy = tint(texture, colour);
    const qint64 bytes = qint64(copy.width()) * copy.height() * copy.depth() / 8;
    if (bytes <= kTintCacheBytes)
        copies.insert(key, new QImage(copy), int(bytes));
    return copy;
}

} // namespace marlu
