// SPDX-License-Identifier: MIT
#include "render/BandRenderer.h"

#include "render/TextureSource.h"

#include "TestPixels.h"

#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QtTest>

#include <cmath>
#include <vector>

namespace {

constexpr int kSlack = 3; // per channel: a frame composed apart, then over the view, rounds twice

// Textures by handle: the test's own images.
class Images : public marlu::TextureSource
{
public:
    std::vector<QImage> images;
    QImage texture(int handle) const override
    {
        return handle >= 0 && std::size_t(handle) < images.size() ? images[std::size_t(handle)] : QImage();
    }
};

// A texture whose pixels change along both axes, each channel smoothly, with alpha falling from left to
// right and a transparent border, so that sampling, mirroring and edges all show.
QImage pattern(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool border = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
            const int alpha = border ? 0 : 255 - (x * 160) / w;
            image.setPixel(x, y, qRgba((x * 255) / w, (y * 255) / h, ((x + y) * 255) / (w + h), alpha));
        }
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A record of texture 0 or 1 of the size given, centred at (x, y), turned, sheared and scaled.
marlu::DrawItem record(int texture, QSize size, qreal x, qreal y, qreal angle, qreal shear, qreal scale)
{
    marlu::DrawItem item;
    item.texture = texture;
    item.size = size;
    item.transform.translate(x, y);
    item.transform.rotate(angle);
    item.transform.shear(shear, 0);
    item.transform.scale(scale, scale);
    item.transform.translate(size.width() * -0.5, size.height() * -0.5);
    return item;
}

// What the view shows after `list` is drawn over `background`, at `ratio`, banded or not.
QImage drawn(const marlu::DrawList& list, const Images& images, QSize view, qreal ratio,
             const QColor& background, bool banded, int bandRows, bool* wasBanded = nullptr)
{
    QImage target(view * ratio, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    target.fill(background);
    marlu::BandRenderer renderer;
    renderer.setBandedCost(banded ? 0 : std::numeric_limits<qint64>::max());
    renderer.setBandRows(bandRows);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.paint(&painter, list, images);
    painter.end();
    if (wasBanded)
        *wasBanded = renderer.lastPaintBanded();
    return target;
}

// The stored, premultiplied channels of `image` as they are: the rounding of a faint pixel is
// then as small as it is, not divided by its alpha.
QImage storedChannels(const QImage& image)
{
    return QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                  QImage::Format_ARGB32);
}

} // namespace

Q_DECLARE_METATYPE(marlu::DrawList)

class tst_BandRenderer : public QObject
{
    Q_OBJECT

private slots:
    void bandsMatchDirectDrawing_data();
    void bandsMatchDirectDrawing();
    void bandedFromItsCost_data();
    void bandedFromItsCost();
    void recordingPainterDrawnDirectly();
    void framesAgainMatchDirectDrawing_data();
    void framesAgainMatchDirectDrawing();
};

void tst_BandRenderer::bandsMatchDirectDrawing_data()
{
    QTest::addColumn<marlu::DrawList>("list");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<int>("bandRows");

    const QSize a(64, 48);
    const QSize b(150, 90);
    marlu::DrawList seams;
    for (int i = 0; i < 12; ++i)
        seams.push_back(
            record(i % 2, i % 2 ? b : a, 20 + i * 17, 15 + i * 13, i * 31.0, i % 2 ? 0.4 : 0, 0.6 + i * 0.1));
    QTest::newRow("edges: turned and sheared records across many seams")
        << seams << 1.0 << QColor(Qt::transparent) << 7;
    QTest::newRow("edges: over an opaque view") << seams << 1.0 << QColor(40, 90, 160) << 16;

    marlu::DrawList tinted = seams;
    for (std::size_t i = 0; i < tinted.size(); i += 2)
        tinted[i].tint = QColor(255, 0, 0, 128);
    QTest::newRow("tint: every other record half red") << tinted << 1.0 << QColor(Qt::white) << 16;

    marlu::DrawList mirrored = seams;
    for (marlu::DrawItem& item : mirrored)
        item.mirrored = true;
    // An unscaled, unturned one: Qt puts it on whole pixels, mirrored or not.
    mirrored.push_back(record(0, a, 100.3, 70.6, 0, 0, 1));
    mirrored.back().mirrored = true;
    QTest::newRow("mirroring: every record") << mirrored << 1.0 << QColor(Qt::transparent) << 16;

    marlu::DrawList faded = seams;
    for (std::size_t i = 0; i < faded.size(); ++i)
        faded[i].opacity = 0.3 + 0.05 * qreal(i);
    QTest::newRow("opacity: overlapping half-transparent records") << faded << 1.0 << QColor(Qt::gray) << 16;

    QTest::newRow("hidpi: a view at ratio 2") << tinted << 2.0 << QColor(Qt::transparent) << 16;
    QTest::newRow("hidpi: a view at ratio 1.5") << mirrored << 1.5 << QColor(Qt::black) << 16;

    marlu::DrawList outside;
    outside.push_back(record(1, b, -30, 100, 20, 0, 2.0));  // across the left edge
    outside.push_back(record(0, a, 120, 230, -40, 0, 1.5)); // across the bottom
    outside.push_back(record(0, a, 900, 900, 0, 0, 1));     // out of sight
    QTest::newRow("clipped: records beyond the view's edges")
        << outside << 1.0 << QColor(Qt::transparent) << 16;
}

// A frame drawn in bands shows what the same records drawn one by one show.
void tst_BandRenderer::bandsMatchDirectDrawing()
{
    QFETCH(marlu::DrawList, list);
    QFETCH(qreal, ratio);
    QFETCH(QColor, background);
    QFETCH(int, bandRows);

    Images images;
    images.images = {pattern(64, 48), pattern(150, 90)};
    const QSize view(240, 220);
    bool banded = false;
    const QImage direct = drawn(list, images, view, ratio, background, false, bandRows);
    const QImage bands = drawn(list, images, view, ratio, background, true, bandRows, &banded);
    QVERIFY(banded);
    QImage empty(direct.size(), direct.format());
    empty.fill(background);
    empty.setDevicePixelRatio(ratio);
    QVERIFY2(direct != empty, "the records drew nothing");
    const QString difference = testsupport::differenceBeyond(storedChannels(bands), storedChannels(direct),
                                                             kSlack);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void tst_BandRenderer::bandedFromItsCost_data()
{
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<bool>("banded");

    // 20 records of 64 x 48 at scale s cover 61,440 s² pixels: 0.9 and 1.1 times the threshold.
    const qreal below = std::sqrt(0.9 * qreal(marlu::BandRenderer::kBandedCost) / 61440.0);
    const qreal above = std::sqrt(1.1 * qreal(marlu::BandRenderer::kBandedCost) / 61440.0);
    QTest::newRow("below: 20 records just under the threshold") << below << 1.0 << false;
    QTest::newRow("above: the same records a little larger") << above << 1.0 << true;
    QTest::newRow("above: the smaller ones on a view at ratio 2") << below << 2.0 << true;
}

// The records' device pixels decide; a small frame costs no image and no threads.
void tst_BandRenderer::bandedFromItsCost()
{
    QFETCH(qreal, scale);
    QFETCH(qreal, ratio);
    QFETCH(bool, banded);

    Images images;
    images.images = {pattern(64, 48)};
    marlu::DrawList list;
    for (int i = 0; i < 20; ++i)
        list.push_back(record(0, QSize(64, 48), 40 + i * 8, 40 + i * 7, 0, 0, scale));
    // Large enough that every record lies inside it: the cost counts what is drawn.
    QImage target(QSize(800, 800) * ratio, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    target.fill(Qt::transparent);
    marlu::BandRenderer renderer;
    QPainter painter(&target);
    renderer.paint(&painter, list, images);
    // On one core the bands would only share it: drawn directly.
    QCOMPARE(renderer.lastPaintBanded(), banded && marlu::BandRenderer::severalCores());
}

// A painter that records, rather than rasterises, gets the records themselves.
void tst_BandRenderer::recordingPainterDrawnDirectly()
{
    Images images;
    images.images = {pattern(64, 48)};
    marlu::DrawList list{record(0, QSize(64, 48), 50, 50, 10, 0, 1)};
    QPicture picture;
    marlu::BandRenderer renderer;
    renderer.setBandedCost(0);
    QPainter painter(&picture);
    renderer.paint(&painter, list, images);
    painter.end();
    QVERIFY(!renderer.lastPaintBanded());
    QVERIFY(picture.size() > 0);
}

void tst_BandRenderer::framesAgainMatchDirectDrawing_data()
{
    QTest::addColumn<bool>("carried");
    QTest::addColumn<QColor>("tint");

    QTest::newRow("tint: the second frame draws the copies the first made in its bands")
        << false << QColor(20, 200, 60, 170);
    QTest::newRow("images: records carrying their images, none in the texture source")
        << true << QColor(255, 0, 0, 128);
}

// One renderer draws the same tinted records twice, banded: both frames show what the records
// drawn one by one show, whether the tinted copies are made during the bands or kept from them.
void tst_BandRenderer::framesAgainMatchDirectDrawing()
{
    QFETCH(bool, carried);
    QFETCH(QColor, tint);

    Images images;
    images.images = {pattern(64, 48), pattern(150, 90)};
    marlu::DrawList list;
    for (int i = 0; i < 10; ++i) {
        list.push_back(record(i % 2, i % 2 ? QSize(150, 90) : QSize(64, 48), 30 + i * 19, 20 + i * 17,
                              i * 23.0, 0, 0.7 + i * 0.08));
        if (i % 3 != 0)
            list.back().tint = tint;
    }
    const QSize view(240, 220);
    const QImage direct = drawn(list, images, view, 1.0, Qt::white, false, 8);

    Images none;
    if (carried) {
        for (marlu::DrawItem& item : list)
            item.image = images.images[std::size_t(item.texture)];
    }
    marlu::BandRenderer renderer;
    renderer.setBandedCost(0);
    renderer.setBandRows(8);
    for (int frame = 0; frame < 2; ++frame) {
        QImage target(view, QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::white);
        QPainter painter(&target);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.paint(&painter, list, carried ? none : images);
        painter.end();
        QVERIFY(renderer.lastPaintBanded());
        const QString difference = testsupport::differenceBeyond(target, direct, kSlack);
        QVERIFY2(difference.isEmpty(), qPrintable(QString("frame %1: %2").arg(frame).arg(difference)));
    }
}

QTEST_MAIN(tst_BandRenderer)
#include "tst_BandRenderer.moc"
