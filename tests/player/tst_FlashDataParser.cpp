// SPDX-License-Identifier: MIT
#include <marlu/FlashDataParser.h>

#include "TimelinePackage.h"
#include "render/vFlashThread.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace marlu;

namespace {

enum class State { Unloaded, Loaded, Playing, Finished };

State stateOf(const FlashDataParser& p)
{
    if (!p.isInitOk())
        return State::Unloaded;
    if (p.isStopped())
        return State::Loaded;
    return p.isPaused() ? State::Finished : State::Playing;
}

constexpr QRgb kLeft = 0xffff0000;  // left half of the package's texture
constexpr QRgb kRight = 0xff0000ff; // right half

// The items' faint tint goes over the texture, so the halves are told apart by their main channel.
bool isLeft(QRgb pixel)
{
    return qRed(pixel) > 128 && qBlue(pixel) < 128;
}

bool isRight(QRgb pixel)
{
    return qBlue(pixel) > 128 && qRed(pixel) < 128;
}

// The package's 4 x 4 texture with a red left half and a blue right half, so that a mirrored
// drawing shows.
bool writeTwoColourTexture(const QString& dir)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(kLeft);
    for (int y = 0; y < 4; ++y) {
        image.setPixel(2, y, kRight);
        image.setPixel(3, y, kRight);
    }
    return image.save(dir + "/doc/t.png", "PNG");
}

// Frame 0 of "walk" (one item at x 0, y -2) drawn by p into a transparent 64 x 64 image, once
// its texture is loaded.
QImage drawWalk(FlashDataParser& p)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!QTest::qWaitFor([&] { return !p.getTextureThread()->getPixmap("t.png").isNull(); }, 5000))
        return QImage();
    QPainter painter(&image);
    p.drawCanvas(&painter, 0, {"walk"});
    return image;
}

int paintedPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) != 0;
    }
    return count;
}

} // namespace

Q_DECLARE_METATYPE(State)

class FlashDataParserTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(testsupport::writeTimelinePackage(dir.path()));
        QVERIFY(writeTwoColourTexture(dir.path()));
        path = dir.path().toStdString();
    }

    void constructionIsUnloaded()
    {
        FlashDataParser p;
        QCOMPARE(stateOf(p), State::Unloaded);
        QVERIFY(p.isPaused());
        QVERIFY(!p.isPlaying());
        QCOMPARE(p.getFrameInterval(), 0.0);
        QCOMPARE(p.getMaxFrameIndex(), 0u);
        QCOMPARE(p.getLastFrame(), -1);
    }

    void transitions()
    {
        FlashDataParser p;
        QVERIFY(!p.play({"walk"}, 1, 0, 9, false));
        QCOMPARE(stateOf(p), State::Unloaded);

        QVERIFY(p.reload({"doc"}, path, 1.0f, false));
        QCOMPARE(stateOf(p), State::Loaded);
        QCOMPARE(p.getMaxFrameIndex(), 9u);
        QCOMPARE(p.getFrameInterval(), 0.25);

        QVERIFY(p.play({"walk"}, 1, 0, 9, false));
        QCOMPARE(stateOf(p), State::Playing);

        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        p.increaseTotalTime(8 * 0.25);
        QVERIFY(p.tick(&painter));
        p.increaseTotalTime(2 * 0.25);
        QVERIFY(p.tick(&painter)); // wraps from 8 to 1 on the only loop
        QCOMPARE(stateOf(p), State::Finished);
        QVERIFY(!p.tick(&painter));

        QVERIFY(p.reload({"doc"}, path, 1.0f, false)); // short cut: paused keeps its value
        QCOMPARE(stateOf(p), State::Loaded);
        QVERIFY(p.isPaused());
        QVERIFY(p.play({"walk"}, 0, 0, 9, false));
        QCOMPARE(stateOf(p), State::Playing);

        QVERIFY(!p.reload({"missing"}, path, 1.0f, false));
        QCOMPARE(stateOf(p), State::Unloaded);
        QVERIFY(p.getPlayList().empty());
    }

    // The same package again reads nothing: proven by taking the document away.
    void sameShortCut()
    {
        QTemporaryDir local;
        QVERIFY(testsupport::writeTimelinePackage(local.path()));
        QVERIFY(writeTwoColourTexture(local.path()));
        const std::string dirPath = local.path().toStdString();
        FlashDataParser p;
        QVERIFY(p.reload({"doc"}, dirPath, 1.0f, false));
        QVERIFY(p.play({"walk"}, 3, 2, 8, false));
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        QVERIFY(p.tick(&painter));

        QVERIFY(QFile::remove(local.path() + "/doc.flajson"));
        testsupport::MessageCapture log;
        QVERIFY(p.reload({"doc", "doc"}, dirPath, 2.0f, true));
        QCOMPARE(log.count("RezuvEvar-reload same"), 1);
        QVERIFY(p.getPlayList().empty());
        QCOMPARE(p.getLastFrame(), -1);
        // The short cut keeps the mirror flag but takes the new scale: the 4 x 4 texture shows
        // as 8 x 8 around (32, 36), red on the left.
        const QImage drawn = drawWalk(p);
        QCOMPARE(paintedPixels(drawn), 64);
        QVERIFY(isLeft(drawn.pixel(28, 32)));
        QVERIFY(isRight(drawn.pixel(35, 39)));

        // Another directory text, or a name not loaded, takes the full path.
        QVERIFY(!p.reload({"doc"}, dirPath + "/", 1.0f, false));
        QVERIFY(testsupport::writeFile(local.path() + "/doc.flajson", "{ broken"));
        QVERIFY(!p.reload({"doc"}, dirPath, 1.0f, false));
        // After a failed load the same names take the full path too.
        log.clear();
        QVERIFY(!p.reload({"doc"}, dirPath, 1.0f, false));
        QVERIFY(!log.contains("RezuvEvar-reload same"));
    }

    void reloadRefusesEmptyArguments_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("directory");
        QTest::newRow("no names") << QStringList{} << "x";
        QTest::newRow("empty directory") << QStringList{"doc"} << "";
    }

    void reloadRefusesEmptyArguments()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, directory);
        FlashDataParser p;
        QVERIFY(p.reload({"doc"}, path, 1.0f, false));
        std::vector<std::string> list;
        for (const QString& n : names)
            list.push_back(n.toStdString());
        const std::string d = directory == "x" ? path : directory.toStdString();
        QVERIFY(!p.reload(list, d, 1.0f, false));
        QCOMPARE(stateOf(p), State::Unloaded);
        QVERIFY(!p.play({"walk"}, 1, 0, 9, false));
    }

    void contentScale_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<float>("expected");
        QTest::newRow("zero") << 0.0f << 0.5f;
        QTest::newRow("negative") << -3.0f << 0.5f;
        QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 0.5f;
        QTest::newRow("epsilon") << std::numeric_limits<float>::epsilon() << 0.5f;
        QTest::newRow("two") << 2.0f << 2.0f;
    }

    void contentScale()
    {
        QFETCH(float, scale);
        QFETCH(float, expected);
        FlashDataParser p;
        p.reload({"doc"}, path, scale, false);
        // The 4 x 4 texture drawn at the content scale.
        const int side = int(4 * expected);
        QCOMPARE(paintedPixels(drawWalk(p)), side * side);
    }

    void playChecksNames()
    {
        FlashDataParser p;
        testsupport::MessageCapture log;
        QVERIFY(!p.play({"walk"}, 1, 0, 9, false));
        QVERIFY(log.contains("[ERROR] call play when init error"));

        QVERIFY(p.reload({"doc"}, path, 1.0f, false));
        QStringList events;
        p.setEventCallback([&](RezuvEvarEvent e, RezuvEvarEventData* d) {
            events << (d ? QString::number(d->frameIndex) : QString(e == FlashEventLoop ? "loop" : "finish"));
        });
        QVERIFY(p.play({"walk"}, 4, 1, 7, true));
        log.clear();
        QVERIFY(!p.play({"walk", "nope", "alsonot"}, 2, 0, 9, false));
        QCOMPARE(log.all(), QStringList{"\"[ERROR] play() cant find the animName nope\""});
        QCOMPARE(p.getPlayList(), std::vector<std::string>{"walk"});
        // The first playback goes on: mirrored, from frame 1, four loops of frames 1 to 6.
        const QImage drawn = drawWalk(p);
        QVERIFY(isRight(drawn.pixel(30, 33)));
        QVERIFY(isLeft(drawn.pixel(33, 33)));
        {
            QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&image);
            events.clear();
            QVERIFY(p.tick(&painter));
            QCOMPARE(events, QStringList{"1"});
            for (int step = 0; step < 8; ++step) {
                p.increaseTotalTime(step % 2 ? 0.25 : 5 * 0.25); // to frame 6, then round to frame 1
                QVERIFY(p.tick(&painter));
            }
            QCOMPARE(events.count("loop"), 4);
            QCOMPARE(events.count("finish"), 1);
            QCOMPARE(events.last(), QString("finish"));
        }

        QVERIFY(p.play({}, 1, 0, 9, false));
        QVERIFY(p.getPlayList().empty());
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QVERIFY(!p.tick(&painter));
        painter.end();
        QCOMPARE(image.pixel(8, 8), qRgba(0, 0, 0, 0));
    }

    void pauseWhenUnloadedLogs()
    {
        FlashDataParser p;
        testsupport::MessageCapture log;
        p.pause();
        QVERIFY(log.contains("[ERROR] call resume when init error"));
    }

    void extraScaleOwnership()
    {
        FlashDataParser p;
        QVERIFY(p.reload({"doc"}, path, 1.0f, false));
        p.setExtraScale(new float[1]{2.0f}, new float[1]{3.0f});
        float* x = new float[1]{4.0f};
        float* y = new float[1]{5.0f};
        p.setExtraScale(x, y); // frees the first pair (the sanitizer build sees a leak otherwise)
        QCOMPARE(paintedPixels(drawWalk(p)), 16 * 20); // the 4 x 4 texture scaled by 4 and 5
        p.setExtraScale(x, y);                         // the arrays in use again: kept, not freed
        QCOMPARE(paintedPixels(drawWalk(p)), 16 * 20);
    }

private:
    QTemporaryDir dir;
    std::string path;
};

QTEST_MAIN(FlashDataParserTest)
#include "tst_FlashDataParser.moc"
