// SPDX-License-Identifier: MIT
// rezuv-render run as a script would run it: the frames it writes from the sample package,
// the same frames a widget shows, and its exit status and one-line reason for bad arguments
// and packages.

#include "ProgramRun.h"
#include "TestPackage.h"
#include "TestPixels.h"
#include "ViewClock.h"
#include <marlu/RezuvEvar.h>

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPalette>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Starts the renderer as a separate process and judges it by its image files, its lines on stdout
// and stderr and its exit status. initTestCase first builds three packages in a scratch folder:
// one with broken JSON, one drawn by writeScene and one that lacks its texture. The picture tests
// go through renderOne, which hands back the single frame of a run, and compare it with known
// colours, with a mirrored run or with a live widget. The others start the program themselves to
// look at ranges, the contact sheet, warnings and refusals. Runs write to separate folders, so a
// frame from one cannot pass for another's.
const QString kRender = QStringLiteral(REZUV_RENDER_BIN);
const QString kSample = QStringLiteral(REZUV_SAMPLE_DIR);
constexpr int kSlack = 3; // per channel, for the smooth pixmap transform inside flat areas

bool near(QColor actual, QColor expected)
{
    return testsupport::nearColour(actual, expected, kSlack);
}

using testsupport::colourText;

// Builds one keyframe object, with scale and skew split into their x and y members. The texture's
// own opacity goes into "alpha" and the strength of the tint into "a"; callers pass a tint with
// alpha 0 where they want none.
QJsonObject keyframe(int frame, int duration, const QString& texture, QPointF at, QSizeF scale, QPointF skew,
                     int alpha, const QColor& tint)
{
    return QJsonObject{
        {"frameIndex", frame}, {"duration", duration},    {"texName", texture},       {"x", at.x()},
        {"y", at.y()},         {"scaleX", scale.width()}, {"scaleY", scale.height()}, {"skewX", skew.x()},
        {"skewY", skew.y()},   {"alpha", alpha},          {"r", tint.red()},          {"g", tint.green()},
        {"b", tint.blue()},    {"a", tint.alpha()}};
}

QJsonObject layer(const QJsonArray& frames)
{
    return QJsonObject{{"frames", frames}};
}

/*
    dir/scene.flajson with its textures: an uneven backdrop, a tile turned, faded and tinted
    that moves and changes its tint on frame 1, a sheared two-colour arrow, and a green dot whose
    @2x sibling is magenta, so that a frame drawn at a device pixel ratio of 1 shows green there.
*/
bool writeScene(const QString& dir)
{
    QImage detail(37, 23, QImage::Format_ARGB32);
    // Neighbouring pixels differ, so a backdrop that is shifted or scaled wrongly shows in a
    // comparison. The red and green values stay in range without wrapping: 36 * 7 = 252 and 22 *
    // 11 = 242. The product for blue reaches 792 and is wrapped.
    for (int y = 0; y < detail.height(); ++y)
        for (int x = 0; x < detail.width(); ++x)
            detail.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) % 256, 255));
    QImage arrow(30, 12, QImage::Format_ARGB32);
    arrow.fill(QColor(150, 150, 150));
    // Columns 0-17 stay grey and 18-29 turn red, so the arrow looks different when flipped. The
    // temporary painter is gone at the end of the statement, before the image is saved.
    QPainter(&arrow).fillRect(18, 0, 12, 12, QColor(220, 40, 40));
    QImage tile(24, 24, QImage::Format_ARGB32);
    tile.fill(Qt::white);
    QImage dot(16, 16, QImage::Format_ARGB32);
    dot.fill(Qt::green);
    QImage dot2x(32, 32, QImage::Format_ARGB32);
    dot2x.fill(Qt::magenta);
    const QString textures = dir + "/scene/";
    // The folder has to exist first, since saving an image does not create it. The chain stops at
    // the first failure, and the caller's QVERIFY reports it.
    if (!QDir().mkpath(textures) || !detail.save(textures + "detail.png")
        || !arrow.save(textures + "arrow.png") || !tile.save(textures + "tile.png")
        || !dot.save(textures + "dot.png") || !dot2x.save(textures + "dot@2x.png"))
        return false;

    const QColor none(0, 0, 0, 0);
    // The tile has two keyframes of one frame each, so frames 0 and 1 differ. The other layers
    // hold a single keyframe across both frames.
    const QJsonArray layers{
        layer({keyframe(0, 2, "detail.png", {0, 0}, {5, 5}, {0, 0}, 255, none)}),
        layer({keyframe(0, 1, "tile.png", {-50, 40}, {1, 1}, {30, 30}, 200, QColor(255, 0, 0, 128)),
               keyframe(1, 1, "tile.png", {-30, 45}, {1.2, 0.9}, {-20, -20}, 160, QColor(0, 0, 255, 200))}),
        layer({keyframe(0, 2, "arrow.png", {45, -30}, {1.5, 1.2}, {10, -5}, 255, none)}),
        layer({keyframe(0, 2, "dot.png", {0, -60}, {1, 1}, {0, 0}, 255, none)}),
    };
    // The two frames here match the durations in the layers, 2 or 1 + 1. The animation, the
    // document and its texture folder all bear the name "scene".
    const QJsonObject root{
        {"frameRate", 24},
        {"textures", QJsonArray{"detail.png", "arrow.png", "tile.png", "dot.png"}},
        {"anims", QJsonArray{QJsonObject{{"animName", "scene"}, {"frameMaxNum", 2}, {"layers", layers}}}}};
    return testsupport::writeDocument(dir, "scene", QJsonDocument(root).toJson());
}

} // namespace

class tst_rezuv_render : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pixels_data();
    void pixels();
    void mirrored();
    void matchesWidget_data();
    void matchesWidget();
    void warnings_data();
    void warnings();
    void frameRange_data();
    void frameRange();
    void contactSheet();
    void badInput_data();
    void badInput();

private:
    // Renders and returns the one frame written; fails the test when it is not there.
    QImage renderOne(const QStringList& args);

    // Holds the test packages and the output folders; it is removed with its contents when the
    // test object goes.
    QTemporaryDir scratch;
    // The three package paths are set in initTestCase and only read later. Two of them reach the
    // tests through marks in the data rows, @BROKEN@ and @MISSING@, which the test functions
    // replace.
    QString brokenPackage;
    QString scenePackage;
    QString missingTexturePackage;
};

void tst_rezuv_render::initTestCase()
{
    QVERIFY(QFileInfo(kRender).isExecutable());
    QVERIFY2(QFileInfo(kSample + "/star.flajson").isFile(), "the sample package is missing");
    QVERIFY(scratch.isValid());
    brokenPackage = scratch.filePath("broken");
    // The text ends inside the "anims" array, so it is not valid JSON.
    QVERIFY(testsupport::writeDocument(brokenPackage, "star", "{\"frameRate\": 12, \"anims\": ["));
    scenePackage = scratch.filePath("scene");
    QVERIFY(writeScene(scenePackage));
    missingTexturePackage = scratch.filePath("missing");
    // Its one layer shows gone.png on both frames. The texture is listed but never written, so the
    // frames have nothing to draw.
    const QJsonObject gone{{"animName", "gone"},
                           {"frameMaxNum", 2},
                           {"layers", QJsonArray{layer({keyframe(0, 2, "gone.png", {0, 0}, {1, 1}, {0, 0},
                                                                 255, QColor(0, 0, 0, 0))})}}};
    QVERIFY(testsupport::writeDocument(missingTexturePackage, "gone",
                                       QJsonDocument(QJsonObject{{"frameRate", 12},
                                                                 {"textures", QJsonArray{"gone.png"}},
                                                                 {"anims", QJsonArray{gone}}})
                                           .toJson()));
}

QImage tst_rezuv_render::renderOne(const QStringList& args)
{
    // The counter outlives the call, which gives each call a new folder: one1, one2 and so on. The
    // mirrored test calls this twice and must not read the first picture again.
    static int n = 0;
    const QString out = scratch.filePath(QString("one%1").arg(++n));
    const testsupport::ProgramRun run = testsupport::runProgram(kRender, args + QStringList{"--out", out});
    // The check macros leave the enclosing function with a plain return, which does not compile in
    // a function that returns an image. Inside this void lambda they can, and the failure they
    // record is picked up right after it.
    [&] {
        QVERIFY2(run.finished, "rezuv-render did not finish");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outLines().size(), 1);
    }();
    if (QTest::currentTestFailed())
        return QImage();
    // The path comes from the program's own output, so the test also relies on the printed line
    // naming the file that was written.
    return QImage(run.outLines().first());
}

// The sample's "star" animation: an untweened tile tinted blue at (-60, -45) on frames
// 0-11 and green at (60, -45) from frame 12, over a backdrop tinted night blue on frame 0
// and plum on frame 12. The canvas centre is the document origin, y up.
void tst_rezuv_render::pixels_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QColor>("expected");

    const QStringList star{"--package", kSample, "--anim", "star"};
    // The canvas is 200 x 200 with the origin at (100, 100). The tile at (-60, -45) lands at x =
    // 100 - 60 = 40 and, with y pointing up in the document, at y = 100 + 45 = 145.
    QTest::newRow("tint: blue tile on frame 0")
        << (star + QStringList{"--frames", "0"}) << QPoint(40, 145) << QColor(40, 90, 255);
    QTest::newRow("tint: green tile on frame 12")
        << (star + QStringList{"--frames", "12"}) << QPoint(160, 145) << QColor(40, 200, 80);
    // The same spot as in the first row, but the left tile ends with frame 11, so the plum
    // backdrop shows through.
    QTest::newRow("tint: left tile gone on frame 12")
        << (star + QStringList{"--frames", "12"}) << QPoint(40, 145) << QColor(90, 30, 100);
    QTest::newRow("tint: backdrop tween starts night blue")
        << (star + QStringList{"--frames", "0"}) << QPoint(100, 30) << QColor(30, 40, 90);
    // The centre is now (200, 200) and the tile's offset doubles to (-120, -90), which puts it at
    // (80, 290).
    QTest::newRow("scale: content scale 2 doubles the offset")
        << (star + QStringList{"--frames", "0", "--scale", "2", "--size", "400x400"}) << QPoint(80, 290)
        << QColor(40, 90, 255);
    // (5, 5) lies near the corner, beyond the backdrop, and stays fully transparent as long as no
    // background is asked for.
    QTest::newRow("canvas: nothing outside the backdrop is painted")
        << (star + QStringList{"--frames", "0"}) << QPoint(5, 5) << QColor(0, 0, 0, 0);
    QTest::newRow("canvas: background fills what is not painted")
        << (star + QStringList{"--frames", "0", "--background", "#ff00ff"}) << QPoint(5, 5)
        << QColor(255, 0, 255);
    // Neither package nor animation is given, and the expectation is that of the first row, so the
    // defaults must lead to the same picture.
    QTest::newRow("default: the sample package and its main animation")
        << QStringList{"--frames", "0"} << QPoint(40, 145) << QColor(40, 90, 255);
}

void tst_rezuv_render::pixels()
{
    QFETCH(QStringList, args);
    QFETCH(QPoint, at);
    QFETCH(QColor, expected);
    const QImage image = renderOne(args);
    // After a failed run the image is null, and reading a pixel from it would only add a
    // misleading second message.
    if (QTest::currentTestFailed())
        return;
    const QColor actual = image.pixelColor(at);
    QVERIFY2(near(actual, expected), qPrintable(QString("at (%1, %2): %3, expected %4")
                                                    .arg(at.x())
                                                    .arg(at.y())
                                                    .arg(colourText(actual), colourText(expected))));
}

// "walker" draws an arrow at the origin: grey shaft on its left, red head on its right.
// Played mirrored, every texture is flipped, so the arrow points left.
void tst_rezuv_render::mirrored()
{
    const QStringList walker{"--package", kSample, "--anim", "walker", "--frames", "0"};
    const QImage plain = renderOne(walker);
    QVERIFY(!QTest::currentTestFailed());
    const QImage flipped = renderOne(walker + QStringList{"--mirrored"});
    QVERIFY(!QTest::currentTestFailed());

    const QColor red(220, 40, 40), grey(150, 150, 150);
    // Twelve pixels to either side of the centre, one point on the head and one on the shaft.
    const QPoint right(112, 100), left(88, 100);
    QVERIFY2(near(plain.pixelColor(right), red), qPrintable(colourText(plain.pixelColor(right))));
    QVERIFY2(near(plain.pixelColor(left), grey), qPrintable(colourText(plain.pixelColor(left))));
    QVERIFY2(near(flipped.pixelColor(left), red), qPrintable(colourText(flipped.pixelColor(left))));
    QVERIFY2(near(flipped.pixelColor(right), grey), qPrintable(colourText(flipped.pixelColor(right))));

    // The arrow sits at the origin, so its rows are each other's mirror image.
    const int row = 100;
    // On a canvas 200 wide the mirror axis runs between columns 99 and 100, so column x pairs with
    // 199 - x: 100 with 99, and 76 with 123. The loop covers 76 to 123, a range that maps onto
    // itself.
    for (int x = 76; x < 124; ++x)
        QVERIFY2(near(flipped.pixelColor(x, row), plain.pixelColor(199 - x, row)),
                 qPrintable(QString("column %1 is not the mirror of column %2").arg(x).arg(199 - x)));
}

// A frame of the renderer is the frame a widget with the same settings shows: its grab, over
// the widget's window colour, pixel for pixel. The renderer's frame shows the dot's 1x green at
// `probe` already: it waited for its textures before it drew.
void tst_rezuv_render::matchesWidget_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<int>("frame");
    QTest::addColumn<float>("scale");
    QTest::addColumn<QPointF>("extraScale");
    QTest::addColumn<bool>("mirrored");
    QTest::addColumn<QPoint>("probe");

    const QPointF none(1, 1);
    // The probe is the middle of the green dot: its offset (0, -60) from the centre (100, 100)
    // gives (100, 160).
    QTest::newRow("tint: turned, faded and tinted records; the 1x texture beside an @2x one")
        << QSize(200, 200) << 0 << 1.0f << none << false << QPoint(100, 160);
    QTest::newRow("tint: the next keyframe's place and tint on frame 1")
        << QSize(200, 200) << 1 << 1.0f << none << false << QPoint(100, 160);
    QTest::newRow("mirror: every texture flipped")
        << QSize(200, 200) << 0 << 1.0f << none << true << QPoint(100, 160);
    // Both scales act on the probe: 60 * 1.5 * 0.8 = 72 below the centre (160, 120) gives (160,
    // 192). The unequal extra scale would also show up a mix-up of x and y.
    QTest::newRow("scale: content scale and the first animation's extra scale")
        << QSize(320, 240) << 1 << 1.5f << QPointF(1.3, 0.8) << true << QPoint(160, 192);
    // Well above the cost from which both Qt versions draw a frame in bands.
    QTest::newRow("bands: a frame large enough to be drawn in bands")
        << QSize(1200, 1000) << 0 << 8.0f << none << false << QPoint(600, 980);
}

void tst_rezuv_render::matchesWidget()
{
    QFETCH(QSize, canvas);
    QFETCH(int, frame);
    QFETCH(float, scale);
    QFETCH(QPointF, extraScale);
    QFETCH(bool, mirrored);
    QFETCH(QPoint, probe);

    marlu::RezuvEvar view(nullptr);
    view.resize(canvas);
    const testsupport::ViewClock clock(view); // stands still: every paint shows the frame played
    QVERIFY(clock.isInstalled());
    // A grab includes the widget's window colour, while the renderer leaves unpainted pixels
    // transparent, so the renderer is given that colour as its background.
    const QColor background = view.palette().color(QPalette::Window);
    QStringList args{"--package",    scenePackage,
                     "--anim",       "scene",
                     "--frames",     QString::number(frame),
                     "--size",       QString("%1x%2").arg(canvas.width()).arg(canvas.height()),
                     "--scale",      QString::number(double(scale)),
                     "--background", background.name()};
    // The option and the setter are used together or not at all, so that both sides draw with the
    // same settings. In the rows with 1, 1 the renderer runs without the option.
    if (extraScale != QPointF(1, 1)) {
        args << "--extra-scale" << QString("%1,%2").arg(extraScale.x()).arg(extraScale.y());
        view.setExtraScale(float(extraScale.x()), float(extraScale.y()));
    }
    if (mirrored)
        args << "--mirrored";
    const QImage rendered = renderOne(args);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(rendered.size(), canvas);
    // Checked before the two pictures are compared: if both sides drew the magenta @2x dot, they
    // would agree with each other and the mistake would go unseen.
    QVERIFY2(near(rendered.pixelColor(probe), Qt::green), qPrintable(colourText(rendered.pixelColor(probe))));

    // The package is loaded before the animation in it is started, and both calls get the mirrored
    // flag of the row. With the clock standing still the widget then stays on the wanted frame.
    QVERIFY(view.reload("scene", scenePackage.toStdString(), scale, mirrored));
    QVERIFY(view.play({"scene"}, 1, frame, frame + 1, mirrored));
    // The widget's textures arrive while it paints; the frame is the same once they are all in.
    QString difference;
    // Each attempt grabs the widget again and lets events run in between, for up to five seconds,
    // which gives late textures time to appear. The slack is 0 here, so every pixel must match,
    // and the assignment keeps the last difference for the message.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (difference = testsupport::differenceBeyond(rendered, view.grab().toImage(), 0)).isEmpty(),
        qPrintable("the widget's grab " + difference), 5000);
}

// What stderr says besides the frames: a texture file the package lacks, once, and then each
// frame that shows nothing but the background.
void tst_rezuv_render::warnings_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("animation");
    QTest::addColumn<QStringList>("lines");

    // An empty list means that stderr must stay silent.
    QTest::newRow("texture: every file there") << kSample << "star" << QStringList();
    // Both frames need the file, yet it is reported once, while the blank frames are reported one
    // by one.
    QTest::newRow("texture: the only file missing")
        << "@MISSING@"
        << "gone"
        << QStringList{"[Flash] @MISSING@/gone/gone.png is missing from the package",
                       "rezuv-render: warning: frame 0 of gone is blank",
                       "rezuv-render: warning: frame 1 of gone is blank"};
}

void tst_rezuv_render::warnings()
{
    QFETCH(QString, package);
    QFETCH(QString, animation);
    QFETCH(QStringList, lines);
    package.replace("@MISSING@", missingTexturePackage);
    // The mark stands in the expected lines as well as in the package path, so both are replaced
    // with the real folder.
    lines.replaceInStrings("@MISSING@", missingTexturePackage);
    const QString out = scratch.filePath("warnings-" + animation);
    const testsupport::ProgramRun run = testsupport::runProgram(kRender,
                                                                {"--package", package, "--anim", animation,
                                                                 "--frames", "0-1", "--out", out});
    QVERIFY(run.finished);
    // Warnings do not turn the run into a failure: the status is 0 and both frames are written,
    // blank or not.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.outLines().size(), 2);
    // All of stderr is compared, so a repeated or an extra message fails too.
    QCOMPARE(run.errLines(), lines);
}

void tst_rezuv_render::frameRange_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("extra");

    QTest::newRow("range: one frame") << "5" << 5 << 1 << QStringList();
    QTest::newRow("range: inclusive span") << "3-7" << 3 << 5 << QStringList();
    // The sample's star has 24 frames, numbered 0-23, so an open range from 20 yields 24 - 20 = 4
    // frames.
    QTest::newRow("range: open end") << "20-" << 20 << 4 << QStringList();
    QTest::newRow("range: all") << "all" << 0 << 24 << QStringList();
    // Only --contact-sheet asks for a sheet; --columns alone only shapes one.
    QTest::newRow("sheet: --columns alone writes no sheet")
        << "3-4" << 3 << 2 << QStringList{"--columns", "2"};
}

void tst_rezuv_render::frameRange()
{
    QFETCH(QString, range);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(QStringList, extra);
    const QString out = scratch.filePath("range-" + range);
    const testsupport::ProgramRun run = testsupport::runProgram(
        kRender,
        QStringList{"--package", kSample, "--anim", "star", "--frames", range, "--out", out} + extra);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);

    QStringList expected;
    // File names carry the frame's own number, padded to four digits: the range 3-7 starts with
    // star_0003.png and not with 0000.
    for (int f = first; f < first + count; ++f)
        expected << QString("%1/star_%2.png").arg(QDir::cleanPath(out)).arg(f, 4, 10, QChar('0'));
    QCOMPARE(run.outLines(), expected);
    // Counts the images on disk as well as the printed paths, so a contact sheet written without
    // being asked for is noticed even if its path is not printed.
    QCOMPARE(QDir(out).entryList({"*.png"}, QDir::Files).size(), count);
    for (const QString& path : expected)
        QCOMPARE(QImage(path).size(), QSize(200, 200));
}

void tst_rezuv_render::contactSheet()
{
    const QString out = scratch.filePath("sheet");
    const testsupport::ProgramRun run = testsupport::runProgram(kRender, {"--package", kSample, "--anim",
                                                                          "star", "--frames", "3-7", "--size",
                                                                          "120x100", "--columns", "2",
                                                                          "--contact-sheet", "--out", out});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.outLines();
    // Five frames and the sheet, whose path is printed last.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.last(), QDir::cleanPath(out) + "/star_sheet.png");

    const QImage sheet(lines.last());
    // Five frames in two columns need three rows, the last one half filled, which makes 240 x 300.
    QCOMPARE(sheet.size(), QSize(2 * 120, 3 * 100)); // five frames in rows of two
    for (int i = 0; i < 5; ++i) {
        const QImage frame = QImage(lines.at(i)).convertToFormat(QImage::Format_ARGB32);
        // Cells fill from left to right and then downwards: frame i = 3 sits in column 3 % 2 = 1
        // and row 3 / 2 = 1, at (120, 100). Both images are brought to the same format, because
        // comparing two QImages takes the format into account.
        const QImage cell =
            sheet.copy(i % 2 * 120, i / 2 * 100, 120, 100).convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(cell == frame, qPrintable(QString("cell %1 is not %2").arg(i).arg(lines.at(i))));
    }
    // Without a visible difference between frames, the loop above could not tell whether the cells
    // are in the right order.
    QVERIFY2(QImage(lines.at(0)) != QImage(lines.at(4)), "frames 3 and 7 of star look the same");
    // The sixth cell, column 1 of row 2, has no frame and must remain transparent.
    const QImage unused = sheet.copy(120, 200, 120, 100).convertToFormat(QImage::Format_ARGB32);
    QImage transparent(120, 100, QImage::Format_ARGB32);
    // A new QImage of a given size holds undefined pixels until it is filled.
    transparent.fill(Qt::transparent);
    QVERIFY2(unused == transparent, "the sixth cell of the sheet is not empty");
}

void tst_rezuv_render::badInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");

    const QStringList sample{"--package", kSample};
    // The rows follow one rule for the status: 1 when a package, document or animation cannot be
    // found or loaded, 2 when an option or its value is wrong.
    QTest::newRow("package: missing directory") << QStringList{"--package", "/nonexistent/pkg"} << 1
                                                << "rezuv-render: no package directory at /nonexistent/pkg";
    // The expected text stops before the package path, as the test looks for it inside the line
    // and not for the whole line.
    QTest::newRow("package: unknown document")
        << (sample + QStringList{"--document", "nope"}) << 1 << "rezuv-render: no document 'nope' in";
    QTest::newRow("package: broken document") << QStringList{"--package", "@BROKEN@"} << 1 << "does not load";
    QTest::newRow("anim: unknown animation")
        << (sample + QStringList{"--anim", "nope"}) << 1
        << "rezuv-render: no animation 'nope' in star, walker (it has: star, "
           "star_pulse, walker, walker_idle)";
    // The last frame of star is 23. A range that runs past it is refused as a whole and not cut
    // down to the frames there are.
    QTest::newRow("range: past the last frame")
        << (sample + QStringList{"--anim", "star", "--frames", "0-24"}) << 2
        << "rezuv-render: bad --frames '0-24': star has the frames 0-23";
    QTest::newRow("range: reversed") << (sample + QStringList{"--frames", "7-3"}) << 2
                                     << "rezuv-render: bad --frames '7-3'";
    QTest::newRow("range: negative") << (sample + QStringList{"--frames=-2"}) << 2
                                     << "rezuv-render: bad --frames '-2'";
    QTest::newRow("range: not a number") << (sample + QStringList{"--frames", "x"}) << 2
                                         << "rezuv-render: bad --frames 'x': expected N, A-B, A- or all";
    QTest::newRow("size: malformed") << (sample + QStringList{"--size", "200"}) << 2
                                     << "rezuv-render: bad --size '200'";
    QTest::newRow("scale: zero") << (sample + QStringList{"--scale", "0"}) << 2
                                 << "rezuv-render: bad --scale '0'";
    QTest::newRow("option: unknown") << (sample + QStringList{"--bogus"}) << 2
                                     << "rezuv-render: Unknown option 'bogus'.";
}

void tst_rezuv_render::badInput()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, reason);
    args.replaceInStrings("@BROKEN@", brokenPackage);
    // The row's name becomes part of the folder name, with blanks turned into underscores: "range:
    // reversed" writes to "bad-range:_reversed".
    const QString out = scratch.filePath(QString("bad-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    const testsupport::ProgramRun run = testsupport::runProgram(kRender, args + QStringList{"--out", out});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, status);
    // The reason must be the one line on stderr, so usage text or a second message after it fails.
    QVERIFY2(run.errLines().size() == 1, qPrintable("not one line on stderr:\n" + run.err));
    QVERIFY2(run.errLines().first().contains(reason), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    // A refused run may leave no folder at all; listing one that does not exist gives an empty
    // list, which passes.
    QVERIFY2(QDir(out).entryList({"*.png"}, QDir::Files).isEmpty(), "a frame was written anyway");
}

// The widget in matchesWidget needs an application object before it can be created, and this
// macro's main function makes one before the tests run.
QTEST_MAIN(tst_rezuv_render)
#include "tst_rezuv_render.moc"
