// SPDX-License-Identifier: Apache-2.0
#include "uicreatorservice.h"

#include "hostapi/kuifw/kuiframewindow.h"
#include "kuifw/kuixmlui.h"

#include <QEvent>

// Builds windows from layouts and turns their show and hide events into signals.
QObject *UiCreatorService::createFromLayout(const QString &layoutPath, const QString &name, QWidget *parent)
{
    KuiFrameWindow *window = kuifw::xmlui::createFromFile(layoutPath, name, parent);
    if (window)
        window->installEventFilter(this);
    return window;
}

bool UiCreatorService::eventFilter(QObject *watched, QEvent *event)
{
    // createFromLayout installs this filter on KuiFrameWindow objects, so the casts hold.
    if (event->type() == QEvent::Show)
        emit windowShown(static_cast<KuiFrameWindow *>(watched));
    else if (event->type() == QEvent::Hide)
        emit windowHidden(static_cast<KuiFrameWindow *>(watched));
    // False lets the window still handle the event.
    return false;
}
