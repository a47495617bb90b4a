// SPDX-License-Identifier: Apache-2.0
#include "framework/hostchannelwindow.h"

#include "framework/hostconfig.h"

#include "hostapi/kuifw/kuiframewindow.h"

// Hands out the configured frame window, read from the shared configuration at each call; the
// QPointer there turns null once the window is destroyed.
HostChannelWindow::HostChannelWindow(HostLedger &ledger, const HostConfig &config)
    : HostObject<IZoChannelWindow>(ledger), m_config(config)
{
}

KuiFrameWindow *HostChannelWindow::getChannelFrame()
{
    noteCall("getChannelFrame");
    return m_config.channelFrame.data();
}
