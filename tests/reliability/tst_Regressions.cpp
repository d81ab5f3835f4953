// Documents that once broke the library, kept under tests/data/ by the name of what they
// broke. Each shows the texture "t.png" on its first animation; a view plays it endlessly for
// a while and must still show that texture afterwards.

#include "ReliabilitySupport.h"

#include <marlu/RezuvEvar.h>

#include <QTemporaryDir>
#include <QtTest>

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
    const QStringList files = QDir(QStringLiteral(REZUV_TEST_DATA)).entryList({"document_*.flajson"}, QDir::Files, QDir::Name);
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

    marlu::RezuvEvar view(nullptr);
    view.resize(40, 40);
    view.show();
    std::string animation = name.toStdString();
    QVERIFY(view.reload(animation, dir.path().toStdString(), 1.0f, false));
    QVERIFY(view.play(animation, 0, false));
    QTest::qWait(1500); // long enough for the clock to pass anything a frame index can hold
    auto showsTexture = [&] {
        const QRgb centre = view.grab().toImage().pixel(20, 20);
        return qRed(centre) > 200 && qGreen(centre) < 60 && qBlue(centre) < 60;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(showsTexture(), "the view no longer shows the document's texture", 5000);
}

QTEST_MAIN(RegressionsTest)
#include "tst_Regressions.moc"
