// SPDX-License-Identifier: MIT
// The Qt 6 build draws what the Qt 5 build draws: rezuv-render of both builds of this tree
// renders the sample package into two folders, which must hold the same files with the same
// pixels, within the slack of the drawing tests. Skipped when the Qt 5 build is not there.
// The two Qt versions cover a pixel that a rotated texture's edge crosses a little differently,
// so there a pixel also agrees when each channel lies, within the slack, between the least and
// the most of that channel around the same pixel of the other frame: a mix of the colours at
// the edge. Inside flat areas that range is the one colour, and the slack alone applies.

#include "ProgramRun.h"
#include "TestPixels.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <array>

namespace {

const QString kRenderQt6 = QStringLiteral(REZUV_RENDER_BIN);
const QString kRenderQt5 = QStringLiteral(REZUV_QT5_RENDER_BIN);
const QString kSample = QStringLiteral(REZUV_SAMPLE_DIR);
constexpr int kSlack = 3; // per channel, as the drawing tests allow for filtering and blending

// The largest difference of any channel between two pixels.
int channelDistance(QRgb a, QRgb b)
{
    return qMax(qMax(qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b))),
                qMax(qAbs(qBlue(a) - qBlue(b)), qAbs(qAlpha(a) - qAlpha(b))));
}

// Whether the pixel of `seen` at (x, y) matches `reference` there, or mixes the colours of
// reference's 3 x 3 pixels around it.
bool agrees(const QImage& seen, const QImage& reference, int x, int y)
{
    const QRgb pixel = seen.pixel(x, y);
    if (channelDistance(pixel, reference.pixel(x, y)) <= kSlack)
        return true;
    const auto channels = [](QRgb rgb) {
        return std::array<int, 4>{qRed(rgb), qGreen(rgb), qBlue(rgb), qAlpha(rgb)};
    };
    std::array<int, 4> least{255, 255, 255, 255};
    std::array<int, 4> most{0, 0, 0, 0};
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint at(x + dx, y + dy);
            if (!reference.rect().contains(at))
                continue;
            const std::array<int, 4> around = channels(reference.pixel(at));
            for (size_t c = 0; c < around.size(); ++c) {
                least[c] = std::min(least[c], around[c]);
                most[c] = std::max(most[c], around[c]);
            }
        }
    }
    const std::array<int, 4> own = channels(pixel);
    for (size_t c = 0; c < own.size(); ++c) {
        if (own[c] < least[c] - kSlack || own[c] > most[c] + kSlack)
            return false;
    }
    return true;
}

} // namespace

class tst_render_across_qt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameFrames_data();
    void sameFrames();

private:
    // Runs one build's rezuv-render with args into out; fails the test when it fails.
    void render(const QString& program, const QStringList& args, const QString& out);

    QTemporaryDir scratch;
};

void tst_render_across_qt::initTestCase()
{
    if (!QFileInfo(kRenderQt5).isExecutable())
        QSKIP(qPrintable("no Qt 5 build's rezuv-render at " + kRenderQt5 + " (./run test builds it first)"));
    QVERIFY(QFileInfo(kRenderQt6).isExecutable());
    QVERIFY(scratch.isValid());
}

void tst_render_across_qt::render(const QString& program, const QStringList& args, const QString& out)
{
    const testsupport::ProgramRun run =
        testsupport::runProgram(program, QStringList{"--package", kSample, "--out", out} + args);
    QVERIFY2(run.finished, qPrintable(program + " did not finish:\n" + run.err));
    QVERIFY2(run.exitCode == 0,
             qPrintable(QString("%1: exit status %2:\n%3").arg(program).arg(run.exitCode).arg(run.err)));
}

void tst_render_across_qt::sameFrames_data()
{
    QTest::addColumn<QStringList>("args");
    const QStringList star{"--document", "star", "--anim", "star"};
    QTest::newRow("star: every frame, transparent") << star;
    QTest::newRow("star: mirrored, scaled, on a background")
        << star + QStringList{"--mirrored", "--scale", "1.5", "--background", "#202430"};
    QTest::newRow("star: two animations, extra scale, contact sheet")
        << QStringList{"--document", "star", "--anim", "star,star_pulse", "--extra-scale", "1.25,0.8"}
               + QStringList{"--contact-sheet"};
    QTest::newRow("walker: every frame of both animations")
        << QStringList{"--document", "walker", "--anim", "walker,walker_idle", "--size", "320x240"};
}

void tst_render_across_qt::sameFrames()
{
    QFETCH(QStringList, args);
    static int run = 0;
    const QString outQt5 = scratch.filePath(QString("qt5-%1").arg(++run));
    const QString outQt6 = scratch.filePath(QString("qt6-%1").arg(run));
    render(kRenderQt5, args, outQt5);
    render(kRenderQt6, args, outQt6);
    if (QTest::currentTestFailed())
        return;

    const QStringList files = QDir(outQt5).entryList({"*.png"}, QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    QCOMPARE(QDir(outQt6).entryList({"*.png"}, QDir::Files, QDir::Name), files);
    for (const QString& file : files) {
        const QImage qt5 = QImage(outQt5 + "/" + file).convertToFormat(QImage::Format_ARGB32);
        const QImage qt6 = QImage(outQt6 + "/" + file).convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!qt5.isNull() && !qt6.isNull(), qPrintable(file + " does not read back"));
        QCOMPARE(qt6.size(), qt5.size());
        for (int y = 0; y < qt5.height(); ++y) {
            for (int x = 0; x < qt5.width(); ++x) {
                if (agrees(qt6, qt5, x, y) && agrees(qt5, qt6, x, y))
                    continue;
                QFAIL(qPrintable(QStringLiteral("%1 differs at (%2,%3): Qt 5 %4, Qt 6 %5")
                                     .arg(file)
                                     .arg(x)
                                     .arg(y)
                                     .arg(testsupport::colourText(QColor::fromRgba(qt5.pixel(x, y))),
                                          testsupport::colourText(QColor::fromRgba(qt6.pixel(x, y))))));
            }
        }
    }
}

QTEST_MAIN(tst_render_across_qt)
#include "tst_render_across_qt.moc"
