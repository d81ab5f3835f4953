// SPDX-License-Identifier: MIT
#include "document/PackageLayout.h"

#include <QtTest>

using namespace marlu;

// Pins down the path rules of a package folder as plain string rules: where its temporary folder,
// documents, textures and archive lie, and which names stay below a folder. Qt Test calls a _data
// slot first and then runs the slot of the same name once per row, handing values over by column
// name, so the names and types in the table have to match the QFETCH lines. The paths are literals
// and no files are created for them.
class PackageLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void tempDir_data()
    {
        QTest::addColumn<QString>("packageDir");
        QTest::addColumn<QString>("tempDir");

        // The text after the last separator gives way to "tmp": "D:/cache/anims/" is kept and
        // "star" is dropped.
        QTest::newRow("form: beside the package") << "D:/cache/anims/star"
                                                  << "D:/cache/anims/tmp";
        // Here the last separator ends the string, so nothing is dropped and tmp lands inside star
        // instead of beside it.
        QTest::newRow("form: trailing separator, inside the package") << "D:/cache/anims/star/"
                                                                      << "D:/cache/anims/star/tmp";
        // With no separator there is nothing to keep in front, and the result is the absolute
        // "/tmp", not a tmp in the working directory.
        QTest::newRow("form: no separator, the root's tmp") << "star"
                                                            << "/tmp";
        // Backslashes in the kept part stay as they are; only the joining separator is always a
        // slash.
        QTest::newRow("separator: backslashes") << "D:\\cache\\anims\\star"
                                                << "D:\\cache\\anims/tmp";
        QTest::newRow("separator: the last of mixed ones") << "/data/a\\b/star"
                                                           << "/data/a\\b/tmp";
        QTest::newRow("separator: backslash after slash") << "/data/a/b\\star"
                                                          << "/data/a/b/tmp";
        QTest::newRow("edge: directly below the root") << "/star"
                                                       << "/tmp";
        QTest::newRow("edge: empty") << ""
                                     << "/tmp";
    }

    void tempDir()
    {
        QFETCH(QString, packageDir);
        QFETCH(QString, tempDir);
        QCOMPARE(QString::fromStdString(packageTempDir(packageDir.toStdString())), tempDir);
    }

    void paths()
    {
        // QCOMPARE needs both sides to have the same type, hence the explicit std::string.
        QCOMPARE(packageDocumentPath("/p/star", "star"), std::string("/p/star/star.flajson"));
        QCOMPARE(documentTextureFolder("/p/star", "star"), std::string("/p/star/star"));
        // The "__" prefix keeps the delivered document apart from star.flajson in the same folder.
        QCOMPARE(deliveredDocumentPath("/p/star", "star"), std::string("/p/star/__star.flajson"));
        QCOMPARE(packageArchivePath("/p/tmp", "star"), std::string("/p/tmp/star"));
    }

    // The texture names of the loader, the entry names of the extraction and the checker's
    // texture names all go through this one rule.
    void staysInsideFolder_data()
    {
        // The column holds QByteArray, so each row has to wrap its literal; a bare one would be
        // stored as a QString.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("inside");

        QTest::newRow("inside: plain name") << QByteArray("stored.txt") << true;
        QTest::newRow("inside: subfolder") << QByteArray("sub/inside.png") << true;
        QTest::newRow("inside: nested subfolders") << QByteArray("star/img/a.png") << true;
        QTest::newRow("inside: directory entry") << QByteArray("star/img/") << true;
        QTest::newRow("inside: current folder") << QByteArray("./inside.png") << true;
        QTest::newRow("inside: dots inside names") << QByteArray("..a..png") << true;
        QTest::newRow("inside: dots inside components") << QByteArray("a..b/..c.txt") << true;
        // Only a component of exactly two dots means the parent; three dots are an ordinary name.
        QTest::newRow("inside: three dots") << QByteArray(".../inside.png") << true;
        QTest::newRow("inside: backslash between components") << QByteArray("a\\b.txt") << true;
        QTest::newRow("inside: UTF-8") << QByteArray("\xe4\xb8\x96\xe7\x95\x8c.txt") << true;
        QTest::newRow("inside: 511 bytes") << QByteArray(511, 'x') << true;
        QTest::newRow("inside: empty, the folder itself") << QByteArray() << true;
        QTest::newRow("inside: colon after a digit") << QByteArray("1:outside.png") << true;
        // A drive letter is an ASCII letter followed by a colon; the bytes before this colon are
        // UTF-8 outside ASCII.
        QTest::newRow("inside: colon after a non-ASCII letter") << QByteArray("\xc3\xa9:outside.png") << true;
        QTest::newRow("inside: colon later in the name") << QByteArray("ab:c.png") << true;
        QTest::newRow("escape: parent of the folder") << QByteArray("../outside.png") << false;
        QTest::newRow("escape: only dots") << QByteArray("..") << false;
        QTest::newRow("escape: parent in the middle") << QByteArray("sub/../../outside.png") << false;
        // This would resolve to the folder itself, yet it is refused: a ".." component counts
        // wherever it stands, without working out the depth.
        QTest::newRow("escape: trailing parent") << QByteArray("sub/..") << false;
        QTest::newRow("escape: directory entry with parent") << QByteArray("a/../../") << false;
        QTest::newRow("escape: parent with backslash") << QByteArray("..\\x.txt") << false;
        QTest::newRow("escape: parent between backslashes")
            << QByteArray("sub\\..\\..\\outside.png") << false;
        QTest::newRow("escape: parent between mixed separators")
            << QByteArray("sub\\../outside.png") << false;
        QTest::newRow("escape: absolute") << QByteArray("/tmp/abs/escape.txt") << false;
        QTest::newRow("escape: leading backslash") << QByteArray("\\escape.txt") << false;
        // Without a slash after the colon this is still a drive path on Windows, relative to that
        // drive's current folder.
        QTest::newRow("escape: drive letter") << QByteArray("C:outside.png") << false;
        QTest::newRow("escape: drive letter and slash") << QByteArray("C:/escape.txt") << false;
        QTest::newRow("escape: lower-case drive letter") << QByteArray("d:/outside.png") << false;
    }

    void staysInsideFolder()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, inside);
        // The qualifier is required: inside the class the plain name finds this slot, which hides
        // the library function.
        QCOMPARE(marlu::staysInsideFolder(name.toStdString()), inside);
    }
};

QTEST_MAIN(PackageLayoutTest)
#include "tst_PackageLayout.moc"
