// SPDX-License-Identifier: MIT
#include <marlu/FlashDataParser.h>

#include "TestPackage.h"
#include "TestStrings.h"
#include "document/Anim.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace marlu;
using testsupport::toStd;

namespace {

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
const char* const kOther =
    R"({"anims":[{"animName":"x","frameMaxNum":1,"layers":[{"frames":[{"duration":1,"texName":"x.png"}]}]}]})";

// Sums the frame entries over all loaded animations, so that comparing two calls shows whether
// something was added between them.
std::size_t frameKeys(const FlashDataParser& parser)
{
    std::size_t keys = 0;
    // An animation that is null or has no item container counts as 0; the check comes before the
    // size is read.
    for (const auto& entry : parser.getAnims())
        keys += entry.second && entry.second->frameItems ? entry.second->frameItems->size() : 0;
    return keys;
}

} // namespace

// Checks which texture path the parser reports for a frame: the folder is named after the first
// played animation, or after the first document when there is no such name. Both documents are
// written once into a shared temporary directory, while each row loads them into a parser of its
// own.
class TextureFileNameTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fileName_data();
    void fileName();
    void nothingLoaded();

private:
    // Lives as long as the test object and removes its files when destroyed, so the documents are
    // there for every row.
    QTemporaryDir dir;
};

// Qt Test runs this before the other slots and skips them all if a check here fails.
void TextureFileNameTest::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(testsupport::writeDocument(dir.path(), "walk", kWalk));
    QVERIFY(testsupport::writeDocument(dir.path(), "other", kOther));
}

// documents: names given to reload; play: names played first (none: no play);
// folder and texture: the expected result, empty when none.
void TextureFileNameTest::fileName_data()
{
    QTest::addColumn<QStringList>("documents");
    QTest::addColumn<QStringList>("play");
    QTest::addColumn<int>("frame");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("texture");

    // Without a play the name of the first document, "walk", also serves as the animation name.
    QTest::newRow("before play: first document name")
        << QStringList{"walk", "other"} << QStringList() << 3 << "walk"
        << "top.png";
    // Document "other" holds only animation "x", so the lookup for "other" finds nothing; it does
    // not go on to "walk", which does have a frame 3.
    QTest::newRow("before play: first document has no such animation")
        << QStringList{"other", "walk"} << QStringList() << 3 << ""
        << "";
    // The folder is "run" although the loaded document is "walk": the animation's name goes into
    // the path, and no such folder has to exist.
    QTest::newRow("play: the first played animation names the folder")
        << QStringList{"walk"} << QStringList{"run", "walk"} << 0 << "run"
        << "r.png";
    // The unnamed animation has an item on frame 0 only, so top.png for frame 3 shows that the
    // lookup went to "walk".
    QTest::newRow("play: empty first name falls back to the document")
        << QStringList{"walk"} << QStringList{""} << 3 << "walk"
        << "top.png";
    // Both layers have an item on frame 3; top.png comes from the first layer, and below.png is
    // not reported.
    QTest::newRow("frame: only the first element")
        << QStringList{"walk"} << QStringList{"walk"} << 3 << "walk"
        << "top.png";
    QTest::newRow("frame: without items") << QStringList{"walk"} << QStringList{"walk"} << 1 << ""
                                          << "";
    // Frame 400 lies far past the 4 frames of "walk" and is neither wrapped nor clamped to a valid
    // one.
    QTest::newRow("frame: past the animation") << QStringList{"walk"} << QStringList{"walk"} << 400 << ""
                                               << "";
    QTest::newRow("frame: negative without items") << QStringList{"walk"} << QStringList{"walk"} << -1 << ""
                                                   << "";
    // A negative index is looked up like any other: -2 is in the document and gives its texture,
    // while -1 in the row above gives nothing.
    QTest::newRow("frame: negative from the document")
        << QStringList{"walk"} << QStringList{"walk"} << -2 << "walk"
        << "neg.png";
}

void TextureFileNameTest::fileName()
{
    QFETCH(QStringList, documents);
    QFETCH(QStringList, play);
    QFETCH(int, frame);
    QFETCH(QString, folder);
    QFETCH(QString, texture);

    // A fresh parser for each row keeps the names played in one row from deciding the folder in
    // the next.
    FlashDataParser parser;
    QVERIFY(parser.reload(toStd(documents), dir.path().toStdString(), 1.0f, false));
    if (!play.isEmpty())
        QVERIFY(parser.play(toStd(play), 1, 0, 3, false));

    // Taken after loading and playing, so that a difference later can only come from the query
    // itself, such as a lookup that creates the missing frame 400.
    const std::size_t keysBefore = frameKeys(parser);
    // An empty folder in the row stands for no result. Otherwise the parts are joined with the
    // platform's own separator, so on Windows the text mixes slashes from dir.path() with
    // backslashes.
    const QString expected = folder.isEmpty()
                                 ? QString()
                                 : dir.path() + QDir::separator() + folder + QDir::separator() + texture;
    QCOMPARE(parser.getImageFileName(frame), expected);
    QCOMPARE(frameKeys(parser), keysBefore); // the query never inserts
}

void TextureFileNameTest::nothingLoaded()
{
    FlashDataParser parser;
    QCOMPARE(parser.getImageFileName(0), QString());
    // Reloading with an empty list of documents reports failure, and the query afterwards has to
    // give an empty name just as before any load.
    QVERIFY(!parser.reload({}, dir.path().toStdString(), 1.0f, false));
    QCOMPARE(parser.getImageFileName(3), QString());
}

QTEST_MAIN(TextureFileNameTest)
#include "tst_TextureFileName.moc"
