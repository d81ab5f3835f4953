// SPDX-License-Identifier: MIT
#pragma once

namespace marlu {

// (b - a) * t + a, in float arithmetic. Inline: the expansion calls it for every record.
inline float lerp(float a, float b, float t)
{
    return (b - a) * t + a;
}

// Interpolates two angles in degrees (-180..180) along the shorter arc, wrapping
// through +180 from a non-negative start and through -180 from a negative one.
float angleLerp(float a, float b, float t);

} // namespace marlu
