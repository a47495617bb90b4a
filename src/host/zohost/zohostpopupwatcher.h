// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/kuifw/kuiframewindow.h"

#include <QObject>

// Tells when a frame window made as a child of the channel window (the component's popup) is shown
// and when it is closed. The popup is not known until it shows: it is watched from its construction,
// when it is not a frame window yet.
class ZohostPopupWatcher : public QObject
{
    Q_OBJECT

public:
    explicit ZohostPopupWatcher(QWidget &channelWindow, QObject *parent = nullptr);

signals:
    void popupShown(KuiFrameWindow *popup);
    void popupClosed(KuiFrameWindow *popup);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget &m_channelWindow;
};
