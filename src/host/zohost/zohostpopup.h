// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

class KuiFrameWindow;
class QWidget;

// What the host can see of and do with the component's popup, through the object names of its
// layout's children.
namespace zohost {

struct PopupView
{
    QRect geometry; // on screen, frame included
    QString image;
    QString content;
    QString title;
    QString background;
};

PopupView viewOf(const KuiFrameWindow &popup);

// The areas a click can aim at, in the order of the popup's click codes (close and close-area both
// close it).
QStringList clickAreaNames();
bool isClickArea(const QString &area);

// A point of the area, in the popup's coordinates, that no other child covers; nothing when the popup
// lacks the area or the area is hidden or covered everywhere.
std::optional<QPoint> clickPointOf(const KuiFrameWindow &popup, const QString &area);
// Presses and releases the left button there, delivered as the window system's clicks are.
void clickAt(KuiFrameWindow &popup, const QPoint &point);

// The window as drawn, with every visible frame window among its children painted over it at its
// place from its own picture. A grab of the screen would show translucent parts black.
QPixmap pictureWithPopups(QWidget &window);

} // namespace zohost
