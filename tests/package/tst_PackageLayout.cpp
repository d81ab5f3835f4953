/*
 * Pins the string rules that place a package's temp folder, documents and archive. Results are
 * compared as text only, so none of the folders has to exist.
 */
#include "package/PackageLayout.h"

#include <QtTest>

using namespace marlu;

class PackageLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void tempDir_data()
    {
        QTest::addColumn<QString>("packageDir");
        QTest::addColumn<QString>("tempDir");

        QTest::newRow("form: beside the package") << "D:/cache/anims/star" << "D:/cache/anims/tmp";
        // The cut is at the last separator, here the final character, so "star" stays in the path
        // and tmp lands inside the package instead of beside it.
        QTest::newRow("form: trailing separator, inside the package") << "D:/cache/anims/star/"
                                                                       << "D:/cache/anims/star/tmp";
        QTest::newRow("form: no separator, the root's tmp") << "star" << "/tmp";
        // Only the last separator and what follows it are replaced, and always with "/tmp", so a
        // backslash path ends up with mixed separators.
        QTest::newRow("separator: backslashes") << "D:\\cache\\anims\\star" << "D:\\cache\\anims/tmp";
        QTest::newRow("separator: the last of mixed ones") << "/data/a\\b/star" << "/data/a\\b/tmp";
        QTest::newRow("separator: backslash after slash") << "/data/a/b\\star" << "/data/a/b/tmp";
        QTest::newRow("edge: directly below the root") << "/star" << "/tmp";
        QTest::newRow("edge: empty") << "" << "/tmp";
    }

    void tempDir()
    {
        QFETCH(QString, packageDir);
        QFETCH(QString, tempDir);
        QCOMPARE(QString::fromStdString(packageTempDir(packageDir.toStdString())), tempDir);
    }

    void paths()
    {
        // The two document names differ only by the "__" prefix, and the archive has no extension.
        QCOMPARE(packageDocumentPath("/p/star", "star"), std::string("/p/star/star.flajson"));
        QCOMPARE(deliveredDocumentPath("/p/star", "star"), std::string("/p/star/__star.flajson"));
        QCOMPARE(packageArchivePath("/p/tmp", "star"), std::string("/p/tmp/star"));
    }
};

QTEST_MAIN(PackageLayoutTest)
#include "tst_PackageLayout.moc"
