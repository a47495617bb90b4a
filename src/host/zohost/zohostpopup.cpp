// SPDX-License-Identifier: Apache-2.0
#include "zohostpopup.h"

#include "hostapi/kuifw/kuiframewindow.h"
#include "hostapi/kuifw/kuiimagewidget.h"
#include "hostapi/kuifw/kuilabelwidget.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace zohost {

namespace {

// One row pairs the name a user gives with the Qt object name of the layout child. The lookup, the
// validity test and the list of names all read the same table, so a new row serves them all.
struct Area
{
    const char *name;
    const char *objectName;
};

constexpr Area kAreas[] = {
    {"background", "channelTipBackground"},
    {"image", "channelTipImage"},
    {"content", "channelTipContent"},
    {"title", "channelTipTitle"},
    {"close", "channelTipClose"},
    {"close-area", "channelTipCloseContainer"},
};

// The match is exact, case included: close finds channelTipClose, while Close finds nothing and
// gives nullptr.
const char *objectNameOf(const QString &area)
{
    for (const Area &known : kAreas) {
        if (area == QLatin1String(known.name))
            return known.objectName;
    }
    return nullptr;
}

template <class Widget>
const Widget *child(const KuiFrameWindow &popup, const char *objectName)
{
    // The search goes through nested children too, and gives null when the name belongs to another
    // widget type.
    return popup.findChild<Widget *>(QLatin1String(objectName));
}

// The centre when it is the area's own, otherwise the first point, row by row, that is.
std::optional<QPoint> uncoveredPoint(const KuiFrameWindow &popup, const QWidget &area)
{
    const QRect rect(area.mapTo(&popup, QPoint(0, 0)), area.size());
    // childAt names the deepest visible child, so a child of the area itself also counts as cover.
    // An area of 20 by 20 at (10, 10) spans 10 to 29 and has its centre at (19, 19); if only its
    // bottom row is free, the scan gives (10, 29).
    if (popup.childAt(rect.center()) == &area)
        return rect.center();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (popup.childAt(x, y) == &area)
                return QPoint(x, y);
        }
    }
    return std::nullopt;
}

void sendMouse(QWidget &target, QEvent::Type type, const QPoint &inWindow)
{
    const QPoint local = target.mapFrom(target.window(), inWindow);
    // The buttons state is the one after the event: a release no longer holds the left button.
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, local, inWindow, target.mapToGlobal(local), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
}

} // namespace

PopupView viewOf(const KuiFrameWindow &popup)
{
    PopupView view;
    view.geometry = popup.realFrameGeometry();
    // A child that the popup lacks leaves its field empty.
    if (const auto *image = child<KuiImageWidget>(popup, "channelTipImage"))
        view.image = image->imagePath();
    if (const auto *content = child<KuiLabelWidget>(popup, "channelTipContent"))
        view.content = content->text();
    if (const auto *title = child<KuiLabelWidget>(popup, "channelTipTitle"))
        view.title = title->text();
    view.background = popup.backgroundImage();
    return view;
}

QStringList clickAreaNames()
{
    QStringList names;
    for (const Area &area : kAreas)
        names.append(QLatin1String(area.name));
    return names;
}

bool isClickArea(const QString &area)
{
    return objectNameOf(area) != nullptr;
}

std::optional<QPoint> clickPointOf(const KuiFrameWindow &popup, const QString &area)
{
    const char *objectName = objectNameOf(area);
    const QWidget *target = objectName ? popup.findChild<QWidget *>(QLatin1String(objectName)) : nullptr;
    if (target == nullptr || !target->isVisible())
        return std::nullopt;
    return uncoveredPoint(popup, *target);
}

void clickAt(KuiFrameWindow &popup, const QPoint &point)
{
    // A real click goes to the widget under the pointer and climbs to its parents while ignored;
    // sendEvent takes the same road through QApplication::notify.
    QWidget *underPointer = popup.childAt(point);
    if (underPointer == nullptr)
        underPointer = &popup;
    // Both events go to one widget, as Qt sends a release to the widget that took the press.
    sendMouse(*underPointer, QEvent::MouseButtonPress, point);
    sendMouse(*underPointer, QEvent::MouseButtonRelease, point);
}

QPixmap pictureWithPopups(QWidget &window)
{
    QPixmap picture = window.grab();
    QPainter painter(&picture);
    // Frames are placed by their offset from the window's corner on screen; what sticks out of the
    // window is cut off.
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    for (KuiFrameWindow *frame : window.findChildren<KuiFrameWindow *>()) {
        if (frame->isVisible())
            painter.drawPixmap(frame->mapToGlobal(QPoint(0, 0)) - origin, frame->grab());
    }
    // The painter must let go of the picture before it is returned.
    painter.end();
    return picture;
}

} // namespace zohost
