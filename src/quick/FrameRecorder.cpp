// SPDX-License-Identifier: MIT
#include "quick/FrameRecorder.h"

#include <QPaintEngine>
#include <QPixmap>

#include <climits>

namespace marlu {

class FrameRecorderEngine : public QPaintEngine
{
public:
    // Every feature: QPainter then hands the transform and the opacity over as they are,
    // instead of transforming the pixmap itself.
    FrameRecorderEngine()
        : QPaintEngine(AllFeatures)
    {
    }

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }

    void updateState(const QPaintEngineState& changed) override
    {
        if (changed.state() & DirtyTransform)
            transform = changed.transform();
        if (changed.state() & DirtyOpacity)
            opacity = changed.opacity();
    }

    void drawPixmap(const QRectF& target, const QPixmap& pixmap, const QRectF& source) override
    {
        if (!pixmap.isNull())
            drawImage(target, pixmap.toImage(), source, Qt::AutoColor); // a raster pixmap's pixels, shared
    }

    void drawImage(const QRectF& target, const QImage& image, const QRectF& source,
                   Qt::ImageConversionFlags) override
    {
        if (image.isNull() || opacity <= 0.0)
            return;
        FrameRecord record;
        record.image = image; // shared with the texture cache, not copied
        if (source != QRectF(QPointF(0, 0), image.size()))
            record.image = record.image.copy(source.toAlignedRect());
        record.target = target;
        record.transform = transform;
        // A texture drawn one texel a device pixel goes on whole pixels, as the raster engine
        // puts an unscaled, unturned pixmap; filtered between pixels it would come out blurred.
        if (transform.type() <= QTransform::TxScale && transform.m11() > 0 && transform.m22() > 0
            && qFuzzyCompare(transform.m11() * target.width(), qreal(record.image.width()))
            && qFuzzyCompare(transform.m22() * target.height(), qreal(record.image.height()))) {
            const QPointF corner = transform.map(target.topLeft());
            record.transform *= QTransform::fromTranslate(qRound(corner.x()) - corner.x(),
                                                          qRound(corner.y()) - corner.y());
        }
        record.transform *= toLogical;
        record.opacity = opacity;
        records.push_back(std::move(record));
    }

    // The painter's transform is in device pixels; the records are in the item's own.
    QTransform toLogical;
    QTransform transform;
    qreal opacity = 1.0;
    RecordedFrame records;
};

FrameRecorder::FrameRecorder()
    : engine(new FrameRecorderEngine)
{
}

FrameRecorder::~FrameRecorder() = default;

void FrameRecorder::reset(const QSize& logicalSize, qreal devicePixelRatio)
{
    size = logicalSize;
    ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    engine->toLogical = QTransform::fromScale(1.0 / ratio, 1.0 / ratio);
    engine->transform = QTransform();
    engine->opacity = 1.0;
    engine->records.clear();
}

RecordedFrame FrameRecorder::take()
{
    RecordedFrame out;
    out.swap(engine->records);
    return out;
}

QPaintEngine* FrameRecorder::paintEngine() const
{
    return engine.get();
}

int FrameRecorder::metric(PaintDeviceMetric m) const
{
    switch (m) {
    case PdmWidth: return size.width();
    case PdmHeight: return size.height();
    case PdmWidthMM: return qRound(size.width() * 25.4 / 96.0);
    case PdmHeightMM: return qRound(size.height() * 25.4 / 96.0);
    case PdmNumColors: return INT_MAX;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return 96;
    case PdmDevicePixelRatio: return qRound(ratio);
    case PdmDevicePixelRatioScaled: return qRound(ratio * devicePixelRatioFScale());
    default: return QPaintDevice::metric(m);
    }
}

} // namespace marlu
