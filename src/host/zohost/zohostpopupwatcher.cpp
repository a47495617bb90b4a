// SPDX-License-Identifier: Apache-2.0
#include "zohostpopupwatcher.h"

#include "hostapi/kuifw/kuiframewindow.h"

#include <QChildEvent>
#include <QEvent>

// The filter on the channel window catches each child as it is added, and a second filter on that
// child turns its show and close events into the signals. Create the watcher before the popup:
// children already there are not watched.
ZohostPopupWatcher::ZohostPopupWatcher(QWidget &channelWindow, QObject *parent)
    : QObject(parent), m_channelWindow(channelWindow)
{
    m_channelWindow.installEventFilter(this);
}

bool ZohostPopupWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_channelWindow) {
        if (event->type() == QEvent::ChildAdded) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType())
                child->installEventFilter(this);
        }
        return false;
    }
    // The cast waits until here because at ChildAdded the child is still under construction.
    auto *popup = qobject_cast<KuiFrameWindow *>(watched);
    if (popup == nullptr || popup->parent() != &m_channelWindow)
        return false;
    if (event->type() == QEvent::Show)
        emit popupShown(popup);
    else if (event->type() == QEvent::Close)
        emit popupClosed(popup);
    return false;
}
