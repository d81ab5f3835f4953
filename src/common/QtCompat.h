// SPDX-License-Identifier: MIT
#pragma once

// What differs between Qt 5.15 and Qt 6 and matters to this library, in one place: the
// sources call these and stay free of version tests. Each entry says what differs and why the
// library needs the one behaviour on both.

#include <QImageReader>
#include <QtGlobal>

#include <limits>

namespace marlu {
namespace qtcompat {

// Qt 6 refuses to decode an image whose pixels would take more than
// QImageReader::allocationLimit() megabytes (128 by default), counted in the decoded format:
// up to 16 bytes per pixel. The library caps decoded textures itself, at maxBytes of 4 bytes
// per pixel, before it decodes; so that this cap is what decides on both Qt versions, the
// process-wide limit is raised once, on the first call, to what the cap admits in the widest
// format. A host that disabled the limit (0) keeps that; one that sets a lower limit later has
// the last word. Qt 5 has no such limit. The limit is process-wide and every decode reads it, so
// the GUI thread calls this (the texture cache of each view, as the view is made), never a decode.
inline void admitDecodedImages(qint64 maxBytes)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    constexpr qint64 kWidestPixelBytes = 16; // QImage::Format_RGBA32FPx4
    constexpr qint64 kCapPixelBytes = 4;     // what the library's cap counts per pixel
    static const bool raised = [maxBytes] {
        const qint64 needMb = ((maxBytes / kCapPixelBytes * kWidestPixelBytes) >> 20) + 1;
        const int current = QImageReader::allocationLimit();
        if (current != 0 && current < needMb)
            QImageReader::setAllocationLimit(int(qMin<qint64>(needMb, std::numeric_limits<int>::max())));
        return true;
    }();
    Q_UNUSED(raised)
#else
    Q_UNUSED(maxBytes)
#endif
}

} // namespace qtcompat
} // namespace marlu
