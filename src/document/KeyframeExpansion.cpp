#include <marlu/FlashDataParser.h>

#include "document/Anim.h"
#include "document/Interpolation.h"

#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace marlu {

namespace {

// Every covered frame costs one record of about 150 bytes, and a downloaded document can
// ask for any number of frames with a few bytes of "duration": this keeps one load below
// about 600 MB, far above what authored packages use.
constexpr std::size_t kMaxFrameItemsPerLoad = std::size_t(1) << 22;
constexpr std::size_t kMaxReservedFrames = 4096; // "frameMaxNum" is outside input: reserve no more than this
constexpr std::size_t kReservedLayers = 8;       // a frame list rarely grows past this many layers

// The members of one keyframe object that the expansion reads, found in one walk over the
// object rather than one search per key; a missing member stays null. Like a search by key,
// it throws Json::LogicError for a value that is neither an object nor null.
struct KeyframeMembers
{
    explicit KeyframeMembers(const Json::Value& keyframe);

    const Json::Value* isEmpty = nullptr;
    const Json::Value* duration = nullptr;
    const Json::Value* isTween = nullptr;
    const Json::Value* frameIndex = nullptr;
    const Json::Value* texName = nullptr;
    const Json::Value* x = nullptr;
    const Json::Value* y = nullptr;
    const Json::Value* scaleX = nullptr;
    const Json::Value* scaleY = nullptr;
    const Json::Value* skewX = nullptr;
    const Json::Value* skewY = nullptr;
    const Json::Value* alpha = nullptr;
    const Json::Value* color = nullptr;
    const Json::Value* r = nullptr;
    const Json::Value* g = nullptr;
    const Json::Value* b = nullptr;
    const Json::Value* a = nullptr;
    const Json::Value* mark = nullptr;
};

// Whether the member name [name, name + length) is key; the constant length lets the
// compiler compare inline.
template <std::size_t N>
bool isKey(const char* name, std::size_t length, const char (&key)[N])
{
    return length == N - 1 && std::memcmp(name, key, N - 1) == 0;
}

KeyframeMembers::KeyframeMembers(const Json::Value& keyframe)
{
    if (keyframe.isNull())
        return;
    if (!keyframe.isObject())
        Json::throwLogicError("a keyframe must be an object or null");

    for (auto it = keyframe.begin(), end = keyframe.end(); it != end; ++it) {
        const char* nameEnd = nullptr;
        const char* name = it.memberName(&nameEnd);
        const std::size_t length = static_cast<std::size_t>(nameEnd - name);
        const Json::Value* value = &*it;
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

bool boolOf(const Json::Value* member)
{
    return member && member->asBool();
}

int intOf(const Json::Value* member)
{
    return member ? member->asInt() : 0;
}

float floatOf(const Json::Value* member, float fallback = 0.0f)
{
    return member ? member->asFloat() : fallback;
}

std::string stringOf(const Json::Value* member)
{
    return member ? member->asString() : std::string();
}

struct Tint
{
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 0;
};

// The "color" object of a tweened keyframe; null or missing reads as all zero.
Tint tintOf(const Json::Value* color)
{
    Tint tint;
    if (!color || color->isNull())
        return tint;
    tint.r = (*color)["r"].asInt();
    tint.g = (*color)["g"].asInt();
    tint.b = (*color)["b"].asInt();
    tint.a = (*color)["a"].asInt();
    return tint;
}

// Truncates towards zero. Between two ints near the ends of the range the float can leave
// it, where a plain cast is undefined.
int truncateToInt(float value)
{
    if (value >= 2147483648.0f)
        return INT_MAX;
    if (value < -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(value);
}

int channelLerp(int from, int to, float t)
{
    return truncateToInt(lerp(static_cast<float>(from), static_cast<float>(to), t));
}

// A record of an untweened keyframe.
FrameItem* untweenedItem(const KeyframeMembers& keyframe, bool withMark)
{
    std::unique_ptr<FrameItem> item(new FrameItem);
    item->texName = stringOf(keyframe.texName);
    item->x = floatOf(keyframe.x);
    item->y = floatOf(keyframe.y);
    item->scaleX = floatOf(keyframe.scaleX);
    item->scaleY = floatOf(keyframe.scaleY);
    item->skewX = floatOf(keyframe.skewX);
    item->skewY = floatOf(keyframe.skewY);
    // Untweened alpha is an int: a fraction is dropped before the division.
    item->alpha = static_cast<float>(intOf(keyframe.alpha)) / 255.0f;
    item->color.setRgb(intOf(keyframe.r), intOf(keyframe.g), intOf(keyframe.b), intOf(keyframe.a));
    if (withMark)
        item->mark = stringOf(keyframe.mark);
    return item.release();
}

// Takes over item and appends it to the list of frame.
void append(Anim& anim, int frame, std::unique_ptr<FrameItem> item)
{
    if (!anim.frameItems) {
        // Most frames of an animation get a key; sizing the map once saves the rehashes.
        anim.frameItems = new FrameMap;
        anim.frameItems->reserve(std::min<std::size_t>(anim.frameMaxNum, kMaxReservedFrames));
    }
    FrameItemList& list = frameItemList(frame, anim);
    if (list.empty())
        list.reserve(kReservedLayers);
    list.push_back(item.get());
    item.release();
}

} // namespace

void FlashDataParser::parseKeyFrame(const Json::Value& current, Anim* anim, const Json::Value& next)
{
    if (!anim)
        return;
    const KeyframeMembers from(current);
    if (boolOf(from.isEmpty))
        return;
    const int duration = intOf(from.duration);
    const bool tween = boolOf(from.isTween);
    const int firstFrame = intOf(from.frameIndex);
    if (duration <= 0)
        return;

    // Frames past INT_MAX have no key; the span stops there instead of overflowing.
    const std::int64_t end = std::min<std::int64_t>(std::int64_t(firstFrame) + duration, std::int64_t(INT_MAX) + 1);
    const std::size_t count = static_cast<std::size_t>(end - firstFrame);
    if (count > kMaxFrameItemsPerLoad - std::min(frameItemCount, kMaxFrameItemsPerLoad))
        throw std::length_error("more than " + std::to_string(kMaxFrameItemsPerLoad)
                                + " frame records in one load (keyframe at frame " + std::to_string(firstFrame)
                                + ", duration " + std::to_string(duration) + ")");
    frameItemCount += count;

    if (!tween) {
        // The records of an untweened keyframe differ only in their mark: read it once, copy it.
        std::unique_ptr<FrameItem> head(untweenedItem(from, true));
        const FrameItem& proto = *head;
        append(*anim, firstFrame, std::move(head));
        for (std::size_t k = 1; k < count; ++k) {
            std::unique_ptr<FrameItem> item(new FrameItem(proto));
            item->mark.clear();
            append(*anim, firstFrame + static_cast<int>(k), std::move(item));
        }
        return;
    }

    const KeyframeMembers to(next);
    const std::string texName = stringOf(from.texName);
    const float x0 = floatOf(from.x), x1 = floatOf(to.x);
    const float y0 = floatOf(from.y), y1 = floatOf(to.y);
    const float scaleX0 = floatOf(from.scaleX), scaleX1 = floatOf(to.scaleX);
    const float scaleY0 = floatOf(from.scaleY), scaleY1 = floatOf(to.scaleY);
    const float skewX0 = floatOf(from.skewX, 1.0f), skewX1 = floatOf(to.skewX, 1.0f);
    const float skewY0 = floatOf(from.skewY, 1.0f), skewY1 = floatOf(to.skewY, 1.0f);
    const float alpha0 = floatOf(from.alpha, 255.0f), alpha1 = floatOf(to.alpha, 255.0f);
    const Tint tint0 = tintOf(from.color);
    const Tint tint1 = tintOf(to.color);
    const std::string mark = stringOf(from.mark);

    const float frames = static_cast<float>(duration);
    for (std::size_t k = 0; k < count; ++k) {
        // t stays below 1: the next keyframe's own first frame shows its values.
        const float t = static_cast<float>(k) / frames;
        std::unique_ptr<FrameItem> item(new FrameItem);
        item->texName = texName;
        item->x = lerp(x0, x1, t);
        item->y = lerp(y0, y1, t);
        item->scaleX = lerp(scaleX0, scaleX1, t);
        item->scaleY = lerp(scaleY0, scaleY1, t);
        item->skewX = angleLerp(skewX0, skewX1, t);
        item->skewY = angleLerp(skewY0, skewY1, t);
        item->alpha = lerp(alpha0, alpha1, t) / 255.0f;
        item->color.setRgb(channelLerp(tint0.r, tint1.r, t), channelLerp(tint0.g, tint1.g, t),
                           channelLerp(tint0.b, tint1.b, t), channelLerp(tint0.a, tint1.a, t));
        if (k == 0)
            item->mark = mark;
        append(*anim, firstFrame + static_cast<int>(k), std::move(item));
    }
}

FrameItem* FlashDataParser::readFrameItem(const Json::Value& keyframe, bool withMark)
{
    return untweenedItem(KeyframeMembers(keyframe), withMark);
}

} // namespace marlu
