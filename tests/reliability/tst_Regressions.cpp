// SPDX-License-Identifier: MIT
// Documents that once broke the library, kept under tests/data/ by the name of what they
// broke. Each shows the texture "t.png" on its first animation; the player plays it endlessly
// on a clock the test drives, and every paint must still show that texture.

#include "ReliabilitySupport.h"
#include "TestPixels.h"

#include <marlu/FlashDataParser.h>

#include "render/vFlashThread.h"

#include <QImage>
#include <QPainter>
#include <QPair>
#include <QTemporaryDir>
#include <QVector>
#include <QtTest>

namespace {

constexpr int kSize = 40; // the player centres the frame in the device

// One paint as the widget does it: advance the clock, step, or redraw what rests.
QImage paint(marlu::FlashDataParser& player, double seconds)
{
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    player.increaseTotalTime(seconds);
    if (!player.tick(&painter) && !player.getPlayList().empty())
        player.redrawLastFrame(&painter);
    return image;
}

} // namespace

class RegressionsTest : public QObject
{
    Q_OBJECT
private slots:
    void documentPlays_data();
    void documentPlays();
};

void RegressionsTest::documentPlays_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files =
        QDir(QStringLiteral(REZUV_TEST_DATA)).entryList({"document_*.flajson"}, QDir::Files, QDir::Name);
    QVERIFY2(!files.isEmpty(), "no regression documents under tests/data");
    for (const QString& file : files)
        QTest::newRow(qPrintable("regression: " + file)) << file;
}

void RegressionsTest::documentPlays()
{
    QFETCH(QString, file);
    QFile input(QStringLiteral(REZUV_TEST_DATA) + "/" + file);
    QVERIFY(input.open(QIODevice::ReadOnly));
    const QString name = QFileInfo(file).completeBaseName();
    QTemporaryDir dir;
    QVERIFY(testsupport::writeDocument(dir.path(), name, input.readAll()));
    QVERIFY(testsupport::writeTexture(dir.path(), name, "t.png", QSize(16, 16), QColor(240, 20, 20)));

    marlu::FlashDataParser player;
    const std::vector<std::string> animation{name.toStdString()};
    QVERIFY(player.reload(animation, dir.path().toStdString(), 1.0f, false));
    player.getTextureThread()->wait();
    QVERIFY(player.play(animation, 0, 0, int(player.getMaxFrameIndex()), false));
    player.raiseStartEvent();
    // Paints a screen refresh apart, then the long gaps of a view that was hidden: together
    // they take the clock past anything a frame index can hold.
    const QVector<QPair<int, double>> stretches{{100, 0.016}, {1, 3600.0}, {1, 1e7}, {10, 0.016}};
    double played = 0.0;
    for (const auto& stretch : stretches) {
        for (int i = 0; i < stretch.first; ++i) {
            const QRgb centre = paint(player, stretch.second).pixel(kSize / 2, kSize / 2);
            played += stretch.second;
            QVERIFY2(testsupport::nearColour(centre, QColor(240, 20, 20), 40),
                     qPrintable(QStringLiteral("%1 s into the play, the texture is gone: %2")
                                    .arg(played)
                                    .arg(testsupport::colourText(QColor::fromRgba(centre)))));
        }
    }
}

QTEST_MAIN(RegressionsTest)
#include "tst_Regressions.moc"
