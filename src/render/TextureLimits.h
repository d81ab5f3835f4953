// SPDX-License-Identifier: MIT
#pragma once

// Bounds of the texture loader, shared with the package checker, which must reject what the
// loader would skip. Header-only, so the checker needs no link to the library's internals.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QtGlobal>

#include <algorithm>

namespace marlu {

constexpr qint64 kMaxTextureBytes = qint64(256)
                                    << 20; // one decoded texture; twice Qt 6.4's default of 128 MB
constexpr int kPixmapBytesPerPixel = 4;    // a texture is kept as a 32-bit image
constexpr int kWidestPixelBytes = 8;       // RGBA64, the widest format a reader makes

// What a texture of size costs while it is decoded and kept: the image the reader makes, at the
// depth it reports for the file (a 16-bit PNG decodes to 8 bytes a pixel), or the 32-bit image
// it becomes, whichever is larger. A reader that reports no format is counted at the widest.
inline qint64 decodedTextureBytes(const QSize& size, QImage::Format format)
{
    const int imageBytes = format == QImage::Format_Invalid
                               ? kWidestPixelBytes
                               : (QImage::toPixelFormat(format).bitsPerPixel() + 7) / 8;
    return qint64(size.width()) * size.height() * std::max(imageBytes, kPixmapBytesPerPixel);
}

// Whether the size a reader of this format reports before decoding binds what it decodes. The
// icon containers do not: their directory may say 16 x 16 over an embedded PNG of any size.
inline bool headerBindsSize(const QByteArray& format)
{
    return format != "ico" && format != "cur" && format != "icns";
}

} // namespace marlu
