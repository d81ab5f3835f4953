// SPDX-License-Identifier: MIT
// Every image of PngSuite, and images made here that claim sizes too large to decode or come
// close to the limit, as the texture of a frame that a view's player draws. A texture is
// decoded or skipped; a skipped one leaves its entry null and the frame is drawn without it.

#include "ReliabilitySupport.h"

#include <marlu/FlashDataParser.h>

#include "render/vFlashThread.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <zlib.h>

namespace {

QByteArray chunk(const char* type, const QByteArray& body)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    const QByteArray typed = QByteArray(type, 4) + body;
    out += typed;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()),
                                        uInt(typed.size()))),
                          crc.data());
    return out + crc;
}

QByteArray header(quint32 width, quint32 height, char bitDepth, char colourType)
{
    QByteArray body(13, '\0');
    qToBigEndian<quint32>(width, body.data());
    qToBigEndian<quint32>(height, body.data() + 4);
    body[8] = bitDepth;
    body[9] = colourType;
    return chunk("IHDR", body);
}

const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);

// A PNG whose header claims width x height RGBA pixels and whose data is a few bytes: tiny on
// disk, and a decoder that believes the header allocates the whole image first.
QByteArray claimingPng(quint32 width, quint32 height)
{
    return kSignature + header(width, height, 8, 6)
           + chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", {});
}

enum class PngPixels { Grey1, Rgb8 };

// A complete, valid PNG of width x height, 1-bit grey or 8-bit RGB, every pixel 0: small once
// compressed; the library counts 4 bytes per pixel for either, a decoder allocates 1 bit
// (grey) or 4 bytes (RGB, as QImage::Format_RGB32, which a pixmap takes as it is) per pixel.
QByteArray bigValidPng(quint32 width, quint32 height, PngPixels pixels = PngPixels::Grey1)
{
    const bool rgb = pixels == PngPixels::Rgb8;
    const int rowBytes = int(rgb ? quint64(width) * 3 : (width + 7) / 8) + 1;
    QByteArray row(rowBytes, '\0');
    z_stream stream{};
    deflateInit(&stream, Z_BEST_SPEED);
    QByteArray compressed;
    QByteArray buffer(1 << 16, '\0');
    for (quint32 y = 0; y < height; ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = uInt(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            compressed.append(buffer.constData(), buffer.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return kSignature + header(width, height, rgb ? 8 : 1, rgb ? 2 : 0) + chunk("IDAT", compressed)
           + chunk("IEND", {});
}

struct Drawn
{
    QPixmap texture;
    QImage frame;
};

// A package whose one animation shows the texture "t.png" (the bytes given) on every frame;
// the player loads it, waits for its texture pass and draws one frame.
Drawn drawWithTexture(const QByteArray& png)
{
    QTemporaryDir dir;
    reliability::PackageSpec spec;
    spec.name = "p";
    spec.frames = 2;
    spec.marks = false;
    testsupport::writeDocument(dir.path(), "p", reliability::documentJson(spec).replace("t0.png", "t.png"));
    testsupport::writeFile(dir.path() + "/p/t.png", png);

    Drawn drawn;
    marlu::FlashDataParser player;
    if (!player.reload({"p"}, dir.path().toStdString(), 1.0f, false))
        return drawn;
    player.getTextureThread()->wait();
    drawn.texture = player.getTextureThread()->getPixmap("t.png");
    drawn.frame = QImage(96, 96, QImage::Format_ARGB32_Premultiplied);
    drawn.frame.fill(Qt::transparent);
    QPainter painter(&drawn.frame); // the player centres the frame in the device
    player.play({"p"}, 1, 0, 2, false);
    player.increaseTotalTime(0.0);
    player.tick(&painter);
    return drawn;
}

bool anyOpaque(const QImage& image)
{
    // pixel() reads every format: no converted copy, which Qt would make on its own thread pool.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

} // namespace

class CorpusPngTest : public QObject
{
    Q_OBJECT
private slots:
    void decodedOrSkipped_data();
    void decodedOrSkipped();
    void oversizedIsSkipped_data();
    void oversizedIsSkipped();
    void withinTheLimitIsDecoded_data();
    void withinTheLimitIsDecoded();
};

void CorpusPngTest::decodedOrSkipped_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = reliability::corpusFiles("png", {"*.png"});
    if (files.isEmpty()) {
        QTest::newRow("corpus: missing") << QString();
        return;
    }
    for (const QString& file : files)
        QTest::newRow(qPrintable("png: " + QFileInfo(file).fileName())) << file;
}

void CorpusPngTest::decodedOrSkipped()
{
    QFETCH(QString, file);
    if (file.isEmpty())
        QSKIP(qPrintable("PngSuite is not at " + reliability::corporaDir() + "/png"));
    QFile input(reliability::corporaDir() + "/" + file);
    if (!input.open(QIODevice::ReadOnly))
        QSKIP(qPrintable(input.fileName() + " is missing on this machine"));
    const QByteArray png = input.readAll();

    const Drawn drawn = drawWithTexture(png);
    QVERIFY2(!drawn.frame.isNull(), "the package did not load");
    const bool corrupt = QFileInfo(file).fileName().startsWith('x'); // PngSuite's damaged files
    if (corrupt) {
        QVERIFY2(drawn.texture.isNull(), "a damaged image was taken for a texture");
        QVERIFY2(!anyOpaque(drawn.frame), "something was drawn for a texture that failed to decode");
        return;
    }
    QVERIFY2(!drawn.texture.isNull(), "a valid image was not decoded");
    QImageReader reader(input.fileName());
    QCOMPARE(drawn.texture.size(), reader.size());
    // An image with any visible pixel shows on the drawn frame.
    if (anyOpaque(drawn.texture.toImage()))
        QVERIFY2(anyOpaque(drawn.frame), "the decoded texture does not show on the frame");
}

void CorpusPngTest::oversizedIsSkipped_data()
{
    QTest::addColumn<QByteArray>("png");
    QTest::addColumn<QSize>("claimed");
    QTest::addColumn<bool>("reported"); // false: the decoder itself refuses the header
    QTest::newRow("claims: 30000 x 30000 in a few bytes")
        << claimingPng(30000, 30000) << QSize(30000, 30000) << true;
    QTest::newRow("claims: 2^31-1 wide, 1 high")
        << claimingPng(0x7fffffff, 1) << QSize(0x7fffffff, 1) << false;
    QTest::newRow("valid: 20000 x 20000, 1 bit") << bigValidPng(20000, 20000) << QSize(20000, 20000) << true;
    QTest::newRow("valid: 8193 x 8193, 1 bit") << bigValidPng(8193, 8193) << QSize(8193, 8193) << true;
}

void CorpusPngTest::oversizedIsSkipped()
{
    QFETCH(QByteArray, png);
    QFETCH(QSize, claimed);
    QFETCH(bool, reported);
    testsupport::MessageCapture log;
    const Drawn drawn = drawWithTexture(png);
    QVERIFY2(!drawn.frame.isNull(), "the package did not load");
    QVERIFY2(drawn.texture.isNull(), "an image too large to decode became a texture");
    QCOMPARE(log.count("[Flash]"), reported ? 1 : 0);
    if (!reported)
        return;
    QVERIFY2(log.contains(QStringLiteral("%1x%2").arg(claimed.width()).arg(claimed.height())),
             qPrintable("the log line does not name the size: " + log.all().join(" | ")));
}

// The library's own limit is what decides, whatever the image decoder's own would be (Qt 6
// refuses images above 128 MB by default): an image up to the limit becomes a texture,
// without a log line.
void CorpusPngTest::withinTheLimitIsDecoded_data()
{
    QTest::addColumn<QByteArray>("png");
    QTest::addColumn<QSize>("size");
    QTest::newRow("rgb: 6000 x 6000, 137 MiB decoded")
        << bigValidPng(6000, 6000, PngPixels::Rgb8) << QSize(6000, 6000);
    QTest::newRow("rgb: 8192 x 8192, 256 MiB decoded, the limit itself")
        << bigValidPng(8192, 8192, PngPixels::Rgb8) << QSize(8192, 8192);
}

void CorpusPngTest::withinTheLimitIsDecoded()
{
    QFETCH(QByteArray, png);
    QFETCH(QSize, size);
    testsupport::MessageCapture log;
    const Drawn drawn = drawWithTexture(png);
    QVERIFY2(!drawn.frame.isNull(), "the package did not load");
    QVERIFY2(!drawn.texture.isNull(), qPrintable("the image was not decoded: " + log.all().join(" | ")));
    QCOMPARE(drawn.texture.size(), size);
    QVERIFY2(log.all().isEmpty(), qPrintable(log.all().join(" | ")));
}

QTEST_MAIN(CorpusPngTest)
#include "tst_CorpusPng.moc"
