#pragma once

#include <QColor>
#include <string>
#include <vector>

namespace marlu {

// One textured element of one layer on one frame, with tweens already resolved.
class FrameItem
{
public:
    std::string texName; // "texName": cache key and file name inside the texture folder
    float x = 0;         // "x", document units, right of the view's centre
    float y = 0;         // "y", document units, above the view's centre
    float scaleX = 0;    // "scaleX"
    float scaleY = 0;    // "scaleY"
    float skewX = 0;     // "skewX", degrees
    float skewY = 0;     // "skewY", degrees
    float alpha = 0;     // "alpha" / 255
    QColor color;        // tint; "color" object when tweened, "r" "g" "b" "a" otherwise
    std::string mark;    // "mark", only on the first frame of its keyframe
};

using FrameItemList = std::vector<FrameItem*>;

} // namespace marlu
