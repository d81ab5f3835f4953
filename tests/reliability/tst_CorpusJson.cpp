// SPDX-License-Identifier: MIT
// Every file of JSONTestSuite's parsing cases, loaded as the document of a package by a view.
// Whatever the bytes, reload answers true or false and the process goes on; a valid document
// whose top-level value is an object loads, and a valid one whose value is anything else is
// refused with the loader's report.

#include "ReliabilitySupport.h"

#include <marlu/RezuvEvar.h>

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

class CorpusJsonTest : public QObject
{
    Q_OBJECT
private slots:
    void loadsOrRefuses_data();
    void loadsOrRefuses();
    void deepNestingIsRefused_data();
    void deepNestingIsRefused();
};

void CorpusJsonTest::loadsOrRefuses_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = reliability::corpusFiles("json", {"*.json"});
    if (files.isEmpty()) {
        QTest::newRow("corpus: missing") << QString();
        return;
    }
    for (const QString& file : files)
        QTest::newRow(qPrintable("json: " + QFileInfo(file).fileName())) << file;
}

void CorpusJsonTest::loadsOrRefuses()
{
    QFETCH(QString, file);
    if (file.isEmpty())
        QSKIP(qPrintable("the JSON corpus is not at " + reliability::corporaDir() + "/json"));
    const QString source = reliability::corporaDir() + "/" + file;
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        QSKIP(qPrintable(source + " is missing on this machine"));
    const QByteArray bytes = input.readAll();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(testsupport::writeDocument(dir.path(), "doc", bytes));

    testsupport::MessageCapture log;
    marlu::RezuvEvar view(nullptr);
    view.resize(32, 32);
    const bool loaded = view.reload("doc", dir.path().toStdString(), 1.0f, false);

    const QString name = QFileInfo(file).fileName();
    if (name.startsWith("y_")) {
        // Valid JSON: the top-level value decides, and it is an object exactly when the
        // first character past the white space is a brace.
        const bool object = bytes.trimmed().startsWith('{');
        QCOMPARE(loaded, object);
        if (!object)
            QVERIFY2(log.contains("[Flash]") && log.contains(QStringLiteral("解析结果不是一个对象")),
                     "a document that is not an object was refused without the loader's report");
    }

    // A loaded document is drawn like any other; there is nothing in it to play.
    QImage canvas(32, 32, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    view.render(&canvas);
    std::string anything = "doc";
    view.play(anything, 1, false);
    view.render(&canvas);
}

void CorpusJsonTest::deepNestingIsRefused_data()
{
    QTest::addColumn<QString>("file");
    // JsonCpp's reader throws for these instead of answering false.
    QTest::newRow("depth: 100000 opening arrays") << "json/n_structure_100000_opening_arrays.json";
    QTest::newRow("depth: open array of objects") << "json/n_structure_open_array_object.json";
}

void CorpusJsonTest::deepNestingIsRefused()
{
    QFETCH(QString, file);
    const QString source = reliability::corporaDir() + "/" + file;
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        QSKIP(qPrintable(source + " is missing on this machine"));
    QTemporaryDir dir;
    QVERIFY(testsupport::writeDocument(dir.path(), "doc", input.readAll()));

    testsupport::MessageCapture log;
    marlu::RezuvEvar view(nullptr);
    QVERIFY(!view.reload("doc", dir.path().toStdString(), 1.0f, false));
    QVERIFY2(log.contains("[Flash]"), "the refused document left no log line");
    // The view is still usable: a good package loads afterwards.
    reliability::PackageSpec spec;
    spec.name = "good";
    QVERIFY(reliability::writePackage(dir.path(), spec));
    QVERIFY(view.reload("good", dir.path().toStdString(), 1.0f, false));
}

QTEST_MAIN(CorpusJsonTest)
#include "tst_CorpusJson.moc"
