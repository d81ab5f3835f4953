// SPDX-License-Identifier: MIT
#pragma once

// Comparing what was drawn with what was meant, with some slack per channel for filtering
// and blending.

#include <QColor>
#include <QString>
#include <QtGlobal>

namespace testsupport {

// Every channel, alpha too, within slack.
inline bool nearColour(const QColor& seen, const QColor& want, int slack)
{
    return qAbs(seen.red() - want.red()) <= slack && qAbs(seen.green() - want.green()) <= slack
           && qAbs(seen.blue() - want.blue()) <= slack && qAbs(seen.alpha() - want.alpha()) <= slack;
}

// A pixel as QImage::pixel gives it (QColor(QRgb) would drop its alpha).
inline bool nearColour(QRgb seen, const QColor& want, int slack)
{
    return nearColour(QColor::fromRgba(seen), want, slack);
}

inline QString colourText(const QColor& c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace testsupport
