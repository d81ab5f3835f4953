// SPDX-License-Identifier: MIT
#pragma once

#include "common/PrivateExport.h"

#include <QImage>

namespace marlu {

/*
    Where the drawing takes the image of a texture handle (DocumentModel's handles). A null image
    means the texture is not decoded yet, or never will be: the records that use it draw nothing.
    An image's devicePixelRatio() is the scale of the file it came from, so that a
    high-resolution variant lands on the rectangle of the 1x image.
*/
class REZUVEVAR_PRIVATE_EXPORT TextureSource
{
public:
    virtual ~TextureSource();
    virtual QImage texture(int handle) const = 0;
};

} // namespace marlu
