// SPDX-License-Identifier: MIT
#include "render/TintCache.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

namespace {

// A white square of half the texture's side in its middle, transparent around it.
QImage framed(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(side / 4, side / 4, side / 2, side / 2, Qt::white);
    p.end();
    return image;
}

} // namespace

class tst_TintCache : public QObject
{
    Q_OBJECT

private slots:
    void tintsOpaquePixelsOnly_data();
    void tintsOpaquePixelsOnly();
    void copiesKeptPerTextureAndColour();
};

void tst_TintCache::tintsOpaquePixelsOnly_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("centre");

    QTest::newRow("small: opaque red") << 20 << QColor(255, 0, 0) << QColor(255, 0, 0);
    QTest::newRow("small: half-transparent blue") << 20 << QColor(0, 0, 255, 128) << QColor(127, 127, 255);
    // 3000 x 3000 x 4 bytes is more than the whole cache holds: tinted for its draw all the same.
    QTest::newRow("larger than the cache: opaque green") << 3000 << QColor(0, 255, 0) << QColor(0, 255, 0);
}

void tst_TintCache::tintsOpaquePixelsOnly()
{
    QFETCH(int, side);
    QFETCH(QColor, colour);
    QFETCH(QColor, centre);

    marlu::TintCache cache;
    for (int request = 0; request < 2; ++request) { // made, then taken from the cache if it fits
        const QImage tinted = cache.tinted(framed(side), colour);
        QCOMPARE(tinted.size(), QSize(side, side));
        QCOMPARE(tinted.pixelColor(1, 1).alpha(), 0);
        QCOMPARE(tinted.pixelColor(side - 2, side / 2).alpha(), 0);
        const QColor seen = tinted.pixelColor(side / 2, side / 2);
        QVERIFY2(qAbs(seen.red() - centre.red()) <= 2 && qAbs(seen.green() - centre.green()) <= 2
                     && qAbs(seen.blue() - centre.blue()) <= 2 && seen.alpha() == 255,
                 qPrintable(seen.name(QColor::HexArgb)));
    }
}

void tst_TintCache::copiesKeptPerTextureAndColour()
{
    marlu::TintCache cache;
    const QImage a = framed(20);
    const QImage b = framed(20);
    const qint64 red = cache.tinted(a, Qt::red).cacheKey();
    QCOMPARE(cache.tinted(a, Qt::red).cacheKey(), red);
    QVERIFY(cache.tinted(a, Qt::green).cacheKey() != red);
    QVERIFY(cache.tinted(b, Qt::red).cacheKey() != red);
    QVERIFY(cache.tinted(a, QColor(255, 0, 0, 128)).cacheKey() != red);
    QCOMPARE(cache.tinted(a, Qt::red).cacheKey(), red);
    // The texture itself is left as it was.
    QCOMPARE(a.pixelColor(10, 10), QColor(Qt::white));
}

QTEST_MAIN(tst_TintCache)
#include "tst_TintCache.moc"
