// SPDX-License-Identifier: MIT
#include "render/TintCache.h"

#include <QImage>
#include <QPainter>

#include <utility>

namespace marlu {

namespace {

QPixmap tint(const QPixmap& texture, const QColor& colour)
{
    QImage image = texture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(image.rect(), colour);
    }
    return QPixmap::fromImage(std::move(image));
}

} // namespace

TintCache::TintCache()
    : copies(kTintCacheBytes)
{
}

QPixmap TintCache::tinted(const QPixmap& texture, const QColor& colour)
{
    const Key key(texture.cacheKey(), colour.rgba());
    if (const QPixmap* kept = copies.object(key))
        return *kept;

    const QPixmap copy = tint(texture, colour);
    const qint64 bytes = qint64(copy.width()) * copy.height() * copy.depth() / 8;
    if (bytes <= kTintCacheBytes)
        copies.insert(key, new QPixmap(copy), int(bytes));
    return copy;
}

} // namespace marlu
