// SPDX-License-Identifier: MIT
// FrameDrawing's first step: what collect() makes of a frame of a loaded document, without a
// painter. The pixels of paint() are tst_canvas's.
#include "document/DocumentModel.h"
#include "render/FrameDrawing.h"
#include "render/TextureSource.h"

#include "MessageCapture.h"
#include "TestPackage.h"

#include <QTemporaryDir>
#include <QtTest>

#include <map>

using namespace marlu;

namespace {

// Textures by handle: an image of the given size, or none (not decoded yet).
class FakeTextures : public TextureSource
{
public:
    QImage texture(int handle) const override
    {
        // A const method can't use operator[], which would also insert an empty image for an
        // unknown handle. With find(), an unknown handle gives a null image and the map stays as
        // the test set it.
        const auto it = images.find(handle);
        return it == images.end() ? QImage() : it->second;
    }
    // Keyed by a texture's position in the document's "textures" list: 0 is t0.png, 1 is t1.png.
    // Tests add and erase entries between calls to collect().
    std::map<int, QImage> images;
};

QImage textureOf(QSize size, qreal ratio = 1.0)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    // The ratio changes no pixels, only how many of them make one logical unit: 40 x 20 at ratio 2
    // stands for 20 x 10.
    image.setDevicePixelRatio(ratio);
    return image;
}

// A document whose animation "a" has on frame 0 the records of `keyframes` (JSON objects with
// frameIndex 0 and duration 1 added), first layer first; textures "t0.png", "t1.png".
QByteArray documentOf(const QStringList& keyframes)
{
    QStringList layers;
    // Each string is a list of JSON members without braces, pasted after "duration":1, so it must
    // be neither empty nor start with a comma. The closing text ends the frame, its list and the
    // layer.
    for (const QString& keyframe : keyframes)
        layers << R"({"frames":[{"frameIndex":0,"duration":1,)" + keyframe + "}]}";
    // frameMaxNum is 2 while the keyframes cover frame 0 alone, which leaves frame 1 valid but
    // blank.
    return (R"({"frameRate":4,"textures":["t0.png","t1.png"],"anims":[{"animName":"a","frameMaxNum":2,"layers":[)"
            + layers.join(',') + "]}]}")
        .toUtf8();
}

// Where the item rectangle's corners (0, 0) and (w, h) land, as text.
QString cornersOf(const DrawItem& item)
{
    const QPointF a = item.transform.map(QPointF(0, 0));
    const QPointF b = item.transform.map(QPointF(item.size.width(), item.size.height()));
    // arg() writes a double with six significant digits, so the expected corners can be short text
    // and rounding noise far below a pixel doesn't fail a row.
    return QString("(%1, %2)-(%3, %4)").arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y());
}

} // namespace

class FrameDrawingTest : public QObject
{
    Q_OBJECT

private slots:
    void collect_data()
    {
        QTest::addColumn<QString>("keyframe");
        QTest::addColumn<QSize>("texture");
        QTest::addColumn<qreal>("ratio");   // of the texture's file
        QTest::addColumn<float>("scale");   // content scale
        QTest::addColumn<QPointF>("extra"); // (0, 0): none
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<QSize>("size"); // expected target size
        QTest::addColumn<QString>("corners");
        QTest::addColumn<qreal>("opacity");
        QTest::addColumn<QColor>("tint");

        // The members shared by most rows, with x, y, skews and colour left out. Rows append to
        // it, so what they add begins with a comma.
        const QString plain = R"("texName":"t0.png","scaleX":1,"scaleY":1,"alpha":255)";
        QTest::newRow("place: centred on the view's centre")
            << plain << QSize(20, 10) << 1.0 << 1.0f << QPointF() << false << QSize(20, 10)
            << "(40, 45)-(60, 55)" << 1.0 << QColor();
        // The centre moves by 10 * 0.5 = 5 right and 5 up, from (50, 50) to (55, 45). The 10 x 5
        // target then spans 50 to 60 and 42.5 to 47.5.
        QTest::newRow("place: y points up, positions times the content scale")
            << plain + R"(,"x":10,"y":10)" << QSize(20, 10) << 1.0 << 0.5f << QPointF() << false
            << QSize(10, 5) << "(50, 42.5)-(60, 47.5)" << 1.0 << QColor();
        // 101 x 51 at 0.5 is 50.5 x 25.5, cut to 50 x 25. The offset still uses half of the uncut
        // size: 50 - 25.25 = 24.75 and 50 - 12.75 = 37.25.
        QTest::newRow("size: truncated, centred on the unrounded half size")
            << plain << QSize(101, 51) << 1.0 << 0.5f << QPointF() << false << QSize(50, 25)
            << "(24.75, 37.25)-(74.75, 62.25)" << 1.0 << QColor();
        QTest::newRow("size: a 2x variant lands on the 1x rectangle")
            << plain << QSize(40, 20) << 2.0 << 1.0f << QPointF() << false << QSize(20, 10)
            << "(40, 45)-(60, 55)" << 1.0 << QColor();
        // The item's scale goes into the transform, not the size: 20 x 10 stays, while the half
        // extents grow to 10 * 2 = 20 and 5 * 3 = 15 about (50, 50).
        QTest::newRow("scale: the item's scale about its centre")
            << R"("texName":"t0.png","scaleX":2,"scaleY":3,"alpha":255)" << QSize(20, 10) << 1.0 << 1.0f
            << QPointF() << false << QSize(20, 10) << "(30, 35)-(70, 65)" << 1.0 << QColor();
        // The offset is scaled as well as the item: the centre goes from 60 to 50 + 10 * 2 = 70,
        // and the half width from 10 to 20, giving 50 to 90.
        QTest::newRow("scale: the extra scale about the view's centre")
            << plain + R"(,"x":10)" << QSize(20, 10) << 1.0 << 1.0f << QPointF(2, 2) << false << QSize(20, 10)
            << "(50, 40)-(90, 60)" << 1.0 << QColor();
        // With y pointing down, a clockwise quarter turn takes (-10, -5) from the centre to (5,
        // -10), so the item's top left corner lands at (55, 40).
        QTest::newRow("turn: equal skews rotate clockwise, exact at a quarter turn")
            << R"("texName":"t0.png","scaleX":1,"scaleY":1,"alpha":255,"skewX":90,"skewY":90)"
            << QSize(20, 10) << 1.0 << 1.0f << QPointF() << false << QSize(20, 10) << "(55, 40)-(45, 60)"
            << 1.0 << QColor();
        // 51 / 255 = 0.2.
        QTest::newRow("look: alpha is the opacity")
            << R"("texName":"t0.png","scaleX":1,"scaleY":1,"alpha":51)" << QSize(20, 10) << 1.0 << 1.0f
            << QPointF() << false << QSize(20, 10) << "(40, 45)-(60, 55)" << 0.2 << QColor();
        QTest::newRow("look: a colour tints at its alpha times the opacity")
            << plain + R"(,"r":255,"g":0,"b":0,"a":128)" << QSize(20, 10) << 1.0 << 1.0f << QPointF() << false
            << QSize(20, 10) << "(40, 45)-(60, 55)" << 1.0 << QColor(255, 0, 0, 128);
        // The expected QColor() is invalid, which differs from a valid black: no tint at all, even
        // at full tint alpha.
        QTest::newRow("look: black never tints")
            << plain + R"(,"r":0,"g":0,"b":0,"a":255)" << QSize(20, 10) << 1.0 << 1.0f << QPointF() << false
            << QSize(20, 10) << "(40, 45)-(60, 55)" << 1.0 << QColor();
        // Mirroring travels as a flag on the item; the corners equal those of the unmirrored row,
        // so the transform must not flip.
        QTest::newRow("look: mirrored in place") << plain << QSize(20, 10) << 1.0 << 1.0f << QPointF() << true
                                                 << QSize(20, 10) << "(40, 45)-(60, 55)" << 1.0 << QColor();
    }

    void collect()
    {
        QFETCH(QString, keyframe);
        QFETCH(QSize, texture);
        QFETCH(qreal, ratio);
        QFETCH(float, scale);
        QFETCH(QPointF, extra);
        QFETCH(bool, mirrored);
        QFETCH(QSize, size);
        QFETCH(QString, corners);
        QFETCH(qreal, opacity);
        QFETCH(QColor, tint);

        DocumentModel model;
        QVERIFY(load(model, documentOf({keyframe})));
        FakeTextures textures;
        textures.images[0] = textureOf(texture, ratio);
        const std::vector<std::string> names{"a"};
        FrameDrawing::Frame frame;
        // Frame holds pointers to the names and to the extra scale, so both locals have to outlive
        // the collect() call.
        frame.animations = &names;
        frame.contentScale = scale;
        frame.extraScale = extra.isNull() ? nullptr : &extra;
        frame.mirrored = mirrored;
        // Puts the view's centre at (50, 50), which every expected corner in the rows is worked
        // out from.
        frame.viewport = QSize(100, 100);
        DrawList list;
        FrameDrawing::collect(list, model, frame, textures);
        QCOMPARE(int(list.size()), 1);
        const DrawItem& item = list.front();
        QCOMPARE(item.texture, 0);
        QCOMPARE(item.size, size);
        QCOMPARE(cornersOf(item), corners);
        // Compared with a tolerance because a value such as 0.2 has no exact binary form.
        QVERIFY2(qAbs(item.opacity - opacity) < 1e-6, qPrintable(QString::number(item.opacity)));
        QCOMPARE(item.tint, tint);
        QCOMPARE(item.mirrored, mirrored);
    }

    // Bottom first: the first layer of the document is drawn last; a texture not decoded yet
    // and a blank frame give nothing, the blank frame with its log line.
    void collectOrderAndGaps()
    {
        DocumentModel model;
        QVERIFY(load(model, documentOf({R"("texName":"t0.png","scaleX":1,"scaleY":1,"alpha":255)",
                                        R"("texName":"t1.png","scaleX":1,"scaleY":1,"alpha":255)",
                                        R"("texName":"t0.png","scaleX":1,"scaleY":1,"alpha":255,"x":5)"})));
        FakeTextures textures;
        textures.images[0] = textureOf(QSize(4, 4));
        textures.images[1] = textureOf(QSize(6, 6));
        const std::vector<std::string> names{"a"};
        FrameDrawing::Frame frame;
        frame.animations = &names;
        frame.viewport = QSize(100, 100);
        DrawList list;
        FrameDrawing::collect(list, model, frame, textures);
        QCOMPARE(int(list.size()), 3);
        // Without turn or scale, dx is the item's left edge: 50 + 5 - 4 / 2 = 53 here, and 50 - 2
        // = 48 for the first layer.
        QCOMPARE(list[0].transform.dx(), 53.0); // the third layer, at x 5, first
        QCOMPARE(list[1].texture, 1);
        QCOMPARE(list[2].transform.dx(), 48.0);

        textures.images.erase(1);
        // The same list is passed again without clearing: a count of 2, not 5, shows that
        // collect() replaces what the list held.
        FrameDrawing::collect(list, model, frame, textures);
        QCOMPARE(int(list.size()), 2);

        testsupport::MessageCapture log;
        frame.frameIndex = 1;
        FrameDrawing::collect(list, model, frame, textures);
        QVERIFY(list.empty());
        QVERIFY(log.contains(QString::fromUtf8("a Blank Frame：1，Frame Count：2")));
    }

private:
    bool load(DocumentModel& model, const QByteArray& document)
    {
        if (!dir.isValid() || !testsupport::writeDocument(dir.path(), "doc", document))
            return false;
        // Default hooks are enough, since the images come from FakeTextures and not from files in
        // the package.
        return model.load({"doc"}, dir.path().toStdString(), DocumentModel::TextureHooks());
    }

    // One directory for the whole run: each load writes "doc" into it anew, and it is removed with
    // the test object.
    QTemporaryDir dir;
};

QTEST_MAIN(FrameDrawingTest)
#include "tst_FrameDrawing.moc"
