// SPDX-License-Identifier: MIT
// Single keyframe objects with random members go through the keyframe expansion the loader
// calls, paired with a random next keyframe, and the records it makes are checked against the
// keyframe.

#include "FuzzSupport.h"

#include "document/Anim.h"
#include "document/KeyframeMembers.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

const char* const kKeys[] = {
    "isEmpty", "duration", "isTween", "frameIndex", "texName", "x", "y", "scaleX", "scaleY",
    "skewX", "skewY", "alpha", "color", "r", "g", "b", "a", "mark",
};

// A frame span the fuzzer can afford: the loader caps a load at millions of records, which a
// few runs of this size would reach without exercising anything new.
constexpr int kMaxDuration = 512;

Json::Value randomValue(FuzzedDataProvider& input, int depth);

Json::Value randomNumber(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return Json::Value(input.ConsumeIntegral<int>());
    case 1:
        return Json::Value(input.ConsumeIntegralInRange(-1000, 1000));
    case 2:
        return Json::Value(Json::UInt64(input.ConsumeIntegral<std::uint64_t>()));
    case 3:
        return Json::Value(Json::Int64(input.ConsumeIntegral<std::int64_t>()));
    case 4: {
        // Finite values only: a JSON document cannot spell NaN or infinity.
        const double value = input.ConsumeFloatingPoint<double>();
        return Json::Value(std::isfinite(value) ? value : 0.0);
    }
    default:
        return Json::Value(input.ConsumeFloatingPointInRange(-400.0, 400.0));
    }
}

Json::Value randomObject(FuzzedDataProvider& input, int depth)
{
    Json::Value object(Json::objectValue);
    const int members = input.ConsumeIntegralInRange(0, 24);
    for (int i = 0; i < members && input.remaining_bytes() > 0; ++i) {
        const std::string key = input.ConsumeBool() ? std::string(kKeys[input.ConsumeIntegralInRange<size_t>(0, 17)])
                                                    : input.ConsumeRandomLengthString(12);
        object[key] = randomValue(input, depth + 1);
    }
    return object;
}

Json::Value randomValue(FuzzedDataProvider& input, int depth)
{
    switch (input.ConsumeIntegralInRange(0, depth < 3 ? 7 : 4)) {
    case 0:
        return Json::Value();
    case 1:
        return Json::Value(input.ConsumeBool());
    case 2:
    case 3:
        return randomNumber(input);
    case 4:
        return Json::Value(input.ConsumeRandomLengthString(40));
    case 5:
    case 6:
        return randomObject(input, depth);
    default: {
        Json::Value array(Json::arrayValue);
        const int count = input.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < count; ++i)
            array.append(randomValue(input, depth + 1));
        return array;
    }
    }
}

// A keyframe is an object most of the time; now and then null or another value.
Json::Value randomKeyframe(FuzzedDataProvider& input)
{
    if (input.ConsumeIntegralInRange(0, 15) == 0)
        return randomValue(input, 3);
    Json::Value keyframe = randomObject(input, 0);
    const Json::Value& duration = keyframe["duration"];
    if (duration.isNumeric() && !duration.isBool() && duration.asDouble() > kMaxDuration)
        keyframe["duration"] = input.ConsumeIntegralInRange(0, kMaxDuration);
    return keyframe;
}

int intMember(const Json::Value& keyframe, const char* key)
{
    const Json::Value& member = keyframe[key];
    return member.isNull() ? 0 : member.asInt();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const Json::Value current = randomKeyframe(input);
    Json::Value next;
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
        break; // the only keyframe of its layer
    case 1:
        next = current; // the last keyframe of its layer
        break;
    default:
        next = randomKeyframe(input);
    }

    marlu::Anim anim;
    anim.frameMaxNum = input.ConsumeIntegral<unsigned int>();
    std::size_t itemCount = 0;
    try {
        // As the loader does: both keyframes decoded, then expanded.
        marlu::expandKeyframe(marlu::KeyframeMembers(current), anim, marlu::KeyframeMembers(next), itemCount);
    } catch (const Json::Exception&) {
        // A member of the wrong type: the loader turns this into a failed load.
        return 0;
    }

    // The records: one per covered frame, all within the keyframe's span, the mark on the first.
    // The expansion read these members already, so they convert without throwing.
    const bool empty = current.isObject() && current["isEmpty"].asBool();
    const int duration = current.isObject() && !empty ? intMember(current, "duration") : 0;
    const int first = current.isObject() && !empty ? intMember(current, "frameIndex") : 0;
    const long long last = std::min<long long>((long long)first + duration - 1, std::numeric_limits<int>::max());
    const long long expected = duration <= 0 ? 0 : last - first + 1;
    long long records = 0;
    if (anim.frameItems) {
        for (const auto& entry : *anim.frameItems) {
            const long long frame = std::stoll(entry.first);
            if (expected == 0 || frame < first || frame > last || !entry.second || entry.second->size() != 1)
                std::abort();
            const marlu::FrameItem* item = entry.second->front();
            if (!item || (frame != first && !item->mark.empty()))
                std::abort();
            records += 1;
        }
    }
    if (records != expected)
        std::abort();
    return 0;
}
