// SPDX-License-Identifier: MIT
#include "package/TextConversion.h"

#include "FileNameEncoding.h"

#include "../support/TestPackage.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace marlu;

namespace {

// Takes the size because a string built from the pointer alone would stop at the first NUL, and
// the embedded NUL rows would then pass without testing anything.
std::string bytes(const char* text, size_t size)
{
    return std::string(text, size);
}

} // namespace

// Checks the two conversions byte by byte against tables, then checks against the file system that
// a converted name and Qt's own lookup meet at the same file.
class TextConversionTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every row, even a failed or skipped one, so the rows that choose an encoding need
    // no undo on their early exits.
    void cleanup() { testsupport::setFileNameEncoding(QByteArray()); }

    void toWide_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QVector<uint>>("units");

        QTest::newRow("empty") << QByteArray() << QVector<uint>{};
        QTest::newRow("ascii") << QByteArray("star.png")
                               << QVector<uint>{'s', 't', 'a', 'r', '.', 'p', 'n', 'g'};
        // The bits join as (0x03 << 6) | 0x29 = 0xE9.
        QTest::newRow("two-byte sequence") << QByteArray("\xC3\xA9") << QVector<uint>{0xE9};
        QTest::newRow("three-byte sequence") << QByteArray("\xE4\xB8\x96") << QVector<uint>{0x4E16};
        // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give 0xD83D and its low ten bits
        // 0x200 give 0xDE00. The pair is expected even where wchar_t has 32 bits.
        QTest::newRow("outside the BMP: a surrogate pair")
            << QByteArray("\xF0\x9F\x98\x80") << QVector<uint>{0xD83D, 0xDE00};
        // The literal is split because "\xFFb" would be read as one hex escape. The bad byte costs
        // one unit and decoding goes on with 'b'.
        QTest::newRow("malformed byte becomes U+FFFD") << QByteArray("a\xFF"
                                                                     "b")
                                                       << QVector<uint>{'a', 0xFFFD, 'b'};
        QTest::newRow("embedded NUL ends the text") << QByteArray("ab\0cd", 5) << QVector<uint>{'a', 'b'};
    }

    void toWide()
    {
        QFETCH(QByteArray, input);
        QFETCH(QVector<uint>, units);

        testsupport::MessageCapture capture;
        const std::wstring wide = utf8ToWide(bytes(input.constData(), size_t(input.size())));
        QVector<uint> got;
        for (wchar_t unit : wide)
            got << uint(unit);
        QCOMPARE(got, units);
        // Any message fails the row, so even malformed input has to be converted silently.
        QVERIFY2(capture.all().isEmpty(), qPrintable(capture.all().join('\n')));
    }

    void toAnsi_data()
    {
        QTest::addColumn<QByteArray>("encoding"); // of file names
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("utf-8: empty") << QByteArray("UTF-8") << QByteArray() << QByteArray();
        QTest::newRow("utf-8: ascii unchanged")
            << QByteArray("UTF-8") << QByteArray("D:/cache/star.png") << QByteArray("D:/cache/star.png");
        QTest::newRow("utf-8: non-ascii unchanged")
            << QByteArray("UTF-8") << QByteArray("\xE4\xB8\x96\xE7\x95\x8C/\xC3\xA9.png")
            << QByteArray("\xE4\xB8\x96\xE7\x95\x8C/\xC3\xA9.png");
        // The 11 bytes count the NUL and the "/../x" behind it; only the first 5 may come back.
        QTest::newRow("utf-8: embedded NUL ends the text")
            << QByteArray("UTF-8") << QByteArray("a.png\0/../x", 11) << QByteArray("a.png");
        QTest::newRow("latin-1: ascii unchanged")
            << QByteArray("ISO-8859-1") << QByteArray("star/a.png") << QByteArray("star/a.png");
        QTest::newRow("latin-1: character it has")
            << QByteArray("ISO-8859-1") << QByteArray("\xC3\xA9.png") << QByteArray("\xE9.png");
        // One '?' stands for a whole character, not for each byte: the three bytes after 'a'
        // shrink to one.
        QTest::newRow("latin-1: characters it lacks become '?'") << QByteArray("ISO-8859-1")
                                                                 << QByteArray("a\xE2\x82\xAC"
                                                                               "b\xE4\xB8\x96.png")
                                                                 << QByteArray("a?b?.png");
        QTest::newRow("latin-1: embedded NUL ends the text")
            << QByteArray("ISO-8859-1") << QByteArray("\xC3\xA9\0\xC3\xA9", 5) << QByteArray("\xE9");
    }

    void toAnsi()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);

        // Must come before the conversion, since the expected bytes depend on the encoding in
        // force.
        if (!testsupport::setFileNameEncoding(encoding))
            QSKIP("this Qt names files in UTF-8 whatever the locale");
        testsupport::MessageCapture capture;
        const std::string result = utf8ToAnsi(bytes(input.constData(), size_t(input.size())));
        // Copied with its size, so a NUL left in the result would show as a difference instead of
        // being cut off.
        QCOMPARE(QByteArray(result.data(), int(result.size())), expected);
        QVERIFY2(capture.all().isEmpty(), qPrintable(capture.all().join('\n')));
    }

    // A file created under the converted name is the file Qt finds under the UTF-8 name,
    // whatever the encoding of file names: the extraction and the loader agree on names.
    void convertedNameIsWhereQtLooks_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::newRow("utf-8") << QByteArray("UTF-8");
        QTest::newRow("latin-1") << QByteArray("ISO-8859-1");
    }

    void convertedNameIsWhereQtLooks()
    {
        QFETCH(QByteArray, encoding);
        if (!testsupport::setFileNameEncoding(encoding))
            QSKIP("this Qt names files in UTF-8 whatever the locale");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.path().toStdString() + "/\xC3\xA9t\xC3\xA9.png";
        // fopen takes the converted bytes as they are, while QFile encodes the name itself; the
        // final check holds only if both arrive at the same name on disk.
        FILE* file = std::fopen(utf8ToAnsi(path).c_str(), "wb");
        QVERIFY(file);
        std::fclose(file);
        QVERIFY(QFile::exists(QString::fromStdString(path)));
    }
};

QTEST_MAIN(TextConversionTest)
#include "tst_TextConversion.moc"
