// SPDX-License-Identifier: MIT
#pragma once

#include <QCache>
#include <QColor>
#include <QImage>
#include <QPair>

namespace marlu {

/*
    Tinted copies of textures for one view, so that a tinted item costs one drawImage, as an
    untinted one does, instead of a conversion, a fill and a conversion back on every frame.

    A copy is the texture with the colour composed atop its own pixels (SourceAtop): where the
    texture is transparent the copy stays transparent, so drawing it leaves whatever lies
    beneath untouched there.

    Memory: the copies live in a QCache whose cost is each copy's size in bytes, capped at
    kTintCacheBytes; past the cap the copies used least recently are dropped and made again
    when an item needs them. A copy larger than the whole cap serves its one draw and is not
    kept. Copies are keyed by the texture's QImage::cacheKey(), so a reloaded texture never
    meets the copy of its predecessor; stale copies only wait for eviction.

    Not thread-safe: one thread draws with it at a time.
*/
class TintCache
{
public:
    // Room for the tinted copies of a few hundred 128 x 128 textures, or four full-HD ones:
    // every tint of a busy scene stays made, while a view never holds more than this beside
    // its texture cache.
    static constexpr int kTintCacheBytes = 32 << 20;

    TintCache();
    TintCache(const TintCache&) = delete;
    TintCache& operator=(const TintCache&) = delete;

    // `texture` with `colour` (its own alpha applies) composed atop its pixels; made on the
    // first request for this texture and colour, then taken from the cache.
    QImage tinted(const QImage& texture, const QColor& colour);
    // The kept copy of `texture` with `colour` into `copy`, if there is one; makes none.
    bool find(const QImage& texture, const QColor& colour, QImage* copy);
    // Keeps `copy`, made by make() from `texture` and `colour`, for the next requests.
    void keep(const QImage& texture, const QColor& colour, const QImage& copy);
    // A new copy of `texture` with `colour` atop its pixels. Reads only its arguments, so it
    // may run on any thread: a banded frame makes its missing copies on the band threads.
    static QImage make(const QImage& texture, const QColor& colour);

private:
    using Key = QPair<qint64, QRgb>; // the texture's cacheKey() and the colour
    QCache<Key, QImage> copies;
};

} // namespace marlu
