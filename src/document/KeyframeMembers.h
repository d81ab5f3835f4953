// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace Json {
class Value;
}

namespace marlu {

struct Anim;
class FrameItem;

// The members of one keyframe object that the expansion reads, found in one walk over the
// object instead of one search per key; a missing member stays null. Like a search by key,
// building one throws Json::LogicError for a value that is neither an object nor null.
// The loader decodes every keyframe once and hands it on as the next one of its predecessor.
struct KeyframeMembers
{
    KeyframeMembers() = default;
    explicit KeyframeMembers(const Json::Value& keyframe);

    struct Tint
    {
        int r = 0;
        int g = 0;
        int b = 0;
        int a = 0;
    };
    // The "color" object as tweened keyframes read it, decoded on first use since untweened
    // keyframes never read it; null or missing reads as all zero.
    const Tint& tint() const;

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

private:
    mutable Tint decodedTint;
    mutable bool tintDecoded = false;
};

// Called inside a handler of a JsonCpp conversion error of the member `name`: throws it again
// as a Json::LogicError whose message names the member, so that a failed load says which.
[[noreturn]] void rethrowNamingMember(const char* name);

// The texture handle of a texture name (FrameItemArena::textureOf).
using TextureHandleOf = std::function<int(const std::string& texName)>;

// Appends one record per frame that current covers to anim, tweening towards next.
// itemCount counts the records of the load; a keyframe that would take it past the load's
// limit throws std::length_error and adds nothing. With handleOf, the keyframe's texture is
// looked up once and its records carry the handle; without, they carry none.
void expandKeyframe(const KeyframeMembers& current, Anim& anim, const KeyframeMembers& next,
                    std::size_t& itemCount, const TextureHandleOf* handleOf = nullptr);
// expandKeyframe of two keyframe objects, decoding `next` only for a tween that yields records.
void expandKeyframeValues(const Json::Value& current, Anim& anim, const Json::Value& next,
                          std::size_t& itemCount, const TextureHandleOf* handleOf = nullptr);
// The values of an untweened keyframe into item; its mark too when withMark.
void readUntweenedKeyframe(const KeyframeMembers& keyframe, bool withMark, FrameItem& item);

} // namespace marlu
