// SPDX-License-Identifier: MIT
#include "render/TintCache.h"

#include <QPainter>

namespace marlu {

// Makes tinted copies and keeps them by texture and colour. tinted() tries find() first; on a miss
// it runs make() and keep(), and returns the copy even when keep() declines it.
QImage TintCache::make(const QImage& texture, const QColor& colour)
{
    QImage image = texture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(image.rect(), colour);
    }
    return image;
}

TintCache::TintCache()
    : copies(kTintCacheBytes)
{
}

QImage TintCache::tinted(const QImage& texture, const QColor& colour)
{
    QImage copy;
    if (find(texture, colour, &copy))
        return copy;
    copy = make(texture, colour);
    keep(texture, colour, copy);
    return copy;
}

bool TintCache::find(const QImage& texture, const QColor& colour, QImage* copy)
{
    // The cache owns this pointer and a later insert may delete it, so the image is copied out.
    const QImage* kept = copies.object(Key(texture.cacheKey(), colour.rgba()));
    if (!kept)
        return false;
    *copy = *kept;
    return true;
}

void TintCache::keep(const QImage& texture, const QColor& colour, const QImage& copy)
{
    // Counted in 64 bits so the check precedes the narrowing to int; 1920 x 1080 at 32 bits costs
    // 8,294,400.
    const qint64 bytes = qint64(copy.width()) * copy.height() * copy.depth() / 8;
    if (bytes <= kTintCacheBytes)
        copies.insert(Key(texture.cacheKey(), colour.rgba()), new QImage(copy), int(bytes));
}

} // namespace marlu
