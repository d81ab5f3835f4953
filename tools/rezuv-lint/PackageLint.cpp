// SPDX-License-Identifier: MIT
#include "PackageLint.h"

#include "document/LoaderLimits.h"
#include "document/PackageLayout.h"
#include "render/TextureLimits.h"
#include "render/TextureVariants.h"

#include <json/json.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QSet>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <vector>

namespace {

using marlu::kMaxTextureBytes; // the library does not decode larger images

// Checks a package folder without playing it and lists what would fail to load, go undrawn or look
// different, each finding with its place and its consequence. PackageLint::run() makes one
// Document per name and hands them to a Checker, which works in two passes. readAll() parses every
// document and records the textures it lists; checkAll() then goes through frame rate, textures,
// animations, layers and keyframes. The passes must stay in that order, because texture checks
// look into the other documents. Type checks come before conversions, since JsonCpp throws on
// values it cannot convert, and all results go to one shared findings list.
const QString kNotLoaded = QStringLiteral("the document does not load, so none of its animations play");
// This text and the one above are also joined to the end of other reasons, as in "..., so " or
// "...: ", so they start in lower case and have no full stop.
const QString kNeverDrawn = QStringLiteral("items that use it are never drawn");

// Where something is: a JSON path and its line and column in the document text.
struct Place
{
    QString path;
    // Lines count from 1, so 0 stands for an unknown position and Finding::toString() leaves it
    // out.
    int line = 0;
    int column = 0;
};

// Line and column of a byte offset; columns count characters, not bytes.
class TextPositions
{
public:
    explicit TextPositions(const QByteArray& documentText)
        : text(documentText)
    {
        // The first line starts at 0 whatever the text holds. So the list is never empty and,
        // being filled from front to back, it is sorted, which the binary search in locate()
        // needs.
        starts.push_back(0);
        for (int i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                starts.push_back(i + 1);
    }

    // For the text "ab\ncd" the line starts are 0 and 3. Offset 4 lies after the second one, so
    // the line is 2; one character, "c", precedes it on that line, so the column is 2.
    void locate(qint64 offset, int* line, int* column) const
    {
        // Offsets outside the text are moved to its nearest end, so the search and the slice of
        // the line stay within bounds.
        offset = std::clamp<qint64>(offset, 0, text.size());
        // upper_bound() finds the first line that starts after the offset, and the one before it
        // contains the offset. Since the first start is 0 and the offset is not negative, stepping
        // back is possible in every case.
        const auto it = std::upper_bound(starts.begin(), starts.end(), int(offset)) - 1;
        *line = int(it - starts.begin()) + 1;
        *column = QString::fromUtf8(text.constData() + *it, int(offset) - *it).size() + 1;
    }

private:
    QByteArray text;
    std::vector<int> starts;
};

// The types that the checks ask for. A new value needs its wording in expected(), its JsonCpp type
// in target() and a case in typeCheck().
enum class Kind { Int, UInt, Float, Bool, String, Array, Object };

const char* expected(Kind kind)
{
    switch (kind) {
    case Kind::Int: return "an integer";
    case Kind::UInt: return "a non-negative integer";
    case Kind::Float: return "a number";
    case Kind::Bool: return "true or false";
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
    }
    // Not reached for the listed values; it gives the function a result on every path. The switch
    // has no default, so that a compiler can warn about a kind that was added and not handled.
    return "";
}

// The result is meant for isConvertibleTo(), which asks whether JsonCpp can convert a value and
// not whether it already has that type.
Json::ValueType target(Kind kind)
{
    switch (kind) {
    case Kind::Int: return Json::intValue;
    case Kind::UInt: return Json::uintValue;
    case Kind::Float: return Json::realValue;
    case Kind::Bool: return Json::booleanValue;
    case Kind::String: return Json::stringValue;
    case Kind::Array: return Json::arrayValue;
    case Kind::Object: return Json::objectValue;
    }
    return Json::nullValue;
}

// Signed and unsigned integers read the same to a user, so they share a wording. A negative value
// where none is allowed gets its own message in typeCheck().
QString typeOf(const Json::Value& v)
{
    switch (v.type()) {
    case Json::nullValue: return "null";
    case Json::intValue:
    case Json::uintValue: return "an integer";
    case Json::realValue: return "a number";
    case Json::stringValue: return "a string";
    case Json::booleanValue: return "a boolean";
    case Json::arrayValue: return "an array";
    case Json::objectValue: return "an object";
    }
    return "a value";
}

// Both ends are inclusive, so callers that hold an exclusive end pass it minus one: the range from
// 2 up to but not including 6 is given as 2 and 5 and reads "frames 2-5".
QString framesText(long long first, long long last)
{
    return first == last ? QString("frame %1").arg(first) : QString("frames %1-%2").arg(first).arg(last);
}

struct Document
{
    QString name;
    QString path; // as reported
    QByteArray text;
    // Stays null if the file could not be read, so placeOf() tests it. Being a unique_ptr, it also
    // makes a Document movable but not copyable.
    std::unique_ptr<TextPositions> positions;
    Json::Value root;
    bool loaded = false;          // the text is a JSON object
    QHash<QString, Place> listed; // texture name -> its entry in "textures"
    // Keeps the order of the document, since a QHash has none to rely on and the findings about
    // unused textures should come out the same on each run.
    QStringList listedOrder;
    QSet<QString> rejected; // listed names already reported as unusable
    // Frame records the keyframes read so far make, as the loader counts them; once past its
    // cap the document is reported and not counted further.
    unsigned long long records = 0;
    bool pastRecordCap = false;
};

// Holds references to the documents and the findings, so both have to outlive it. Documents are
// told apart by their address, so the vector must not grow or be reordered while a Checker works
// on it.
class Checker
{
public:
    Checker(const QString& dir, std::vector<Document>& docs, QVector<Finding>& out)
        : packageDir(dir)
        , documents(docs)
        , findings(out)
    {
    }

    // Has to run before checkAll(), which skips documents that are not marked as loaded.
    void readAll();
    void checkAll();

private:
    void read(Document& doc);
    void listTextures(Document& doc);
    void check(Document& doc);
    void checkAnim(Document& doc, const Json::Value& anim, const QString& path, QSet<QString>& used);
    void checkKeyframe(Document& doc, const Json::Value& key, const QString& path, long long frameCount,
                       QSet<QString>& used, bool* draws, long long* start, long long* end);
    void checkTextureFile(Document& doc, const QString& name, const Place& place);
    void checkVariant(const Document& doc, const QString& name, const Place& place, const QString& file,
                      const QSize& size, int scale);

    Place placeOf(const Document& doc, const Json::Value& v, const Json::Value& parent,
                  const QString& path) const;
    void report(Finding::Severity s, const Document& doc, const Place& place, const QString& what,
                const QString& why);
    // Reports a member JsonCpp cannot convert (an error: the load fails) or one that it
    // converts silently into something else (a warning). True when the value can be read.
    bool typeCheck(const Document& doc, const Json::Value& v, const Json::Value& parent, const QString& path,
                   Kind kind);
    // A layer may be null, and JsonCpp raises an error when a value that is neither an object nor
    // null is asked for a key. Returning the shared null value lets the caller treat a member as
    // absent in both cases.
    const Json::Value& member(const Json::Value& object, const char* key) const
    {
        return object.isObject() ? object[key] : Json::Value::nullSingleton();
    }

    QString packageDir;
    std::vector<Document>& documents;
    QVector<Finding>& findings;
    QHash<QString, QPair<QString, Place>> firstAnimation; // name -> (document, place), across documents
    QSet<QString> reportedUnlisted;                       // document + texture, reported once
};

// The caller supplies the JSON path; only line and column come from the value. A null that is
// written in the text has an end offset above 0 and is pointed at itself, unlike a member that is
// absent.
Place Checker::placeOf(const Document& doc, const Json::Value& v, const Json::Value& parent,
                       const QString& path) const
{
    Place p;
    p.path = path;
    // A missing member has no text of its own: point at the object that lacks it.
    const Json::Value& where = (v.isNull() && v.getOffsetLimit() == 0) ? parent : v;
    // Without a text there are no positions, and line and column stay 0.
    if (doc.positions)
        doc.positions->locate(where.getOffsetStart(), &p.line, &p.column);
    return p;
}

void Checker::report(Finding::Severity s, const Document& doc, const Place& place, const QString& what,
                     const QString& why)
{
    Finding f;
    f.severity = s;
    f.file = doc.path;
    f.line = place.line;
    f.column = place.column;
    f.place = place.path;
    f.what = what;
    f.why = why;
    findings.push_back(f);
}

// A null or absent value passes, because JsonCpp reads it as 0, false or an empty text. Callers
// that go on to index an array or object therefore have to test for that type themselves after a
// true result.
bool Checker::typeCheck(const Document& doc, const Json::Value& v, const Json::Value& parent,
                        const QString& path, Kind kind)
{
    if (v.isNull())
        return true;
    // The last part of the path names the member in the message: "anims[0](...).frameMaxNum" gives
    // "frameMaxNum", while a path without a dot such as "textures[2]" is used whole.
    const QString name = path.section('.', -1);
    if (!v.isConvertibleTo(target(kind))) {
        // For -3 where an unsigned number is wanted, "is an integer, expected a non-negative
        // integer" would be hard to read, so a negative number gets a message of its own.
        const bool negative = kind == Kind::UInt && v.isNumeric() && v.asDouble() < 0;
        report(Finding::Error, doc, placeOf(doc, v, parent, path),
               negative ? QString("%1 is negative, expected %2").arg(name, expected(kind))
                        : QString("%1 is %2, expected %3").arg(name, typeOf(v), expected(kind)),
               "JsonCpp cannot convert it: " + kNotLoaded);
        return false;
    }
    // Stays empty if the value already has a suitable type, and then nothing is reported.
    // Otherwise it tells the user what the library will see in its place.
    QString readAs;
    switch (kind) {
    case Kind::Int:
    case Kind::UInt:
        // A boolean reads as 0 or 1. A number with a fraction is cut, so 2.5 is reported as read
        // as 2, while 2.0 equals its integer and passes without a warning. The conversion check
        // above has already excluded numbers that do not fit.
        if (v.isBool())
            readAs = QString::number(v.asInt());
        else if (v.isDouble() && v.asDouble() != double(v.asInt64()))
            readAs = QString::number(v.asInt64()) + " (the fraction is dropped)";
        break;
    case Kind::Float:
        if (v.isBool())
            readAs = QString::number(v.asInt());
        break;
    case Kind::Bool:
        // Only numbers get this far besides booleans and null, and any number other than 0 reads
        // as true.
        if (!v.isBool())
            readAs = v.asBool() ? "true" : "false";
        break;
    case Kind::String:
        // Numbers and booleans become their text: the number 5 as a texture name would be looked
        // up as "5".
        if (!v.isString())
            readAs = "the text \"" + QString::fromStdString(v.asString()) + "\"";
        break;
    case Kind::Array:
    // Nothing but null converts to an array or object, and null has returned above, so there is no
    // silent conversion to report.
    case Kind::Object: break;
    }
    if (!readAs.isEmpty())
        report(Finding::Warning, doc, placeOf(doc, v, parent, path),
               QString("%1 is %2, expected %3").arg(name, typeOf(v), expected(kind)),
               "it is read as " + readAs);
    return true;
}

// All documents are read and their textures listed before any is checked, so that a keyframe in
// the first document can be compared with the texture list of the last.
void Checker::readAll()
{
    for (Document& doc : documents)
        read(doc);
    for (Document& doc : documents)
        if (doc.loaded)
            listTextures(doc);
}

// Sets loaded only at the end, once the text is known to be a JSON object. Each earlier return has
// reported an error, and the later steps skip the document.
void Checker::read(Document& doc)
{
    QFile file(doc.path);
    if (!file.open(QIODevice::ReadOnly)) {
        report(Finding::Error, doc, Place(), "cannot be read: " + file.errorString(), kNotLoaded);
        return;
    }
    doc.text = file.readAll();
    // Built before parsing, because a syntax error already needs its byte offset turned into a
    // line and column.
    doc.positions.reset(new TextPositions(doc.text));

    Json::Reader reader; // the library's reader, with its default features
    bool parsed = false;
    try {
        // JsonCpp measures its offsets from the start pointer passed here, so they can be used
        // directly as indexes into doc.text. The text therefore has to be parsed as it was read,
        // without trimming or converting it first.
        parsed = reader.parse(doc.text.constData(), doc.text.constData() + doc.text.size(), doc.root, true);
    } catch (const std::exception& e) {
        // The reader reports ordinary syntax errors through its result but throws on some input,
        // such as nesting beyond its limit. Without this one such document would end the run for
        // all.
        report(Finding::Error, doc, Place(), QString("JSON error: ") + e.what(), kNotLoaded);
        return;
    }
    if (!parsed) {
        Place place;
        QString message = "not valid JSON";
        const std::vector<Json::Reader::StructuredError> errors = reader.getStructuredErrors();
        // Only the first error is shown, since the ones after it are often consequences of it.
        if (!errors.empty()) {
            doc.positions->locate(errors.front().offset_start, &place.line, &place.column);
            message = "JSON error: " + QString::fromStdString(errors.front().message).trimmed();
        }
        if (doc.text.startsWith("\xEF\xBB\xBF"))
            message += " (the file begins with a UTF-8 byte order mark, which the reader does not accept)";
        report(Finding::Error, doc, place, message, kNotLoaded);
        return;
    }
    if (!doc.root.isObject()) {
        Place place;
        doc.positions->locate(doc.root.getOffsetStart(), &place.line, &place.column);
        report(Finding::Error, doc, place, "the top-level value is " + typeOf(doc.root) + ", not an object",
               kNotLoaded);
        return;
    }
    doc.loaded = true;
}

// Reports nothing, because check() goes through the same entries and does so. Unusable names are
// recorded too, so a keyframe that uses one is not reported as using an unlisted texture on top of
// the finding about the name.
void Checker::listTextures(Document& doc)
{
    const Json::Value& textures = doc.root["textures"];
    if (!textures.isArray())
        return;
    for (Json::ArrayIndex i = 0; i < textures.size(); ++i) {
        const Json::Value& t = textures[i];
        if (!t.isConvertibleTo(Json::stringValue))
            continue;
        const QString name = QString::fromStdString(t.asString());
        // The first entry for a name decides the place that later findings point at.
        if (!doc.listed.contains(name)) {
            doc.listed.insert(name, placeOf(doc, t, textures, QString("textures[%1]").arg(i)));
            doc.listedOrder << name;
        }
    }
}

void Checker::checkAll()
{
    for (Document& doc : documents) {
        if (!doc.loaded)
            continue;
        // Every conversion above is guarded; this only keeps a missed case from ending the run.
        try {
            // An exception ends the checks of this document only; findings made before it are kept
            // and the next document is still checked.
            check(doc);
        } catch (const std::exception& e) {
            report(Finding::Error, doc, Place(), QString("cannot be checked further: ") + e.what(),
                   kNotLoaded);
        }
    }
}

// The comparison with the used names has to come last, because checkAnim() fills that set while it
// goes through the keyframes.
void Checker::check(Document& doc)
{
    const Json::Value& root = doc.root;

    const Json::Value& rate = root["frameRate"];
    // An absent frameRate passes the type check and reads as 0, so this one condition catches a
    // missing, a zero and a negative rate; the message tells them apart.
    if (typeCheck(doc, rate, root, "frameRate", Kind::Int) && rate.asInt() <= 0)
        report(Finding::Error, doc, placeOf(doc, rate, root, "frameRate"),
               rate.isNull() ? QString("frameRate is missing") : QString("frameRate is %1").arg(rate.asInt()),
               "without a positive frame rate the animations do not advance");

    // textures
    const Json::Value& textures = root["textures"];
    // typeCheck() lets a missing list through, hence the second test. A document without textures
    // is then simply not looped over.
    if (typeCheck(doc, textures, root, "textures", Kind::Array) && textures.isArray()) {
        QSet<QString> seen;
        for (Json::ArrayIndex i = 0; i < textures.size(); ++i) {
            const QString path = QString("textures[%1]").arg(i);
            const Json::Value& t = textures[i];
            if (!typeCheck(doc, t, textures, path, Kind::String))
                continue;
            const std::string bytes = t.asString();
            const QString name = QString::fromStdString(bytes);
            const Place place = placeOf(doc, t, textures, path);
            if (name.isEmpty()) {
                report(Finding::Warning, doc, place, "empty texture name", "the library ignores it");
                // Marks the name as dealt with, so that the last loop of this method does not add
                // that no keyframe uses it.
                doc.rejected.insert(name);
                continue;
            }
            // A repeated name gets this one warning, and its file is not decoded and checked a
            // second time.
            if (seen.contains(name)) {
                report(Finding::Warning, doc, place, "texture \"" + name + "\" is listed twice",
                       "the second entry changes nothing");
                continue;
            }
            seen.insert(name);
            // The library's own rule, on the bytes it sees.
            if (!marlu::staysInsideFolder(bytes)) {
                report(Finding::Error, doc, place,
                       "texture name \"" + name + "\" escapes the texture folder " + doc.name + "/",
                       "the library reads nothing outside the folder, so " + kNeverDrawn);
                doc.rejected.insert(name);
                continue;
            }
            checkTextureFile(doc, name, place);
        }
    }

    // anims
    QSet<QString> used;
    const Json::Value& anims = root["anims"];
    if (typeCheck(doc, anims, root, "anims", Kind::Array) && anims.isArray()) {
        QHash<QString, QString> inThisDocument; // name -> path of its first animation here
        for (Json::ArrayIndex i = 0; i < anims.size(); ++i) {
            const Json::Value& anim = anims[i];
            QString path = QString("anims[%1]").arg(i);
            // Entries that are not objects are skipped before any member is asked for, which
            // JsonCpp would refuse. A null entry only lacks its content, while another type makes
            // the load fail, so the reasons differ.
            if (!anim.isObject()) {
                report(Finding::Error, doc, placeOf(doc, anim, anims, path),
                       "animation is " + typeOf(anim) + ", not an object",
                       anim.isNull() ? QString("it has no frames and no name")
                                     : "JsonCpp cannot read it: " + kNotLoaded);
                continue;
            }
            const Json::Value& nameValue = anim["animName"];
            QString name;
            if (typeCheck(doc, nameValue, anim, path + ".animName", Kind::String))
                name = QString::fromStdString(nameValue.asString());
            // From here on the path includes the name, as in anims[2]("walk"), so that findings
            // deeper inside can be recognised without counting array entries. A name that cannot
            // be read appears as empty.
            path += "(\"" + name + "\")";
            if (!anim.isMember("animName"))
                report(Finding::Warning, doc, placeOf(doc, nameValue, anim, path),
                       "animation has no animName", "it is stored under the empty name");
            if (inThisDocument.contains(name)) {
                report(Finding::Warning, doc, placeOf(doc, nameValue, anim, path),
                       "animation name \"" + name + "\" is used again (first at " + inThisDocument.value(name)
                           + ")",
                       "the later animation replaces the earlier one when the document loads");
            } else {
                inThisDocument.insert(name, path);
                const auto first = firstAnimation.constFind(name);
                // The map keeps the first document that used a name. If a, b and c all have
                // "walk", the findings for b and c both refer to a.
                if (first != firstAnimation.constEnd() && first->first != doc.name) {
                    report(
                        Finding::Warning, doc, placeOf(doc, nameValue, anim, path),
                        "animation name \"" + name + "\" is also used in " + first->first + ".flajson",
                        "when both documents are loaded together, the one loaded later replaces the other");
                } else if (first == firstAnimation.constEnd()) {
                    firstAnimation.insert(name, {doc.name, placeOf(doc, nameValue, anim, path)});
                }
            }
            // A repeated animation is still checked in full, and the textures its keyframes use
            // count as used.
            checkAnim(doc, anim, path, used);
        }
    }

    for (const QString& name : qAsConst(doc.listedOrder)) {
        if (!used.contains(name) && !doc.rejected.contains(name))
            report(Finding::Warning, doc, doc.listed.value(name),
                   "texture \"" + name + "\" is never used by a keyframe",
                   "it is decoded and kept in memory for nothing");
    }
}

void Checker::checkAnim(Document& doc, const Json::Value& anim, const QString& path, QSet<QString>& used)
{
    const Json::Value& framesValue = anim["frameMaxNum"];
    // Stays -1 if frameMaxNum cannot be read. The range checks ask for a count above 0, so neither
    // an unreadable nor a zero count, both already reported, sets off further findings on each
    // keyframe.
    long long frameCount = -1; // unknown
    if (typeCheck(doc, framesValue, anim, path + ".frameMaxNum", Kind::UInt)) {
        frameCount = framesValue.asUInt();
        if (frameCount == 0)
            report(Finding::Error, doc, placeOf(doc, framesValue, anim, path + ".frameMaxNum"),
                   framesValue.isNull() ? QString("animation has no frameMaxNum")
                                        : QString("frameMaxNum is 0"),
                   "the animation has no frames to play");
    }

    // Set by checkKeyframe() for a keyframe of positive duration in any layer, and read once after
    // all layers.
    bool draws = false;
    const Json::Value& layers = anim["layers"];
    if (typeCheck(doc, layers, anim, path + ".layers", Kind::Array) && layers.isArray()) {
        for (Json::ArrayIndex l = 0; l < layers.size(); ++l) {
            const Json::Value& layer = layers[l];
            const QString layerPath = path + QString(".layers[%1]").arg(l);
            // A null layer is let through, as it reads as a layer without frames; member() below
            // then returns null for it.
            if (!layer.isObject() && !layer.isNull()) {
                report(Finding::Error, doc, placeOf(doc, layer, layers, layerPath),
                       "layer is " + typeOf(layer) + ", not an object",
                       "JsonCpp cannot read it: " + kNotLoaded);
                continue;
            }
            const Json::Value& keys = member(layer, "frames");
            if (!typeCheck(doc, keys, layer, layerPath + ".frames", Kind::Array) || !keys.isArray())
                continue;

            // The range includes start and excludes end. The index is kept because sorting by
            // start loses the order in the document, which the messages refer to.
            struct Span
            {
                long long start, end;
                Json::ArrayIndex index;
            };
            std::vector<Span> spans;
            for (Json::ArrayIndex k = 0; k < keys.size(); ++k) {
                const Json::Value& key = keys[k];
                const QString keyPath = layerPath + QString(".frames[%1]").arg(k);
                if (!key.isObject()) {
                    if (key.isNull())
                        report(Finding::Warning, doc, placeOf(doc, key, keys, keyPath), "keyframe is null",
                               "it draws nothing");
                    else
                        report(Finding::Error, doc, placeOf(doc, key, keys, keyPath),
                               "keyframe is " + typeOf(key) + ", not an object",
                               "JsonCpp cannot read it: " + kNotLoaded);
                    continue;
                }
                long long start = 0, end = 0;
                checkKeyframe(doc, key, keyPath, frameCount, used, &draws, &start, &end);
                // checkKeyframe() leaves both at 0 for a keyframe that is empty, unreadable or
                // without duration, so such keyframes take no part in the overlap search.
                if (end > start)
                    spans.push_back({start, end, k});
            }

            // Overlaps: sorted by start, each keyframe against the one reaching furthest so far.
            std::stable_sort(spans.begin(), spans.end(),
                             [](const Span& a, const Span& b) { return a.start < b.start; });
            // Comparing only neighbours would miss overlaps: with 0-9, 2-3 and 6-7, the third does
            // not touch the second but lies inside the first. The pointer stays valid because
            // spans is not changed in this loop.
            const Span* furthest = nullptr;
            for (const Span& s : spans) {
                // Each keyframe is compared with one other, so it leads to at most one finding
                // however many it overlaps.
                if (furthest && s.start < furthest->end) {
                    // Earlier and later mean the order in the document, not in time. If frames[0]
                    // covers 5-9 and frames[1] covers 0-6, the finding is placed at frames[1],
                    // names frames[0] and gives frames 5-6.
                    const Span& later = s.index > furthest->index ? s : *furthest;
                    const Span& earlier = s.index > furthest->index ? *furthest : s;
                    const long long from = std::max(s.start, furthest->start);
                    const long long to = std::min(s.end, furthest->end) - 1;
                    const QString keyPath = layerPath + QString(".frames[%1]").arg(later.index);
                    report(Finding::Warning, doc, placeOf(doc, keys[later.index], keys, keyPath),
                           QString("keyframe overlaps frames[%1] of its layer on %2")
                               .arg(earlier.index)
                               .arg(framesText(from, to)),
                           "both keyframes are drawn on those frames, one over the other");
                }
                // On an equal end the one already held is kept, as it would find the same overlaps
                // from here on.
                if (!furthest || s.end > furthest->end)
                    furthest = &s;
            }
        }
    }
    // Without a positive frame count the animation has already been reported as having nothing to
    // play.
    if (frameCount > 0 && !draws)
        report(Finding::Warning, doc, placeOf(doc, layers, anim, path),
               "animation has no keyframe that covers a frame", "it plays, but draws nothing");
}

// Writes start, end and draws only once the keyframe is known to cover a frame; on an earlier
// return they keep the caller's values.
void Checker::checkKeyframe(Document& doc, const Json::Value& key, const QString& path, long long frameCount,
                            QSet<QString>& used, bool* draws, long long* start, long long* end)
{
    auto value = [&](const char* name) -> const Json::Value& { return key[name]; };
    auto check = [&](const char* name, Kind kind) {
        return typeCheck(doc, value(name), key, path + "." + name, kind);
    };
    // Findings about the keyframe as a whole name the keyframe, at the member that shows them.
    auto at = [&](const char* name) { return placeOf(doc, value(name), key, path); };

    // The loader reads nothing else of an empty keyframe.
    if (check("isEmpty", Kind::Bool) && value("isEmpty").asBool())
        return;

    // The results are kept and acted on further down, so that a wrong duration does not hide wrong
    // types in the members that follow.
    const bool durationOk = check("duration", Kind::Int);
    const bool indexOk = check("frameIndex", Kind::Int);
    // Decides how the rest is read: a tweened keyframe has a fractional alpha and its tint inside
    // "color", an untweened one has an integer alpha and its tint in members of its own.
    const bool tween = check("isTween", Kind::Bool) && value("isTween").asBool();
    const bool texOk = check("texName", Kind::String);
    for (const char* name : {"x", "y", "scaleX", "scaleY", "skewX", "skewY"})
        check(name, Kind::Float);
    check("alpha", tween ? Kind::Float : Kind::Int);
    check("mark", Kind::String);
    if (tween) {
        const Json::Value& color = value("color");
        if (check("color", Kind::Object) && color.isObject())
            for (const char* c : {"r", "g", "b", "a"})
                typeCheck(doc, color[c], color, path + ".color." + c, Kind::Int);
    } else {
        for (const char* c : {"r", "g", "b", "a"})
            check(c, Kind::Int);
        if (key.isMember("color") && !key.isMember("r") && !key.isMember("g") && !key.isMember("b"))
            report(
                Finding::Warning, doc, at("color"), "untweened keyframe has its tint in \"color\"",
                "untweened keyframes take their tint from \"r\", \"g\", \"b\", \"a\"; it is drawn untinted");
        // These three read as 0 when absent, and an alpha or scale of 0 shows nothing. They are
        // collected so that one keyframe gives one finding that names them all.
        QStringList missing;
        for (const char* name : {"alpha", "scaleX", "scaleY"})
            if (!key.isMember(name))
                missing << name;
        if (!missing.isEmpty())
            report(Finding::Warning, doc, placeOf(doc, key, key, path),
                   "untweened keyframe has no " + missing.join(", "),
                   "a missing " + missing.join(" or ") + " reads as 0, so the keyframe is invisible");
    }

    // Held as long long, because the sum of two large int values, start plus duration, would
    // overflow an int. Converting is allowed only after a passed type check, since asInt() throws
    // on other values.
    const long long duration = durationOk ? value("duration").asInt() : 0;
    const long long first = indexOk ? value("frameIndex").asInt() : 0;
    if (!durationOk || !indexOk)
        return;
    if (duration <= 0) {
        report(Finding::Warning, doc, at("duration"),
               key.isMember("duration") ? QString("duration is %1").arg(duration)
                                        : QString("keyframe has no duration"),
               "the keyframe covers no frame, so it draws nothing");
        return;
    }
    *start = first;
    *end = first + duration;
    *draws = true;

    // The loader makes one record per covered frame up to INT_MAX and refuses a load past its
    // cap at the keyframe that would take it there.
    const long long covered = std::min<long long>(*end, static_cast<long long>(INT_MAX) + 1) - first;
    // For frameIndex 2147483646 and duration 5, covered is 2 and not 5, as only two frames lie
    // within INT_MAX. It is at least 1 here, so the cast to unsigned below cannot wrap.
    if (!doc.pastRecordCap) {
        // The keyframe that crosses the cap is not added, so the message can give the count before
        // it, and the flag keeps later keyframes from being reported for the same reason.
        if (doc.records + static_cast<unsigned long long>(covered) > marlu::kMaxFrameItemsPerLoad) {
            doc.pastRecordCap = true;
            report(Finding::Error, doc, at("duration"),
                   QString("keyframe of %1 frames takes the document past %2 frame records (%3 before it)")
                       .arg(covered)
                       .arg(marlu::kMaxFrameItemsPerLoad)
                       .arg(doc.records),
                   "the library refuses a load of more frame records: " + kNotLoaded);
        } else {
            doc.records += static_cast<unsigned long long>(covered);
        }
    }

    // With 10 frames, frameIndex 8 and duration 5, the keyframe covers 8-12 and only 8-9 are
    // played. With frameIndex 10, or a range that ends before frame 0, no part of it is.
    if (frameCount > 0 && (first < 0 || *end > frameCount)) {
        report(Finding::Warning, doc, at("frameIndex"),
               QString("keyframe covers %1, past the %2 frames (0-%3) of its animation")
                   .arg(framesText(first, *end - 1))
                   .arg(frameCount)
                   .arg(frameCount - 1),
               first >= frameCount || *end <= 0
                   ? QString("it is never played")
                   : QString("the frames outside 0-%1 are never played").arg(frameCount - 1));
    }

    if (!texOk)
        return;
    const QString tex = QString::fromStdString(value("texName").asString());
    if (tex.isEmpty()) {
        report(Finding::Warning, doc, at("texName"), "keyframe has no texName", "it draws nothing");
        return;
    }
    // Recorded before the lookup below, as check() compares this set with the listed names at the
    // end.
    used.insert(tex);
    // A texture that is not listed is reported at the first keyframe that uses it and not again
    // for this document. The line break keeps the document name and the texture name apart in the
    // key.
    if (doc.listed.contains(tex) || reportedUnlisted.contains(doc.name + '\n' + tex))
        return;
    reportedUnlisted.insert(doc.name + '\n' + tex);
    QStringList others;
    // Relies on readAll() having filled the lists of all documents. If another one lists the
    // texture, loading both together makes it available, so that is a warning and not an error.
    for (const Document& other : documents)
        if (&other != &doc && other.listed.contains(tex))
            others << other.name + ".flajson";
    if (others.isEmpty())
        report(Finding::Error, doc, at("texName"),
               "texture \"" + tex + "\" is used but not listed in \"textures\"", kNeverDrawn);
    else
        report(Finding::Warning, doc, at("texName"),
               "texture \"" + tex + "\" is not listed in \"textures\", only in " + others.join(", "),
               "its items are drawn only when that document is loaded together with this one");
}

// The steps go from cheap to costly and stop at the first failure: existence, format and size from
// the header, then a full decode, the variants, and last the comparison with other documents.
void Checker::checkTextureFile(Document& doc, const QString& name, const Place& place)
{
    const QString file = packageDir + "/" + doc.name + "/" + name;
    const QFileInfo info(file);
    if (!info.exists()) {
        report(Finding::Error, doc, place, "texture \"" + name + "\" is listed, but " + file + " is missing",
               kNeverDrawn);
        return;
    }
    if (!info.isFile()) {
        report(Finding::Error, doc, place,
               "texture \"" + name + "\" is listed, but " + file + " is not a file", kNeverDrawn);
        return;
    }
    QImageReader reader(file);
    // The loader's own checks, in its order: the format is asked before the size, which may
    // leave a handler unable to tell it.
    const QByteArray format = reader.canRead() ? reader.format() : QByteArray();
    const QSize size = reader.size();
    const bool sizeUnknown = !size.isValid() && !reader.supportsOption(QImageIOHandler::Size);
    // An empty format is let through, so that read() below can supply the error text. The same
    // goes for a handler that supports the size option but returns no valid size, as opposed to
    // one that cannot give it.
    if (!format.isEmpty() && (sizeUnknown || !marlu::headerBindsSize(format))) {
        report(Finding::Error, doc, place,
               QString("texture \"%1\" is in the %2 format, whose size is not known before it is decoded")
                   .arg(name, QString::fromLatin1(format)),
               "the library does not decode such images, so " + kNeverDrawn);
        return;
    }
    // Computed from the size in the header, before read(), so that an image over the limit is
    // reported without allocating memory for it.
    if (size.isValid() && marlu::decodedTextureBytes(size, reader.imageFormat()) > kMaxTextureBytes) {
        report(Finding::Error, doc, place,
               QString("texture \"%1\" is %2x%3 pixels").arg(name).arg(size.width()).arg(size.height()),
               "the library decodes no image above 256 MiB, so " + kNeverDrawn);
        return;
    }
    // The header alone does not show whether the pixel data is intact, so the image is decoded in
    // full.
    const QImage image = reader.read();
    if (image.isNull()) {
        report(Finding::Error, doc, place,
               "texture \"" + name + "\" cannot be decoded: " + reader.errorString(), kNeverDrawn);
        return;
    }

    // Starts at 2 because the file itself is the 1x image. Its decoded size is what the variants
    // are measured against, so they are checked only after it could be read.
    for (int scale = 2; scale <= marlu::kMaxTextureVariantScale; ++scale)
        checkVariant(doc, name, place, file, image.size(), scale);

    // The texture cache is shared by the documents loaded together and keeps the image
    // registered first under a name.
    for (const Document& other : documents) {
        // Only documents before this one are looked at, so a pair is reported once, at the later
        // document, whose image is the one that gives way.
        if (&other == &doc)
            break;
        if (!other.loaded || !other.listed.contains(name))
            continue;
        // The files are compared byte by byte, so the same picture saved in another way counts as
        // another image. If one of them cannot be opened, nothing is reported here.
        QFile mine(file), theirs(packageDir + "/" + other.name + "/" + name);
        if (mine.open(QIODevice::ReadOnly) && theirs.open(QIODevice::ReadOnly)
            && mine.readAll() != theirs.readAll())
            report(Finding::Warning, doc, place,
                   "texture \"" + name + "\" is also listed by " + other.name
                       + ".flajson, with another image",
                   "when both documents are loaded together, both draw the image of " + other.name + "/"
                       + name);
        // The search ends at the first document that lists the name, whether or not the images
        // differ, because that document's image is the one the others would get.
        break;
    }
}

// A high-resolution variant is drawn at its own size divided by its scale, so one that is not
// exactly scale times its 1x image is drawn at another size on screens of that ratio.
void Checker::checkVariant(const Document& doc, const QString& name, const Place& place, const QString& file,
                           const QSize& size, int scale)
{
    const QString variant = marlu::textureVariantPath(file, scale);
    // Variants are optional, so a missing one is no finding.
    if (!QFileInfo(variant).isFile())
        return;
    const QString label = QFileInfo(variant).fileName();
    QImageReader reader(variant);
    const QImage image = reader.read();
    if (image.isNull()) {
        report(Finding::Warning, doc, place,
               QString("texture \"%1\" has a variant %2 that cannot be decoded: %3")
                   .arg(name, label, reader.errorString()),
               QString("screens with a device pixel ratio of %1 draw the 1x image instead").arg(scale));
        return;
    }
    if (image.size() == size * scale)
        return;
    // The floating-point size keeps halves: for a 1x image of 50x40, a 2x variant of 75x80 is
    // drawn at 37.5x40 and the message says so.
    const QSizeF drawn = QSizeF(image.size()) / scale;
    report(Finding::Warning, doc, place,
           QString("texture \"%1\" has a variant %2 of %3x%4 pixels, not %5 its %6x%7")
               .arg(name, label)
               .arg(image.width())
               .arg(image.height())
               .arg(scale == 2 ? QString("twice") : QString("%1 times").arg(scale))
               .arg(size.width())
               .arg(size.height()),
           QString("screens with a device pixel ratio of %1 draw it at %2x%3 instead of %4x%5")
               .arg(scale)
               .arg(drawn.width())
               .arg(drawn.height())
               .arg(size.width())
               .arg(size.height()));
}

} // namespace

// Gives one line in the form "file:line:column: error: place: what; why". The position, the place
// and the reason are left out where they are not known, along with their separators.
QString Finding::toString() const
{
    QString s = file;
    if (line > 0)
        s += QString(":%1:%2").arg(line).arg(column);
    s += severity == Error ? ": error: " : ": warning: ";
    if (!place.isEmpty())
        s += place + ": ";
    s += what;
    if (!why.isEmpty())
        s += "; " + why;
    return s;
}

PackageLint::PackageLint(const QString& dir)
    : packageDir(dir)
{
}

// Names are given without the ".flajson" ending, which run() adds. An empty list goes back to
// checking every document in the folder.
void PackageLint::setDocuments(const QStringList& names)
{
    chosen = names;
}

QStringList PackageLint::documents() const
{
    // Chosen names are returned without looking for their files; one that does not exist is
    // reported as unreadable when it is read.
    if (!chosen.isEmpty())
        return chosen;
    QStringList names;
    // Directories and dangling links named like documents are listed too: the library would
    // try to open them, and fail.
    const QDir::Filters filter = QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot;
    // Sorting by name fixes the order of the documents. That matters beyond the output, since the
    // checks for shared animation names and textures refer to the document that comes first.
    for (const QString& file : QDir(packageDir).entryList({"*.flajson"}, filter, QDir::Name))
        names << file.left(file.size() - int(qstrlen(".flajson")));
    return names;
}

// Each call builds its documents and findings afresh, so the folder can be changed and checked
// again with the same object.
QVector<Finding> PackageLint::run()
{
    std::vector<Document> docs;
    for (const QString& name : documents()) {
        Document doc;
        doc.name = name;
        doc.path = packageDir + "/" + name + ".flajson";
        // Moved because a Document cannot be copied. The vector has to be complete before the
        // Checker is made, which keeps a reference to it and compares the addresses of its
        // elements.
        docs.push_back(std::move(doc));
    }
    QVector<Finding> findings;
    Checker checker(packageDir, docs, findings);
    checker.readAll();
    checker.checkAll();
    return findings;
}
