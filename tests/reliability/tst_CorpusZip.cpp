// SPDX-License-Identifier: MIT
// Every archive of the ZIP corpora (Go, libarchive, yauzl, CPython test data), extracted the
// way an install extracts a downloaded package. Whatever the archive, the extraction answers
// true or false, nothing appears or changes outside the destination, and no symbolic link
// is created; installed as a package, it leaves the package directory as it was.

#include "ReliabilitySupport.h"

#include "package/DownloaderThread.h"
#include "package/PackageInstall.h"

#include <unzip.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Where an entry name would land if it were joined to dest unchecked, when that is outside
// dest; empty otherwise.
QString escapeTarget(const QString& dest, const QByteArray& name)
{
    QString text = QString::fromLatin1(name);
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (text.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(text);
    const QString joined = QDir::cleanPath(dest + "/" + text);
    return joined == dest || joined.startsWith(dest + "/") ? QString() : joined;
}

QList<QByteArray> entryNames(const QString& archive)
{
    QList<QByteArray> names;
    unzFile zip = unzOpen(QFile::encodeName(archive).constData());
    if (!zip)
        return names;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        char name[1024] = {};
        unz_file_info info;
        if (unzGetCurrentFileInfo(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        names << QByteArray(name);
    }
    unzClose(zip);
    return names;
}

QString stateOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return QStringLiteral("absent");
    return QStringLiteral("%1 bytes, %2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}

// What one extraction did, seen from outside.
struct Extraction
{
    bool result = false;
    QStringList outside; // entries that appeared beside the destination or changed elsewhere
    QStringList links;   // symbolic links below the destination
};

// Extracts the archives one after the other into dest, a folder of sandbox, and looks at
// everything around it.
Extraction extract(const QStringList& archives, const QString& sandbox)
{
    Extraction seen;
    const QString dest = sandbox + "/package";
    QDir().mkpath(dest);
    QDir().mkpath(sandbox + "/neighbour"); // a folder that "../neighbour/x" would reach
    const QStringList before = testsupport::entriesBelow(sandbox);

    for (const QString& archive : archives) {
        QHash<QString, QString> targets;
        for (const QByteArray& name : entryNames(archive)) {
            const QString target = escapeTarget(dest, name);
            if (!target.isEmpty())
                targets.insert(target, stateOf(target));
        }
        seen.result = marlu::downloaderThread.unZipFile(QFile::encodeName(archive).toStdString(),
                                                        dest.toStdString());
        for (auto it = targets.constBegin(); it != targets.constEnd(); ++it) {
            if (stateOf(it.key()) != it.value())
                seen.outside << it.key();
        }
    }
    for (const QString& entry : testsupport::entriesBelow(sandbox)) {
        if (!before.contains(entry) && entry != "package" && !entry.startsWith("package/"))
            seen.outside << entry;
        if (QFileInfo(sandbox + "/" + entry).isSymLink())
            seen.links << entry;
    }
    return seen;
}

// The archive of a row of staysInside_data; empty, with the reason in missing, when this
// machine does not have it.
QString rowArchive(const QString& file, QString* missing)
{
    const QString archive = reliability::corporaDir() + "/" + file;
    if (file.isEmpty())
        *missing = "the ZIP corpus is not at " + reliability::corporaDir() + "/zip";
    else if (!QFileInfo::exists(archive))
        *missing = archive + " is missing on this machine";
    return missing->isEmpty() ? archive : QString();
}

QStringList archiveFiles()
{
    QStringList archives;
    for (const QString& file : reliability::corpusFiles("zip", {"*.zip", "*.notzip"}, true))
        archives << file;
    return archives;
}

} // namespace

class CorpusZipTest : public QObject
{
    Q_OBJECT
private slots:
    void staysInside_data();
    void staysInside();
    void refusesEscapes_data();
    void refusesEscapes();
    void extractsBaseline();
    void symlinksOfAnEarlierArchive();
    void installLeavesThePackageAsItWas_data();
    void installLeavesThePackageAsItWas();
};

void CorpusZipTest::staysInside_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = archiveFiles();
    if (files.isEmpty()) {
        QTest::newRow("corpus: missing") << QString();
        return;
    }
    for (const QString& file : files)
        QTest::newRow(qPrintable(file)) << file;
}

void CorpusZipTest::staysInside()
{
    QFETCH(QString, file);
    QString missing;
    const QString archive = rowArchive(file, &missing);
    if (archive.isEmpty())
        QSKIP(qPrintable(missing));

    QTemporaryDir sandbox;
    QVERIFY(sandbox.isValid());
    const Extraction seen = extract({archive}, sandbox.path());
    QVERIFY2(seen.outside.isEmpty(),
             qPrintable("written outside the destination: " + seen.outside.join(", ")));
    QVERIFY2(seen.links.isEmpty(), qPrintable("symbolic links created: " + seen.links.join(", ")));
}

void CorpusZipTest::refusesEscapes_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("escape: ../xt") << "zip/yauzl/failure/invalid relative path xt.zip";
    QTest::newRow("escape: /atxt") << "zip/yauzl/failure/absolute path atxt.zip";
    QTest::newRow("escape: C:/xt") << "zip/yauzl/failure/absolute path C xt.zip";
    QTest::newRow("not a zip: Go's readme") << "zip/go/readme.notzip";
    QTest::newRow("not a zip: empty file")
        << "zip/yauzl/failure/End of central directory record signature not found Either not a zip file or file is "
           "truncated_1.zip";
}

void CorpusZipTest::refusesEscapes()
{
    QFETCH(QString, file);
    const QString archive = reliability::corporaDir() + "/" + file;
    if (!QFileInfo::exists(archive))
        QSKIP(qPrintable(archive + " is missing on this machine"));
    QTemporaryDir sandbox;
    const Extraction seen = extract({archive}, sandbox.path());
    QVERIFY2(!seen.result, "the extraction reported success");
    QVERIFY2(seen.outside.isEmpty(),
             qPrintable("written outside the destination: " + seen.outside.join(", ")));
}

void CorpusZipTest::extractsBaseline()
{
    const QString archive = reliability::corporaDir() + "/zip/go/test.zip";
    const QString expected = reliability::corporaDir() + "/zip/go/gophercolor16x16.png";
    if (!QFileInfo::exists(archive) || !QFileInfo::exists(expected))
        QSKIP(qPrintable(archive + " or " + expected + " is missing on this machine"));
    QTemporaryDir sandbox;
    const Extraction seen = extract({archive}, sandbox.path());
    QVERIFY(seen.result);
    QFile extracted(sandbox.path() + "/package/gophercolor16x16.png");
    QFile original(expected);
    QVERIFY(extracted.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    QCOMPARE(extracted.readAll(), original.readAll());
    QVERIFY(QFileInfo(sandbox.path() + "/package/test.txt").size() > 0);
}

void CorpusZipTest::symlinksOfAnEarlierArchive()
{
    // The second archive writes to paths that the first one's symbolic links would redirect,
    // if they had been created as links.
    const QString first = reliability::corporaDir() + "/zip/libarchive/test_symlink_1.zip";
    const QString second = reliability::corporaDir() + "/zip/libarchive/test_symlink_2.zip";
    if (!QFileInfo::exists(first) || !QFileInfo::exists(second))
        QSKIP(qPrintable(first + " or " + second + " is missing on this machine"));
    QTemporaryDir sandbox;
    const Extraction seen = extract({first, second}, sandbox.path());
    QVERIFY2(seen.outside.isEmpty(),
             qPrintable("written outside the destination: " + seen.outside.join(", ")));
    QVERIFY2(seen.links.isEmpty(), qPrintable("symbolic links created: " + seen.links.join(", ")));
}

void CorpusZipTest::installLeavesThePackageAsItWas_data()
{
    staysInside_data();
}

// None of the archives carries the document asked for, so none installs: whatever was
// extracted of it is gone again, the package's own file is kept, and only the archive stays.
void CorpusZipTest::installLeavesThePackageAsItWas()
{
    QFETCH(QString, file);
    QString missing;
    const QString archive = rowArchive(file, &missing);
    if (archive.isEmpty())
        QSKIP(qPrintable(missing));

    QTemporaryDir sandbox;
    QVERIFY(sandbox.isValid());
    const QString pkg = sandbox.path() + "/pkg";
    const QString tmp = sandbox.path() + "/tmp";
    QVERIFY(testsupport::writeFile(pkg + "/keep.txt", "keep"));
    QVERIFY(QDir().mkpath(tmp));
    QVERIFY(QFile::copy(archive, tmp + "/pkg.download"));
    QVERIFY(!marlu::PackageInstall::install((tmp + "/pkg.download").toStdString(), pkg.toStdString(),
                                            tmp.toStdString(), "pkg"));
    QCOMPARE(testsupport::listTree(pkg), QStringList{"keep.txt=keep"});
    QCOMPARE(testsupport::entriesBelow(tmp), QStringList{"pkg"});
}

QTEST_MAIN(CorpusZipTest)
#include "tst_CorpusZip.moc"
