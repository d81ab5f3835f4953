// SPDX-License-Identifier: MIT
#pragma once

// Comparing what was drawn with what was meant, with some slack per channel for filtering
// and blending.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>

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

// Empty when every channel of every pixel of a and b (of one size) is within slack, else the
// worst difference.
inline QString differenceBeyond(const QImage& a, const QImage& b, int slack)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes differ");
    int worst = 0;
    QPoint where;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            const int d = std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                    std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha())});
            if (d > worst) {
                worst = d;
                where = QPoint(x, y);
            }
        }
    }
    if (worst <= slack)
        return QString();
    return QStringLiteral("differs by %1 at (%2,%3): %4 against %5")
        .arg(worst)
        .arg(where.x())
        .arg(where.y())
        .arg(colourText(a.pixelColor(where)), colourText(b.pixelColor(where)));
}

} // namespace testsupport
