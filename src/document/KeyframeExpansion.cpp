// SPDX-License-Identifier: MIT
#include "document/KeyframeMembers.h"

#include "document/Anim.h"
#include "document/Interpolation.h"
#include "document/LoaderLimits.h"

#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace marlu {

namespace {

// Whether the member name [name, name + length) is key; the constant length lets the
// compiler compare inline.
template <std::size_t N>
bool isKey(const char* name, std::size_t length, const char (&key)[N])
{
    // N counts the terminating null of the literal, so "alpha" has N = 6 and matches a length of
    // 5. The length is compared first, which keeps memcmp from reading past a shorter name.
    return length == N - 1 && std::memcmp(name, key, N - 1) == 0;
}

bool boolOf(const Json::Value* member, const char* name)
{
    try {
        // A missing member reads as false without any conversion.
        return member && member->asBool();
    } catch (const Json::LogicError&) {
        rethrowNamingMember(name);
    }
}

int intOf(const Json::Value* member, const char* name)
{
    try {
        return member ? member->asInt() : 0;
    } catch (const Json::LogicError&) {
        rethrowNamingMember(name);
    }
}

// The fallback stands in only for a missing member. A JSON null is present and goes through
// asFloat, which gives 0, so with a fallback of 1 a null still reads as 0.
float floatOf(const Json::Value* member, const char* name, float fallback = 0.0f)
{
    try {
        return member ? member->asFloat() : fallback;
    } catch (const Json::LogicError&) {
        rethrowNamingMember(name);
    }
}

std::string stringOf(const Json::Value* member, const char* name)
{
    try {
        return member ? member->asString() : std::string();
    } catch (const Json::LogicError&) {
        rethrowNamingMember(name);
    }
}

// Truncates towards zero. Between two ints near the ends of the range the float can leave
// it, where a plain cast is undefined.
int truncateToInt(float value)
{
    // The bound is 2^31, which a float holds exactly; INT_MAX itself would round up to it. The
    // lower bound is compared strictly because -2^31 is a valid int.
    if (value >= 2147483648.0f)
        return INT_MAX;
    if (value < -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(value);
}

int channelLerp(int from, int to, float t)
{
    // From 255 to 0 at t = 0.5 the float is 127.5 and the channel becomes 127.
    return truncateToInt(lerp(static_cast<float>(from), static_cast<float>(to), t));
}

// The values of an untweened keyframe, all but the mark.
void readUntweened(const KeyframeMembers& keyframe, FrameItem& item)
{
    // Each missing number reads as 0 here, including scale, skew and alpha. The tweened path in
    // expandKeyframe has other fallbacks for skew and alpha.
    item.texName = stringOf(keyframe.texName, "texName");
    item.x = floatOf(keyframe.x, "x");
    item.y = floatOf(keyframe.y, "y");
    item.scaleX = floatOf(keyframe.scaleX, "scaleX");
    item.scaleY = floatOf(keyframe.scaleY, "scaleY");
    item.skewX = floatOf(keyframe.skewX, "skewX");
    item.skewY = floatOf(keyframe.skewY, "skewY");
    // Untweened alpha is an int: a fraction is dropped before the division.
    item.alpha = static_cast<float>(intOf(keyframe.alpha, "alpha")) / 255.0f;
    // The colour comes from the keyframe's own r, g, b and a members; the "color" object is read
    // only by tint, for tweens.
    item.color.setRgb(intOf(keyframe.r, "r"), intOf(keyframe.g, "g"), intOf(keyframe.b, "b"),
                      intOf(keyframe.a, "a"));
}

// Files item, a record of anim's arena, under frame.
void append(Anim& anim, int frame, FrameItem* item)
{
    // The list holds a plain pointer; the arena stays the owner and destroys the record.
    frameItemList(frame, anim).push_back(item);
}

} // namespace

// Stores pointers into keyframe and copies nothing, so the JSON value must outlive this object and
// stay unmodified. Values are not converted here: a member of the wrong type throws only when the
// expansion reads it.
KeyframeMembers::KeyframeMembers(const Json::Value& keyframe)
{
    // A null keyframe leaves each pointer null, the same as an object without members.
    if (keyframe.isNull())
        return;
    if (!keyframe.isObject())
        Json::throwLogicError("a keyframe must be an object or null");

    for (auto it = keyframe.begin(), end = keyframe.end(); it != end; ++it) {
        const char* nameEnd = nullptr;
        // The end pointer gives the length, so the name is compared without relying on a
        // terminator.
        const char* name = it.memberName(&nameEnd);
        const std::size_t length = static_cast<std::size_t>(nameEnd - name);
        const Json::Value* value = &*it;
        // Single letters are settled by one switch and skip the chain of comparisons below.
        // Unknown names of any length are ignored.
        if (length == 1) {
            switch (name[0]) {
            case 'x': x = value; break;
            case 'y': y = value; break;
            case 'r': r = value; break;
            case 'g': g = value; break;
            case 'b': b = value; break;
            case 'a': a = value; break;
            default: break;
            }
        } else if (isKey(name, length, "scaleX")) {
            scaleX = value;
        } else if (isKey(name, length, "scaleY")) {
            scaleY = value;
        } else if (isKey(name, length, "skewX")) {
            skewX = value;
        } else if (isKey(name, length, "skewY")) {
            skewY = value;
        } else if (isKey(name, length, "alpha")) {
            alpha = value;
        } else if (isKey(name, length, "color")) {
            color = value;
        } else if (isKey(name, length, "texName")) {
            texName = value;
        } else if (isKey(name, length, "duration")) {
            duration = value;
        } else if (isKey(name, length, "frameIndex")) {
            frameIndex = value;
        } else if (isKey(name, length, "isTween")) {
            isTween = value;
        } else if (isKey(name, length, "isEmpty")) {
            isEmpty = value;
        } else if (isKey(name, length, "mark")) {
            mark = value;
        }
    }
}

// Fills a cache from a const method, so the first call on an object must not run in two threads at
// once.
const KeyframeMembers::Tint& KeyframeMembers::tint() const
{
    if (tintDecoded)
        return decodedTint;
    // Decoded into a local first: if a channel throws, tintDecoded stays false and a later call
    // decodes, and throws, again.
    Tint channels;
    if (color && !color->isNull()) {
        if (!color->isObject())
            Json::throwLogicError("a keyframe's \"color\" must be an object or null");
        for (auto it = color->begin(), end = color->end(); it != end; ++it) {
            const char* nameEnd = nullptr;
            const char* name = it.memberName(&nameEnd);
            // Only one-letter names can be channels; other members of the object are skipped.
            if (nameEnd - name != 1)
                continue;
            switch (name[0]) {
            case 'r': channels.r = intOf(&*it, "color.r"); break;
            case 'g': channels.g = intOf(&*it, "color.g"); break;
            case 'b': channels.b = intOf(&*it, "color.b"); break;
            case 'a': channels.a = intOf(&*it, "color.a"); break;
            default: break;
            }
        }
    }
    decodedTint = channels;
    tintDecoded = true;
    return decodedTint;
}

void expandKeyframe(const KeyframeMembers& current, Anim& anim, const KeyframeMembers& next,
                    std::size_t& itemCount, const TextureHandleOf* handleOf)
{
    // Tested before the other members are read, so a malformed value in an empty keyframe does not
    // fail the load.
    if (boolOf(current.isEmpty, "isEmpty"))
        return;
    // All three are converted before the duration is tested, so a malformed isTween or frameIndex
    // throws even when the duration is 0.
    const int duration = intOf(current.duration, "duration");
    const bool tween = boolOf(current.isTween, "isTween");
    const int firstFrame = intOf(current.frameIndex, "frameIndex");
    if (duration <= 0)
        return;

    // Frames past INT_MAX have no key; the span stops there instead of overflowing.
    const std::int64_t end = std::min<std::int64_t>(std::int64_t(firstFrame) + duration,
                                                    std::int64_t(INT_MAX) + 1);
    // For a first frame of 2147483646 and a duration of 5, end is capped at 2147483648 and count
    // is 2. Since firstFrame is at most INT_MAX, end is always greater and the difference is
    // positive.
    const std::size_t count = static_cast<std::size_t>(end - firstFrame);
    // Compares with the room left, and clamps itemCount so that the unsigned subtraction cannot
    // wrap. With 1048570 records counted, 6 still fit and a keyframe of 7 throws.
    if (count > kMaxFrameItemsPerLoad - std::min(itemCount, kMaxFrameItemsPerLoad))
        throw std::length_error("more than " + std::to_string(kMaxFrameItemsPerLoad)
                                + " frame records in one load (keyframe at frame "
                                + std::to_string(firstFrame) + ", duration " + std::to_string(duration)
                                + ")");
    itemCount += count;

    if (!tween) {
        // The records of an untweened keyframe differ only in their mark: read it once, copy it.
        FrameItem unmarked;
        // The values and the mark are converted before the first record is created, so a
        // conversion error adds no records.
        readUntweened(current, unmarked);
        std::string mark = stringOf(current.mark, "mark");
        const int texture = handleOf ? (*handleOf)(unmarked.texName) : FrameItemArena::kNoTexture;
        FrameItem* head = anim.records.create(unmarked);
        FrameItemArena::setTextureOf(head, texture);
        // Only the first frame carries the mark. The copies below are made from unmarked, whose
        // mark is still empty.
        head->mark = std::move(mark);
        append(anim, firstFrame, head);
        // Adding k cannot overflow, because count was cut so that the last frame is at most
        // INT_MAX.
        for (std::size_t k = 1; k < count; ++k) {
            FrameItem* item = anim.records.create(unmarked);
            FrameItemArena::setTextureOf(item, texture);
            append(anim, firstFrame + static_cast<int>(k), item);
        }
        return;
    }

    // The members of both keyframes are converted ahead of the loop, so a malformed one throws
    // before any record is filed. The texture comes from current alone.
    const std::string texName = stringOf(current.texName, "texName");
    const int texture = handleOf ? (*handleOf)(texName) : FrameItemArena::kNoTexture;
    const float x0 = floatOf(current.x, "x"), x1 = floatOf(next.x, "x");
    const float y0 = floatOf(current.y, "y"), y1 = floatOf(next.y, "y");
    const float scaleX0 = floatOf(current.scaleX, "scaleX"), scaleX1 = floatOf(next.scaleX, "scaleX");
    const float scaleY0 = floatOf(current.scaleY, "scaleY"), scaleY1 = floatOf(next.scaleY, "scaleY");
    // A missing skew reads as 1 and a missing alpha as 255 in a tween, on either side; in an
    // untweened keyframe both read as 0.
    const float skewX0 = floatOf(current.skewX, "skewX", 1.0f), skewX1 = floatOf(next.skewX, "skewX", 1.0f);
    const float skewY0 = floatOf(current.skewY, "skewY", 1.0f), skewY1 = floatOf(next.skewY, "skewY", 1.0f);
    const float alpha0 = floatOf(current.alpha, "alpha", 255.0f),
                alpha1 = floatOf(next.alpha, "alpha", 255.0f);
    const KeyframeMembers::Tint tint0 = current.tint();
    const KeyframeMembers::Tint tint1 = next.tint();
    const std::string mark = stringOf(current.mark, "mark");

    // Divides by the full duration, not by count, so a span cut short at INT_MAX keeps its pace.
    const float frames = static_cast<float>(duration);
    for (std::size_t k = 0; k < count; ++k) {
        // t stays below 1: the next keyframe's own first frame shows its values.
        const float t = static_cast<float>(k) / frames;
        FrameItem* item = anim.records.create();
        FrameItemArena::setTextureOf(item, texture);
        item->texName = texName;
        // With a duration of 4 and x going from 0 to 10, t takes 0, 0.25, 0.5 and 0.75, and x
        // becomes 0, 2.5, 5 and 7.5.
        item->x = lerp(x0, x1, t);
        item->y = lerp(y0, y1, t);
        item->scaleX = lerp(scaleX0, scaleX1, t);
        item->scaleY = lerp(scaleY0, scaleY1, t);
        // Skews turn the shorter way: from 170 to -170 the arc is 20 degrees, giving 175 at t =
        // 0.25 and -175 at t = 0.75.
        item->skewX = angleLerp(skewX0, skewX1, t);
        item->skewY = angleLerp(skewY0, skewY1, t);
        // Interpolated on the 0 to 255 scale and divided afterwards; unlike the untweened alpha,
        // fractions are kept.
        item->alpha = lerp(alpha0, alpha1, t) / 255.0f;
        item->color.setRgb(channelLerp(tint0.r, tint1.r, t), channelLerp(tint0.g, tint1.g, t),
                           channelLerp(tint0.b, tint1.b, t), channelLerp(tint0.a, tint1.a, t));
        if (k == 0)
            item->mark = mark;
        append(anim, firstFrame + static_cast<int>(k), item);
    }
}

void expandKeyframeValues(const Json::Value& current, Anim& anim, const Json::Value& next,
                          std::size_t& itemCount, const TextureHandleOf* handleOf)
{
    // The condition below mirrors the early returns of expandKeyframe and must change along with
    // them. Otherwise a tween could run against the empty members passed in the else branch and
    // drift towards the fallbacks.
    const KeyframeMembers from(current);
    // next is only read by a tween that yields records.
    if (!boolOf(from.isEmpty, "isEmpty") && boolOf(from.isTween, "isTween")
        && intOf(from.duration, "duration") > 0)
        expandKeyframe(from, anim, KeyframeMembers(next), itemCount, handleOf);
    else
        expandKeyframe(from, anim, KeyframeMembers(), itemCount, handleOf);
}

void readUntweenedKeyframe(const KeyframeMembers& keyframe, bool withMark, FrameItem& item)
{
    readUntweened(keyframe, item);
    if (withMark)
        item.mark = stringOf(keyframe.mark, "mark");
}

void rethrowNamingMember(const char* name)
{
    try {
        // A bare throw needs an exception in flight; outside a handler it ends the program.
        // Rethrowing lets this function read the message without being handed the exception.
        throw;
    } catch (const std::exception& e) {
        throw Json::LogicError(std::string("member \"") + name + "\": " + e.what());
    }
}

} // namespace marlu
