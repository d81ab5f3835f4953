// SPDX-License-Identifier: MIT
#pragma once

// Qt's naming of high-resolution images, for textures: beside name.png, name@2x.png holds the
// same picture at twice the pixels and name@3x.png at three times. A view draws the variant
// that matches its device pixel ratio at the size of the 1x image. Header-only, so that the
// package checker applies the same names.

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace marlu {

constexpr int kMaxTextureVariantScale = 3; // the variants looked for: @2x and @3x

// The variant scale that serves a device pixel ratio, as Qt picks it: the ratio rounded up,
// 1 at a ratio of 1 or less, at most the largest variant looked for.
inline int textureVariantScale(qreal devicePixelRatio)
{
    if (!(devicePixelRatio > 1.0))
        return 1;
    return int(std::min(std::ceil(devicePixelRatio), qreal(kMaxTextureVariantScale)));
}

// path with "@<scale>x" before the extension of its file name ("a/b.png" gives "a/b@2x.png"),
// or at its end when the file name has none.
inline QString textureVariantPath(const QString& path, int scale)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const int at = dot > slash ? dot : path.size();
    return path.left(at) + QStringLiteral("@%1x").arg(scale) + path.mid(at);
}

} // namespace marlu
