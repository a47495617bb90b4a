// SPDX-License-Identifier: Apache-2.0
#include "hostpopup.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// zohost's channel window: its frame at (120, 120), 900 x 640; its picture leaves the frame out.
constexpr QPoint kChannelFrameAt(120, 120);
constexpr QSize kChannelFrameSize(900, 640);
} // namespace

std::optional<HostPopup> HostPopup::cut(const QByteArray &events, const QImage &picture)
{
    QJsonObject shown;
    // Each line is parsed by itself, and those that aren't JSON objects are passed over. The last
    // frame_shown wins.
    for (const QByteArray &line : events.split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value("event") == QLatin1String("frame_shown"))
            shown = event;
    }
    if (shown.isEmpty() || picture.isNull())
        return std::nullopt;
    // The frame's surplus is split evenly between opposite sides: a picture of 880 x 600 starts at
    // (120 + 10, 120 + 20) = (130, 140).
    const QPoint clientAt = kChannelFrameAt + QPoint((kChannelFrameSize.width() - picture.width()) / 2,
                                                     (kChannelFrameSize.height() - picture.height()) / 2);
    // The event's position shares the frame's coordinates; subtracting clientAt makes it relative
    // to the picture.
    const QRect popupRect(QPoint(shown.value("x").toInt(), shown.value("y").toInt()) - clientAt,
                          QSize(shown.value("width").toInt(), shown.value("height").toInt()));
    return HostPopup{picture.copy(popupRect).convertToFormat(QImage::Format_RGB32), picture.pixelColor(popupRect.topLeft() - QPoint(1, 0))};
}
