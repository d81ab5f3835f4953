// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <string>
#include <vector>

namespace marlu {

/*!
    \class marlu::FrameItem
    \brief One textured element of one layer on one frame, with its tween already resolved.

    A host meets it as RezuvEvarEventData::item, the copy of the item that carries a mark.
    The members are named after the document's members they come from.
*/
class FrameItem
{
public:
    std::string texName; //!< "texName": cache key and file name inside the texture folder
    float x = 0;         //!< "x", document units, right of the view's centre
    float y = 0;         //!< "y", document units, above the view's centre
    float scaleX = 0;    //!< "scaleX"
    float scaleY = 0;    //!< "scaleY"
    float skewX = 0;     //!< "skewX", degrees
    float skewY = 0;     //!< "skewY", degrees
    float alpha = 0;     //!< "alpha" / 255
    QColor color;        //!< tint; "color" object when tweened, "r" "g" "b" "a" otherwise
    std::string mark;    //!< "mark", only on the first frame of its keyframe
};

//! The items of one frame of one animation, the document's first layer first.
using FrameItemList = std::vector<FrameItem*>;

} // namespace marlu
