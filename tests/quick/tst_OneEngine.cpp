// SPDX-License-Identifier: MIT
#include <marlu/RezuvEvar.h>
#include <marlu/RezuvEvarItem.h>

#include "../render/GateImageFormat.h"

#include <QImage>
#include <QPainter>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

Q_IMPORT_PLUGIN(GatePlugin)

// A host of both front ends, linked to the shared libraries as a host is: the widget and the
// item show the same texture file, and the process decodes it once, whichever shows it first.
// The texture is in the test's image format, which records each decode.

namespace {

constexpr int kSize = 64;
constexpr int kWaitMs = 10000;

QRgb centre(const QImage& image)
{
    return image.isNull() ? 0 : image.pixel(image.width() / 2, image.height() / 2);
}

QImage renderWidget(marlu::RezuvEvar& view)
{
    QImage image(QSize(kSize, kSize), QImage::Format_ARGB32);
    image.fill(Qt::black);
    view.render(&image);
    return image;
}

// The one window of the run: the software render loop may never come back from the
// destructor of a window.
QQuickWindow& sharedWindow()
{
    static QQuickWindow* const window = new QQuickWindow; // left to the end of the process
    return *window;
}

QImage grabItem(QQuickItem& item)
{
    const QSharedPointer<QQuickItemGrabResult> result = item.grabToImage(QSize(kSize, kSize));
    if (!result)
        return QImage();
    QSignalSpy ready(result.data(), &QQuickItemGrabResult::ready);
    if (!ready.wait(kWaitMs))
        return QImage();
    QImage out(QSize(kSize, kSize), QImage::Format_ARGB32);
    out.fill(Qt::black);
    QPainter painter(&out);
    painter.drawImage(0, 0, result->image());
    return out;
}

} // namespace

class OneEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void sameTextureDecodedOnce_data()
    {
        QTest::addColumn<bool>("widgetFirst");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("one engine: the widget shows it first") << true << QColor(Qt::red);
        QTest::newRow("one engine: the item shows it first") << false << QColor(Qt::green);
    }

    void sameTextureDecodedOnce()
    {
        QFETCH(bool, widgetFirst);
        QFETCH(QColor, colour);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray document = R"({"frameRate":4,"textures":["tex.gate"],"anims":[)"
                                    R"({"animName":"a","frameMaxNum":1,"layers":[{"frames":[)"
                                    R"({"frameIndex":0,"duration":1,"texName":"tex.gate","x":0,"y":0,)"
                                    R"("scaleX":1,"scaleY":1,"alpha":255,"r":0,"g":0,"b":0,"a":0,"mark":""})"
                                    R"(]}]}]})";
        QFile file(dir.filePath("doc.flajson"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(document) == document.size());
        file.close();
        QVERIFY(QDir(dir.path()).mkdir("doc"));
        const QString texture = dir.filePath("doc/tex.gate");
        QVERIFY(GateImageFormat::write(texture, kSize * 4, kSize * 4, colour));

        marlu::RezuvEvar view;
        view.resize(kSize, kSize);
        view.show(); // a view loads its textures while it can be seen
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QQuickWindow& window = sharedWindow();
        window.setColor(Qt::black);
        window.resize(kSize, kSize);
        std::unique_ptr<marlu::RezuvEvarItem> item(new marlu::RezuvEvarItem(window.contentItem()));
        item->setSize(QSizeF(kSize, kSize));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const auto showInWidget = [&]() {
            QVERIFY2(view.reload("doc", dir.path()), qPrintable(view.errorString()));
            QVERIFY(view.play("a", 0));
            QTRY_VERIFY2_WITH_TIMEOUT(centre(renderWidget(view)) == colour.rgb(),
                                      "the widget never drew the texture", kWaitMs);
        };
        const auto showInItem = [&]() {
            item->setSource(QUrl::fromLocalFile(dir.filePath("doc.flajson")));
            item->setAnimations({"a"});
            item->setLoops(0);
            item->reload(); // made in C++, the item has no component completion to load on
            QTRY_VERIFY_WITH_TIMEOUT(item->status() != marlu::RezuvEvarItem::Loading, kWaitMs);
            QVERIFY2(item->status() == marlu::RezuvEvarItem::Ready, qPrintable(item->errorString()));
            QVERIFY(item->play());
            QTRY_VERIFY2_WITH_TIMEOUT(centre(grabItem(*item)) == colour.rgb(),
                                      "the item never drew the texture", kWaitMs);
        };
        if (widgetFirst) {
            showInWidget();
            showInItem();
        } else {
            showInItem();
            showInWidget();
        }
        QCOMPARE(GateImageFormat::decodes().count(texture), 1);
    }
};

QTEST_MAIN(OneEngineTest)
#include "tst_OneEngine.moc"
