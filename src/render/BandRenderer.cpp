// SPDX-License-Identifier: MIT
#include "render/BandRenderer.h"

#include "render/DecodePool.h"
#include "render/TextureSource.h"
#include "render/TintCache.h"

#include <QHash>
#include <QPair>

#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace marlu {

namespace {

/*
    A tinted copy the view has not kept yet, made by the first band that draws one of its
    records (the others wait for it there), so that a frame whose tints change (a tweened
    colour) makes its copies on every core; the caller keeps them once the bands are done.
*/
struct PendingTint
{
    QImage texture;
    QColor colour;
    QImage copy;
    std::once_flag once;

    const QImage& image()
    {
        std::call_once(once, [this] { copy = TintCache::make(texture, colour); });
        return copy;
    }
};

// One record ready for a band: its tinted image (or the copy still to make) and the device
// rows it reaches.
struct BandRecord
{
    const DrawItem* item = nullptr; // in the caller's list, which outlives the bands drawn
    QImage image;
    std::shared_ptr<PendingTint> pending;
    int top = 0;    // first device row, in frame rows
    int bottom = 0; // one past the last

    const QImage& imageToDraw() const { return pending ? pending->image() : image; }
};

/*
    One banded frame, shared by the caller and the pool's jobs: whoever takes the last band
    leaves nothing for the others, and a job that starts late only finds the counter past the
    end. `bits` belong to the caller's image, touched only by the holder of a band.
*/
struct BandFrame
{
    std::vector<BandRecord> records;
    uchar* bits = nullptr;
    qsizetype bytesPerLine = 0;
    int width = 0;
    int height = 0;
    int rows = 0;
    int bands = 0;
    QTransform base; // item coordinates after the item's own transform to frame pixels
    QPainter::RenderHints hints;

    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0; // guarded by mutex

    // Draws bands until none is left; returns whether any was drawn.
    void drawBands()
    {
        for (;;) {
            const int band = next.fetch_add(1);
            if (band >= bands)
                return;
            drawBand(band);
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++done;
            }
            finished.notify_all();
        }
    }

    void drawBand(int band)
    {
        const int top = band * rows;
        const int count = std::min(rows, height - top);
        QImage pixels(bits + qsizetype(top) * bytesPerLine, width, count, int(bytesPerLine),
                      QImage::Format_ARGB32_Premultiplied);
        pixels.fill(Qt::transparent);
        QPainter painter(&pixels);
        painter.setRenderHints(hints);
        painter.setTransform(base * QTransform::fromTranslate(0, -top));
        for (const BandRecord& record : records) {
            if (record.bottom > top && record.top < top + count)
                FrameDrawing::drawItem(&painter, *record.item, record.imageToDraw());
        }
    }

    void waitForBands()
    {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [this] { return done == bands; });
    }
};

// The device pixels a record covers, its rectangle mapped through its transform and the
// painter's: the area predicts the raster engine's time for the record.
qreal deviceArea(const DrawItem& item, const QTransform& device)
{
    const QTransform t = item.transform * device;
    return std::abs(t.m11() * t.m22() - t.m12() * t.m21()) * qreal(item.size.width()) * item.size.height();
}

} // namespace

bool BandRenderer::severalCores()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return CPU_COUNT(&set) > 1;
#endif
    return std::thread::hardware_concurrency() > 1;
}

BandRenderer::BandRenderer() = default;
BandRenderer::~BandRenderer() = default;

void BandRenderer::paint(QPainter* painter, const DrawList& list, const TextureSource& textures)
{
    banded = false;
    if (list.empty())
        return;
    const QPaintEngine* engine = painter->paintEngine();
    if (engine && engine->type() == QPaintEngine::Raster) {
        const QTransform& device = painter->deviceTransform();
        qreal cost = 0;
        for (const DrawItem& item : list)
            cost += deviceArea(item, device);
        static const bool cores = severalCores(); // fixed for the process's life
        if (cost >= qreal(threshold) && (cores || threshold == 0) && device.isInvertible())
            banded = paintBanded(painter, list, textures);
    }
    if (!banded)
        direct.paint(painter, list, textures);
}

bool BandRenderer::paintBanded(QPainter* painter, const DrawList& list, const TextureSource& textures)
{
    const QTransform device = painter->deviceTransform();
    // The frame covers the part of the device the records reach, in whole device pixels. The
    // raster engine's device is an image or a pixmap, whose metrics are its pixels.
    const QPaintDevice* pixels = painter->paintEngine()->paintDevice();
    if (!pixels)
        return false;
    QRectF visible(0, 0, pixels->width(), pixels->height());
    if (painter->hasClipping())
        visible &= device.mapRect(painter->clipBoundingRect());

    auto shared = std::make_shared<BandFrame>();
    BandFrame& bandFrame = *shared;
    bandFrame.records.reserve(list.size());
    QRectF reached;
    TintCache* tints = nullptr;
    QHash<QPair<qint64, QRgb>, std::shared_ptr<PendingTint>> pending; // one copy per texture and colour
    for (const DrawItem& item : list) {
        const QImage image = FrameDrawing::textureOf(item, textures);
        if (image.isNull())
            continue;
        // Antialiased edges reach a pixel beyond the rectangle.
        const QRectF bounds =
            (item.transform * device).mapRect(QRectF(QPointF(0, 0), QSizeF(item.size))).adjusted(-1, -1, 1, 1)
            & visible;
        if (bounds.isEmpty())
            continue;
        BandRecord record;
        record.item = &item;
        if (!item.tint.isValid()) {
            record.image = image;
        } else {
            if (!tints)
                tints = &direct.tints();
            if (!tints->find(image, item.tint, &record.image)) {
                std::shared_ptr<PendingTint>& copy = pending[qMakePair(image.cacheKey(), item.tint.rgba())];
                if (!copy) {
                    copy = std::make_shared<PendingTint>();
                    copy->texture = image;
                    copy->colour = item.tint;
                }
                record.pending = copy;
            }
        }
        record.top = int(std::floor(bounds.top()));
        record.bottom = int(std::ceil(bounds.bottom()));
        reached |= bounds;
        bandFrame.records.push_back(std::move(record));
    }
    if (bandFrame.records.empty())
        return true; // nothing reaches the view

    const QRect area = reached.toAlignedRect();
    if (qint64(area.width()) * area.height() > kMaxBandedPixels)
        return false;
    if (frame.width() < area.width() || frame.height() < area.height() || !frame.isDetached()) {
        frame = QImage(std::max(area.width(), frame.width()), std::max(area.height(), frame.height()),
                       QImage::Format_ARGB32_Premultiplied);
        if (frame.isNull())
            return false; // no memory for it: drawn directly
    }

    for (BandRecord& record : bandFrame.records) {
        record.top -= area.top();
        record.bottom -= area.top();
    }
    bandFrame.bits = frame.bits();
    bandFrame.bytesPerLine = frame.bytesPerLine();
    bandFrame.width = area.width();
    bandFrame.height = area.height();
    bandFrame.rows = rows;
    bandFrame.bands = (area.height() + rows - 1) / rows;
    bandFrame.base = device * QTransform::fromTranslate(-area.left(), -area.top());
    bandFrame.hints = painter->renderHints();

    DecodePool& pool = DecodePool::instance();
    const int poolThreads = helpers < 0 ? pool.threadCount() : helpers;
    const int jobs = std::min(bandFrame.bands - 1, poolThreads);
    for (int i = 0; i < jobs; ++i)
        pool.run([shared]() { shared->drawBands(); }, true);
    bandFrame.drawBands();
    bandFrame.waitForBands();
    // Every band is drawn, so every pending copy is made.
    for (const std::shared_ptr<PendingTint>& copy : std::as_const(pending)) {
        if (!copy->copy.isNull())
            tints->keep(copy->texture, copy->colour, copy->copy);
    }

    // The frame goes on whole device pixels: the painter's own transforms are undone for it.
    const QImage drawn = area.size() == frame.size()
                             ? frame
                             : QImage(frame.constBits(), area.width(), area.height(),
                                      int(frame.bytesPerLine()), QImage::Format_ARGB32_Premultiplied);
    painter->save();
    painter->setWorldTransform(QTransform::fromTranslate(area.left(), area.top()) * device.inverted()
                               * painter->worldTransform());
    painter->setOpacity(1.0);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->drawImage(QPointF(0, 0), drawn);
    painter->restore();
    return true;
}

} // namespace marlu
