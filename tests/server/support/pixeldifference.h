// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>

// How far two pictures of the popup part, pixel by pixel.
//
// A pixel differs when one of its channels differs by more than kChannelTolerance; two pictures
// match while at most kMaxDifferingPixels of them differ. The preview and the popup go through the
// same Qt calls on the same files, so only rounding may part them; a widget 2 px off or a text
// elided one character elsewhere changes dozens of pixels.
struct PixelDifference
{
    static constexpr int kChannelTolerance = 2;
    static constexpr int kMaxDifferingPixels = 3;

    static PixelDifference between(const QImage &a, const QImage &b);

    bool matches() const { return sizesAgree && differing <= kMaxDifferingPixels; }
    // What differs, for a failing check; the map is saved as picturesStem + "difference.png".
    QString describe(const QString &picturesStem) const;

    bool sizesAgree = true;
    int pixels = 0;
    int differing = 0;
    int largest = 0;
    QPoint first{-1, -1};
    QImage map; // the differing pixels in red
};
