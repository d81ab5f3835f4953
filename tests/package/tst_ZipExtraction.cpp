// SPDX-License-Identifier: MIT
#include "package/ZipExtraction.h"

#include "../support/TestPackage.h"
#include "PackageTrees.h"
#include "ProgramRun.h"

#include <marlu/RezuvEvarLimits.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace marlu;
using testsupport::listTree;
using testsupport::withParents;

namespace {

// Runs ZipExtraction::extract over prepared archives and compares its return value, its log and
// the tree it leaves on disk with what each row expects. A Python script builds the archives once
// into a temporary directory that the rows share, so extract and bounds depend on that setup
// having succeeded. Each test function gets its rows from the function of the same name ending in
// _data, and extracts into a fresh temporary destination per row. The bounds rows also change
// process-wide settings, which are put back after every row. The corpus rows come from whatever
// archives are found on disk, and only some have a fixed expected result.
const QString kSource = QStringLiteral(REZUV_SOURCE_DIR);
// QStringLiteral accepts only a string literal, so the build has to define both macros with their
// quotes included.
const QString kCorpora = QStringLiteral(REZUV_CORPORA_DIR);

// The entry name the case builder makes for a name of length bytes.
QString longName(int length)
{
    // Adds 9-byte directory components while more than 9 bytes are still missing, so the file name
    // at the end gets 1 to 9 bytes and is never empty. For 511 the loop stops at 56 components,
    // 504 bytes, and 7 "x" follow; for 512 it is 504 and 8. Short components keep each one far
    // below a file system's limit on a single name, so only the total length is tested.
    QString name;
    while (name.size() + 9 < length)
        name += "abcdefgh/";
    return name + QString(length - name.size(), 'x');
}

} // namespace

class ZipExtractionTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before any data function or row, and runs none of them if a check here
    // fails. The directory for absolute paths is created first and its path is passed to the
    // script, because one archive holds an entry that names a file in it.
    void initTestCase()
    {
        QVERIFY(cases.isValid());
        QVERIFY(QDir().mkpath(absDir()));
        const testsupport::ProgramRun maker = testsupport::runProgram(
            "python3", {kSource + "/tests/package/make_zip_cases.py", cases.path(), absDir()});
        QVERIFY2(maker.succeeded(), qPrintable("the case builder failed: " + maker.err));
        // QFileInfo::size() is 0 for a file that does not exist, so this also catches a script
        // that exits cleanly without having written its archives.
        QVERIFY(QFileInfo(cases.filePath("stored_and_deflated.zip")).size() > 0);
    }

    void extract_data()
    {
        // The values streamed into a row must follow the order and exact types of these columns.
        // Entries of "existing" and "files" read "path=content" for a file, "path/" for a
        // directory and "path->target" for a link. The directories above a listed file may be left
        // out of "files", since extract() passes the list through withParents(). "{dest}" in a log
        // stands for the destination, which does not exist yet when the rows are made.
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("log");

        const QStringList none;
        // 14 characters repeated 20 times give 280 bytes; with the 11 of "stored text" the archive
        // declares the 291 bytes that bounds_data() counts on.
        const QString deflated = QString("deflated text ").repeated(20);
        QTest::newRow("entries: none") << "empty" << none << true << none << "";
        QTest::newRow("entries: stored and deflated")
            << "stored_and_deflated" << none << true
            << QStringList{"stored.txt=stored text", "deflated.txt=" + deflated} << "";
        // The target of the link becomes the content of an ordinary file, so no later entry can be
        // written through a link the archive brought along.
        QTest::newRow("entries: symlink entry written as a plain file")
            << "symlink_entry" << none << true << QStringList{"link=../target"} << "";
        QTest::newRow("dirs: implied by a file entry")
            << "implicit_dirs" << none << true << QStringList{"star/img/a.png=png"} << "";
        QTest::newRow("dirs: own entries")
            << "explicit_dirs" << none << true << QStringList{"star/img/a.png=png"} << "";
        QTest::newRow("dirs: exist already")
            << "explicit_dirs" << QStringList{"star/img/"} << true << QStringList{"star/img/a.png=png"} << "";
        // The old content is longer than the new one, so a file that was overwritten without being
        // truncated would show a leftover tail.
        QTest::newRow("files: existing file overwritten, others kept")
            << "overwrite" << QStringList{"star/a.txt=old and longer", "star/keep.txt=keep"} << true
            << QStringList{"star/a.txt=new", "star/keep.txt=keep"} << "";
        // This name must give one file, not a directory "a" with a file in it. The escape rows
        // below still expect a refusal when a backslash follows ".." or starts the name.
        QTest::newRow("names: backslash is a plain character")
            << "backslash_name" << none << true << QStringList{"a\\b.txt=back"} << "";
        QTest::newRow("names: dots inside components")
            << "dots_in_names" << none << true << QStringList{"a..b/..c.txt=dots", "d.txt=dot"} << "";
        QTest::newRow("names: UTF-8")
            << "utf8_name" << none << true << QStringList{QString::fromUtf8("世界.txt=utf8")} << "";
        QTest::newRow("names: 511 bytes fit")
            << "name_511_bytes" << none << true << QStringList{longName(511) + "=fits"} << "";
        // One byte more than the longest name accepted above. The entry before it stays on disk: a
        // failure ends the extraction but does not undo the entries already written.
        QTest::newRow("names: 512 bytes")
            << "name_512_bytes" << none << false << QStringList{"before.txt=before"}
            << "can not extract file with a name of 512 bytes";
        QTest::newRow("names: 600 bytes")
            << "name_600_bytes" << none << false << none << "can not extract file with a name of 600 bytes";
        QTest::newRow("names: empty")
            << "name_empty" << none << false << none << "can not extract file with an empty name";
        // The message shows the name only up to its NUL byte, hence the bare "a".
        QTest::newRow("names: embedded NUL") << "name_with_nul" << none << false << none
                                             << "can not extract file a (its name holds a NUL byte)";
        QTest::newRow("escape: ../") << "dotdot_slash" << none << false << none
                                     << "can not extract file ../x.txt";
        QTest::newRow("escape: nested ..")
            << "dotdot_nested" << none << false << none << "can not extract file a/../../x.txt";
        QTest::newRow("escape: ..\\")
            << "dotdot_backslash" << none << false << none << "can not extract file ..\\x.txt";
        QTest::newRow("escape: directory entry with ..")
            << "dotdot_dir" << none << false << none << "can not extract file a/../../";
        QTest::newRow("escape: absolute") << "absolute_slash" << none << false << none
                                          << "can not extract file " + absDir() + "/escape.txt";
        QTest::newRow("escape: leading backslash")
            << "absolute_backslash" << none << false << none << "can not extract file \\escape.txt";
        QTest::newRow("escape: drive prefix")
            << "absolute_drive" << none << false << none << "can not extract file C:/escape.txt";
        QTest::newRow("escape: later entries not attempted")
            << "dotdot_stops_later_entries" << none << false << QStringList{"ok.txt=ok"}
            << "can not extract file ../bad.txt";
        // Nothing may remain of the damaged entry itself, unlike intact entries written before a
        // failure, which stay.
        QTest::newRow("damage: CRC mismatch") << "crc_mismatch" << none << false << none
                                              << "can not read zip file a.txt, its CRC does not match";
        QTest::newRow("damage: stream shorter than declared")
            << "size_larger_than_stream" << none << false << none
            << "can not read zip file a.txt, its size does not match its header";
        QTest::newRow("damage: encrypted entry")
            << "encrypted_flag" << none << false << none << "can not extract file secret.txt";
        QTest::newRow("damage: method minizip cannot decode")
            << "unsupported_method" << none << false << QStringList{"ok.txt=ok"}
            << "can not extract file bz.txt";
        QTest::newRow("damage: truncated archive")
            << "truncated" << none << false << none
            << "can not open downloaded zip file {cases}/truncated.zip";
        QTest::newRow("damage: not a zip") << "not_a_zip" << none << false << none
                                           << "can not open downloaded zip file {cases}/not_a_zip.zip";
        QTest::newRow("damage: empty file") << "zero_bytes" << none << false << none
                                            << "can not open downloaded zip file {cases}/zero_bytes.zip";
        QTest::newRow("damage: no such archive")
            << "missing" << none << false << none << "can not open downloaded zip file {cases}/missing.zip";
        // The first entry creates "a" as a file, so the second cannot have "a" as its parent
        // directory. The message names the full path of the file, not the directory that failed,
        // and the leading space is part of the text looked for.
        QTest::newRow("output: a file stands where a directory must go")
            << "file_then_dir_conflict" << none << false << QStringList{"a=file"}
            << " can not create directory {dest}/a/b.txt";
        // 21 is EISDIR on Linux. The directory that was in the way must still be there afterwards.
        QTest::newRow("output: a directory stands where the file goes")
            << "output_is_directory" << QStringList{"d/"} << false << QStringList{"d/"}
            << "can not create decompress destination file {dest}/d(errno: 21)";
        // Every write to /dev/full fails with ENOSPC, 28 on Linux, which gives a full disk without
        // filling one. The expected tree is empty, so the link planted under the output's name
        // must be gone after the failure too.
        QTest::newRow("output: disk full")
            << "disk_full" << QStringList{"full.txt->/dev/full"} << false << none
            << "can not write decompress destination file {dest}/full.txt(errno: 28)";
        QTest::newRow("bomb: one entry named eight times")
            << "bomb_one_entry_eight_times" << none << false << none << "(its data overlaps another entry's)";
        // The refusal names b.txt, yet the destination must be empty: with overlapping data,
        // unlike an unacceptable name, no earlier entry may be left behind.
        QTest::newRow("bomb: each entry's data holds the next one's header")
            << "bomb_overlapping_headers" << none << false << none
            << "can not extract file b.txt (its data overlaps another entry's)";
        // Six times 1073741824 is 6442450944, and the remaining 5 bytes bring the sum to
        // 6442450949, above the default limit of 4 GiB. The sum is refused as a whole, so the
        // valid package in front is not written either.
        QTest::newRow("bomb: six 1 GiB entries behind a valid package")
            << "bomb_six_gib_behind_package" << none << false << none
            << "its entries declare 6442450949 bytes, more than the 4294967296 bytes one install may write";
    }

    void extract()
    {
        QFETCH(QString, archive);
        QFETCH(QStringList, existing);
        QFETCH(bool, expected);
        QFETCH(QStringList, files);
        QFETCH(QString, log);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Two levels above the destination, so that "../" and "../../" land inside the test.
        const QString dest = root.path() + "/a/b/dest";
        QVERIFY(QDir().mkpath(dest));
        QVERIFY(testsupport::prepareTree(dest, existing));

        // Created after the destination is prepared, so that it holds only what the extraction
        // logs.
        testsupport::MessageCapture capture;
        const bool result = ZipExtraction::extract(cases.filePath(archive + ".zip").toStdString(),
                                                   dest.toStdString());

        QCOMPARE(result, expected);
        QCOMPARE(listTree(dest), withParents(files));
        // Lists everything under the root except the destination. Only its two parent directories
        // may be there, so a file that escaped by one or two ".." would show up here.
        QCOMPARE(listTree(root.path(), "a/b/dest"), (QStringList{"a/", "a/b/"}));
        // The listing above cannot see an absolute path, so its target is checked separately. The
        // directory is shared by all rows, and a file written there once would fail the rows after
        // it as well.
        QVERIFY(!QFileInfo::exists(absDir() + "/escape.txt"));
        // A row without a log text demands complete silence; a row with one only needs that text
        // to occur somewhere in the output.
        if (log.isEmpty()) {
            QVERIFY2(capture.all().isEmpty(), qPrintable(capture.all().join('\n')));
        } else {
            log.replace("{dest}", dest).replace("{cases}", cases.path());
            QVERIFY2(capture.contains(log), qPrintable(capture.missing(log)));
        }
    }

    // What an archive declares is checked against the limit of one install and the free space
    // of the destination before anything is written.
    void bounds_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<qint64>("limit"); // of ExtractedBytes; 0 keeps the default
        QTest::addColumn<qint64>("freeSpace");
        QTest::addColumn<QString>("log");

        constexpr qint64 kMargin = qint64(64) << 20; // what an extraction leaves free
        QTest::newRow("limit: declared sizes over a small limit")
            << "stored_and_deflated" << qint64(200) << qint64(-1)
            << "can not extract {cases}/stored_and_deflated.zip: its entries declare 291 bytes, more than the 200 "
               "bytes one install may write";
        // The declared 291 bytes plus the margin of 67108864 need 67109155 bytes, one more than
        // the 67109154 assumed free.
        QTest::newRow("free space: declared sizes and the margin do not fit")
            << "stored_and_deflated" << qint64(0) << kMargin + 290
            << "can not extract {cases}/stored_and_deflated.zip: its entries declare 291 bytes, and 67109154 bytes "
               "are free at {dest}";
        // The limit is raised to 1 TiB so that the sum passes it and the free space, 2 GiB here,
        // is what refuses the archive.
        QTest::newRow("free space: six 1 GiB entries under a raised limit")
            << "bomb_six_gib_behind_package" << (qint64(1) << 40) << (qint64(2) << 30)
            << "its entries declare 6442450949 bytes, and 2147483648 bytes are free at {dest}";
    }

    void bounds()
    {
        QFETCH(QString, archive);
        QFETCH(qint64, limit);
        QFETCH(qint64, freeSpace);
        QFETCH(QString, log);

        QTemporaryDir dest;
        QVERIFY(dest.isValid());
        // The limit and the assumed free space are static and outlive the row. A failing QVERIFY
        // or QCOMPARE returns from the function at once, so only a guard set up before the changes
        // restores them on every path; otherwise later rows would run under this row's values.
        const auto restore = qScopeGuard([] {
            RezuvEvarLimits::setLimit(RezuvEvarLimits::ExtractedBytes,
                                      RezuvEvarLimits::defaultLimit(RezuvEvarLimits::ExtractedBytes));
            ZipExtraction::setAssumedFreeSpace(-1);
        });
        if (limit > 0)
            QVERIFY(RezuvEvarLimits::setLimit(RezuvEvarLimits::ExtractedBytes, limit));
        ZipExtraction::setAssumedFreeSpace(freeSpace);

        testsupport::MessageCapture capture;
        const bool result = ZipExtraction::extract(cases.filePath(archive + ".zip").toStdString(),
                                                   dest.path().toStdString());

        QVERIFY(!result);
        // An empty destination shows that the refusal came before the first entry was written.
        QCOMPARE(listTree(dest.path()), QStringList());
        log.replace("{dest}", dest.path()).replace("{cases}", cases.path());
        QVERIFY2(capture.contains(log), qPrintable(capture.missing(log)));
    }

    // Third-party archives, good and bad: none may crash the extraction, write outside the
    // destination or create a link; those with a known answer must give it.
    void corpus_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expected"); // 1 true, 0 false, -1 either

        // Keys are paths relative to the zip directory of the corpora. An archive not listed here
        // gets -1 and is held only to the general rules, and a key whose file is absent simply
        // produces no row.
        const QHash<QString, int> known{
            {"go/test.zip", 1},
            {"go/readme.notzip", 0},
            {"go/symlink.zip", 1},
            {"python/zipdir.zip", 1},
            {"libarchive/test_read_format_zip.zip", 0},
            {"libarchive/test_read_format_zip_size_exceeds_declared_deflate.zip", 0},
            {"libarchive/test_read_format_zip_size_exceeds_declared_stored.zip", 0},
            {"libarchive/test_read_format_zip_traditional_encryption_data.zip", 0},
            {"yauzl/failure/invalid relative path xt.zip", 0},
            {"yauzl/failure/absolute path atxt.zip", 0},
            {"yauzl/failure/absolute path C xt.zip", 0},
            {"yauzl/failure/strong encryption is not supported.zip", 0},
            {"yauzl/success/wrong-entry-sizes.zip", 0},
            {"yauzl/success/unicode-path-extra-field.zip", 0},
        };
        const QString zipRoot = kCorpora + "/zip";
        QDirIterator it(zipRoot, QDir::Files, QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(".zip") || path.endsWith(".notzip"))
                paths << QDir(zipRoot).relativeFilePath(path);
        }
        // QDirIterator gives no fixed order, so sorting keeps the order of the rows the same from
        // run to run.
        std::sort(paths.begin(), paths.end());
        if (paths.isEmpty())
            QSKIP("no third-party archives found");
        for (const QString& rel : paths)
            QTest::newRow(qPrintable("corpus: " + rel)) << zipRoot + "/" + rel << known.value(rel, -1);
    }

    void corpus()
    {
        QFETCH(QString, path);
        QFETCH(int, expected);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString dest = root.path() + "/a/b/dest";
        QVERIFY(QDir().mkpath(dest));

        testsupport::MessageCapture capture;
        const bool result = ZipExtraction::extract(path.toStdString(), dest.toStdString());

        if (expected >= 0)
            QCOMPARE(result, expected == 1);
        // Even where either result is accepted, a refusal has to leave a trace in the log.
        if (!result)
            QVERIFY2(!capture.all().isEmpty(), "a failure without a log line");
        QCOMPARE(listTree(root.path(), "a/b/dest"), (QStringList{"a/", "a/b/"}));
        // listTree() writes a link as "name->target", so the arrow in an entry gives away a link
        // made by the extraction.
        for (const QString& entry : listTree(dest))
            QVERIFY2(!entry.contains("->"), qPrintable("a link was created: " + entry));
        // One archive is also compared byte for byte with an unpacked copy of its file kept beside
        // it, since a result of true alone says nothing about the content.
        if (path.endsWith("go/test.zip")) {
            QFile extracted(dest + "/gophercolor16x16.png");
            QFile original(kCorpora + "/zip/go/gophercolor16x16.png");
            QVERIFY(extracted.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
            QCOMPARE(extracted.readAll(), original.readAll());
        }
    }

private:
    // The script's argument, the row for an absolute path and the check after each extraction must
    // all mean the same directory. Lying inside the cases directory, it is removed along with it.
    QString absDir() const { return cases.path() + "/abs"; }

    // Filled once by initTestCase() and deleted with its contents when the test object is
    // destroyed.
    QTemporaryDir cases;
};

// The class with Q_OBJECT is defined in a .cpp file, so moc's output has to be included here,
// after the definition, for the test to link.
QTEST_MAIN(ZipExtractionTest)
#include "tst_ZipExtraction.moc"
