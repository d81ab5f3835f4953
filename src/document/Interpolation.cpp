// SPDX-License-Identifier: MIT
#include "document/Interpolation.h"

#include <cmath>

namespace marlu {

float angleLerp(float a, float b, float t)
{
    const float span = std::fabs(b - a);
    if (span <= 180.0f)
        return (b - a) * t + a;

    const float arc = 360.0f - span; // length of the shorter way round
    // -180 and 180 are one direction: there is no way to go, and the share below would be 0 / 0.
    if (arc == 0.0f)
        return a;
    const float side = a >= 0.0f ? 1.0f : -1.0f;
    const float beforeWrap = std::fabs(side * 180.0f - a) / arc; // share of the arc before the wrap point
    if (beforeWrap > t)
        return a + side * arc * t;
    return -side * 180.0f + side * arc * (t - beforeWrap);
}

} // namespace marlu
