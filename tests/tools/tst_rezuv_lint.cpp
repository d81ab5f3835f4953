// SPDX-License-Identifier: MIT
// rezuv-lint on a package with one of each defect it knows, on the sample package, and on
// documents of the wrong shape, cross-checked with what the library itself loads.

#include "ProgramRun.h"
#include "TestPackage.h"

#include <marlu/RezuvEvar.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs the linter program on packages built for the purpose and checks its report, exit status and
// effect on the disk. initTestCase writes one package of defects, takes a snapshot of it and keeps
// the result of a single run in fixtureRun; the defects rows and defectsSummary read that stored
// run, so they depend on the set-up. The other tests start processes of their own. Expected line
// numbers are looked up in the same generated text that goes to disk, so a fixture can gain or
// lose lines without numbers being edited.
const QString kLint = QStringLiteral(REZUV_LINT_BIN);
const QString kSample = QStringLiteral(REZUV_SAMPLE_DIR);

// A keyframe with every member, so that only the defect under test is reported.
QByteArray key(int frame, int duration, const char* texture)
{
    // The text stays on one line and is the same for the same arguments, so defects_data can
    // search the document for key(2, 5, "a.png") and land on that keyframe. refusedDocuments_data
    // swaps out pieces such as "duration": 2, which works only while the spacing here stays as it
    // is.
    return QString(
               R"({"frameIndex": %1, "duration": %2, "isTween": false, "texName": "%3", "x": 0, "y": 0, )"
               R"("scaleX": 1, "scaleY": 1, "skewX": 0, "skewY": 0, "alpha": 255, "r": 0, "g": 0, "b": 0, "a": 0})")
        .arg(frame)
        .arg(duration)
        .arg(texture)
        .toUtf8();
}

// One defect of each kind; the comments say which finding each line should raise.
QByteArray defectsDocument()
{
    // Order matters in this text. The expected findings name positions, such as textures[4] for
    // ../outside.png and anims[3] for "late", so a new entry belongs at the end of its list. The
    // texture list must also stay ahead of the animations, because lineOf takes the first match
    // and the keyframes repeat the same quoted names.
    return QByteArray("{\n"
                      "  \"frameRate\": 12,\n"
                      "  \"textures\": [\n"
                      "    \"a.png\",\n"
                      "    \"missing.png\",\n"    // listed, missing
                      "    \"bad.png\",\n"        // listed, undecodable
                      "    \"spare.png\",\n"      // listed, never used
                      "    \"../outside.png\",\n" // escapes the texture folder
                      "    \"lying.ico\"\n"       // an icon directory that understates its image
                      "  ],\n"
                      "  \"anims\": [\n"
                      "    {\"animName\": \"good\", \"frameMaxNum\": 4, \"layers\": [\n"
                      "      {\"frames\": [")
           + key(0, 4, "a.png")
           + "]},\n"
             "      {\"frames\": ["
           + key(0, 4, "missing.png")
           + "]},\n"
             "      {\"frames\": ["
           + key(0, 4, "bad.png")
           + "]},\n"
             "      {\"frames\": ["
           + key(0, 4, "lying.ico")
           + "]},\n"
             "      {\"frames\": ["
           + key(0, 4, "ghost.png")
           + "]}\n" // used, never listed
             "    ]},\n"
             "    {\"animName\": \"typo\", \"layers\": [],\n"
             "     \"frameMaxNum\": \"ten\"},\n" // wrong type
             "    {\"animName\": \"empty\", \"layers\": [],\n"
             "     \"frameMaxNum\": 0},\n" // no frames
             "    {\"animName\": \"late\", \"frameMaxNum\": 4, \"layers\": [\n"
             "      {\"frames\": ["
           + key(2, 5, "a.png")
           + "]}\n" // past the frame count
             "    ]},\n"
             "    {\"animName\": \"overlap\", \"frameMaxNum\": 10, \"layers\": [\n"
             "      {\"frames\": [\n"
             "        "
           + key(0, 6, "a.png")
           + ",\n"
             "        "
           + key(4, 4, "a.png")
           + "\n" // overlaps the one above
             "      ]}\n"
             "    ]},\n"
             "    {\"animName\": \"shared\", \"frameMaxNum\": 2, \"layers\": [\n"
             "      {\"frames\": ["
           + key(0, 2, "a.png")
           + "]}\n"
             "    ]}\n"
             "  ]\n"
             "}\n";
}

// Valid apart from the shared animation name: b.png is listed, used and written by initTestCase,
// so this document adds a single warning to the totals in defectsSummary.
QByteArray otherDocument()
{
    return QByteArray("{\n"
                      "  \"frameRate\": 12,\n"
                      "  \"textures\": [\"b.png\"],\n"
                      "  \"anims\": [\n"
                      "    {\"animName\": \"shared\", \"frameMaxNum\": 2, \"layers\": [\n" // also in defects
                      "      {\"frames\": [")
           + key(0, 2, "b.png")
           + "]}\n"
             "    ]}\n"
             "  ]\n"
             "}\n";
}

// The comma between "x" and "frameMaxNum" is left out, so parsing stops on the fourth line.
const QByteArray kBrokenJson = "{\n"
                               "  \"frameRate\": 12,\n"
                               "  \"anims\": [\n"
                               "    {\"animName\": \"x\" \"frameMaxNum\": 3}\n"
                               "  ]\n"
                               "}\n";

// An .ico whose one directory entry says 16 x 16 and holds the PNG at pngPath, of any size.
QByteArray icoSaying16x16(const QString& pngPath)
{
    // The PNG must be on disk before this is called: a file that cannot be opened gives an empty
    // payload, and the result is then just the 22 bytes of header.
    QFile file(pngPath);
    const QByteArray png = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    QByteArray ico;
    QDataStream out(&ico, QIODevice::WriteOnly);
    // The icon format stores its numbers low byte first, while QDataStream writes high byte first
    // unless told otherwise.
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(1);             // reserved, icon, one entry
    out << quint8(16) << quint8(16) << quint8(0) << quint8(0); // 16 x 16, no palette
    // One colour plane, 32 bits per pixel, the payload's length and its offset. The payload starts
    // at byte 22, after the 6-byte file header and the one 16-byte directory entry.
    out << quint16(1) << quint16(32) << quint32(png.size()) << quint32(6 + 16);
    return ico + png;
}

// 1-based line of the first line holding needle.
int lineOf(const QByteArray& text, const QByteArray& needle)
{
    const int at = text.indexOf(needle);
    return at < 0 ? -1 : text.left(at).count('\n') + 1;
}

// Every file below dir with its size and content digest: what "unchanged" means here.
QStringList snapshot(const QString& dir)
{
    QStringList entries;
    // System makes the iterator list the dangling link too, and Hidden adds dot files, so a hidden
    // file left behind by the linter would show up as a change.
    QDirIterator it(dir, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // The modification time is in the entry as well, so a file rewritten with the same bytes
        // counts as changed, and so does a folder in which a temporary file came and went.
        QString entry = path + " " + QString::number(info.size()) + " "
                        + info.lastModified().toString(Qt::ISODateWithMs);
        QFile file(path);
        // Folders and the dangling link are not regular files and go in without a digest.
        if (info.isFile() && file.open(QIODevice::ReadOnly))
            entry += " " + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
        entries << entry;
    }
    // The iterator promises no order, and two snapshots are compared as lists.
    entries.sort();
    return entries;
}

} // namespace

class tst_rezuv_lint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defects_data();
    void defects();
    void defectsSummary();
    void samplePackage();
    void refusedDocuments_data();
    void refusedDocuments();
    void badArguments();
    void schema();

private:
    QTemporaryDir scratch;
    QString pkg;
    // The one run over pkg, made in initTestCase and only read afterwards.
    testsupport::ProgramRun fixtureRun;
    // State of pkg just before that run, which defectsSummary compares with the state after it.
    QStringList before;
};

void tst_rezuv_lint::initTestCase()
{
    QVERIFY(QFileInfo(kLint).isExecutable());
    QVERIFY(scratch.isValid());
    pkg = scratch.filePath("pkg");
    QVERIFY(testsupport::writeDocument(pkg, "defects", defectsDocument()));
    QVERIFY(testsupport::writeDocument(pkg, "other", otherDocument()));
    QVERIFY(testsupport::writeDocument(pkg, "broken_json", kBrokenJson));
    // Opening a link without a target fails for root as well, where a file stripped of its read
    // permission would still open.
    QVERIFY(QFile::link(pkg + "/nowhere.flajson", pkg + "/unreadable.flajson")); // a dangling link
    for (const char* name : {"a.png", "spare.png"})
        QVERIFY(testsupport::writeTexture(pkg, "defects", name, QSize(4, 4), Qt::red));
    QVERIFY(testsupport::writeFile(pkg + "/defects/bad.png", "this is not an image"));
    QVERIFY(testsupport::writeTexture(pkg, "defects", "a@2x.png", QSize(6, 6), Qt::red)); // not 8 x 8
    // Needs a.png from the loop above: its 4 x 4 image becomes the payload behind a directory
    // entry that says 16 x 16.
    QVERIFY(testsupport::writeFile(pkg + "/defects/lying.ico", icoSaying16x16(pkg + "/defects/a.png")));
    QVERIFY(
        testsupport::writeTexture(pkg, "defects", "spare@2x.png", QSize(8, 8), Qt::red)); // as it should be
    QVERIFY(testsupport::writeTexture(pkg, "other", "b.png", QSize(4, 4), Qt::blue));
    // With this file in place, the finding about ../outside.png has to come from the name that
    // leaves the folder, not from a file that is absent.
    QVERIFY(testsupport::writeTexture(pkg, ".", "outside.png", QSize(4, 4), Qt::green)); // what ../ reaches

    // Taken after the last fixture is written and before the linter starts, so that any difference
    // found later was made during the run.
    before = snapshot(pkg);
    fixtureRun = testsupport::runProgram(kLint, {pkg});
    QVERIFY2(fixtureRun.finished, "rezuv-lint did not finish");
}

void tst_rezuv_lint::defects_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("line"); // 0: a finding about the whole file
    QTest::addColumn<QString>("severity");
    QTest::addColumn<QString>("what");

    // Building the document again gives the bytes that initTestCase wrote, so the lines found here
    // hold for the file on disk.
    const QByteArray d = defectsDocument();
    QTest::newRow("file: unreadable") << "unreadable.flajson" << 0 << "error"
                                      << "cannot be read";
    QTest::newRow("json: syntax error with its line")
        << "broken_json.flajson" << lineOf(kBrokenJson, "\"x\" \"frameMaxNum\"") << "error"
        << "JSON error: ";
    QTest::newRow("type: frameMaxNum is a string")
        << "defects.flajson" << lineOf(d, "\"ten\"") << "error"
        << "anims[1](\"typo\").frameMaxNum: frameMaxNum is a string, expected a non-negative integer";
    QTest::newRow("anim: no frames") << "defects.flajson" << lineOf(d, "\"frameMaxNum\": 0") << "error"
                                     << "anims[2](\"empty\").frameMaxNum: frameMaxNum is 0";
    // Five frames starting at frame 2 end at 2 + 5 - 1 = 6, while "late" has 4 frames, numbered 0
    // to 3.
    QTest::newRow("keyframe: past the frame count")
        << "defects.flajson" << lineOf(d, key(2, 5, "a.png")) << "warning"
        << "anims[3](\"late\").layers[0].frames[0]: keyframe covers frames 2-6, past the 4 frames (0-3)";
    // The first keyframe covers frames 0-5 and the second 4-7, which leaves 4-5 in common. The
    // finding is expected on the later of the two.
    QTest::newRow("keyframe: overlap in one layer")
        << "defects.flajson" << lineOf(d, key(4, 4, "a.png")) << "warning"
        << "anims[4](\"overlap\").layers[0].frames[1]: keyframe overlaps frames[0] of its layer on frames 4-5";
    QTest::newRow("texture: escapes its folder")
        << "defects.flajson" << lineOf(d, "\"../outside.png\"") << "error"
        << "textures[4]: texture name \"../outside.png\" escapes";
    // The keyframe that uses missing.png contains this needle too; the match is the list entry
    // because the list comes first in the document.
    QTest::newRow("texture: listed but missing")
        << "defects.flajson" << lineOf(d, "\"missing.png\",") << "error"
        << "textures[1]: texture \"missing.png\" is listed, but";
    QTest::newRow("texture: undecodable") << "defects.flajson" << lineOf(d, "\"bad.png\",") << "error"
                                          << "textures[2]: texture \"bad.png\" cannot be decoded";
    QTest::newRow("texture: icon container whose directory does not bound its image")
        << "defects.flajson" << lineOf(d, "\"lying.ico\"") << "error"
        << "textures[5]: texture \"lying.ico\" is in the ico format, whose size is not known before it is decoded";
    // A name that is not in the list has no textures[] index, so the finding is expected on the
    // line of the keyframe that uses it.
    QTest::newRow("texture: used but not listed")
        << "defects.flajson" << lineOf(d, "ghost.png") << "error"
        << "texture \"ghost.png\" is used but not listed in \"textures\"";
    QTest::newRow("texture: @2x variant not twice its size")
        << "defects.flajson" << lineOf(d, "\"a.png\",") << "warning"
        << "textures[0]: texture \"a.png\" has a variant a@2x.png of 6x6 pixels, not twice its 4x4";
    QTest::newRow("texture: unused") << "defects.flajson" << lineOf(d, "\"spare.png\",") << "warning"
                                     << "textures[3]: texture \"spare.png\" is never used";
    QTest::newRow("anim: name used in two documents")
        << "other.flajson" << lineOf(otherDocument(), "\"shared\"") << "warning"
        << "animation name \"shared\" is also used in defects.flajson";
}

void tst_rezuv_lint::defects()
{
    QFETCH(QString, file);
    QFETCH(int, line);
    QFETCH(QString, severity);
    QFETCH(QString, what);
    // A -1 means that the needle is no longer in the fixture, which would otherwise show up as a
    // puzzling wrong location.
    QVERIFY(line != -1);

    QStringList hits;
    for (const QString& l : fixtureRun.outLines())
        if (l.contains(what))
            hits << l;
    // No hit means the defect was missed, and two mean it was reported twice; both fail.
    QVERIFY2(hits.size() == 1,
             qPrintable(QString("%1 lines with \"%2\" in:\n%3").arg(hits.size()).arg(what, fixtureRun.out)));
    const QString where = pkg + "/" + file + (line ? QString(":%1:").arg(line) : QString(":"));
    // With a line number the finding must start with "path:line:". Without one, the blank after
    // "path:" is required as well, so a finding that does carry a number, as in "path:3:", is
    // refused.
    QVERIFY2(hits.first().startsWith(where + (line ? "" : " ")),
             qPrintable(hits.first() + "\nexpected at " + where));
    QVERIFY2(hits.first().contains(": " + severity + ": "), qPrintable(hits.first()));
    QVERIFY2(hits.first().contains("; "), qPrintable("no reason given: " + hits.first()));
}

void tst_rezuv_lint::defectsSummary()
{
    // Each defect once, and nothing else.
    QCOMPARE(fixtureRun.outLines().size(), 14 + 1);
    // The totals match the 14 rows of defects_data: 9 errors and 5 warnings. The unused
    // ../outside.png counts once, for its escape, and not again as a texture that is never used.
    QCOMPARE(fixtureRun.outLines().last(), "rezuv-lint: " + pkg + ": 4 documents, 9 errors, 5 warnings");
    QCOMPARE(fixtureRun.exitCode, 1);
    QCOMPARE(snapshot(pkg), before);
}

void tst_rezuv_lint::samplePackage()
{
    const testsupport::ProgramRun run = testsupport::runProgram(kLint, {kSample});
    QVERIFY(run.finished);
    // The whole output is compared, so any finding on the sample package fails the test even if
    // the summary were right.
    QCOMPARE(run.outLines(), QStringList{"rezuv-lint: " + kSample + ": 2 documents, 0 errors, 0 warnings"});
    QCOMPARE(run.exitCode, 0);
}

// Members the JSON library cannot convert, and documents past the loader's caps: the checker
// calls them errors that stop the load, and the library indeed refuses the document.
void tst_rezuv_lint::refusedDocuments_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("what");

    const QByteArray k = key(0, 2, "a.png");
    // Puts one keyframe into a document that is otherwise well formed, so the fault in a row comes
    // from the keyframe passed in or from the edit made to the result.
    const auto withKeyframe = [](const QByteArray& keyframe) {
        return QByteArray(
                   R"({"frameRate": 12, "textures": ["a.png"], "anims": [{"animName": "a", "frameMaxNum": 2, )"
                   R"("layers": [{"frames": [)")
               + keyframe + "]}]}]}";
    };
    QTest::newRow("document: frameRate is a string")
        << withKeyframe(k).replace("\"frameRate\": 12", "\"frameRate\": \"12\"")
        << "frameRate: frameRate is a string, expected an integer";
    QTest::newRow("document: anims is an object")
        << QByteArray(R"({"frameRate": 12, "textures": [], "anims": {"a": 1}})")
        << "anims: anims is an object, expected an array";
    QByteArray duration = k;
    duration.replace("\"duration\": 2", "\"duration\": \"2\"");
    QTest::newRow("keyframe: duration is a string")
        << withKeyframe(duration) << "frames[0].duration: duration is a string, expected an integer";
    QByteArray texName = k;
    texName.replace("\"texName\": \"a.png\"", "\"texName\": {\"file\": \"a.png\"}");
    QTest::newRow("keyframe: texName is an object")
        << withKeyframe(texName) << "frames[0].texName: texName is an object, expected a string";
    QByteArray color = k;
    // Switches the tween on and adds the colour in one edit, since key writes no "color" member.
    color.replace("\"isTween\": false", "\"isTween\": true, \"color\": [1, 2, 3]");
    QTest::newRow("keyframe: tween color is an array")
        << withKeyframe(color) << "frames[0].color: color is an array, expected an object";
    QTest::newRow("layer: not an object")
        << QByteArray(R"({"frameRate": 12, "textures": [], "anims": [{"animName": "a", "frameMaxNum": 2, )"
                      R"("layers": [7]}]})")
        << "layers[0]: layer is an integer, not an object";
    QTest::newRow("cap: one keyframe of 2,000,000 frames")
        << withKeyframe(key(0, 2000000, "a.png"))
        << "frames[0]: keyframe of 2000000 frames takes the document past 1048576 frame records (0 before it)";
    // Neither keyframe passes the cap alone, but 1000000 + 100000 = 1100000 is more than 1048576.
    // The count therefore has to run on across layers, and the finding falls on the keyframe that
    // crosses the cap.
    QTest::newRow("cap: two layers that pass it together")
        << QByteArray(
               R"({"frameRate": 12, "textures": ["a.png"], "anims": [{"animName": "a", "frameMaxNum": 2, )"
               R"("layers": [{"frames": [)")
               + key(0, 1000000, "a.png") + R"(]}, {"frames": [)" + key(0, 100000, "a.png") + "]}]}]}"
        << "layers[1].frames[0]: keyframe of 100000 frames takes the document past 1048576 frame records "
           "(1000000 before it)";
}

void tst_rezuv_lint::refusedDocuments()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, what);
    // A fresh folder for each row, so the run sees this one document and nothing from the row
    // before.
    QTemporaryDir dir;
    QVERIFY(testsupport::writeDocument(dir.path(), "doc", json));
    QVERIFY(testsupport::writeTexture(dir.path(), "doc", "a.png", QSize(4, 4), Qt::red));

    const testsupport::ProgramRun run = testsupport::runProgram(kLint, {dir.path()});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out.count(what), 1);
    QVERIFY2(run.out.contains(": error: "), qPrintable(run.out));
    QVERIFY2(run.out.contains("the document does not load"), qPrintable(run.out));

    // The library gets the same folder and must refuse it too. A change to the loader's rules that
    // the linter does not follow, or the other way round, shows up here.
    marlu::RezuvEvar view(nullptr);
    QVERIFY2(!view.reload("doc", dir.path().toStdString(), 1.0f, false),
             "the library loads a document the checker says it rejects");
}

void tst_rezuv_lint::badArguments()
{
    const testsupport::ProgramRun missing = testsupport::runProgram(kLint, {"/nonexistent/pkg"});
    QVERIFY(missing.finished);
    // Status 2 stands for a run that could not start its work, apart from the 1 that a package
    // with errors gives.
    QCOMPARE(missing.exitCode, 2);
    QCOMPARE(missing.errLines(), QStringList{"rezuv-lint: no package directory at /nonexistent/pkg"});

    // The package is a good one, so the refusal can only come from the option.
    const testsupport::ProgramRun unknown = testsupport::runProgram(kLint, {"--bogus", kSample});
    QVERIFY(unknown.finished);
    QCOMPARE(unknown.exitCode, 2);
    QCOMPARE(unknown.errLines().size(), 1);
}

// --schema prints docs/flajson.schema.json as it is, whatever the package arguments.
void tst_rezuv_lint::schema()
{
    QFile file(REZUV_SCHEMA_FILE);
    QVERIFY2(file.open(QIODevice::ReadOnly), REZUV_SCHEMA_FILE);
    const QString expected = QString::fromUtf8(file.readAll());
    // Guards the comparison below: an empty or wrong file would otherwise set the expectation.
    QVERIFY(expected.contains("\"$schema\""));
    // This package path alone ends with status 2 in badArguments, so a 0 here shows that the
    // schema is printed without the package being needed.
    const testsupport::ProgramRun run = testsupport::runProgram(kLint, {"--schema", "/nonexistent/pkg"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
    QCOMPARE(run.err, QString());
}

// The class with Q_OBJECT is defined in this .cpp file, so the code that moc generates for it is
// included at the end, where the class is already known.
QTEST_MAIN(tst_rezuv_lint)
#include "tst_rezuv_lint.moc"
