// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "framework/hostcountedobject.h"

#include "hostapi/izochannelwindow.h"

struct HostConfig;

// Hands out the channel window the host created, or null.
class HostChannelWindow : public HostObject<IZoChannelWindow>
{
public:
    HostChannelWindow(HostLedger &ledger, const HostConfig &config);

    KuiFrameWindow *getChannelFrame() override;

private:
    const HostConfig &m_config;
};
