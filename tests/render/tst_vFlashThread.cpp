// SPDX-License-Identifier: MIT
#include "TestPackage.h"
#include "render/vFlashThread.h"

#include <marlu/RezuvEvarLimits.h>

#include "GateImageFormat.h"
#include "render/DecodePool.h"

#include <QBuffer>
#include <QDataStream>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtPlugin>
#include <QtTest>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

Q_IMPORT_PLUGIN(GatePlugin)

using marlu::vFlashThread;

namespace {

using LogCapture = testsupport::MessageCapture;

// A stack-held loader that lets its pass go and waits for its end, also when a check fails half-way.
class ScopedLoader : public vFlashThread
{
public:
    ~ScopedLoader()
    {
        GateImageFormat::releaseAll();
        stopLoading();
        wait();
    }
};

// A PNG whose header claims width x height (RGBA at bitDepth bits a channel); only the header
// is valid.
QByteArray pngClaiming(quint32 width, quint32 height, char bitDepth = 8)
{
    QImage small(4, 4, QImage::Format_ARGB32);
    small.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
    // Signature (8), IHDR length (4), "IHDR" at 12, width at 16, height at 20, CRC at 29.
    auto put32 = [&png](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char((value >> (24 - 8 * i)) & 0xff);
    };
    put32(16, width);
    put32(20, height);
    png[24] = bitDepth;
    put32(29, quint32(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + 12), 17)));
    return png;
}

// An .ico whose one directory entry says 16 x 16 and holds image (a PNG) as its data.
QByteArray icoHolding(const QByteArray& image)
{
    QByteArray ico;
    QDataStream out(&ico, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    constexpr quint32 kDataOffset = 6 + 16;                    // the header and one directory entry
    out << quint16(0) << quint16(1) << quint16(1);             // reserved, icon, 1 entry
    out << quint8(16) << quint8(16) << quint8(0) << quint8(0); // 16 x 16, no palette
    out << quint16(1) << quint16(32) << quint32(image.size()) << kDataOffset; // planes, bits, size, offset
    return ico + image;
}

// A real PNG of a plain colour, in the format given (RGBA64 is written with 16 bits a channel).
QByteArray plainPng(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    image.fill(Qt::gray);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// ThreadSanitizer keeps several bytes of shadow for every byte a process touches, so there the
// resident size of a host measures the sanitizer; the plain and AddressSanitizer runs bound it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kShadowsEveryByte = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kShadowsEveryByte = true;
#else
constexpr bool kShadowsEveryByte = false;
#endif
#else
constexpr bool kShadowsEveryByte = false;
#endif

// A valid 8-bit RGB PNG of side x side pixels, all of one grey: a few kB of deflated rows. RGB
// decodes straight to the pixmap's format, with no conversion on Qt's thread pool.
QByteArray greyPng(int side)
{
    QByteArray rows;
    const QByteArray row = QByteArray(1, '\0')
                           + QByteArray(3 * side, char(0x80)); // no filter, then the pixels
    rows.reserve(row.size() * side);
    for (int y = 0; y < side; ++y)
        rows += row;
    uLongf packedSize = compressBound(uLong(rows.size()));
    QByteArray packed(int(packedSize), '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
              reinterpret_cast<const Bytef*>(rows.constData()), uLong(rows.size()), 9);
    packed.truncate(int(packedSize));

    auto chunk = [](const QByteArray& type, const QByteArray& data) {
        QByteArray out;
        QDataStream stream(&out, QIODevice::WriteOnly);
        const QByteArray body = type + data;
        stream << quint32(data.size());
        stream.writeRawData(body.constData(), body.size());
        stream << quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
        return out;
    };
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    stream << quint32(side) << quint32(side) << quint8(8) << quint8(2) << quint8(0) << quint8(0) << quint8(0);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed)
           + chunk("IEND", {});
}

using testsupport::writeFile;

// Runs calls on a thread of their own while the decode of path is held, and tells whether they
// returned before it was let go; lets it go either way, so that a call that waits ends too.
bool returnsWhileHeld(const QString& path, const std::function<void()>& calls)
{
    std::atomic_bool returned{false};
    std::thread caller([&] {
        calls();
        returned = true;
    });
    const bool inTime = QTest::qWaitFor([&] { return returned.load(); }, 5000);
    GateImageFormat::release(path);
    caller.join();
    return inTime;
}

QRgb centrePixel(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
}

// Whether a new view decodes path itself rather than taking the image of another view: true
// once every view that held that image has let it go.
bool decodedAfresh(const QString& path)
{
    const int before = GateImageFormat::decodes().count(path);
    ScopedLoader probe;
    probe.addTexture("probe", path);
    probe.startLoading();
    probe.wait(5000);
    return GateImageFormat::decodes().count(path) > before;
}

// Replaces the file at path by a gate image of colour of the same size, in place or by a
// rename over it, and puts its modification time back; true once the system's change time of
// the file differs from before (which it keeps to the clock's grain).
bool replaceKeepingTimes(const QString& path, const QColor& colour, bool inPlace)
{
    struct stat before;
    if (::stat(QFile::encodeName(path).constData(), &before) != 0)
        return false;
    const QString written = inPlace ? path : path + QStringLiteral(".new");
    // The same text length: the colour's name has a fixed width, and the path is the original's.
    QFile file(written);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = "GATE 4 4 " + colour.name().toLatin1() + '\n' + path.toUtf8() + '\n';
    if (file.write(text) != text.size())
        return false;
    file.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (::utimensat(AT_FDCWD, QFile::encodeName(written).constData(), times, 0) != 0)
        return false;
    if (!inPlace
        && ::rename(QFile::encodeName(written).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    struct stat after;
    return ::stat(QFile::encodeName(path).constData(), &after) == 0 && after.st_size == before.st_size
           && after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec
           && (after.st_ctim.tv_sec != before.st_ctim.tv_sec
               || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec || after.st_ino != before.st_ino);
}

} // namespace

class tst_vFlashThread : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    QString gateFile(const QString& name, const QColor& colour, int size = 4)
    {
        const QString path = dir.filePath(name + QStringLiteral(".gate"));
        if (!GateImageFormat::write(path, size, size, colour))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void init() { GateImageFormat::reset(); }

    void startWhilePassRuns();
    void startRequestsInQuickSuccession();
    void startAsThePassEnds();
    void stopDuringDecode();
    void stopAndRegisterWhilePassFinishesImage();
    void registrationRules();
    void handlesInCallOrder();
    void drawnWhilePending();
    void manyViewsAtOnce();
    void sharedBetweenViews();
    void replacedKeepingTimes_data();
    void replacedKeepingTimes();
    void sharedPastAViewsRoom_data();
    void sharedPastAViewsRoom();
    void missingFileSaidOnceAndRetried();
    void getPixmapCreatesNoEntry();
    void pixmapSurvivesClear();
    void oversizedImageSkipped();
    void textureMemoryBounded_data();
    void textureMemoryBounded();
    void textureMemoryOfAProcess();
    void variantForRatio_data();
    void variantForRatio();
    void specialFileSkipped_data();
    void specialFileSkipped();
    void disposeWhileRunning();
    void disposeRacingTheEndOfThePass();
    void disposeWhileIdle();
    void hostQuitsWhileLoading_data();
    void hostQuitsWhileLoading();
};

void tst_vFlashThread::startWhilePassRuns()
{
    const QString a = gateFile("a", Qt::red);
    const QString b = gateFile("b", Qt::green);
    const QString c = gateFile("c", Qt::blue);
    ScopedLoader thread;
    GateImageFormat::hold(a);
    thread.addTexture("a", a);
    thread.startLoading();
    QVERIFY2(GateImageFormat::waitUntilDecoding(a, 5000), "the pass never began decoding a");

    QVERIFY2(returnsWhileHeld(a,
                              [&] {
                                  QVERIFY(thread.textureAt(0).isNull());
                                  thread.addTexture("b", b);
                                  thread.addTexture("c", c);
                                  thread.startLoading();
                              }),
             "a look-up or a registration waited for the decode");

    QTRY_VERIFY2_WITH_TIMEOUT(!thread.getPixmap("c").isNull(), "c was never loaded", 5000);
    QVERIFY(!thread.getPixmap("a").isNull());
    QVERIFY(!thread.getPixmap("b").isNull());
    QVERIFY(thread.wait(5000));
    // The look-up of c above, made while c was pending, may have put it before b.
    QStringList decoded = GateImageFormat::decodes();
    std::sort(decoded.begin() + 1, decoded.end());
    QCOMPARE(decoded, QStringList({a, b, c}));
    QCOMPARE(GateImageFormat::maxConcurrent(), 1);
    QCOMPARE(centrePixel(thread.getPixmap("b")), QColor(Qt::green).rgb());
}

void tst_vFlashThread::startRequestsInQuickSuccession()
{
    // Each request may arrive while the previous pass is about to end; none may be lost.
    ScopedLoader thread;
    QStringList names;
    for (int i = 0; i < 300; ++i) {
        const QString name = QStringLiteral("t%1").arg(i);
        names << name;
        thread.addTexture(name, gateFile(name, Qt::darkCyan, 1));
        thread.startLoading();
        if (i % 7 == 0)
            QThread::yieldCurrentThread();
    }
    for (const QString& name : qAsConst(names))
        QTRY_VERIFY2_WITH_TIMEOUT(!thread.getPixmap(name).isNull(), qPrintable(name + " was never loaded"),
                                  5000);
    QVERIFY(thread.wait(5000));
}

void tst_vFlashThread::startAsThePassEnds()
{
    // A request from another thread that comes as the last decode of a pass returns, while the
    // pass decides whether to end, is never lost.
    for (int round = 0; round < 50; ++round) {
        ScopedLoader thread;
        const QString first = gateFile(QStringLiteral("end%1").arg(round), Qt::red, 1);
        const QString second = gateFile(QStringLiteral("late%1").arg(round), Qt::green, 1);
        GateImageFormat::hold(first);
        thread.addTexture("first", first);
        thread.startLoading();
        QVERIFY2(GateImageFormat::waitUntilDecoding(first, 5000), "the pass never began decoding");
        std::thread other([&] {
            thread.addTexture("second", second);
            thread.startLoading();
        });
        GateImageFormat::release(first);
        other.join();
        QTRY_VERIFY2_WITH_TIMEOUT(!thread.textureAt(1).isNull(),
                                  "the request made as the pass ended was lost", 5000);
        QVERIFY(thread.wait(5000));
    }
}

void tst_vFlashThread::stopDuringDecode()
{
    const QString a = gateFile("a", Qt::red);
    const QString b = gateFile("b", Qt::green);
    ScopedLoader thread;
    GateImageFormat::hold(a);
    thread.addTexture("a", a);
    thread.addTexture("b", b);
    thread.startLoading();
    QVERIFY2(GateImageFormat::waitUntilDecoding(a, 5000), "the pass never began decoding a");

    // The stop returns at once; the pass drops the image it is decoding and ends.
    QVERIFY2(returnsWhileHeld(a, [&] { thread.stopLoading(); }), "stopLoading waited for the decode");

    QVERIFY2(thread.wait(5000), "the pass did not end after the stop");
    QVERIFY(thread.getPixmap("a").isNull());
    QVERIFY(thread.getPixmap("b").isNull());
    QCOMPARE(GateImageFormat::decodes(), QStringList({a}));

    // The cache works again after the stop.
    thread.addTexture("b", b);
    thread.startLoading();
    QTRY_VERIFY2_WITH_TIMEOUT(!thread.getPixmap("b").isNull(), "b was not loaded after a new start", 5000);
}

void tst_vFlashThread::stopAndRegisterWhilePassFinishesImage()
{
    // The old pass is at index 2 when the list is replaced by a longer one; whichever pass
    // loads the new list must begin at its first entry.
    for (int round = 0; round < 20; ++round) {
        GateImageFormat::reset();
        ScopedLoader thread;
        const QString last = gateFile(QStringLiteral("old2_%1").arg(round), Qt::gray);
        thread.addTexture("old0", gateFile("old0", Qt::gray));
        thread.addTexture("old1", gateFile("old1", Qt::gray));
        thread.addTexture("old2", last);
        GateImageFormat::hold(last);
        thread.startLoading();
        QVERIFY2(GateImageFormat::waitUntilDecoding(last, 5000), "the pass never reached the third image");

        QStringList fresh;
        for (int i = 0; i < 4; ++i)
            fresh << QStringLiteral("new%1").arg(i);
        QVERIFY2(returnsWhileHeld(last,
                                  [&] {
                                      thread.stopLoading();
                                      for (const QString& name : qAsConst(fresh))
                                          thread.addTexture(name, gateFile(name, Qt::magenta));
                                      thread.startLoading();
                                  }),
                 "the stop and the registrations waited for the decode");

        for (const QString& name : qAsConst(fresh))
            QTRY_VERIFY2_WITH_TIMEOUT(!thread.getPixmap(name).isNull(), qPrintable(name + " was skipped"),
                                      5000);
        QVERIFY(thread.getPixmap("old0").isNull());
        QVERIFY(thread.wait(5000));
    }
}

void tst_vFlashThread::registrationRules()
{
    const QString first = gateFile("first", Qt::red);
    const QString second = gateFile("second", Qt::blue);
    ScopedLoader thread;
    thread.addTexture("t", first);
    thread.addTexture("t", second);
    thread.addTexture("", second);
    thread.addTexture("empty-path", "");
    thread.startLoading();
    QVERIFY(thread.wait(5000));

    QCOMPARE(GateImageFormat::decodes(), QStringList({first}));
    QCOMPARE(centrePixel(thread.getPixmap("t")), QColor(Qt::red).rgb());
    QVERIFY(thread.getPixmap("").isNull());
    QVERIFY(thread.getPixmap("empty-path").isNull());

    // A later pass steps over what is loaded already.
    thread.startLoading();
    QVERIFY(thread.wait(5000));
    QCOMPARE(GateImageFormat::decodes(), QStringList({first}));
}

void tst_vFlashThread::handlesInCallOrder()
{
    const QString red = gateFile("handle-red", Qt::red);
    const QString blue = gateFile("handle-blue", Qt::blue);
    ScopedLoader thread;
    QCOMPARE(thread.addTexture("r", red), 0);
    QCOMPARE(thread.addTexture("", blue), 1); // ignored, counted
    QCOMPARE(thread.addTexture("b", blue), 2);
    QCOMPARE(thread.addTexture("r", blue), 3); // the name again: the first file's image
    thread.startLoading();
    QVERIFY(thread.wait(5000));

    // Read on another thread, as a drawing in bands or a render thread does.
    QList<QRgb> seen;
    std::thread reader([&] {
        for (int handle : {0, 1, 2, 3, 4, -1}) {
            const QImage image = thread.textureAt(handle);
            seen << (image.isNull() ? QRgb(0) : image.pixel(2, 2));
        }
    });
    reader.join();
    const QRgb r = QColor(Qt::red).rgb();
    const QRgb b = QColor(Qt::blue).rgb();
    QCOMPARE(seen, (QList<QRgb>{r, 0, b, r, 0, 0}));
    QCOMPARE(thread.textureAt(0).format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(thread.pixmapAt(2).cacheKey(), thread.textureAt(2).cacheKey());
    QCOMPARE(thread.getPixmap("b").cacheKey(), thread.textureAt(2).cacheKey());

    // A clear starts the count again.
    thread.stopLoading();
    QVERIFY(thread.textureAt(0).isNull());
    QCOMPARE(thread.addTexture("b", blue), 0);
    thread.startLoading();
    QTRY_VERIFY2_WITH_TIMEOUT(!thread.textureAt(0).isNull(), "the handle of a new list was not loaded", 5000);
    QCOMPARE(thread.textureAt(0).pixel(2, 2), b);
}

void tst_vFlashThread::drawnWhilePending()
{
    // A pass begins with one decode on the pool and widens by one for each that comes back,
    // so with every decode held the order in which they begin is known.
    ScopedLoader thread;
    QStringList paths;
    for (int i = 0; i < 8; ++i) {
        paths << gateFile(QStringLiteral("p%1").arg(i), Qt::cyan);
        GateImageFormat::hold(paths.last());
        thread.addTexture(QStringLiteral("p%1").arg(i), paths.last());
    }
    const auto releaseAll = qScopeGuard([&paths] {
        for (const QString& path : qAsConst(paths))
            GateImageFormat::release(path);
    });
    thread.startLoading();
    QVERIFY2(GateImageFormat::waitUntilDecoding(paths.at(0), 5000), "the pass never began decoding p0");

    // The frame being drawn needs the two textures listed last.
    QVERIFY(thread.getPixmap("p6").isNull());
    QVERIFY(thread.getPixmap("p7").isNull());
    GateImageFormat::release(paths.at(0));
    QVERIFY2(GateImageFormat::waitUntilDecoding(paths.at(6), 5000),
             "the drawn texture p6 was not decoded next");
    QCOMPARE(GateImageFormat::decodes(), QStringList({paths.at(0), paths.at(6)}));
    GateImageFormat::release(paths.at(6));
    QVERIFY2(GateImageFormat::waitUntilDecoding(paths.at(7), 5000),
             "the drawn texture p7 was not decoded next");
    QTRY_VERIFY_WITH_TIMEOUT(!thread.getPixmap("p6").isNull(), 5000);
    QVERIFY(thread.getPixmap("p1").isNull());

    QStringList begun = GateImageFormat::decodes();
    QVERIFY2(begun.size() <= 4, qPrintable(begun.join(' ')));
    QCOMPARE(begun.mid(0, 2), QStringList({paths.at(0), paths.at(6)}));
    QVERIFY(begun.contains(paths.at(7)));
    QVERIFY(begun.size() < 4 || begun.contains(paths.at(1)));

    for (const QString& path : qAsConst(paths))
        GateImageFormat::release(path);
    for (int i = 0; i < paths.size(); ++i)
        QTRY_VERIFY_WITH_TIMEOUT(!thread.getPixmap(QStringLiteral("p%1").arg(i)).isNull(), 5000);
    QVERIFY(thread.wait(5000));
    QCOMPARE(GateImageFormat::decodes().size(), paths.size());
}

void tst_vFlashThread::manyViewsAtOnce()
{
    // Ten views load the same files at once; the pool's threads serve them all, and each file
    // is decoded once for all of them.
    constexpr int kViews = 10;
    constexpr int kTextures = 30;
    QStringList paths;
    for (int i = 0; i < kTextures; ++i)
        paths << gateFile(QStringLiteral("shared%1").arg(i), Qt::darkYellow, 2);
    std::vector<std::unique_ptr<ScopedLoader>> views;
    for (int v = 0; v < kViews; ++v) {
        views.push_back(std::make_unique<ScopedLoader>());
        // Half of the views get their textures in two batches, each with its start request.
        const int firstBatch = v % 2 ? kTextures / 2 : kTextures;
        for (int i = 0; i < firstBatch; ++i)
            views.back()->addTexture(QStringLiteral("t%1").arg(i), paths.at(i));
        views.back()->startLoading();
    }
    for (int v = 1; v < kViews; v += 2) {
        for (int i = kTextures / 2; i < kTextures; ++i)
            views[std::size_t(v)]->addTexture(QStringLiteral("t%1").arg(i), paths.at(i));
        views[std::size_t(v)]->startLoading();
    }
    for (int v = 0; v < kViews; ++v) {
        for (int i = 0; i < kTextures; ++i) {
            QTRY_VERIFY2_WITH_TIMEOUT(
                !views[std::size_t(v)]->getPixmap(QStringLiteral("t%1").arg(i)).isNull(),
                qPrintable(QStringLiteral("view %1 never got t%2").arg(v).arg(i)), 5000);
        }
        QVERIFY(views[std::size_t(v)]->wait(5000));
    }
    // The views share one decode of each file.
    const QStringList decoded = GateImageFormat::decodes();
    for (const QString& path : qAsConst(paths))
        QCOMPARE(decoded.count(path), 1);
    QVERIFY(GateImageFormat::maxConcurrent() <= marlu::DecodePool::instance().threadCount());
}

void tst_vFlashThread::sharedBetweenViews()
{
    const QString path = gateFile("same", Qt::red);
    auto loaded = [](vFlashThread& view, const QString& file) {
        view.addTexture("t", file);
        view.startLoading();
        return view.wait(5000) ? view.getPixmap("t") : QPixmap();
    };
    ScopedLoader first;
    ScopedLoader second;
    const QPixmap a = loaded(first, path);
    const QPixmap b = loaded(second, path);
    QVERIFY(!a.isNull() && !b.isNull());
    QCOMPARE(a.cacheKey(), b.cacheKey()); // one image, held by both views
    QCOMPARE(GateImageFormat::decodes(), QStringList({path}));

    // The package is installed again: the same path holds another file, decoded afresh.
    QVERIFY(GateImageFormat::write(path, 4, 4, Qt::blue));
    QFile touched(path);
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    touched.close();
    ScopedLoader third;
    const QPixmap c = loaded(third, path);
    QCOMPARE(centrePixel(c), QColor(Qt::blue).rgb());
    QCOMPARE(GateImageFormat::decodes(), QStringList({path, path}));

    // An image lives only while a view holds it: once every view has let go, it is decoded again.
    third.stopLoading();
    ScopedLoader fourth;
    QCOMPARE(centrePixel(loaded(fourth, path)), QColor(Qt::blue).rgb());
    QCOMPARE(GateImageFormat::decodes(), QStringList({path, path, path}));
}

void tst_vFlashThread::replacedKeepingTimes_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("replaced: in place, times put back (cp -p)") << true;
    QTest::newRow("replaced: renamed over, times put back (rsync -t)") << false;
}

void tst_vFlashThread::replacedKeepingTimes()
{
    // A view still holds the old image while the file is replaced by one of the same size whose
    // modification time is put back: a new view decodes the new file.
    QFETCH(bool, inPlace);
    const QString path = gateFile(inPlace ? "kept-times-in-place" : "kept-times-renamed", Qt::red);
    ScopedLoader old;
    old.addTexture("t", path);
    old.startLoading();
    QVERIFY(old.wait(5000));
    QCOMPARE(centrePixel(old.getPixmap("t")), QColor(Qt::red).rgb());

    QTRY_VERIFY2(replaceKeepingTimes(path, Qt::blue, inPlace),
                 "the file was not replaced with its times kept");
    ScopedLoader fresh;
    fresh.addTexture("t", path);
    fresh.startLoading();
    QVERIFY(fresh.wait(5000));
    QCOMPARE(centrePixel(fresh.getPixmap("t")), QColor(Qt::blue).rgb());
    QCOMPARE(centrePixel(old.getPixmap("t")), QColor(Qt::red).rgb());
    QCOMPARE(GateImageFormat::decodes().count(path), 2);
}

void tst_vFlashThread::sharedPastAViewsRoom_data()
{
    QTest::addColumn<bool>("whileDecoding"); // the second view asks while the first still decodes

    QTest::newRow("room: the image is held by another view") << false;
    QTest::newRow("room: the image is being decoded by another view") << true;
}

void tst_vFlashThread::sharedPastAViewsRoom()
{
    // An image shared with another view still counts against each view's own texture memory:
    // a view whose memory is taken refuses it, however it got it, and says so once.
    QFETCH(bool, whileDecoding);
    using marlu::RezuvEvarLimits;
    const auto restore = qScopeGuard([] {
        RezuvEvarLimits::setLimit(RezuvEvarLimits::TextureBytesPerView,
                                  RezuvEvarLimits::defaultLimit(RezuvEvarLimits::TextureBytesPerView));
    });
    constexpr int kSide = 12; // counted as 1152 bytes: the format is not known before the decode
    QVERIFY(RezuvEvarLimits::setLimit(RezuvEvarLimits::TextureBytesPerView, 1500)); // room for one
    const QString shared = gateFile(QStringLiteral("room-shared"), Qt::magenta, kSide);
    const QString filler = gateFile(QStringLiteral("room-filler"), Qt::gray, kSide);

    LogCapture log;
    ScopedLoader full;
    full.addTexture("filler", filler);
    full.startLoading();
    QVERIFY(full.wait(5000));
    QVERIFY(!full.getPixmap("filler").isNull());

    ScopedLoader roomy;
    if (whileDecoding)
        GateImageFormat::hold(shared);
    const auto letGo = qScopeGuard([&shared] { GateImageFormat::release(shared); });
    roomy.addTexture("s", shared);
    roomy.startLoading();
    if (whileDecoding) {
        QVERIFY(GateImageFormat::waitUntilDecoding(shared, 5000));
        full.addTexture("s", shared);
        full.startLoading();
        // Whether the second view is still waiting or finds the image held, the outcome is the same.
        QTest::qWait(50);
        GateImageFormat::release(shared);
    } else {
        QVERIFY(roomy.wait(5000));
        full.addTexture("s", shared);
        full.startLoading();
    }
    QVERIFY(roomy.wait(5000));
    QVERIFY(full.wait(5000));

    QCOMPARE(centrePixel(roomy.getPixmap("s")), QColor(Qt::magenta).rgb());
    QVERIFY(full.getPixmap("s").isNull());
    QVERIFY(!full.getPixmap("filler").isNull());
    QCOMPARE(GateImageFormat::decodes().count(shared), 1);
    const QStringList lines = log.all();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith("[Flash] ") && lines.first().contains(shared)
                 && lines.first().contains("past the texture memory of its view"),
             qPrintable(lines.first()));
}

void tst_vFlashThread::missingFileSaidOnceAndRetried()
{
    const QString path = dir.filePath("arrives-later.png");
    ScopedLoader thread;
    {
        LogCapture log;
        thread.addTexture("late", path);
        thread.addTexture("there", gateFile("there", Qt::red));
        thread.startLoading();
        QVERIFY(thread.wait(5000));
        // Every later pass tries it again, and says nothing more.
        thread.startLoading();
        QVERIFY(thread.wait(5000));
        QVERIFY(thread.getPixmap("late").isNull());
        QVERIFY(!thread.getPixmap("there").isNull());
        QCOMPARE(log.all(), QStringList({"[Flash] " + path + " is missing from the package"}));
        QCOMPARE(thread.missingTextures(), QStringList({path}));
    }

    QImage image(6, 3, QImage::Format_ARGB32);
    image.fill(Qt::yellow);
    QVERIFY(image.save(path));
    thread.startLoading();
    QTRY_VERIFY2_WITH_TIMEOUT(!thread.getPixmap("late").isNull(), "the second start did not retry the file",
                              5000);
    QCOMPARE(thread.getPixmap("late").size(), QSize(6, 3));
    QVERIFY(thread.wait(5000));
    QCOMPARE(thread.missingTextures(), QStringList());
}

void tst_vFlashThread::getPixmapCreatesNoEntry()
{
    // Had the look-up created an entry, the registration after it would queue nothing.
    ScopedLoader thread;
    QVERIFY(thread.getPixmap("n").isNull());
    thread.addTexture("n", gateFile("n", Qt::cyan));
    thread.startLoading();
    QTRY_VERIFY2_WITH_TIMEOUT(!thread.getPixmap("n").isNull(), "n was not loaded after a look-up", 5000);
}

void tst_vFlashThread::pixmapSurvivesClear()
{
    ScopedLoader thread;
    thread.addTexture("k", gateFile("k", Qt::darkGreen, 8));
    thread.startLoading();
    QTRY_VERIFY_WITH_TIMEOUT(!thread.getPixmap("k").isNull(), 5000);
    const QPixmap kept = thread.getPixmap("k");

    thread.stopLoading();
    QVERIFY(thread.getPixmap("k").isNull());
    QVERIFY(!kept.isNull());
    QImage canvas(8, 8, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawPixmap(0, 0, kept);
    painter.end();
    QCOMPARE(canvas.pixel(4, 4), QColor(Qt::darkGreen).rgb());
}

void tst_vFlashThread::oversizedImageSkipped()
{
    const QString huge = dir.filePath("claims-30000x30000.png");
    QVERIFY(writeFile(huge, pngClaiming(30000, 30000)));
    QImageReader check(huge);
    QCOMPARE(check.size(), QSize(30000, 30000));
    const QString after = gateFile("after", Qt::blue);

    LogCapture log;
    ScopedLoader thread;
    thread.addTexture("huge", huge);
    thread.addTexture("after", after);
    thread.startLoading();
    QVERIFY(thread.wait(5000));

    QVERIFY(thread.getPixmap("huge").isNull());
    QVERIFY(!thread.getPixmap("after").isNull());
    const QStringList lines = log.all();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith("[Flash] ") && lines.first().contains(huge), qPrintable(lines.first()));
}

void tst_vFlashThread::textureMemoryBounded_data()
{
    QTest::addColumn<QList<QByteArray>>("files"); // one texture each, registered in this order
    QTest::addColumn<qint64>("limit");            // TextureBytesPerView; 0 keeps the default
    QTest::addColumn<QList<bool>>("loaded");

    const QByteArray deep = plainPng(12, 12, QImage::Format_RGBA64);  // 1152 bytes decoded
    const QByteArray plain = plainPng(12, 12, QImage::Format_ARGB32); // 576 bytes decoded
    QTest::newRow("bit depth: a 16-bit PNG counts eight bytes a pixel")
        << QList<QByteArray>{deep, plain} << qint64(1000) << QList<bool>{false, true};
    // 134 MiB at four bytes a pixel, 269 MiB at the eight it decodes to.
    QTest::newRow("bit depth: a 16-bit PNG past the decoded size of one image")
        << QList<QByteArray>{pngClaiming(5800, 5800, 16)} << qint64(0) << QList<bool>{false};
    QTest::newRow("container: an .ico whose directory says 16x16 over a 30000x30000 PNG")
        << QList<QByteArray>{icoHolding(pngClaiming(30000, 30000))} << qint64(0) << QList<bool>{false};
    // Grey PNGs of a few hundred bytes each that decode to 16 KiB each; the limit takes three.
    const QByteArray grey = plainPng(64, 64, QImage::Format_Grayscale8);
    QTest::newRow("budget: cheap grey PNGs past the view's texture memory")
        << QList<QByteArray>{grey, grey, grey, grey, grey} << qint64(3 * 64 * 64 * 4)
        << QList<bool>{true, true, true, false, false};
}

void tst_vFlashThread::textureMemoryBounded()
{
    QFETCH(QList<QByteArray>, files);
    QFETCH(qint64, limit);
    QFETCH(QList<bool>, loaded);
    using marlu::RezuvEvarLimits;
    const auto restore = qScopeGuard([] {
        RezuvEvarLimits::setLimit(RezuvEvarLimits::TextureBytesPerView,
                                  RezuvEvarLimits::defaultLimit(RezuvEvarLimits::TextureBytesPerView));
    });
    if (limit > 0)
        QVERIFY(RezuvEvarLimits::setLimit(RezuvEvarLimits::TextureBytesPerView, limit));
    QTemporaryDir here;
    QStringList paths;
    QStringList skipped;
    for (int i = 0; i < files.size(); ++i) {
        paths << here.filePath(QStringLiteral("t%1.img").arg(i));
        QVERIFY(writeFile(paths.last(), files.at(i)));
        if (!loaded.at(i))
            skipped << paths.last();
    }

    LogCapture log;
    ScopedLoader thread;
    // The second round shows that a clear gives the whole budget back.
    for (int round = 0; round < 2; ++round) {
        thread.stopLoading();
        for (int i = 0; i < paths.size(); ++i)
            thread.addTexture(QStringLiteral("t%1").arg(i), paths.at(i));
        thread.startLoading();
        QVERIFY(thread.wait(5000));
        // A later pass says nothing again about what it skipped.
        thread.startLoading();
        QVERIFY(thread.wait(5000));

        QList<bool> drawn;
        for (int i = 0; i < paths.size(); ++i)
            drawn << !thread.getPixmap(QStringLiteral("t%1").arg(i)).isNull();
        QCOMPARE(drawn, loaded);
    }
    const QStringList lines = log.all();
    QCOMPARE(lines.size(), 2 * skipped.size());
    for (int i = 0; i < lines.size(); ++i) {
        const QString& path = skipped.at(i % skipped.size());
        QVERIFY2(lines.at(i).startsWith("[Flash] ") && lines.at(i).contains(path), qPrintable(lines.at(i)));
    }
}

void tst_vFlashThread::textureMemoryOfAProcess()
{
    // Sixteen grey PNGs of 4096 x 4096, a few kB each, ask for 1 GiB of pixmaps; the view may
    // take 256 MiB, so four of them.
    constexpr int kSide = 4096;
    constexpr int kFiles = 16;
    constexpr qint64 kLimit = qint64(256) << 20;
    constexpr qint64 kPeakBound = qint64(512) << 20; // the limit, one decode and the process itself
    QTemporaryDir here;
    const QByteArray grey = greyPng(kSide);
    for (int i = 0; i < kFiles; ++i)
        QVERIFY(writeFile(here.filePath(QStringLiteral("g%1.png").arg(i, 2, 10, QLatin1Char('0'))), grey));

    QProcess host;
    host.start(QStringLiteral(TEXTURE_MEMORY_HOST),
               {here.path(), QString::number(kLimit), QStringLiteral("-platform"),
                QStringLiteral("offscreen")});
    QVERIFY2(host.waitForFinished(120000), "the host did not finish");
    const QString out = QString::fromLocal8Bit(host.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(host.readAllStandardError());
    QVERIFY2(host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0, qPrintable(err));
    QVERIFY2(out.contains(QStringLiteral("loaded %1\n").arg(kLimit / (qint64(kSide) * kSide * 4))),
             qPrintable(out));
    const qint64 peak = out.section(QStringLiteral("peak "), 1).trimmed().toLongLong();
    QVERIFY2(peak > 0 && (kShadowsEveryByte || peak < kPeakBound), qPrintable(out));
    QCOMPARE(err.count(QStringLiteral("[Flash]")), kFiles - 4);
}

void tst_vFlashThread::variantForRatio_data()
{
    QTest::addColumn<QList<int>>("variants"); // the @Nx files beside the 1x one
    QTest::addColumn<QList<qreal>>("ratios"); // the view's device pixel ratio, one after another
    QTest::addColumn<QStringList>("decoded"); // the files decoded, in order
    QTest::addColumn<int>("held");            // the scale of the pixmap held at the end

    QTest::newRow("variant: @2x at ratio 2")
        << QList<int>{2} << QList<qreal>{2} << QStringList{"a@2x.png"} << 2;
    QTest::newRow("variant: @3x at ratio 3, beside @2x")
        << QList<int>{2, 3} << QList<qreal>{3} << QStringList{"a@3x.png"} << 3;
    QTest::newRow("variant: ratio 1.5 takes @2x")
        << QList<int>{2} << QList<qreal>{1.5} << QStringList{"a@2x.png"} << 2;
    QTest::newRow("variant: ratio 2.5 without @3x takes @2x")
        << QList<int>{2} << QList<qreal>{2.5} << QStringList{"a@2x.png"} << 2;
    QTest::newRow("screen change: ratio 1, then 2")
        << QList<int>{2} << QList<qreal>{1, 2} << QStringList{"a.png", "a@2x.png"} << 2;
    QTest::newRow("screen change: ratio 2, then 1")
        << QList<int>{2, 3} << QList<qreal>{2, 1} << QStringList{"a@2x.png", "a.png"} << 1;
    QTest::newRow("screen change: ratio 3, then 2")
        << QList<int>{2, 3} << QList<qreal>{3, 2} << QStringList{"a@3x.png", "a@2x.png"} << 2;
}

void tst_vFlashThread::variantForRatio()
{
    QFETCH(QList<int>, variants);
    QFETCH(QList<qreal>, ratios);
    QFETCH(QStringList, decoded);
    QFETCH(int, held);
    constexpr int kSide = 4; // of the 1x image
    QTemporaryDir here;
    auto write = [&here](const QString& file, int side) {
        const QString path = here.filePath(file);
        return GateImageFormat::write(path, side, side, Qt::red) ? path : QString();
    };
    const QString base = write("a.png", kSide);
    QVERIFY(!base.isEmpty());
    for (int scale : qAsConst(variants))
        QVERIFY(!write(QStringLiteral("a@%1x.png").arg(scale), kSide * scale).isEmpty());

    ScopedLoader thread;
    thread.setDevicePixelRatio(ratios.first());
    thread.addTexture("a", base);
    thread.startLoading();
    QVERIFY(thread.wait(5000));
    for (int i = 1; i < ratios.size(); ++i) {
        thread.setDevicePixelRatio(ratios.at(i));
        QVERIFY(thread.wait(5000));
    }
    // Painting again at the same ratio asks for nothing more.
    thread.setDevicePixelRatio(ratios.last());
    QVERIFY(thread.wait(5000));

    QStringList names;
    for (const QString& path : GateImageFormat::decodes())
        names << QFileInfo(path).fileName();
    QCOMPARE(names, decoded);
    const QPixmap pixmap = thread.getPixmap("a");
    QCOMPARE(pixmap.devicePixelRatio(), qreal(held));
    QCOMPARE(pixmap.size(), QSize(kSide * held, kSide * held));
}

void tst_vFlashThread::specialFileSkipped_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("special file: fifo") << "fifo";
    QTest::newRow("special file: link to a fifo") << "link to fifo";
    QTest::newRow("special file: directory") << "directory";
    QTest::newRow("special file: character device") << "device";
}

void tst_vFlashThread::specialFileSkipped()
{
    QFETCH(QString, kind);
    ScopedLoader thread; // ends after the guard below has let a waiting open go
    QTemporaryDir here;
    const QString fifo = here.filePath("fifo.png");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A loader that did open the FIFO waits there for a writer: this one lets it go.
    const auto unblock = qScopeGuard([&fifo] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    QString special = fifo;
    if (kind == "link to fifo") {
        special = here.filePath("link.png");
        QVERIFY(QFile::link(fifo, special));
    } else if (kind == "directory") {
        special = here.filePath("folder.png");
        QVERIFY(QDir(here.path()).mkdir("folder.png"));
    } else if (kind == "device") {
        special = here.filePath("zero.png");
        QVERIFY(QFile::link("/dev/zero", special));
    }
    const QString after = gateFile("after-special", Qt::blue);

    LogCapture log;
    thread.addTexture("special", special);
    thread.addTexture("after", after);
    thread.startLoading();
    QVERIFY2(thread.wait(5000), "the pass did not get past the special file");

    QVERIFY(thread.getPixmap("special").isNull());
    QVERIFY(!thread.getPixmap("after").isNull());
    const QStringList lines = log.all();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith("[Flash] ") && lines.first().contains(special),
             qPrintable(lines.first()));
}

void tst_vFlashThread::disposeWhileRunning()
{
    const QString kept = gateFile("kept", Qt::darkGreen);
    const QString a = gateFile("a", Qt::red);
    const QString b = gateFile("b", Qt::green);
    auto* thread = new vFlashThread;
    thread->addTexture("kept", kept);
    thread->startLoading();
    QVERIFY(thread->wait(5000));
    GateImageFormat::hold(a);
    thread->addTexture("a", a);
    thread->addTexture("b", b);
    thread->startLoading();
    QVERIFY2(GateImageFormat::waitUntilDecoding(a, 5000), "the pass never began decoding a");

    // The view goes while its pass decodes: dispose returns at once, and the pass frees what
    // the view held once its decode has come back, without loading anything more.
    QVERIFY2(returnsWhileHeld(a, [&] { vFlashThread::dispose(thread); }), "dispose waited for the decode");
    QTRY_VERIFY2_WITH_TIMEOUT(decodedAfresh(kept), "the disposed view's images were never let go", 5000);
    QVERIFY2(decodedAfresh(a), "the image decoded after the dispose was kept");
    QCOMPARE(GateImageFormat::decodes().count(b), 0);
    QCOMPARE(GateImageFormat::decodes().mid(0, 3), QStringList({kept, a, kept}));
}

void tst_vFlashThread::disposeRacingTheEndOfThePass()
{
    // Passes of one tiny image end around the time their views go; each state is freed once,
    // whichever side lets go last, and nothing it held stays.
    constexpr int kRounds = 60;
    QStringList paths;
    for (int i = 0; i < kRounds; ++i) {
        paths << gateFile(QStringLiteral("race%1").arg(i), Qt::black, 1);
        auto* thread = new vFlashThread;
        thread->addTexture("t", paths.last());
        thread->startLoading();
        for (int spin = 0; spin < i * 50; ++spin)
            QThread::yieldCurrentThread();
        vFlashThread::dispose(thread);
    }
    for (const QString& path : qAsConst(paths))
        QTRY_VERIFY2_WITH_TIMEOUT(decodedAfresh(path), qPrintable(path + " was held after its view went"),
                                  5000);
}

void tst_vFlashThread::disposeWhileIdle()
{
    // An idle loader is freed by the dispose itself: its images go at once.
    auto* fresh = new vFlashThread;
    vFlashThread::dispose(fresh);

    const QString idle = gateFile("idle", Qt::white);
    auto* used = new vFlashThread;
    used->addTexture("t", idle);
    used->startLoading();
    QVERIFY(used->wait(5000));
    QVERIFY(!used->getPixmap("t").isNull());
    vFlashThread::dispose(used);
    QVERIFY2(decodedAfresh(idle), "the idle view's image outlived its dispose");

    vFlashThread::dispose(nullptr);
}

void tst_vFlashThread::hostQuitsWhileLoading_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("reports"); // the host's own lines, in the order printed
    // The application's teardown waits for the decode under way, which is let go meanwhile.
    QTest::newRow("exit: disposed while decoding")
        << "disposed" << QStringList{"disposed loading=1", "decode let go", "application gone"};
    QTest::newRow("exit: never disposed, still decoding")
        << "left" << QStringList{"left loading=1", "decode let go", "application gone"};
    QTest::newRow("exit: pool busy with the passes of several views")
        << "pool" << QStringList{"disposed loading=1"};
}

void tst_vFlashThread::hostQuitsWhileLoading()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, reports);
    QProcess host;
    host.setProcessChannelMode(QProcess::SeparateChannels);
    host.start(QStringLiteral(VFLASH_EXIT_HOST),
               {mode, QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QVERIFY2(host.waitForStarted(5000), "the host did not start");
    QVERIFY2(host.waitForFinished(60000), "the host hung at exit");
    const QString output = QString::fromLocal8Bit(host.readAllStandardError());
    // A crash, a sanitizer's report or a leak makes the exit code other than 0.
    QVERIFY2(host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0, qPrintable(output));
    // Qt may add lines of its own (about the environment, say).
    QStringList printed;
    for (const QString& line : output.split('\n')) {
        if (line.contains(" loading=") || line == "decode let go" || line == "application gone")
            printed << line;
    }
    QCOMPARE(printed, reports);
}

QTEST_MAIN(tst_vFlashThread)
#include "tst_vFlashThread.moc"
