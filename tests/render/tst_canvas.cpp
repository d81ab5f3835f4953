// SPDX-License-Identifier: MIT
#include "TestPackage.h"
#include "TestPixels.h"
#include "TestStrings.h"
#include "ViewClock.h"
#include <marlu/FlashDataParser.h>
#include <marlu/RezuvEvar.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kViewSize = 200; // the view's centre is (100, 100)

// One element of one layer on frame `frame` of an animation.
struct Item
{
    QString tex;
    double x = 0;
    double y = 0;
    double scaleX = 1;
    double scaleY = 1;
    double skewX = 0;
    double skewY = 0;
    int alpha = 255;
    QColor tint = QColor(0, 0, 0, 0);
    QString mark;
    int frame = 0;
};

// An animation with one keyframe of one frame per item, each item in a layer of its own,
// the first item in the first layer.
struct AnimSpec
{
    QString name;
    int frameMaxNum = 1;
    QVector<Item> items;
};

// A pixel that must show `colour`, each channel within `slack`.
struct Probe
{
    QPoint at;
    QColor colour;
    int slack = 2;
};

using Probes = QVector<Probe>;
using Items = QVector<Item>;

QJsonObject keyframe(const Item& item)
{
    QJsonObject k;
    k["frameIndex"] = item.frame;
    k["duration"] = 1;
    k["texName"] = item.tex;
    k["x"] = item.x;
    k["y"] = item.y;
    k["scaleX"] = item.scaleX;
    k["scaleY"] = item.scaleY;
    k["skewX"] = item.skewX;
    k["skewY"] = item.skewY;
    k["alpha"] = item.alpha;
    k["r"] = item.tint.red();
    k["g"] = item.tint.green();
    k["b"] = item.tint.blue();
    k["a"] = item.tint.alpha();
    if (!item.mark.isEmpty())
        k["mark"] = item.mark;
    return k;
}

QByteArray document(int frameRate, const QStringList& textures, const QVector<AnimSpec>& anims)
{
    QJsonArray animArray;
    for (const AnimSpec& spec : anims) {
        QJsonArray layers;
        for (const Item& item : spec.items)
            layers.append(QJsonObject{{"frames", QJsonArray{keyframe(item)}}});
        animArray.append(
            QJsonObject{{"animName", spec.name}, {"frameMaxNum", spec.frameMaxNum}, {"layers", layers}});
    }
    const QJsonObject root{{"frameRate", frameRate},
                           {"textures", QJsonArray::fromStringList(textures)},
                           {"anims", animArray}};
    return QJsonDocument(root).toJson();
}

// 40 x 20: red, green above blue, yellow, so that orientation shows.
QImage quadrants()
{
    QImage image(40, 20, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 20, 10, QColor(255, 0, 0));
    p.fillRect(20, 0, 20, 10, QColor(0, 255, 0));
    p.fillRect(0, 10, 20, 10, QColor(0, 0, 255));
    p.fillRect(20, 10, 20, 10, QColor(255, 255, 0));
    return image;
}

// Uneven detail for comparisons of whole pictures.
QImage detail()
{
    QImage image(37, 23, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) % 256, 255));
    QPainter p(&image);
    p.fillRect(2, 3, 9, 5, Qt::white);
    p.setPen(Qt::black);
    p.drawLine(0, 22, 36, 0);
    return image;
}

QImage solid(int w, int h, const QColor& colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// 20 x 20: a white 10 x 10 square in the middle of transparent pixels.
QImage framed()
{
    QImage image = solid(20, 20, Qt::transparent);
    QPainter p(&image);
    p.fillRect(5, 5, 10, 10, Qt::white);
    return image;
}

// The textures every test package holds, by name.
QVector<QPair<QString, QImage>> textures()
{
    return {{"quad.png", quadrants()},
            {"white20.png", solid(20, 20, Qt::white)},
            {"white40.png", solid(40, 40, Qt::white)},
            {"odd.png", solid(101, 51, Qt::white)},
            {"red20.png", solid(20, 20, Qt::red)},
            {"red40.png", solid(40, 40, Qt::red)},
            {"blue20.png", solid(20, 20, Qt::blue)},
            {"detail.png", detail()},
            {"detail_mirrored.png", detail().mirrored(true, false)},
            {"framed.png", framed()}};
}

bool writePackage(const QString& dir, const QString& name, const QVector<AnimSpec>& anims, int frameRate = 24)
{
    QStringList names;
    QDir().mkpath(dir + "/" + name);
    for (const auto& texture : textures()) {
        names << texture.first;
        if (!texture.second.save(dir + "/" + name + "/" + texture.first, "PNG"))
            return false;
    }
    return testsupport::writeDocument(dir, name, document(frameRate, names, anims));
}

using testsupport::colourText;
using testsupport::differenceBeyond;
using testsupport::nearColour;
using testsupport::toStd;

// Empty when every probe matches, else what differs.
QString mismatches(const QImage& image, const Probes& probes)
{
    QString out;
    for (const Probe& probe : probes) {
        const QColor seen = image.pixelColor(probe.at);
        if (!nearColour(seen, probe.colour, probe.slack))
            out += QStringLiteral("(%1,%2): saw %3, want %4; ")
                       .arg(probe.at.x())
                       .arg(probe.at.y())
                       .arg(colourText(seen), colourText(probe.colour));
    }
    return out;
}

using LogCapture = testsupport::MessageCapture;

const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);
const QColor kTransparent(0, 0, 0, 0);

} // namespace

Q_DECLARE_METATYPE(Item)
Q_DECLARE_METATYPE(Items)
Q_DECLARE_METATYPE(Probes)

class tst_canvas : public QObject
{
    Q_OBJECT

private:
    // Shows frame `frame` of names alone, as a span-1 play draws it, over `background`.
    static QImage showFrame(marlu::RezuvEvar& view, const std::string& document, const QString& dir,
                            const QStringList& names, int frame, float scale, bool mirrored,
                            const QColor& background = kBlack)
    {
        view.reload(document, dir.toStdString(), scale, mirrored);
        view.play(toStd(names), 1, frame, frame + 1, mirrored);
        QImage image(kViewSize, kViewSize, QImage::Format_ARGB32);
        image.fill(background);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    // Frame 0 of an animation of `first`, and of one of `second` over it when that has items,
    // over `background`: checks the probes once the textures are in.
    static void verifyDrawing(const Items& first, const Items& second, float scale, bool mirrored,
                              const QPointF& extraScale, const QColor& background, const Probes& probes);

private slots:
    void drawing_data();
    void drawing();
    void tintOnTexturePixelsOnly_data();
    void tintOnTexturePixelsOnly();
    void mirroredMatchesMirroredTexture_data();
    void mirroredMatchesMirroredTexture();
    void hiDpiVariant_data();
    void hiDpiVariant();
    void blankFrameLogged();
    void drawBeforeLoadLogged();
    void handlersThatReplaceThePlayback();
};

void tst_canvas::drawing_data()
{
    QTest::addColumn<Items>("first");  // items of the animation drawn first
    QTest::addColumn<Items>("second"); // items of a second animation, drawn over it
    QTest::addColumn<float>("scale");  // the reload's content scale
    QTest::addColumn<bool>("mirrored");
    QTest::addColumn<QPointF>("extraScale"); // (0, 0): none
    QTest::addColumn<Probes>("probes");

    const QPointF none;
    auto item = [](const QString& tex, double x, double y) {
        Item i;
        i.tex = tex;
        i.x = x;
        i.y = y;
        return i;
    };

    // The 40 x 20 texture centred 30 right of and 20 above the centre: (110..150, 70..90).
    QTest::newRow("position: x right, y up")
        << Items{item("quad.png", 30, 20)} << Items{} << 1.0f << false << none
        << Probes{{{115, 75}, kRed},    {{145, 75}, kGreen}, {{115, 85}, kBlue}, {{145, 85}, kYellow},
                  {{100, 100}, kBlack}, {{108, 80}, kBlack}, {{130, 92}, kBlack}};

    // y 10 at scale 0.5: a 10 x 10 square centred on (100, 95), rows 90..99.
    QTest::newRow("contentScale: position and size")
        << Items{item("white20.png", 0, 10)} << Items{} << 0.5f << false << none
        << Probes{{{100, 90}, kWhite}, {{100, 99}, kWhite},  {{95, 95}, kWhite}, {{104, 95}, kWhite},
                  {{100, 89}, kBlack}, {{100, 100}, kBlack}, {{94, 95}, kBlack}, {{105, 95}, kBlack}};

    // 101 x 51 at 0.5 fills the integer 50 x 25 rectangle from (74.75, 87.25): the edge
    // columns and rows show the quarter pixels that rounded half sizes would lose or fill.
    QTest::newRow("contentScale: odd size keeps unrounded halves")
        << Items{item("odd.png", 0, 0)} << Items{} << 0.5f << false << none
        << Probes{{{75, 88}, kWhite},
                  {{123, 111}, kWhite},
                  {{74, 100}, QColor(64, 64, 64), 24},
                  {{124, 100}, QColor(191, 191, 191), 24},
                  {{100, 87}, QColor(191, 191, 191), 24},
                  {{100, 112}, QColor(64, 64, 64), 24},
                  {{73, 100}, kBlack},
                  {{125, 100}, kBlack},
                  {{100, 86}, kBlack},
                  {{100, 113}, kBlack}};

    // Scales are the item's own; contentScale only shrinks the texture and the offset.
    Item doubled = item("quad.png", 40, 0);
    doubled.scaleX = 2;
    doubled.scaleY = 2;
    QTest::newRow("scale: item scales are not content-scaled")
        << Items{doubled} << Items{} << 0.5f << false << none
        << Probes{{{105, 95}, kRed},   {{135, 95}, kGreen},  {{105, 105}, kBlue}, {{135, 105}, kYellow},
                  {{98, 100}, kBlack}, {{142, 100}, kBlack}, {{120, 88}, kBlack}};

    Item stretched = item("quad.png", 0, 0);
    stretched.scaleX = 2;
    stretched.scaleY = 0.5;
    QTest::newRow("scale: 2 by 0.5") << Items{stretched} << Items{} << 1.0f << false << none
                                     << Probes{{{65, 97}, kRed},    {{135, 97}, kGreen},
                                               {{65, 103}, kBlue},  {{135, 103}, kYellow},
                                               {{100, 93}, kBlack}, {{57, 100}, kBlack},
                                               {{142, 100}, kBlack}};

    // A quarter turn clockwise: the top edge (red, green) becomes the right-hand one.
    Item turned = item("quad.png", 0, 0);
    turned.skewX = 90;
    turned.skewY = 90;
    QTest::newRow("rotation: skew 90 and 90 turns a quarter clockwise")
        << Items{turned} << Items{} << 1.0f << false << none
        << Probes{{{105, 85}, kRed},   {{105, 114}, kGreen}, {{94, 85}, kBlue},   {{94, 114}, kYellow},
                  {{100, 79}, kBlack}, {{100, 120}, kBlack}, {{89, 100}, kBlack}, {{110, 100}, kBlack}};

    // skewY 30 shears (x' = 0.87 u, y' = 0.5 u + v): the top left corner rises and the
    // bottom right one sinks, where a square or a 30 degree turn shows black.
    Item sheared = item("white40.png", 0, 0);
    sheared.skewY = 30;
    QTest::newRow("shear: skewX 0, skewY 30")
        << Items{sheared} << Items{} << 1.0f << false << none
        << Probes{{{87, 77}, kWhite},  {{112, 122}, kWhite}, {{100, 100}, kWhite},
                  {{87, 122}, kBlack}, {{112, 77}, kBlack},  {{76, 100}, kBlack}};

    Item faint = item("white20.png", 0, 0);
    faint.alpha = 128;
    QTest::newRow("alpha: half opacity")
        << Items{faint} << Items{} << 1.0f << false << none
        << Probes{{{100, 100}, QColor(128, 128, 128), 3}, {{85, 100}, kBlack}};

    Item blackTint = item("white20.png", 0, 0);
    blackTint.tint = QColor(0, 0, 0, 255);
    QTest::newRow("tint: black never tints") << Items{blackTint} << Items{} << 1.0f << false << none
                                             << Probes{{{100, 100}, kWhite}, {{92, 92}, kWhite}};

    Item redTint = item("white20.png", 0, 0);
    redTint.tint = QColor(255, 0, 0, 128);
    QTest::newRow("tint: half-transparent red") << Items{redTint} << Items{} << 1.0f << false << none
                                                << Probes{{{100, 100}, QColor(255, 127, 127), 3},
                                                          {{91, 91}, QColor(255, 127, 127), 3},
                                                          {{88, 100}, kBlack}};

    QTest::newRow("mirrored: content flipped, item in its place")
        << Items{item("quad.png", 30, 20)} << Items{} << 1.0f << true << none
        << Probes{{{115, 75}, kGreen}, {{145, 75}, kRed},   {{115, 85}, kYellow},
                  {{145, 85}, kBlue},  {{108, 80}, kBlack}, {{100, 100}, kBlack}};

    // The first layer of the document ends up on top: red overlaps blue on 100..109.
    QTest::newRow("layers: first layer on top")
        << Items{item("red20.png", 0, 0), item("blue20.png", 10, 0)} << Items{} << 1.0f << false << none
        << Probes{{{105, 100}, kRed}, {{95, 100}, kRed}, {{115, 100}, kBlue}};

    QTest::newRow("names: second animation drawn over the first")
        << Items{item("red40.png", 0, 0)} << Items{item("blue20.png", 0, 0)} << 1.0f << false << none
        << Probes{{{100, 100}, kBlue}, {{85, 85}, kRed}};

    // Doubled about the centre: the first animation's square moves from 60..79 to 20..59 and
    // grows; the second stays at 120..139 (scaled, it would cover 140..179).
    QTest::newRow("extra scale: first animation only")
        << Items{item("red20.png", -30, 0)} << Items{item("blue20.png", 30, 0)} << 1.0f << false
        << QPointF(2, 2) << Probes{{{22, 82}, kRed},   {{58, 118}, kRed},   {{62, 100}, kBlack},
                                   {{125, 95}, kBlue}, {{145, 85}, kBlack}, {{118, 100}, kBlack}};
}

void tst_canvas::drawing()
{
    QFETCH(Items, first);
    QFETCH(Items, second);
    QFETCH(float, scale);
    QFETCH(bool, mirrored);
    QFETCH(QPointF, extraScale);
    QFETCH(Probes, probes);
    verifyDrawing(first, second, scale, mirrored, extraScale, kBlack, probes);
}

void tst_canvas::tintOnTexturePixelsOnly_data()
{
    QTest::addColumn<QColor>("background");
    QTest::addColumn<Items>("first");  // items of the animation drawn first
    QTest::addColumn<Items>("second"); // items of a second animation, drawn over it
    QTest::addColumn<bool>("mirrored");
    QTest::addColumn<Probes>("probes");

    // framed.png at the centre covers 90..109 and is opaque on 95..104 only.
    auto framedItem = [](const QColor& tint, int alpha = 255) {
        Item i;
        i.tex = "framed.png";
        i.tint = tint;
        i.alpha = alpha;
        return i;
    };
    auto under = [](const QString& tex) {
        Item i;
        i.tex = tex;
        return i;
    };
    const QColor slate(40, 80, 120);
    auto corners = [](const QColor& colour) {
        return Probes{{{91, 91}, colour},   {{108, 91}, colour}, {{91, 108}, colour},
                      {{108, 108}, colour}, {{92, 100}, colour}, {{100, 93}, colour}};
    };
    auto centre = [](const QColor& colour) {
        return Probes{{{100, 100}, colour, 3}, {{96, 96}, colour, 3}, {{103, 103}, colour, 3}};
    };

    QTest::newRow("background: red on the texture, background in its corners")
        << slate << Items{framedItem(kRed)} << Items{} << false << corners(slate) + centre(kRed);
    QTest::newRow("background: half-transparent red")
        << slate << Items{framedItem(QColor(255, 0, 0, 128))} << Items{} << false
        << corners(slate) + centre(QColor(255, 127, 127));
    // The tinted texture, (255, 127, 127) at half opacity, over the background; the
    // background seen through the texture is not tinted.
    QTest::newRow("background: half-opaque item") << slate << Items{framedItem(kRed, 128)} << Items{} << false
                                                  << corners(slate) + centre(QColor(148, 104, 124));
    QTest::newRow("background: black never tints") << slate << Items{framedItem(QColor(0, 0, 0, 255))}
                                                   << Items{} << false << corners(slate) + centre(kWhite);
    QTest::newRow("background: mirrored")
        << slate << Items{framedItem(kRed)} << Items{} << true << corners(slate) + centre(kRed);
    // The first layer is on top: the blue square of the second layer lies beneath.
    QTest::newRow("earlier layer: its pixels in the corners")
        << slate << Items{framedItem(kGreen), under("blue20.png")} << Items{} << false
        << corners(kBlue) + centre(kGreen);
    QTest::newRow("earlier animation: its pixels in the corners")
        << slate << Items{under("red40.png")} << Items{framedItem(QColor(0, 0, 255, 255), 128)} << false
        << corners(kRed) + centre(QColor(191, 64, 128)) + Probes{{{85, 100}, kRed}, {{75, 100}, slate}};
    Item left = framedItem(kRed);
    left.x = -30;
    Item right = framedItem(kRed, 128);
    right.x = 30;
    QTest::newRow("one texture: three tints in one frame")
        << slate << Items{left, framedItem(kGreen), right} << Items{} << false
        << corners(slate) + centre(kGreen)
               + Probes{{{70, 100}, kRed, 3},
                        {{130, 100}, QColor(148, 104, 124), 3},
                        {{62, 100}, slate},
                        {{138, 100}, slate}};
    // On a transparent destination the picture is that of a fill atop the drawn texture.
    QTest::newRow("transparent: corners stay transparent")
        << kTransparent << Items{framedItem(QColor(0, 128, 255))} << Items{} << false
        << corners(kTransparent) + centre(QColor(0, 128, 255));
    QTest::newRow("transparent: tint alpha under the item's opacity")
        << kTransparent << Items{framedItem(QColor(255, 0, 0, 128), 128)} << Items{} << false
        << corners(kTransparent) + centre(QColor(255, 191, 191, 128));
}

void tst_canvas::tintOnTexturePixelsOnly()
{
    QFETCH(QColor, background);
    QFETCH(Items, first);
    QFETCH(Items, second);
    QFETCH(bool, mirrored);
    QFETCH(Probes, probes);
    verifyDrawing(first, second, 1.0f, mirrored, QPointF(), background, probes);
}

void tst_canvas::verifyDrawing(const Items& first, const Items& second, float scale, bool mirrored,
                               const QPointF& extraScale, const QColor& background, const Probes& probes)
{
    QTemporaryDir dir;
    QVector<AnimSpec> anims{{"first", 1, first}};
    QStringList names{"first"};
    if (!second.isEmpty()) {
        anims.append({"second", 1, second});
        names << "second";
    }
    QVERIFY(writePackage(dir.path(), "canvas", anims));

    marlu::RezuvEvar view(nullptr);
    view.resize(kViewSize, kViewSize);
    if (!extraScale.isNull())
        view.setExtraScale(float(extraScale.x()), float(extraScale.y()));
    QVERIFY(view.reload("canvas", dir.path().toStdString(), scale, mirrored));

    // Textures arrive from the loader thread; the picture is final once they are all there.
    QImage image;
    QTRY_VERIFY2_WITH_TIMEOUT((image = showFrame(view, "canvas", dir.path(), names, 0, scale, mirrored,
                                                 background),
                               mismatches(image, probes).isEmpty()),
                              qPrintable(mismatches(image, probes)), 5000);
}

void tst_canvas::mirroredMatchesMirroredTexture_data()
{
    QTest::addColumn<Item>("placement");
    QTest::addColumn<float>("scale");

    Item plain;
    QTest::newRow("mirror: plain") << plain << 1.0f;
    Item fractional;
    fractional.x = 13.3;
    fractional.y = -7.6;
    QTest::newRow("mirror: fractional position") << fractional << 1.0f;
    QTest::newRow("mirror: fractional position and content scale") << fractional << 0.7f;
    Item faint = fractional;
    faint.x = -41.5;
    faint.alpha = 100;
    faint.tint = QColor(255, 0, 0, 128);
    QTest::newRow("mirror: half-pixel position, alpha and tint") << faint << 1.0f;
    Item offLeft;
    offLeft.x = -96;
    offLeft.y = 0.5;
    QTest::newRow("mirror: half a pixel off, across the left edge") << offLeft << 1.0f;
    Item sheared;
    sheared.x = -20;
    sheared.skewX = 12;
    sheared.skewY = -25;
    sheared.scaleX = 1.7;
    sheared.scaleY = 2.3;
    QTest::newRow("mirror: shear and scale") << sheared << 1.3f;
    Item turned;
    turned.y = 15;
    turned.skewX = 30;
    turned.skewY = 30;
    turned.scaleX = -1.5;
    turned.alpha = 200;
    turned.tint = QColor(0, 128, 255, 90);
    QTest::newRow("mirror: turned, negative scale, alpha and tint") << turned << 1.0f;
}

void tst_canvas::mirroredMatchesMirroredTexture()
{
    QFETCH(Item, placement);
    QFETCH(float, scale);

    // The same item twice: over the texture drawn mirrored, and over its mirrored copy drawn plainly.
    Item mirroredItem = placement;
    mirroredItem.tex = "detail.png";
    Item reference = placement;
    reference.tex = "detail_mirrored.png";
    QTemporaryDir dir;
    QVERIFY(
        writePackage(dir.path(), "canvas", {{"mirrored", 1, {mirroredItem}}, {"reference", 1, {reference}}}));
    marlu::RezuvEvar view(nullptr);
    view.resize(kViewSize, kViewSize);
    QVERIFY(view.reload("canvas", dir.path().toStdString(), scale, false));

    auto covered = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixel(x, y) != kBlack.rgb() ? 1 : 0;
        return n;
    };
    QImage viaTransform;
    QImage viaCopy;
    // Both textures are there once both pictures cover as much as the texture does at least.
    const int least = int(37 * 23 * scale * scale * 0.5);
    QTRY_VERIFY_WITH_TIMEOUT((viaTransform = showFrame(view, "canvas", dir.path(), {"mirrored"}, 0, scale,
                                                       true),
                              viaCopy = showFrame(view, "canvas", dir.path(), {"reference"}, 0, scale, false),
                              covered(viaTransform) > least && covered(viaCopy) > least),
                             5000);

    // Bilinear sampling through a negative scale rounds a little differently.
    const QString difference = differenceBeyond(viaTransform, viaCopy, 3);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void tst_canvas::hiDpiVariant_data()
{
    QTest::addColumn<Item>("placement");
    Item centred;
    QTest::newRow("placement: centred") << centred;
    Item offset;
    offset.x = 30;
    offset.y = -20;
    QTest::newRow("placement: offset") << offset;
    Item turned;
    turned.x = -10;
    turned.skewX = 90;
    turned.skewY = 90;
    QTest::newRow("placement: quarter turn") << turned;
}

void tst_canvas::hiDpiVariant()
{
    QFETCH(Item, placement);
    placement.tex = "chk.png";
    // The 1x image is what the @2x one averages to, so only the variant shows its pixels.
    const QImage base = solid(20, 20, QColor(128, 0, 128));
    QImage sharp(40, 40, QImage::Format_ARGB32);
    for (int y = 0; y < sharp.height(); ++y)
        for (int x = 0; x < sharp.width(); ++x)
            sharp.setPixel(x, y, (x + y) % 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));

    QTemporaryDir withVariant;
    QTemporaryDir without;
    const QByteArray json = document(24, {"chk.png"}, {{"a", 1, {placement}}});
    for (const QString& dir : {withVariant.path(), without.path()}) {
        QDir().mkpath(dir + "/hidpi");
        QVERIFY(base.save(dir + "/hidpi/chk.png", "PNG"));
        QVERIFY(testsupport::writeDocument(dir, "hidpi", json));
    }
    QVERIFY(sharp.save(withVariant.path() + "/hidpi/chk@2x.png", "PNG"));

    auto renderAt = [](marlu::RezuvEvar& view, qreal ratio) {
        QImage image(QSize(kViewSize, kViewSize) * ratio, QImage::Format_ARGB32);
        image.setDevicePixelRatio(ratio);
        image.fill(kBlack);
        view.play({"a"}, 1, 0, 1, false);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    auto drawn = [](const QImage& image) { // the rectangle of the pixels drawn on the black
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != kBlack.rgb())
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    // A plain QPainter program that draws the @2x image on the item's logical rectangle.
    QImage reference(QSize(kViewSize, kViewSize) * 2, QImage::Format_ARGB32);
    reference.setDevicePixelRatio(2);
    reference.fill(kBlack);
    {
        QPixmap variant = QPixmap::fromImage(sharp);
        variant.setDevicePixelRatio(2);
        QPainter painter(&reference);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.translate(kViewSize / 2 + placement.x, kViewSize / 2 - placement.y);
        if (placement.skewX == placement.skewY)
            painter.rotate(placement.skewX);
        painter.translate(-10, -10);
        painter.drawPixmap(QRect(0, 0, 20, 20), variant);
    }

    marlu::RezuvEvar view(nullptr);
    marlu::RezuvEvar plainView(nullptr);
    for (marlu::RezuvEvar* v : {&view, &plainView}) {
        v->resize(kViewSize, kViewSize);
        QVERIFY(v->reload("hidpi", (v == &view ? withVariant : without).path().toStdString(), 1.0f, false));
    }

    // At ratio 1 the variant changes nothing, pixel for pixel.
    QImage once;
    QImage plainOnce;
    QTRY_VERIFY_WITH_TIMEOUT((once = renderAt(view, 1), plainOnce = renderAt(plainView, 1),
                              !drawn(once).isEmpty() && once == plainOnce),
                             5000);

    // At ratio 2 the @2x pixels, where the 1x image was drawn.
    QImage twice;
    QTRY_VERIFY2_WITH_TIMEOUT((twice = renderAt(view, 2), differenceBeyond(twice, reference, 2).isEmpty()),
                              qPrintable(differenceBeyond(twice, reference, 2)), 5000);
    const QRect logical = drawn(once);
    const QRect device = drawn(twice);
    QVERIFY2(std::abs(device.left() - 2 * logical.left()) <= 2
                 && std::abs(device.top() - 2 * logical.top()) <= 2
                 && std::abs(device.right() + 1 - 2 * (logical.right() + 1)) <= 2
                 && std::abs(device.bottom() + 1 - 2 * (logical.bottom() + 1)) <= 2,
             qPrintable(
                 QStringLiteral("drawn on %1,%2 %3x%4 device pixels at ratio 2, on %5,%6 %7x%8 at ratio 1")
                     .arg(device.x())
                     .arg(device.y())
                     .arg(device.width())
                     .arg(device.height())
                     .arg(logical.x())
                     .arg(logical.y())
                     .arg(logical.width())
                     .arg(logical.height())));

    // The host is still told the 1x file.
    QVERIFY2(view.getImageFileName(0).endsWith(QDir::separator() + QStringLiteral("chk.png")),
             qPrintable(view.getImageFileName(0)));

    // Back on a screen of ratio 1, the drawing of the 1x image again.
    QImage back;
    QTRY_VERIFY_WITH_TIMEOUT((back = renderAt(view, 1), back == plainOnce), 5000);
}

void tst_canvas::blankFrameLogged()
{
    QTemporaryDir dir;
    Item item;
    item.tex = "white20.png";
    item.frame = 0;
    QVERIFY(writePackage(dir.path(), "canvas", {{"idle", 24, {item}}}));
    marlu::RezuvEvar view(nullptr);
    view.resize(kViewSize, kViewSize);
    QVERIFY(view.reload("canvas", dir.path().toStdString(), 1.0f, false));

    LogCapture log;
    showFrame(view, "canvas", dir.path(), {"idle"}, 7, 1.0f, false);
    const QString line = QString::fromUtf8("idle Blank Frame\xef\xbc\x9a"
                                           "7\xef\xbc\x8c"
                                           "Frame Count\xef\xbc\x9a"
                                           "24");
    QVERIFY2(log.all().contains(line), qPrintable(log.all().join('\n')));
}

void tst_canvas::drawBeforeLoadLogged()
{
    marlu::FlashDataParser parser;
    QImage image(kViewSize, kViewSize, QImage::Format_ARGB32);
    image.fill(kBlack);
    LogCapture log;
    {
        QPainter painter(&image);
        parser.drawCanvas(&painter, 3, {"idle"});
    }
    QCOMPARE(log.all(), QStringList{"[ERROR] call drawCanvas when init error"});
    QCOMPARE(parser.getLastFrame(), -1);
    QCOMPARE(image.pixel(100, 100), kBlack.rgb());
}

void tst_canvas::handlersThatReplaceThePlayback()
{
    // Handlers that call play and reload from start, mark and loop events, against the
    // receiver rule: two copies of a package, so every reload frees the animations being drawn.
    QTemporaryDir dirs[2];
    QVector<AnimSpec> anims;
    for (const QString& name : {QStringLiteral("walk"), QStringLiteral("wave")}) {
        AnimSpec spec{name, 4, {}};
        for (int frame = 0; frame < 4; ++frame) {
            for (int layer = 0; layer < 3; ++layer) {
                Item item;
                item.tex = layer == 0 ? "red20.png" : "blue20.png";
                item.x = layer * 10;
                item.frame = frame;
                item.mark = QStringLiteral("%1-%2-%3").arg(name).arg(frame).arg(layer);
                spec.items.append(item);
            }
        }
        anims.append(spec);
    }
    for (QTemporaryDir& dir : dirs)
        QVERIFY(writePackage(dir.path(), "canvas", anims, 120));

    marlu::RezuvEvar view(nullptr);
    view.resize(kViewSize, kViewSize);
    enum Action { Nothing, ReloadAndPlay, PlayOther, ReloadOnly };
    Action action = Nothing; // what the next mark handler does
    int performed[4] = {};
    int marks = 0;
    int loops = 0;
    int starts = 0;
    int flip = 0;
    bool needPlay = false;
    const std::vector<std::string> both{"walk", "wave"};
    auto reloadOther = [&] {
        ++flip;
        view.reload("canvas", dirs[flip % 2].path().toStdString(), 1.0f, false);
        needPlay = true;
    };
    auto playBoth = [&](bool mirrored) {
        view.play(both, 0, 0, 4, mirrored);
        needPlay = false;
    };
    view.setEventCallback([&](marlu::RezuvEvarEvent e, marlu::RezuvEvarEventData* data) {
        switch (e) {
        case marlu::FlashEventStart:
            if (++starts % 4 == 0)
                playBoth(false);
            break;
        case marlu::FlashEventMark:
            QVERIFY(data && data->item && data->item->texName.empty() && !data->mark.empty());
            ++marks;
            ++performed[action];
            if (action == ReloadAndPlay) {
                reloadOther();
                playBoth(true);
            } else if (action == PlayOther) {
                view.play(std::vector<std::string>{"wave"}, 0, 0, 4, true);
            } else if (action == ReloadOnly) {
                reloadOther();
            }
            action = Nothing;
            break;
        case marlu::FlashEventLoop:
            ++loops;
            reloadOther();
            playBoth(loops % 2 == 0);
            break;
        default: break;
        }
    });

    QVERIFY(view.reload("canvas", dirs[0].path().toStdString(), 1.0f, false));
    QVERIFY(view.play(both, 0, 0, 4, false));
    QImage image(kViewSize, kViewSize, QImage::Format_ARGB32);
    testsupport::ViewClock clock(view);
    QVERIFY(clock.isInstalled());
    for (int paint = 0; paint < 60 || loops < 3; ++paint) {
        QVERIFY2(paint < 2000, "the playback stopped producing loops");
        if (paint % 10 == 9)
            action = Action(1 + paint / 10 % 3);
        image.fill(kBlack);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        clock.advance(9); // about a frame at 120 per second
        QCoreApplication::processEvents();
        // A reload in a handler leaves nothing playing until the next play.
        if (needPlay)
            playBoth(false);
    }
    QVERIFY(performed[ReloadAndPlay] >= 1 && performed[PlayOther] >= 1 && performed[ReloadOnly] >= 1);
    QVERIFY(starts >= 4);
    // Still drawing after all that, once the handlers stop turning the package over (each of
    // their reloads starts the textures' decoding afresh).
    action = Nothing;
    view.setEventCallback([](marlu::RezuvEvarEvent, marlu::RezuvEvarEventData*) {});
    playBoth(false);
    QTRY_VERIFY_WITH_TIMEOUT((image.fill(kBlack),
                              view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren),
                              image.pixel(100, 100) != kBlack.rgb()),
                             5000);
}

QTEST_MAIN(tst_canvas)
#include "tst_canvas.moc"
