// SPDX-License-Identifier: Apache-2.0
#include "pixeldifference.h"

#include <algorithm>
#include <cstdlib>

// Compares two pictures pixel by pixel and gathers the counts, the worst channel difference, the
// first differing point and a red-on-white map in one value. describe() later turns these into the
// text of a failing check, and only then is the map written to disk.
PixelDifference PixelDifference::between(const QImage &a, const QImage &b)
{
    PixelDifference difference;
    difference.sizesAgree = a.size() == b.size();
    if (!difference.sizesAgree)
        return difference;
    difference.pixels = a.width() * a.height();
    difference.map = QImage(a.size(), QImage::Format_RGB32);
    difference.map.fill(Qt::white);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int largest = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            // Kept before the tolerance is applied, so largest can be 1 or 2 while differing stays
            // 0.
            difference.largest = std::max(difference.largest, largest);
            if (largest <= kChannelTolerance)
                continue;
            if (difference.differing++ == 0)
                difference.first = QPoint(x, y);
            difference.map.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    return difference;
}

QString PixelDifference::describe(const QString &picturesStem) const
{
    if (!sizesAgree)
        return QStringLiteral("the pictures differ in size; see %1*").arg(picturesStem);
    // Pictures of unequal size have returned by now, so the map was made whenever this is reached
    // with a difference.
    if (differing > 0)
        map.save(picturesStem + QStringLiteral("difference.png"));
    return QStringLiteral("%1 of %2 pixels differ by more than %3 (by as much as %4), the first at (%5, %6); see %7*")
        .arg(differing)
        .arg(pixels)
        .arg(kChannelTolerance)
        .arg(largest)
        .arg(first.x())
        .arg(first.y())
        .arg(picturesStem);
}
