// SPDX-License-Identifier: MIT
#include <marlu/FlashDataParser.h>

#include "document/Anim.h"
#include "document/KeyframeMembers.h"

#include <json/json.h>

#include <QtTest>

#include <cmath>
#include <sstream>

using namespace marlu;

namespace {

// Turns fixture text into a value; the text null is accepted and gives a null value, which is how
// rows say there is no next keyframe. Malformed text ends the whole run through qFatal, so callers
// never have to handle a half-read value.
Json::Value parseJson(const QByteArray& text)
{
    Json::Reader reader;
    Json::Value value;
    std::istringstream stream(text.toStdString());
    if (!reader.parse(stream, value, true))
        qFatal("fixture is not JSON: %s", text.constData());
    return value;
}

// The bound is inclusive, and a NaN on either side compares false, so it counts as a mismatch.
bool near(double got, double want, double slack)
{
    return std::fabs(got - want) <= slack;
}

// Compares one record with the members of want that are given: x y scaleX scaleY skewX skewY
// (slack 1e-4), alpha255 = alpha * 255 (slack 1e-3), r g b a, texName, mark.
QString mismatch(const FrameItem& item, const Json::Value& want)
{
    const struct
    {
        const char* key;
        float value;
    } floats[] = {{"x", item.x},           {"y", item.y},         {"scaleX", item.scaleX},
                  {"scaleY", item.scaleY}, {"skewX", item.skewX}, {"skewY", item.skewY}};
    // Only members named in want are compared, so a row can state just what it is about. The first
    // difference ends the comparison.
    for (const auto& f : floats) {
        if (want.isMember(f.key) && !near(f.value, want[f.key].asDouble(), 1e-4))
            return QString("%1 is %2, want %3").arg(f.key).arg(f.value).arg(want[f.key].asDouble());
    }
    // The record holds alpha as a fraction of 1, while keyframes use 0 to 255; scaling back lets
    // rows quote keyframe numbers. The slack is narrow enough to tell 127.9 from 127.
    if (want.isMember("alpha255") && !near(item.alpha * 255.0, want["alpha255"].asDouble(), 1e-3))
        return QString("alpha * 255 is %1, want %2").arg(item.alpha * 255.0).arg(want["alpha255"].asDouble());
    const struct
    {
        const char* key;
        // Channels are compared as integers without slack, so a result of 64 where truncation
        // gives 63 is reported.
        int value;
    } channels[] = {{"r", item.color.red()},
                    {"g", item.color.green()},
                    {"b", item.color.blue()},
                    {"a", item.color.alpha()}};
    for (const auto& c : channels) {
        if (want.isMember(c.key) && c.value != want[c.key].asInt())
            return QString("%1 is %2, want %3").arg(c.key).arg(c.value).arg(want[c.key].asInt());
    }
    if (want.isMember("texName") && item.texName != want["texName"].asString())
        return QString("texName is \"%1\"").arg(QString::fromStdString(item.texName));
    if (want.isMember("mark") && item.mark != want["mark"].asString())
        return QString("mark is \"%1\"").arg(QString::fromStdString(item.mark));
    // An empty string means a match, which callers test with isEmpty().
    return QString();
}

// What anim holds against expected (see expand_data); empty when it matches.
QString recordsMismatch(const Anim& anim, const Json::Value& want)
{
    // An empty object asks for more than zero records: the frame map itself must not have been
    // created.
    if (want.empty())
        return anim.frameItems ? "a keyframe that yields nothing created the frame map" : QString();
    if (!anim.frameItems)
        return "no frame map";
    // Equal counts, together with finding each wanted key below, prove that no other frame holds a
    // record.
    if (anim.frameItems->size() != std::size_t(want.size()))
        return QString("%1 frames hold records, want %2").arg(anim.frameItems->size()).arg(want.size());
    for (const std::string& key : want.getMemberNames()) {
        const QString frame = QString::fromStdString(key);
        // Frame keys are JSON member names, hence text; stoi takes negative ones such as "-2" and
        // reaches the largest int, 2147483647.
        const FrameItemList* items = findFrameItems(&anim, std::stoi(key));
        if (!items)
            return QString("no record on frame %1").arg(frame);
        // Exactly one record is required, which also rules out an empty list before front() is
        // dereferenced.
        if (items->size() != 1)
            return QString("%1 records on frame %2").arg(items->size()).arg(frame);
        const QString problem = mismatch(*items->front(), want[key]);
        if (!problem.isEmpty())
            return QString("frame %1: %2").arg(frame, problem);
    }
    return QString();
}

} // namespace

// Runs one table of keyframe pairs through two entry points, expandKeyframe on decoded members and
// FlashDataParser::parseKeyFrame on JSON values, so both are held to the same records. The
// remaining test checks that finishFrames preserves what was expanded before it and still lets
// records be added.
class KeyframeExpansionTest : public QObject
{
    Q_OBJECT

private slots:
    void expand_data();
    void expand();
    // Qt Test finds a slot's rows through the name with _data appended, so this forwarder gives
    // the second entry point the same table.
    void parseKeyFrame_data() { expand_data(); }
    void parseKeyFrame();
    void finishedAnimationKeepsItsRecords_data();
    void finishedAnimationKeepsItsRecords();
};

// current and next are keyframe texts ("null" for none); expected is an object keyed by the
// frames that must hold exactly one record each, and no other frame may hold one.
void KeyframeExpansionTest::expand_data()
{
    // Column names and types must agree with the QFETCH calls in both tests, and each row streams
    // its values in this order.
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("next");
    QTest::addColumn<QByteArray>("expected");

    // Frame n of the span is weighted n / duration. On frame 1 that is 1/4: x = 0 + 10 * 0.25 =
    // 2.5, y = 4 - 4 * 0.25 = 3, scaleX = 1 + 2 * 0.25 = 1.5. The next keyframe's own values are
    // not reached, since frame 4 lies outside the span.
    QTest::newRow("tween: position x 0 to 10 over 4")
        << QByteArray(
               R"({"frameIndex":0,"duration":4,"isTween":true,"texName":"a.png","x":0,"y":4,"scaleX":1})")
        << QByteArray(R"({"frameIndex":4,"duration":1,"x":10,"y":0,"scaleX":3})")
        << QByteArray(R"({"0":{"x":0,"y":4,"scaleX":1,"texName":"a.png"},"1":{"x":2.5,"y":3,"scaleX":1.5},)"
                      R"("2":{"x":5,"y":2,"scaleX":2},"3":{"x":7.5,"y":1,"scaleX":2.5,"texName":"a.png"}})");
    // The plain difference is -340, so the tween goes the short way, +20, in steps of 5. The half
    // turn has to come out as -180 here; the comparison does not treat 180 as equal to it.
    QTest::newRow("tween: skew across 180")
        << QByteArray(R"({"frameIndex":0,"duration":4,"isTween":true,"skewX":170,"skewY":170})")
        << QByteArray(R"({"skewX":-170,"skewY":-170})")
        << QByteArray(R"({"0":{"skewX":170,"skewY":170},"1":{"skewX":175,"skewY":175},)"
                      R"("2":{"skewX":-180,"skewY":-180},"3":{"skewX":-175,"skewY":-175}})");
    // The mirror case: the short way is -20, and the half turn has to come out as +180.
    QTest::newRow("tween: skew across -180")
        << QByteArray(R"({"frameIndex":0,"duration":4,"isTween":true,"skewX":-170,"skewY":0})")
        << QByteArray(R"({"skewX":170,"skewY":0})")
        << QByteArray(R"({"0":{"skewX":-170},"1":{"skewX":-175},"2":{"skewX":180},"3":{"skewX":175}})");
    // The difference of 90 is already the shorter arc, so no wrapping applies: 10 + 90 * 0.25 =
    // 32.5.
    QTest::newRow("tween: plain skew lerp")
        << QByteArray(R"({"frameIndex":0,"duration":4,"isTween":true,"skewX":10,"skewY":-10})")
        << QByteArray(R"({"skewX":100,"skewY":-100})")
        << QByteArray(R"({"0":{"skewX":10,"skewY":-10},"1":{"skewX":32.5,"skewY":-32.5},)"
                      R"("2":{"skewX":55,"skewY":-55},"3":{"skewX":77.5,"skewY":-77.5}})");
    // -180 and 180 point the same way; the shorter arc has no length, so the value stays put.
    QTest::newRow("tween: skew from -180 to 180 stays put")
        << QByteArray(R"({"frameIndex":0,"duration":2,"isTween":true,"skewX":-180,"skewY":180})")
        << QByteArray(R"({"skewX":180,"skewY":-180})")
        << QByteArray(R"({"0":{"skewX":-180,"skewY":180},"1":{"skewX":-180,"skewY":180}})");
    // Channels are cut, not rounded: on frame 1 r is 63.75 and becomes 63, g is 191.25 and becomes
    // 191; on frame 2 both are 127.5 and become 127.
    QTest::newRow("tween: colour truncation")
        << QByteArray(
               R"({"frameIndex":0,"duration":4,"isTween":true,"color":{"r":0,"g":255,"b":10,"a":255}})")
        << QByteArray(R"({"color":{"r":255,"g":0,"b":10,"a":255}})")
        << QByteArray(R"({"0":{"r":0,"g":255,"b":10,"a":255},"1":{"r":63,"g":191,"b":10,"a":255},)"
                      R"("2":{"r":127,"g":127,"b":10,"a":255},"3":{"r":191,"g":63,"b":10,"a":255}})");
    // In a tween, a missing skew counts as 1 and a missing alpha as 255, while position, scale and
    // colour count as 0. Plain keyframes use 0 for all of these, so the two sets of defaults must
    // stay apart.
    QTest::newRow("tween: defaults of missing members")
        << QByteArray(R"({"frameIndex":0,"duration":2,"isTween":true})") << QByteArray(R"({})")
        << QByteArray(R"({"0":{"x":0,"y":0,"scaleX":0,"scaleY":0,"skewX":1,"skewY":1,"alpha255":255,)"
                      R"("r":0,"g":0,"b":0,"a":0,"texName":"","mark":""},)"
                      R"("1":{"skewX":1,"skewY":1,"alpha255":255,"r":0,"a":0}})");
    QTest::newRow("tween: top-level r g b a are not read")
        << QByteArray(R"({"frameIndex":0,"duration":1,"isTween":true,"r":9,"g":9,"b":9,"a":9})")
        << QByteArray(R"(null)") << QByteArray(R"({"0":{"r":0,"g":0,"b":0,"a":0}})");
    QTest::newRow("tween: alpha fraction kept")
        << QByteArray(R"({"frameIndex":0,"duration":2,"isTween":true,"alpha":127.9})")
        << QByteArray(R"({"alpha":127.9})")
        << QByteArray(R"({"0":{"alpha255":127.9},"1":{"alpha255":127.9}})");
    // A null next supplies the tween defaults as the target. Halfway, x goes from 8 towards 0 and
    // gives 4, skewX from 3 towards 1 gives 2, and alpha from 55 towards 255 gives 155. The mark
    // stays on the first frame.
    QTest::newRow("tween: single keyframe, null next")
        << QByteArray(
               R"({"frameIndex":0,"duration":2,"isTween":true,"x":8,"y":-6,"scaleX":2,"scaleY":4,)"
               R"("skewX":3,"skewY":-1,"alpha":55,"color":{"r":100,"g":50,"b":20,"a":200},"mark":"go"})")
        << QByteArray(R"(null)")
        << QByteArray(R"({"0":{"x":8,"y":-6,"scaleX":2,"scaleY":4,"skewX":3,"skewY":-1,"alpha255":55,)"
                      R"("r":100,"g":50,"b":20,"a":200,"mark":"go"},)"
                      R"("1":{"x":4,"y":-3,"scaleX":1,"scaleY":2,"skewX":2,"skewY":0,"alpha255":155,)"
                      R"("r":50,"g":25,"b":10,"a":100,"mark":""}})");
    {
        // With the keyframe as its own target every difference is zero, so frames 3, 4 and 5 hold
        // equal values. The absent skewY is 1 on both sides and stays 1.
        const QByteArray last(R"({"frameIndex":3,"duration":3,"isTween":true,"texName":"t","x":5,"y":6,)"
                              R"("scaleX":2,"skewX":30,"alpha":90,"color":{"r":1,"g":2,"b":3,"a":4}})");
        const QByteArray same(
            R"({"x":5,"y":6,"scaleX":2,"skewX":30,"skewY":1,"alpha255":90,"r":1,"g":2,"b":3,"a":4})");
        QTest::newRow("tween: last keyframe with itself as next")
            << last << last << QByteArray("{\"3\":" + same + ",\"4\":" + same + ",\"5\":" + same + "}");
    }
    // The next keyframe carries nonzero skewX, alpha and r so that any leak from it into a plain
    // keyframe would show against the zeros.
    QTest::newRow("plain: defaults of missing members")
        << QByteArray(R"({"frameIndex":0,"duration":1})") << QByteArray(R"({"skewX":90,"alpha":255,"r":255})")
        << QByteArray(R"({"0":{"x":0,"y":0,"scaleX":0,"scaleY":0,"skewX":0,"skewY":0,"alpha255":0,)"
                      R"("r":0,"g":0,"b":0,"a":0,"texName":"","mark":""}})");
    QTest::newRow("plain: values repeat, next is not read")
        << QByteArray(
               R"({"frameIndex":0,"duration":2,"texName":"p.png","x":3,"y":-4,"scaleX":1.5,"scaleY":2,)"
               R"("skewX":20,"skewY":20,"alpha":255,"r":10,"g":20,"b":30,"a":40})")
        << QByteArray(R"({"x":100,"skewX":-90,"alpha":0,"r":0})")
        << QByteArray(
               R"({"0":{"texName":"p.png","x":3,"y":-4,"scaleX":1.5,"scaleY":2,"skewX":20,"skewY":20,)"
               R"("alpha255":255,"r":10,"g":20,"b":30,"a":40},)"
               R"("1":{"texName":"p.png","x":3,"y":-4,"scaleX":1.5,"skewX":20,"alpha255":255,"r":10,"a":40}})");
    // A plain keyframe cuts alpha to a whole number, 127.9 to 127, whereas a tween keeps the
    // fraction.
    QTest::newRow("plain: alpha fraction dropped")
        << QByteArray(R"({"frameIndex":0,"duration":1,"alpha":127.9})") << QByteArray(R"(null)")
        << QByteArray(R"({"0":{"alpha255":127}})");
    // Plain keyframes take colour from top-level r, g, b and a; tweens take it from the color
    // object. Each kind ignores the other's form.
    QTest::newRow("plain: colour object not read")
        << QByteArray(R"({"frameIndex":0,"duration":1,"alpha":255,"color":{"r":9,"g":9,"b":9,"a":9}})")
        << QByteArray(R"(null)") << QByteArray(R"({"0":{"r":0,"g":0,"b":0,"a":0}})");
    // isEmpty wins even though the duration and texture would otherwise give four records.
    QTest::newRow("skip: isEmpty") << QByteArray(
        R"({"isEmpty":true,"frameIndex":0,"duration":4,"texName":"a.png","alpha":255})")
                                   << QByteArray(R"(null)") << QByteArray(R"({})");
    QTest::newRow("skip: isEmpty tweened")
        << QByteArray(R"({"isEmpty":true,"isTween":true,"frameIndex":0,"duration":4})") << QByteArray(R"({})")
        << QByteArray(R"({})");
    QTest::newRow("skip: duration 0") << QByteArray(R"({"frameIndex":2,"duration":0,"texName":"a.png"})")
                                      << QByteArray(R"(null)") << QByteArray(R"({})");
    QTest::newRow("skip: duration missing")
        << QByteArray(R"({"frameIndex":2,"isTween":true,"texName":"a.png"})") << QByteArray(R"(null)")
        << QByteArray(R"({})");
    QTest::newRow("skip: duration negative") << QByteArray(R"({"frameIndex":2,"duration":-3,"isTween":true})")
                                             << QByteArray(R"(null)") << QByteArray(R"({})");
    // The span runs from frameIndex to frameIndex + duration - 1, here 5 to 7.
    QTest::newRow("span: frameIndex 5 duration 3, mark on 5 only")
        << QByteArray(R"({"frameIndex":5,"duration":3,"texName":"m.png","alpha":255,"mark":"hit"})")
        << QByteArray(R"(null)")
        << QByteArray(R"({"5":{"mark":"hit","texName":"m.png"},"6":{"mark":"","texName":"m.png"},)"
                      R"("7":{"mark":"","texName":"m.png"}})");
    QTest::newRow("span: tweened frameIndex 5 duration 3, mark on 5 only")
        << QByteArray(R"({"frameIndex":5,"duration":3,"isTween":true,"texName":"m.png","mark":"hit"})")
        << QByteArray(R"({"frameIndex":8})")
        << QByteArray(R"({"5":{"mark":"hit","texName":"m.png"},"6":{"mark":""},"7":{"mark":""}})");
    // Negative frame numbers are kept as keys, neither clamped to 0 nor dropped.
    QTest::newRow("span: negative frameIndex keys -2")
        << QByteArray(R"({"frameIndex":-2,"duration":3,"texName":"n.png"})") << QByteArray(R"(null)")
        << QByteArray(R"({"-2":{"texName":"n.png"},"-1":{"texName":"n.png"},"0":{"texName":"n.png"}})");
    // The span would pass the int range; frames that cannot be keyed are left out.
    QTest::newRow("span: ends at the largest frame number")
        << QByteArray(R"({"frameIndex":2147483646,"duration":5,"isTween":true,"x":0})")
        << QByteArray(R"({"x":50})") << QByteArray(R"({"2147483646":{"x":0},"2147483647":{"x":10}})");
}

// The loader's own path: both keyframes decoded once, then expanded.
void KeyframeExpansionTest::expand()
{
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, next);
    QFETCH(QByteArray, expected);

    const Json::Value currentValue = parseJson(current);
    const Json::Value nextValue = parseJson(next);
    Anim anim;
    std::size_t records = 0;
    expandKeyframe(KeyframeMembers(currentValue), anim, KeyframeMembers(nextValue), records);

    const QString problem = recordsMismatch(anim, parseJson(expected));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The member that takes the keyframes as JSON values gives the same records.
void KeyframeExpansionTest::parseKeyFrame()
{
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, next);
    QFETCH(QByteArray, expected);

    FlashDataParser parser;
    Anim anim;
    // The next keyframe is passed as it was parsed, so rows with null hand over a null value.
    parser.parseKeyFrame(parseJson(current), &anim, parseJson(next));

    const QString problem = recordsMismatch(anim, parseJson(expected));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void KeyframeExpansionTest::finishedAnimationKeepsItsRecords_data()
{
    // Both layers get this duration, so the rows stand for 60, 24 and 2 records before the late
    // one.
    QTest::addColumn<int>("duration"); // of each of two layers' tweens

    QTest::newRow("finish: the last block of records part full") << 30;
    QTest::newRow("finish: the last block of records full") << 12;
    QTest::newRow("finish: a single record a layer") << 1;
}

// Finishing an animation gives back the room its records did not use, records and lists
// unchanged; records filed after it are kept as well.
void KeyframeExpansionTest::finishedAnimationKeepsItsRecords()
{
    QFETCH(int, duration);
    // Builds a tween from x0 that starts at frame 0. All tweens here share the target 4 *
    // duration, so the first layer gains 4 a frame and the second, starting at 2 * duration, gains
    // 2. With duration 30, frame 10 holds 40 and 80.
    const auto tween = [duration](const char* tex, int x0) {
        return parseJson(
            QStringLiteral(R"({"frameIndex":0,"duration":%1,"isTween":true,"texName":"%2","x":%3})")
                .arg(duration)
                .arg(tex)
                .arg(x0)
                .toUtf8());
    };
    const Json::Value end = parseJson(QStringLiteral(R"({"x":%1})").arg(4 * duration).toUtf8());
    // This name is 23 characters, too long for the in-object buffer of common std::string
    // implementations, while s.png fits, so texts stored either way must survive finishing.
    const Json::Value first = tween("first-layer-texture.png", 0);
    const Json::Value second = tween("s.png", 2 * duration);
    Anim anim;
    // Both counts describe the two tweens only; the late keyframe adds a third record on frame 0
    // beyond them.
    anim.frameMaxNum = unsigned(duration);
    anim.layerCount = 2;
    std::size_t records = 0;
    // The order of these two calls fixes the list positions checked below: the first layer at 0,
    // the second at 1.
    expandKeyframe(KeyframeMembers(first), anim, KeyframeMembers(end), records);
    expandKeyframe(KeyframeMembers(second), anim, KeyframeMembers(end), records);
    // Has to stay between the two tweens and the late keyframe, or the test no longer covers both
    // keeping old records and adding new ones.
    finishFrames(anim);
    const Json::Value late = parseJson(R"({"frameIndex":0,"duration":1,"texName":"late.png","x":-1})");
    // The late keyframe is plain, so its next is not read and default-constructed members are
    // enough.
    expandKeyframe(KeyframeMembers(late), anim, KeyframeMembers(), records);

    for (int f = 0; f < duration; ++f) {
        const FrameItemList* items = findFrameItems(&anim, f);
        QVERIFY(items);
        // Frame 0 also holds the late record; the other frames hold one per layer.
        QCOMPARE(items->size(), std::size_t(f == 0 ? 3 : 2));
        QCOMPARE(items->at(0)->texName, std::string("first-layer-texture.png"));
        QVERIFY(near(items->at(0)->x, 4 * f, 1e-3));
        QCOMPARE(items->at(1)->texName, std::string("s.png"));
        QVERIFY(near(items->at(1)->x, 2 * duration + 2 * f, 1e-3));
    }
    // The late record must be appended after the existing ones, not take the place of one.
    QCOMPARE(findFrameItems(&anim, 0)->back()->texName, std::string("late.png"));
}

QTEST_MAIN(KeyframeExpansionTest)
#include "tst_KeyframeExpansion.moc"
