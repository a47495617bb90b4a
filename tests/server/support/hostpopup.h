// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <optional>

// The popup as the reference host showed it, from its --events output and its --screenshot picture
// of the channel window.
struct HostPopup
{
    // Cut from the picture at the place the frame_shown event gives; none without that event.
    static std::optional<HostPopup> cut(const QByteArray &events, const QImage &picture);

    QImage image;  // RGB32, the popup over what lies behind it
    QColor behind; // the colour just left of the popup
};
