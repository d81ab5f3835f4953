// SPDX-License-Identifier: MIT
#include <marlu/FlashDataParser.h>

#include "DecodePoolDrain.h"
#include "TestPackage.h"
#include "TestPixels.h"
#include "TestStrings.h"
#include "document/Anim.h"
#include "document/DocumentModel.h"
#include "document/LoaderLimits.h"
#include "render/vFlashThread.h"

#include <marlu/RezuvEvarLimits.h>

#include <QDebug>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace marlu;
using testsupport::MessageCapture;
using testsupport::nearColour;
using testsupport::toStd;

namespace {

// Keeps the captured messages that begin with "[Flash]", in order, so that a test can compare
// their number exactly without counting what Qt or a library prints in between.
QStringList flashLines(const MessageCapture& log)
{
    QStringList lines;
    for (const QString& line : log.all()) {
        if (line.startsWith("[Flash]"))
            lines << line;
    }
    return lines;
}

// How a QString item shows in a log line: QDebug quotes it and escapes backslashes and quotes.
QString asLogged(const QString& text)
{
    QString out;
    // The temporary QDebug has written to out by the end of this statement. A name such as sub\x
    // arrives as "sub\\x" in quotes, possibly with a space behind it; trimming has to come first,
    // or chopping the last character would take that space and leave the closing quote.
    QDebug(&out) << text;
    return out.trimmed().mid(1).chopped(1);
}

// Builds one animation with a single keyframe on frame 0 that lasts one frame. The frames argument
// sets just frameMaxNum, so animJson("walk", 10, ...) declares ten frames but has a record on
// frame 0 alone. The texts go in unescaped: a caller whose name holds a backslash or a quote must
// escape it for JSON first.
QByteArray animJson(const QString& name, int frames, const QString& texName)
{
    return QString(R"({"animName":"%1","frameMaxNum":%2,"layers":[{"frames":[)"
                   R"({"frameIndex":0,"duration":1,"texName":"%3","alpha":255}]}]})")
        .arg(name)
        .arg(frames)
        .arg(texName)
        .toUtf8();
}

// Looks the animation up by name, then its records on one frame. The result is null for a frame
// without records, so callers that dereference it directly must ask for a frame their document
// fills.
const FrameItemList* frameOf(const FlashDataParser& parser, const std::string& anim, int frame)
{
    return findFrameItems(findAnim(parser.getAnims(), anim), frame);
}

// The documents of the image file name queries.
// Document "walk": animation "walk" shows top.png over below.png on frame 3 and neg.png on
// frame -2; "run" shows r.png on frame 0; the unnamed animation shows u.png on frame 0.
// Document "other": only animation "x".
const char* const kWalk =
    R"({"frameRate":10,"anims":[)"
    R"({"animName":"walk","frameMaxNum":4,"layers":[)"
    R"({"frames":[{"frameIndex":3,"duration":1,"texName":"top.png"},)"
    R"({"frameIndex":-2,"duration":1,"texName":"neg.png"}]},)"
    R"({"frames":[{"frameIndex":3,"duration":1,"texName":"below.png"}]}]},)"
    R"({"animName":"run","frameMaxNum":1,"layers":[{"frames":[{"frameIndex":0,"duration":1,"texName":"r.png"}]}]},)"
    R"({"frameMaxNum":1,"layers":[{"frames":[{"frameIndex":0,"duration":1,"texName":"u.png"}]}]}]})";
// No animation here is called "other" like the document itself, which is what lets a lookup by
// document name come up empty. The keyframe also leaves out its frameIndex.
const char* const kOther =
    R"({"anims":[{"animName":"x","frameMaxNum":1,"layers":[{"frames":[{"duration":1,"texName":"x.png"}]}]}]})";

// Adds up the entries of the frame maps of all animations. A null animation or a null map counts
// as zero. Comparing the sum before and after a query shows whether a lookup inserted an empty
// entry for a frame that was absent.
std::size_t frameKeys(const FlashDataParser& parser)
{
    std::size_t keys = 0;
    for (const auto& entry : parser.getAnims())
        keys += entry.second && entry.second->frameItems ? entry.second->frameItems->size() : 0;
    return keys;
}

} // namespace

// Most tests write small documents into a temporary folder, load them with FlashDataParser and
// read the stored animations back through findAnim and findFrameItems; the texture handle tests
// drive DocumentModel directly. QtTest runs the private slots in the order declared, fills a
// test's rows from the slot of the same name with _data, and calls cleanup after each row, whether
// it passed or not.
class DocumentModelTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void loadFailure_data();
    void loadFailure();
    void documentNotRead_data();
    void documentNotRead();
    void failedDocumentKeepsEarlierOnes();
    void recoversAfterRejectedDocument();
    void maxFrameIndex_data();
    void maxFrameIndex();
    void missingMembers_data();
    void missingMembers();
    void sameAnimationNameLaterReplaces();
    void layersAndLookahead();
    void manyLayers_data();
    void manyLayers();
    void sharedTextureNameFirstFolderWins();
    void packageDirWithTrailingSlash();
    void unsafeTextureNames_data();
    void unsafeTextureNames();
    void textureHandles_data();
    void textureHandles();
    void textureHandlesAfterClear();
    void imageFileName_data();
    void imageFileName();
    void imageFileNameWithNothingLoaded();

private:
    QTemporaryDir fileNames; // the documents of the image file name queries
    // Declared outside the slots on purpose: QtTest would run a private slot without arguments as
    // a test of its own.
    bool writeFileNameDocuments();
};

// Every row loads the document "doc" (written from document, or linked to a corpus file)
// unless names says otherwise. logged: number of "[Flash]" lines; exact: the one line when
// it is fixed, %1 standing for the document path.
// A texture pass a load started may outlive its parser: it ends before the next row, so
// that it neither logs into that row's data nor about a folder deleted under it.
void DocumentModelTest::cleanup()
{
    QVERIFY2(testsupport::drainDecodePoolTwice(), "the decode pool did not take up new jobs within a minute");
}

// The row prefixes follow the stages of a load. Missing arguments, a missing file and the
// malformed texts of the json rows expect no "[Flash]" line, while text that parses but has the
// wrong shape expects exactly one. A row that fills exact must also set logged to at least 1,
// because the test then reads the first line.
void DocumentModelTest::loadFailure_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("emptyDir");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("corpus");
    QTest::addColumn<int>("logged");
    QTest::addColumn<QString>("exact");

    const QStringList doc{"doc"};
    // This document is valid, so in the precondition rows the missing names or directory are the
    // sole cause of the failure.
    const QByteArray good(R"({"frameRate":24,"anims":[{"animName":"a","frameMaxNum":3}]})");
    // The message says that the parse result is not an object. The inner quotes belong to the
    // line, since QDebug prints a QString in quotes.
    const QString notObject = QStringLiteral("[Flash] \"%1动画解析失败，解析结果不是一个对象。\"");

    QTest::newRow("precondition: no names") << QStringList() << false << good << QString() << 0 << QString();
    QTest::newRow("precondition: empty directory") << doc << true << good << QString() << 0 << QString();
    QTest::newRow("file: missing document")
        << QStringList{"absent"} << false << good << QString() << 0 << QString();
    QTest::newRow("json: invalid") << doc << false << QByteArray(R"({"frameRate": 24,)") << QString() << 0
                                   << QString();
    QTest::newRow("json: empty file") << doc << false << QByteArray("") << QString() << 0 << QString();
    // The document column stays empty when corpus names a file: the test then links that file in
    // place of writing one.
    QTest::newRow("json: corpus unclosed object")
        << doc << false << QByteArray() << "n_structure_unclosed_object.json" << 0 << QString();
    QTest::newRow("top level: array") << doc << false << QByteArray("[1, 2]") << QString() << 1 << notObject;
    QTest::newRow("top level: number") << doc << false << QByteArray("24") << QString() << 1 << notObject;
    QTest::newRow("top level: null") << doc << false << QByteArray("null") << QString() << 1 << notObject;
    QTest::newRow("top level: corpus 500 nested arrays")
        << doc << false << QByteArray() << "i_structure_500_nested_arrays.json" << 1 << notObject;
    // This text is unclosed like the corpus object above, yet it expects a logged line. Its
    // wording is left open by the empty exact, so the test asks merely that the line names the
    // document.
    QTest::newRow("nesting: corpus 100000 opening arrays")
        << doc << false << QByteArray() << "n_structure_100000_opening_arrays.json" << 1 << QString();

    // Each entry is well-formed JSON with one member of the wrong type or out of range, so the
    // failure comes from reading the members and not from the JSON parser. For example, 1e20 is a
    // valid number but does not fit an int.
    const struct
    {
        const char* row;
        const char* json;
    } wrongTypes[] = {
        {"type: frameRate string", R"({"frameRate":"24"})"},
        {"type: textures object", R"({"textures":{"a":"a.png"}})"},
        {"type: texture name object", R"({"textures":[{"name":"a.png"}]})"},
        {"type: anims object", R"({"anims":{"walk":{}}})"},
        {"type: animation a number", R"({"anims":[5]})"},
        {"type: animName object", R"({"anims":[{"animName":{}}]})"},
        {"type: frameMaxNum negative", R"({"anims":[{"animName":"a","frameMaxNum":-1}]})"},
        {"type: frameMaxNum string", R"({"anims":[{"animName":"a","frameMaxNum":"9"}]})"},
        {"type: layer a number", R"({"anims":[{"layers":[3]}]})"},
        {"type: frames object", R"({"anims":[{"layers":[{"frames":{"k":{}}}]}]})"},
        {"type: keyframe a string", R"({"anims":[{"layers":[{"frames":["k"]}]}]})"},
        {"type: duration string", R"({"anims":[{"layers":[{"frames":[{"duration":"3"}]}]}]})"},
        {"type: isTween string", R"({"anims":[{"layers":[{"frames":[{"duration":1,"isTween":"yes"}]}]}]})"},
        {"type: x string", R"({"anims":[{"layers":[{"frames":[{"duration":1,"x":"1"}]}]}]})"},
        {"type: alpha beyond int", R"({"anims":[{"layers":[{"frames":[{"duration":1,"alpha":1e20}]}]}]})"},
        {"type: color an array",
         R"({"anims":[{"layers":[{"frames":[{"duration":1,"isTween":true,"color":[1]}]}]}]})"},
        {"type: next keyframe a number",
         R"({"anims":[{"layers":[{"frames":[{"duration":1,"isTween":true},7]}]}]})"},
        {"type: mark object", R"({"anims":[{"layers":[{"frames":[{"duration":1,"mark":{}}]}]}]})"},
        // A few bytes must not make the host allocate billions of records.
        {"limit: duration of two billion frames",
         R"({"anims":[{"layers":[{"frames":[{"duration":2147483647,"texName":"a.png"}]}]}]})"},
    };
    // All of these expect a single line. With exact empty, the test checks that the line contains
    // the document path and leaves the wording free.
    for (const auto& w : wrongTypes)
        QTest::newRow(w.row) << doc << false << QByteArray(w.json) << QString() << 1 << QString();

    // Records whose texts live on the heap, in several chunks of their animation's storage:
    // those of the animation stored before the failure go with the parser, those of the
    // failing one right away (the sanitizer suite reports a leak or a second free).
    const QByteArray longName = R"("texName":"a texture name longer than a short string.png")";
    // Two keyframes of 100 frames each, on frames 0 to 99 and 100 to 199, so a layer made of them
    // yields 200 records, all with long texts.
    const QByteArray longTexts =
        R"({"frameIndex":0,"duration":100,"mark":"a mark longer than a short string",)" + longName
        + R"(},{"frameIndex":100,"duration":100,"isTween":true,)"
        + R"("mark":"another mark longer than that",)" + longName + "}";
    // "kept" is complete with 200 records. "broken" has built 200 from its first layer when the
    // string "1" for x in its second layer stops the load, so both clean-up paths run with records
    // in hand.
    QTest::newRow("type: x string after records with long texts")
        << doc << false
        << R"({"anims":[{"animName":"kept","frameMaxNum":200,"layers":[{"frames":[)" + longTexts + "]}]},"
               + R"({"animName":"broken","frameMaxNum":200,"layers":[{"frames":[)" + longTexts + "]},"
               + R"({"frames":[{"duration":1,"x":"1"}]}]}]})"
        << QString() << 1 << QString();

    // The limit is per load, not per keyframe: two thousand keyframes of a thousand frames
    // each (over the same frames, to keep the test quick) ask for two million records.
    QByteArray many = R"({"anims":[{"layers":[{"frames":[)";
    // The row depends on the per-load limit staying below 2000 * 1000 = 2,000,000 records; if the
    // limit is raised past that, the loop needs more keyframes.
    for (int i = 0; i < 2000; ++i)
        many += QByteArray(i ? "," : "") + R"({"duration":1000,"texName":"a.png"})";
    many += "]}]}]}";
    QTest::newRow("limit: many long keyframes") << doc << false << many << QString() << 1 << QString();
}

void DocumentModelTest::loadFailure()
{
    QFETCH(QStringList, names);
    QFETCH(bool, emptyDir);
    QFETCH(QByteArray, document);
    QFETCH(QString, corpus);
    QFETCH(int, logged);
    QFETCH(QString, exact);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString docPath = dir.path() + "/doc.flajson";
    if (!corpus.isEmpty()) {
        const QString source = QStringLiteral(REZUV_CORPORA_DIR "/json/") + corpus;
        // QFileInfo reports size 0 for a file that does not exist. Without the skip, the link
        // would dangle and the load would fail for a missing document, not for the content the row
        // is about.
        if (QFileInfo(source).size() <= 0)
            QSKIP(qPrintable("corpus file missing on this machine: " + source));
        // This makes a symbolic link, so the corpus file is neither copied nor touched when the
        // temporary folder is removed.
        QVERIFY(QFile::link(source, docPath));
    } else {
        QVERIFY(testsupport::writeFile(docPath, document));
    }

    FlashDataParser parser;
    MessageCapture log;
    // An empty string for the directory is the second precondition row; the document still exists
    // on disk, but the parser is not told where.
    const bool ok = parser.reload(toStd(names), emptyDir ? std::string() : dir.path().toStdString(), 1.0f,
                                  false);
    QVERIFY(!ok);
    QVERIFY(!parser.isInitOk());
    // A failed load reports 0 even if an earlier animation of the same document was complete, such
    // as "kept" with its 200 frames.
    QCOMPARE(parser.getMaxFrameIndex(), 0u);
    // "a" is the animation of the valid document in the precondition rows. The refusal also runs
    // inside the message capture, so a "[Flash]" line printed by play would upset the count below.
    QVERIFY(!parser.play({"a"}, 1, 0, 2, false));

    const QStringList lines = flashLines(log);
    // This has to stand before the calls of first(): on a mismatch QCOMPARE leaves the test, and
    // so an empty list is not indexed in a row that expects a line.
    QCOMPARE(lines.size(), logged);
    if (!exact.isEmpty())
        QCOMPARE(lines.first(), exact.arg(docPath));
    else if (logged == 1)
        QVERIFY2(lines.first().contains(docPath), qPrintable(lines.first()));
}

void DocumentModelTest::documentNotRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("limit"); // DocumentBytes; 0 keeps the default
    QTest::newRow("special file: fifo") << "fifo" << qint64(0);
    QTest::newRow("special file: link to /dev/zero") << "zero" << qint64(0);
    QTest::newRow("special file: directory") << "directory" << qint64(0);
    QTest::newRow("size: a valid document past the limit") << "large" << qint64(1000);
}

void DocumentModelTest::documentNotRead()
{
    QFETCH(QString, kind);
    QFETCH(qint64, limit);
    // The limit is set through a static call and so outlives the parser. A failing QVERIFY returns
    // from the function early, and the guard restores the default on that path too, which keeps a
    // limit of 1000 bytes from reaching later tests.
    const auto restore = qScopeGuard([] {
        RezuvEvarLimits::setLimit(RezuvEvarLimits::DocumentBytes,
                                  RezuvEvarLimits::defaultLimit(RezuvEvarLimits::DocumentBytes));
    });
    if (limit > 0)
        QVERIFY(RezuvEvarLimits::setLimit(RezuvEvarLimits::DocumentBytes, limit));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString docPath = dir.path() + "/doc.flajson";
    if (kind == "fifo") {
        QCOMPARE(mkfifo(QFile::encodeName(docPath).constData(), 0600), 0);
    } else if (kind == "zero") {
        QVERIFY(QFile::link("/dev/zero", docPath));
    } else if (kind == "directory") {
        QVERIFY(QDir(dir.path()).mkdir("doc.flajson"));
    } else {
        // Valid, and larger than the limit only through its padding.
        const QByteArray padded = "{\"frameRate\":24,\"anims\":[" + animJson("a", 3, "a.png") + "]}"
                                  + QByteArray(int(limit), ' ');
        // With the limit at 1000, the 1000 spaces alone reach it and the JSON text in front of
        // them takes the file past it. The text itself is far shorter than that, so nothing but
        // the size can be the reason for the refusal.
        QVERIFY(testsupport::writeFile(docPath, padded));
    }

    FlashDataParser parser;
    MessageCapture log;
    // A load that opened the FIFO waits there for a writer: the guard lets it go once the
    // test has seen whether the load returned.
    std::atomic_bool loaded{true};
    // Set after loaded in the thread, so once this reads true the result of the load is final.
    // loaded starts as true so that a refusal has to come from reload itself.
    std::atomic_bool returned{false};
    // The load runs in a thread of its own because opening a FIFO for reading blocks until a
    // writer appears; on the test's thread, that would hang the whole run in place of failing one
    // row.
    std::thread load([&] {
        loaded = parser.reload({"doc"}, dir.path().toStdString(), 1.0f, false);
        returned = true;
    });
    // Waits up to five seconds and remembers the outcome without checking it yet, because the
    // thread must be released and joined first.
    const bool inTime = QTest::qWaitFor([&] { return returned.load(); }, 5000);
    if (kind == "fifo") {
        // A non-blocking open for writing succeeds only while a reader has the FIFO open or waits
        // to open it. If the load refused the file without opening it, the call fails with -1,
        // which is the expected case and no error. Closing the descriptor at once gives a waiting
        // reader its end of file.
        const int fd = ::open(QFile::encodeName(docPath).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    // The join comes before every check that can leave the function: destroying a std::thread that
    // is still joinable terminates the program. It also keeps parser and dir alive for as long as
    // the load uses them.
    load.join();
    QVERIFY2(inTime, "the load did not return");
    QVERIFY(!loaded);
    QVERIFY(!parser.isInitOk());
    const QStringList lines = flashLines(log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(docPath), qPrintable(lines.first()));
}

// Documents load in the order given, and the first failure ends the load. What "good" brought
// stays visible in getAnims, "late" behind the failure is not read, and play refuses even the
// animation that is there, because the load as a whole did not succeed.
void DocumentModelTest::failedDocumentKeepsEarlierOnes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(
        testsupport::writeDocument(dir.path(), "good",
                                   "{\"frameRate\":10,\"anims\":[" + animJson("walk", 4, "w.png") + "]}"));
    QVERIFY(testsupport::writeDocument(dir.path(), "bad", R"({"frameRate":"fast"})"));
    QVERIFY(
        testsupport::writeDocument(dir.path(), "late", "{\"anims\":[" + animJson("run", 4, "r.png") + "]}"));

    FlashDataParser parser;
    QVERIFY(!parser.reload({"good", "bad", "late"}, dir.path().toStdString(), 1.0f, false));
    QVERIFY(!parser.isInitOk());
    QVERIFY(findAnim(parser.getAnims(), "walk"));
    QVERIFY(!findAnim(parser.getAnims(), "run"));
    QVERIFY(!parser.play({"walk"}, 1, 0, 3, false));
}

// The same parser object is used for both loads, so a failure must not leave a mark that blocks
// the next one. Afterwards the highest index is 3, from a frameMaxNum of 4.
void DocumentModelTest::recoversAfterRejectedDocument()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(testsupport::writeDocument(dir.path(), "bad", R"({"anims":[{"layers":[{"frames":["k"]}]}]})"));
    QVERIFY(
        testsupport::writeDocument(dir.path(), "good",
                                   "{\"frameRate\":10,\"anims\":[" + animJson("walk", 4, "w.png") + "]}"));

    FlashDataParser parser;
    QVERIFY(!parser.reload({"bad"}, dir.path().toStdString(), 1.0f, false));
    QVERIFY(parser.reload({"good"}, dir.path().toStdString(), 1.0f, false));
    QVERIFY(parser.isInitOk());
    QCOMPARE(parser.getMaxFrameIndex(), 3u);
    QVERIFY(parser.play({"walk"}, 1, 0, 3, false));
}

// documents: one "anims" array text per document, loaded together in this order.
void DocumentModelTest::maxFrameIndex_data()
{
    // The expected value is the largest frameMaxNum of the load minus one, regardless of the order
    // of animations or how they are spread over documents: 10 and 25 give 24.
    QTest::addColumn<QStringList>("documents");
    QTest::addColumn<uint>("expected");

    QTest::newRow("frames: 10 then 25")
        << QStringList{R"([{"animName":"a","frameMaxNum":10},{"animName":"b","frameMaxNum":25}])"} << 24u;
    QTest::newRow("frames: 25 then 10")
        << QStringList{R"([{"animName":"a","frameMaxNum":25},{"animName":"b","frameMaxNum":10}])"} << 24u;
    QTest::newRow("frames: 10 and 25 in two documents")
        << QStringList{R"([{"animName":"a","frameMaxNum":10}])", R"([{"animName":"b","frameMaxNum":25}])"}
        << 24u;
    // The index is unsigned, so taking one from zero would wrap to 4294967295. The rows with zero
    // or no frames pin the result to 0 instead, which makes it the same as for an animation of one
    // frame.
    QTest::newRow("frames: zero") << QStringList{R"([{"animName":"a","frameMaxNum":0}])"} << 0u;
    QTest::newRow("frames: missing") << QStringList{R"([{"animName":"a"}])"} << 0u;
    QTest::newRow("frames: zero beside 10")
        << QStringList{R"([{"animName":"a","frameMaxNum":10},{"animName":"b","frameMaxNum":0}])"} << 9u;
    QTest::newRow("frames: one") << QStringList{R"([{"animName":"a","frameMaxNum":1}])"} << 0u;
}

void DocumentModelTest::maxFrameIndex()
{
    QFETCH(QStringList, documents);
    QFETCH(uint, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList names;
    for (int i = 0; i < documents.size(); ++i) {
        // The documents are written as d0, d1 and so on, and names keeps the row's order, which is
        // the order in which they are loaded.
        names << QString("d%1").arg(i);
        QVERIFY(testsupport::writeDocument(dir.path(), names.last(),
                                           "{\"frameRate\":10,\"anims\":" + documents[i].toUtf8() + "}"));
    }

    FlashDataParser parser;
    QVERIFY(parser.reload(toStd(names), dir.path().toStdString(), 1.0f, false));
    QCOMPARE(parser.getMaxFrameIndex(), expected);
    // A reload of another package starts the count again.
    QVERIFY(
        testsupport::writeDocument(dir.path(), "small", R"({"anims":[{"animName":"s","frameMaxNum":2}]})"));
    QVERIFY(parser.reload({"small"}, dir.path().toStdString(), 1.0f, false));
    // The second package has two frames, so a maximum carried over from the first would show up
    // here as 24 or 9 in the rows with higher counts.
    QCOMPARE(parser.getMaxFrameIndex(), 1u);
}

void DocumentModelTest::missingMembers_data()
{
    // Every row must load successfully. interval is one divided by frameRate, so 25 gives 0.04 and
    // 4 gives 0.25.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<double>("interval");
    QTest::addColumn<int>("animCount");
    QTest::addColumn<QStringList>("names"); // animations the parser must find by name

    // Without a frameRate the interval is infinite, so code that uses getFrameInterval has to cope
    // with a value that no elapsed time reaches.
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("missing: everything") << QByteArray("{}") << inf << 0 << QStringList();
    // The listed a.png has no file behind it, and the load succeeds all the same: a texture that
    // cannot be found is no reason to reject a document.
    QTest::newRow("missing: anims") << QByteArray(R"({"frameRate":25,"textures":["a.png"]})") << 0.04 << 0
                                    << QStringList();
    QTest::newRow("missing: textures")
        << QByteArray(R"({"frameRate":4,"anims":[{"animName":"a"}]})") << 0.25 << 1 << QStringList{"a"};
    // The animation is not dropped. It is stored under the empty string, and looking up "" finds
    // it.
    QTest::newRow("missing: animName stores the empty name")
        << QByteArray(R"({"frameRate":4,"anims":[{"frameMaxNum":2}]})") << 0.25 << 1 << QStringList{""};
    // "a" has a layer without frames and "b" has no layers at all. Both count as animations, and
    // both end up without a frame map.
    QTest::newRow("missing: layers and frames")
        << QByteArray(R"({"frameRate":4,"anims":[{"animName":"a","layers":[{}]},{"animName":"b"}]})") << 0.25
        << 2 << QStringList{"a", "b"};
    QTest::newRow("comments: allowed")
        << QByteArray("// exported\n{\"frameRate\":4 /* fps */}") << 0.25 << 0 << QStringList();
}

void DocumentModelTest::missingMembers()
{
    QFETCH(QByteArray, document);
    QFETCH(double, interval);
    QFETCH(int, animCount);
    QFETCH(QStringList, names);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(testsupport::writeDocument(dir.path(), "doc", document));
    FlashDataParser parser;
    QVERIFY(parser.reload({"doc"}, dir.path().toStdString(), 1.0f, false));
    QVERIFY(parser.isInitOk());
    QVERIFY(!parser.isPaused());
    QCOMPARE(parser.getFrameInterval(), interval);
    QCOMPARE(int(parser.getAnims().size()), animCount);
    for (const auto& entry : parser.getAnims()) {
        QVERIFY(entry.second);
        // The map pointer itself is null here, not a pointer to an empty map, so any reader must
        // test it before use, as frameKeys does.
        QVERIFY2(!entry.second->frameItems, "an animation without records has a frame map");
    }
    for (const QString& name : names)
        QVERIFY2(findAnim(parser.getAnims(), name.toStdString()),
                 qPrintable("no animation \"" + name + "\""));
}

// Covers the two ways a name can repeat: "walk" in two documents of one load, and "run" twice
// within one document. Four animations go in and two remain.
void DocumentModelTest::sameAnimationNameLaterReplaces()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(testsupport::writeDocument(dir.path(), "d1",
                                       "{\"anims\":[" + animJson("walk", 10, "first.png") + "]}"));
    QVERIFY(testsupport::writeDocument(dir.path(), "d2",
                                       "{\"anims\":[" + animJson("walk", 25, "second.png") + "]}"));
    QVERIFY(testsupport::writeDocument(dir.path(), "one",
                                       "{\"anims\":[" + animJson("run", 3, "early.png") + ","
                                           + animJson("run", 5, "late.png") + "]}"));

    FlashDataParser parser;
    QVERIFY(parser.reload({"d1", "d2", "one"}, dir.path().toStdString(), 1.0f, false));
    QCOMPARE(parser.getAnims().size(), std::size_t(2));
    const Anim* walk = findAnim(parser.getAnims(), "walk");
    QVERIFY(walk);
    QCOMPARE(walk->frameMaxNum, 25u);
    // Checking the texture besides frameMaxNum shows that the records were replaced too. Had they
    // been merged in layer order, first.png would still stand at the front of the frame.
    QCOMPARE(frameOf(parser, "walk", 0)->front()->texName, std::string("second.png"));
    const Anim* run = findAnim(parser.getAnims(), "run");
    QVERIFY(run);
    QCOMPARE(run->frameMaxNum, 5u);
    QCOMPARE(frameOf(parser, "run", 0)->front()->texName, std::string("late.png"));
}

// A tween moves in equal steps towards the next keyframe over its duration: K1 goes from 0 to 10
// in two frames, so frame 1 shows 0 + 10 * 1/2 = 5. The last keyframe of several tweens towards
// itself and stays at 20 on frames 4 and 5. The lone keyframe of layer 2 tweens towards zero and
// shows 8, then 4.
void DocumentModelTest::layersAndLookahead()
{
    // Layer 1 tweens K1 -> K2 -> K3 -> K3; layer 2 has one tweened keyframe (towards null);
    // layer 3 has two untweened keyframes on the same frame.
    const QByteArray document(
        R"({"frameRate":10,"anims":[{"animName":"a","frameMaxNum":6,"layers":[)"
        R"({"frames":[{"frameIndex":0,"duration":2,"isTween":true,"texName":"k","x":0},)"
        R"({"frameIndex":2,"duration":2,"isTween":true,"texName":"k","x":10},)"
        R"({"frameIndex":4,"duration":2,"isTween":true,"texName":"k","x":20}]},)"
        R"({"frames":[{"frameIndex":0,"duration":2,"isTween":true,"texName":"solo","x":8}]},)"
        R"({"frames":[{"frameIndex":0,"duration":1,"texName":"p"},)"
        R"({"frameIndex":0,"duration":1,"texName":"q"}]}]}]})");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(testsupport::writeDocument(dir.path(), "doc", document));
    FlashDataParser parser;
    QVERIFY(parser.reload({"doc"}, dir.path().toStdString(), 1.0f, false));

    const struct
    {
        int frame;
        QStringList names;
        QList<float> xs;
    } frames[] = {
        {0, {"k", "solo", "p", "q"}, {0, 8, 0, 0}},
        {1, {"k", "solo"}, {5, 4}},
        {2, {"k"}, {10}},
        {3, {"k"}, {15}},
        {4, {"k"}, {20}},
        {5, {"k"}, {20}},
    };
    for (const auto& f : frames) {
        const FrameItemList* items = frameOf(parser, "a", f.frame);
        QVERIFY(items);
        QStringList names;
        QList<float> xs;
        // The order of the list is part of what is compared: layer by layer, and within a layer in
        // the order of its keyframes. Two keyframes on the same frame both stay, so frame 0 ends
        // with "p" and "q".
        for (const FrameItem* item : *items) {
            names << QString::fromStdString(item->texName);
            xs << item->x;
        }
        QCOMPARE(names, f.names);
        QCOMPARE(xs, f.xs);
    }
    // The records cover frames 0 to 5. A frame on either side of them yields null, not an empty
    // list.
    QVERIFY(!frameOf(parser, "a", 6));
    QVERIFY(!frameOf(parser, "a", -1));
}

void DocumentModelTest::manyLayers_data()
{
    QTest::addColumn<bool>("growing");   // layer l covers 1000 + l frames, untweened
    QTest::addColumn<QString>("wrongX"); // "x" of the keyframe of layer 700, when set
    QTest::newRow("order: 1000 tweened layers") << false << QString();
    QTest::newRow("limit: 1000 layers that together go over") << true << QString();
    // By layer 700 the loader has dealt with 700 good layers, so the failure hits a load well
    // under way and the message still has to name the member at fault.
    QTest::newRow("type: x of layer 700 a string") << false << QStringLiteral("\"1\"");
}

void DocumentModelTest::manyLayers()
{
    QFETCH(bool, growing);
    QFETCH(QString, wrongX);

    // Layer l tweens "x" from l to l + 4 over frames 0 to 3 with texture t(l % 7) and mark
    // m(l), then holds l + 4 on frame 4.
    const int layers = 1000;
    QByteArray document = R"({"frameRate":10,"textures":["t0","t1","t2","t3","t4","t5","t6"],)"
                          R"("anims":[{"animName":"a","frameMaxNum":5,"layers":[)";
    std::size_t total = 0;
    int overAt = -1; // the layer whose keyframe takes the load past its limit
    for (int l = 0; l < layers; ++l) {
        // Seven textures are shared out in turn, so layer 10 uses t3. Neighbouring layers differ
        // in texture, and a swapped pair of records would be noticed.
        const QString tex = QStringLiteral("t%1").arg(l % 7);
        // wrongX goes into the JSON as it stands, which is why the row supplies its own quotes to
        // make the value a string.
        const QString x = l == 700 && !wrongX.isEmpty() ? wrongX : QString::number(l);
        QString frames;
        if (growing) {
            // Repeats the loader's count to predict where it gives up. All 1000 layers together
            // ask for 1000 * 1000 + 499500 = 1,499,500 records; if the limit were raised to that
            // or more, overAt would stay -1 and the load would succeed, failing the row.
            total += std::size_t(1000 + l);
            if (overAt < 0 && total > kMaxFrameItemsPerLoad)
                overAt = l;
            frames = QStringLiteral(R"({"frameIndex":0,"duration":%1,"texName":"%2","x":%3})")
                         .arg(1000 + l)
                         .arg(tex, x);
        } else {
            // The second keyframe sits at frame 4 with x = l + 4, so the tween gains exactly 1 per
            // frame. Layer 10 shows 10, 11, 12 and 13, then holds 14, which lets the checks below
            // use l + frame for every frame. The second keyframe carries no mark.
            frames = QStringLiteral(R"({"frameIndex":0,"duration":4,"isTween":true,"texName":"%1","x":%2,)"
                                    R"("mark":"m%3"},{"frameIndex":4,"duration":1,"texName":"%1","x":%4})")
                         .arg(tex, x)
                         .arg(l)
                         .arg(l + 4);
        }
        document += QByteArray(l ? "," : "") + R"({"frames":[)" + frames.toUtf8() + "]}";
    }
    document += "]}]}";

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(testsupport::writeDocument(dir.path(), "doc", document));
    QVERIFY(QDir(dir.path()).mkpath("doc"));
    QImage texture(4, 4, QImage::Format_ARGB32);
    texture.fill(Qt::red);
    // The texture names have no suffix from which Qt could tell the image format, so it is passed
    // explicitly.
    for (int t = 0; t < 7; ++t)
        QVERIFY(texture.save(dir.path() + QStringLiteral("/doc/t%1").arg(t), "PNG"));
    FlashDataParser parser;
    MessageCapture log;
    // The result is kept and checked later, so that the guard declared next is in place before any
    // check can return. Declared after dir, parser and log, the guard also runs before they are
    // destroyed.
    const bool loaded = parser.reload({"doc"}, dir.path().toStdString(), 1.0f, false);
    // The texture pass the load started ends before the folder goes, so that it neither logs
    // about files deleted under it nor into the next row's message capture.
    const auto settle = qScopeGuard([&parser] { parser.getTextureThread()->wait(10000); });

    const QStringList lines = flashLines(log);
    if (growing || !wrongX.isEmpty()) {
        // The load fails, and says at which keyframe or member.
        QVERIFY(!loaded);
        QCOMPARE(lines.size(), 1);
        // Each growing layer has its own duration, so the number in the message identifies the
        // layer that went over. The other text has backslashes before its quotes because QDebug
        // escapes quotes inside a QString.
        const QString why = growing ? QStringLiteral("(keyframe at frame 0, duration %1)").arg(1000 + overAt)
                                    : QStringLiteral("member \\\"x\\\"");
        QVERIFY2(lines.first().contains(why), qPrintable(lines.first()));
        return;
    }
    QVERIFY(loaded);
    QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    for (int frame = 0; frame < 5; ++frame) {
        const FrameItemList* items = frameOf(parser, "a", frame);
        QVERIFY(items);
        QCOMPARE(int(items->size()), layers);
        for (int l = 0; l < layers; ++l) {
            // The position in the list equals the layer number on every frame, so this checks the
            // drawing order of all 1000 layers and not merely that the records exist.
            const FrameItem* item = (*items)[std::size_t(l)];
            QCOMPARE(item->texName, "t" + std::to_string(l % 7));
            // The document lists t0 to t6 in order and the parser is new, so a texture's handle is
            // the number in its name.
            QCOMPARE(DocumentModel::textureOf(item), l % 7);
            QCOMPARE(item->x, float(l + frame));
            // A mark belongs to the first frame of its keyframe. Frames 1 to 3 come from the same
            // keyframe but carry an empty text, so a mark is met once per pass, not on each frame
            // it spans.
            QCOMPARE(item->mark, frame == 0 ? "m" + std::to_string(l) : std::string());
        }
    }
    // The map has one entry per frame, however many layers draw on it: 5000 records share five
    // keys.
    QCOMPARE(frameKeys(parser), std::size_t(5));
}

// Both documents list t.png, red in d1 and blue in d2. A texture is known by its name alone across
// a load, and the name stays with the folder that registered it first; records of d2 that use it
// therefore show the red image.
void DocumentModelTest::sharedTextureNameFirstFolderWins()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(testsupport::writeTexture(dir.path(), "d1", "t.png", QSize(4, 4), Qt::red));
    QVERIFY(testsupport::writeTexture(dir.path(), "d2", "t.png", QSize(4, 4), Qt::blue));
    QVERIFY(testsupport::writeTexture(dir.path(), "d2", "only2.png", QSize(4, 4), Qt::green));
    QVERIFY(testsupport::writeDocument(dir.path(), "d1",
                                       "{\"textures\":[\"t.png\"],\"anims\":[" + animJson("a", 1, "t.png")
                                           + "]}"));
    QVERIFY(testsupport::writeDocument(dir.path(), "d2",
                                       "{\"textures\":[\"t.png\",\"only2.png\"],\"anims\":["
                                           + animJson("b", 1, "t.png") + "]}"));

    FlashDataParser parser;
    QVERIFY(parser.reload({"d1", "d2"}, dir.path().toStdString(), 1.0f, false));
    vFlashThread* textures = parser.getTextureThread();
    // Waiting for only2.png as well matters: it is listed by the second document behind its own
    // t.png, so once it is there a later blue image replacing the red one would have had its
    // chance to show.
    QTRY_VERIFY2_WITH_TIMEOUT(!textures->getPixmap("t.png").isNull()
                                  && !textures->getPixmap("only2.png").isNull(),
                              "textures not decoded within 5 s", 5000);
    const QImage shared = textures->getPixmap("t.png").toImage();
    QVERIFY2(nearColour(shared.pixel(1, 1), QColor(Qt::red), 2), "t.png is not the first document's image");
    QVERIFY(nearColour(textures->getPixmap("only2.png").toImage().pixel(1, 1), QColor(Qt::green), 2));
}

void DocumentModelTest::packageDirWithTrailingSlash()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(testsupport::writeTexture(dir.path(), "doc", "t.png", QSize(2, 2), Qt::red));
    QVERIFY(testsupport::writeDocument(dir.path(), "doc", R"({"textures":["t.png"]})"));

    FlashDataParser parser;
    // The directory is handed over with a slash at its end. Both the document path and the texture
    // path are built from it, and the decoded image shows that both still lead to the files.
    QVERIFY(parser.reload({"doc"}, (dir.path() + "/").toStdString(), 1.0f, false));
    QTRY_VERIFY2_WITH_TIMEOUT(!parser.getTextureThread()->getPixmap("t.png").isNull(),
                              "texture not decoded within 5 s", 5000);
}

// A real image waits where each refused name would lead, so a registration would show.
// %ABS% stands for an absolute directory outside the package.
void DocumentModelTest::unsafeTextureNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");

    QTest::newRow("unsafe: parent of the folder") << "../outside.png" << true;
    QTest::newRow("unsafe: parent in the middle") << "sub/../../outside.png" << true;
    // Each pair of backslashes is one in the name. On a POSIX system a backslash is an ordinary
    // character in file names, so the file system would not treat this as a way out of the folder;
    // the refusal has to come from looking at the name.
    QTest::newRow("unsafe: parent with backslashes") << "sub\\..\\..\\outside.png" << true;
    QTest::newRow("unsafe: only dots") << ".." << true;
    // This leads back to the texture folder itself and not above it, but a component ".." is
    // refused wherever it stands.
    QTest::newRow("unsafe: trailing parent") << "sub/.." << true;
    QTest::newRow("unsafe: absolute") << "%ABS%/outside.png" << true;
    QTest::newRow("unsafe: leading backslash") << "\\outside.png" << true;
    // On a POSIX system this is a plain file name, and the test does save an image under it inside
    // the folder. The refusal therefore rests on the form of the name, not on where it would lead
    // here.
    QTest::newRow("unsafe: drive letter") << "C:outside.png" << true;
    QTest::newRow("unsafe: drive letter and slash") << "d:/outside.png" << true;
    // Dots matter only when ".." makes up a whole component. Inside a longer name, or as three
    // dots, they are accepted, so a plain search for ".." in the text would fail these rows.
    QTest::newRow("safe: dots inside names") << "..a..png" << false;
    QTest::newRow("safe: subfolder") << "sub/inside.png" << false;
    QTest::newRow("safe: current folder") << "./inside.png" << false;
    QTest::newRow("safe: three dots") << ".../inside.png" << false;
}

void DocumentModelTest::unsafeTextureNames()
{
    QFETCH(QString, name);
    QFETCH(bool, refused);

    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QVERIFY(dir.isValid() && elsewhere.isValid());
    name.replace("%ABS%", elsewhere.path());
    const QString folder = dir.path() + "/doc";
    // The sub folder must exist, or a path such as sub/../../outside.png would not resolve on disk
    // and the image could not be put where the name leads.
    QVERIFY(QDir().mkpath(folder + "/sub"));
    QImage image(3, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QString target = QDir::isAbsolutePath(name) ? name : folder + "/" + name;
    // Names that end in ".." stand for a directory, so there is no file to save for them.
    if (!name.endsWith("..")) {
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        QVERIFY2(image.save(target, "PNG"), qPrintable(target));
    }
    QVERIFY(testsupport::writeTexture(dir.path(), "doc", "after.png", QSize(2, 2), Qt::blue));

    // A backslash must be doubled to survive JSON: sub\.. is written as sub\\.. and read back as
    // the original. The copy is escaped while name keeps the plain form for the comparisons below.
    const QByteArray nameJson = QByteArray(name.toUtf8()).replace("\\", "\\\\");
    QVERIFY(testsupport::writeDocument(dir.path(), "doc",
                                       "{\"textures\":[\"" + nameJson
                                           + "\",\"after.png\"],"
                                             "\"anims\":["
                                           + animJson("a", 1, QString::fromUtf8(nameJson)) + "]}"));

    FlashDataParser parser;
    MessageCapture log;
    // A refused texture name does not fail the load; the document stays usable without that image.
    QVERIFY(parser.reload({"doc"}, dir.path().toStdString(), 1.0f, false));
    QVERIFY(parser.isInitOk());
    vFlashThread* textures = parser.getTextureThread();
    // The pass decodes in registration order: once after.png is there, name has had its turn.
    QTRY_VERIFY2_WITH_TIMEOUT(!textures->getPixmap("after.png").isNull(), "after.png not decoded within 5 s",
                              5000);

    const QStringList lines = flashLines(log);
    if (refused) {
        QVERIFY2(textures->getPixmap(name).isNull(), "a refused name was loaded");
        QCOMPARE(lines.size(), 1);
        // The name is compared in the form QDebug gives it, since the logged line has its
        // backslashes doubled.
        QVERIFY2(lines.first().contains(asLogged(name)), qPrintable(lines.first()));
        // Its items stay in the frame and simply have no image.
        QCOMPARE(frameOf(parser, "a", 0)->front()->texName, name.toStdString());
    } else {
        // The image is found under the name exactly as the document spells it, so "./inside.png"
        // is not shortened to "inside.png" as a key.
        QVERIFY2(!textures->getPixmap(name).isNull(), "a safe name was not loaded");
        QCOMPARE(lines.size(), 0);
    }
}

// Every record carries the handle of its texture: the order in which the loader was handed the
// texture, counted once per name, across the documents of a load.
void DocumentModelTest::textureHandles_data()
{
    QTest::addColumn<QStringList>("textures");       // of the first document
    QTest::addColumn<QStringList>("secondTextures"); // of a second document, none: one document
    QTest::addColumn<QString>("used");               // the texName of the record of animation "a"
    QTest::addColumn<QStringList>("registered");     // names handed to the loader, in order
    QTest::addColumn<int>("handle");

    QTest::newRow("order: the first listed is handle 0")
        << QStringList{"a.png", "b.png"} << QStringList() << "a.png" << QStringList{"a.png", "b.png"} << 0;
    QTest::newRow("order: the second listed is handle 1")
        << QStringList{"a.png", "b.png"} << QStringList() << "b.png" << QStringList{"a.png", "b.png"} << 1;
    // The second document lists c.png and then a.png again. a.png keeps handle 0 and c.png takes
    // the next free one, 2, so three names are registered out of four listed.
    QTest::newRow("documents: a name listed again takes no second handle")
        << QStringList{"a.png", "b.png"} << QStringList{"c.png", "a.png"} << "c.png"
        << QStringList{"a.png", "b.png", "c.png"} << 2;
    // Animation "a" comes from the first document, while its texture is listed by the second. The
    // handle is expected after the whole load, so it cannot be settled for good when the record is
    // built.
    QTest::newRow("documents: a record finds a texture of another document")
        << QStringList{"a.png"} << QStringList{"z.png"} << "z.png" << QStringList{"a.png", "z.png"} << 1;
    QTest::newRow("none: a texture not listed")
        << QStringList{"a.png"} << QStringList() << "ghost.png" << QStringList{"a.png"} << -1;
    // The refused name takes no number either: a.png is the sole entry, and the record that uses
    // ../x.png keeps -1.
    QTest::newRow("none: a name outside its folder is not handed over")
        << QStringList{"../x.png", "a.png"} << QStringList() << "../x.png" << QStringList{"a.png"} << -1;
    QTest::newRow("none: the empty name")
        << QStringList{"", "a.png"} << QStringList() << "" << QStringList{"a.png"} << -1;
}

void DocumentModelTest::textureHandles()
{
    QFETCH(QStringList, textures);
    QFETCH(QStringList, secondTextures);
    QFETCH(QString, used);
    QFETCH(QStringList, registered);
    QFETCH(int, handle);

    // Turns the names into the inside of a JSON array, so a.png and b.png become "a.png","b.png".
    // The names are not escaped, so a row must not use quotes or backslashes.
    const auto listOf = [](const QStringList& names) {
        QStringList quoted;
        for (const QString& name : names)
            quoted << "\"" + name + "\"";
        return quoted.join(',').toUtf8();
    };
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // "a" draws its record on frames 0 to 2, "b" of the second document on frame 0.
    QByteArray first = "{\"frameRate\":4,\"textures\":[" + listOf(textures) + "],\"anims\":["
                       + QString(R"({"animName":"a","frameMaxNum":3,"layers":[{"frames":[)"
                                 R"({"frameIndex":0,"duration":3,"texName":"%1","alpha":255}]}]}]})")
                             .arg(used)
                             .toUtf8();
    QVERIFY(testsupport::writeDocument(dir.path(), "one", first));
    std::vector<std::string> names{"one"};
    if (!secondTextures.isEmpty()) {
        QVERIFY(testsupport::writeDocument(dir.path(), "two",
                                           "{\"textures\":[" + listOf(secondTextures) + "],\"anims\":["
                                               + animJson("b", 1, "a.png") + "]}"));
        names.push_back("two");
    }

    DocumentModel model;
    QStringList handedOver;
    int listed = 0;
    // The hooks stand in for the loader and record what it would be handed, so no image files are
    // needed. They hold references to handedOver and listed, which must outlive the load.
    const DocumentModel::TextureHooks hooks{[&](const QString& name, const QString&) { handedOver << name; },
                                            [&] { ++listed; }};
    QVERIFY(model.load(names, dir.path().toStdString(), hooks));
    QCOMPARE(handedOver, registered);
    QCOMPARE(listed, int(names.size())); // once per document, before its animations
    QCOMPARE(int(model.textureNames().size()), registered.size());
    // The keyframe lasts three frames, and the record of each one has to carry the handle, not
    // just the first.
    for (int frame = 0; frame < 3; ++frame) {
        const FrameItemList* items = findFrameItems(model.anim("a"), frame);
        QVERIFY(items && items->size() == 1);
        QCOMPARE(DocumentModel::textureOf(items->front()), handle);
    }
    // Closes the circle: the handle is an index into textureNames and must lead back to the name
    // the record uses. The rows with -1 have nothing to look up.
    if (handle >= 0)
        QCOMPARE(model.textureNames()[std::size_t(handle)], used);
}

// The loader forgets its textures at a clear: the handles start over with it, and only then.
void DocumentModelTest::textureHandlesAfterClear()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(testsupport::writeDocument(dir.path(), "one",
                                       "{\"textures\":[\"a.png\"],\"anims\":[" + animJson("a", 1, "a.png")
                                           + "]}"));
    QVERIFY(testsupport::writeDocument(dir.path(), "two",
                                       "{\"textures\":[\"b.png\"],\"anims\":[" + animJson("b", 1, "b.png")
                                           + "]}"));
    DocumentModel model;
    // Hooks without any handler set are accepted, so a model can load without a texture loader
    // behind it.
    const DocumentModel::TextureHooks none;
    QVERIFY(model.load({"one"}, dir.path().toStdString(), none));
    QVERIFY(model.load({"two"}, dir.path().toStdString(), none));
    QCOMPARE(DocumentModel::textureOf(findFrameItems(model.anim("b"), 0)->front()), 1);
    model.clearTextures();
    QVERIFY(model.load({"two"}, dir.path().toStdString(), none));
    QCOMPARE(DocumentModel::textureOf(findFrameItems(model.anim("b"), 0)->front()), 0);
    QCOMPARE(model.textureNames(), std::vector<QString>{"b.png"});
}

// documents: names given to reload; play: names played first (none: no play);
// folder and texture: the expected result, empty when none.
void DocumentModelTest::imageFileName_data()
{
    QTest::addColumn<QStringList>("documents");
    QTest::addColumn<QStringList>("play");
    QTest::addColumn<int>("frame");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("texture");

    QTest::newRow("before play: first document name")
        << QStringList{"walk", "other"} << QStringList() << 3 << "walk"
        << "top.png";
    // With nothing played, the first document's name serves as the animation name. "other"
    // contains just "x", and the second document is not tried, so the result is empty although
    // "walk" has an image on this frame.
    QTest::newRow("before play: first document has no such animation")
        << QStringList{"other", "walk"} << QStringList() << 3 << ""
        << "";
    // The folder in the result is the name of the played animation: "run" lives in document
    // "walk", yet the path reads run/r.png.
    QTest::newRow("play: the first played animation names the folder")
        << QStringList{"walk"} << QStringList{"run", "walk"} << 0 << "run"
        << "r.png";
    // The documents do contain an unnamed animation, with u.png on frame 0, but an empty played
    // name selects the document's name and not that animation.
    QTest::newRow("play: empty first name falls back to the document")
        << QStringList{"walk"} << QStringList{""} << 3 << "walk"
        << "top.png";
    // Frame 3 has top.png from the first layer and below.png from the second. One name is
    // returned, that of the first record.
    QTest::newRow("frame: only the first element")
        << QStringList{"walk"} << QStringList{"walk"} << 3 << "walk"
        << "top.png";
    QTest::newRow("frame: without items") << QStringList{"walk"} << QStringList{"walk"} << 1 << ""
                                          << "";
    QTest::newRow("frame: past the animation") << QStringList{"walk"} << QStringList{"walk"} << 400 << ""
                                               << "";
    QTest::newRow("frame: negative without items") << QStringList{"walk"} << QStringList{"walk"} << -1 << ""
                                                   << "";
    // Negative frames are ordinary keys when a document fills them, so -2 has an image while -1
    // has none; the query must not reject a frame for its sign.
    QTest::newRow("frame: negative from the document")
        << QStringList{"walk"} << QStringList{"walk"} << -2 << "walk"
        << "neg.png";
}

void DocumentModelTest::imageFileName()
{
    QFETCH(QStringList, documents);
    QFETCH(QStringList, play);
    QFETCH(int, frame);
    QFETCH(QString, folder);
    QFETCH(QString, texture);
    QVERIFY(writeFileNameDocuments());
    const QTemporaryDir& dir = fileNames;

    FlashDataParser parser;
    QVERIFY(parser.reload(toStd(documents), dir.path().toStdString(), 1.0f, false));
    if (!play.isEmpty())
        QVERIFY(parser.play(toStd(play), 1, 0, 3, false));

    // Counted after play, so that the comparison at the end concerns the query alone.
    const std::size_t keysBefore = frameKeys(parser);
    // An empty folder in a row stands for no result. QCOMPARE treats a null and an empty QString
    // as equal, so either is accepted.
    const QString expected = folder.isEmpty()
                                 ? QString()
                                 : dir.path() + QDir::separator() + folder + QDir::separator() + texture;
    QCOMPARE(parser.getImageFileName(frame), expected);
    QCOMPARE(frameKeys(parser), keysBefore); // the query never inserts
}

// The documents are on disk, so the empty answers come from the parser's state and not from
// missing files. The first query runs before any load, the second after a load without names,
// which fails.
void DocumentModelTest::imageFileNameWithNothingLoaded()
{
    QVERIFY(writeFileNameDocuments());
    const QTemporaryDir& dir = fileNames;
    FlashDataParser parser;
    QCOMPARE(parser.getImageFileName(0), QString());
    QVERIFY(!parser.reload({}, dir.path().toStdString(), 1.0f, false));
    QCOMPARE(parser.getImageFileName(3), QString());
}

// Called by every row that needs the files, writing the same contents into the shared folder
// again. It stops at the first step that fails, and the callers check the result.
bool DocumentModelTest::writeFileNameDocuments()
{
    return fileNames.isValid() && testsupport::writeDocument(fileNames.path(), "walk", kWalk)
           && testsupport::writeDocument(fileNames.path(), "other", kOther);
}

// The texture tests read QPixmaps, which need a GUI application object; a main without one, such
// as QTEST_GUILESS_MAIN, would not do here.
QTEST_MAIN(DocumentModelTest)
#include "tst_DocumentModel.moc"
