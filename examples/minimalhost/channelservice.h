// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "channelrow.h"
#include "minimalobject.h"

#include "hostapi/izochannelinfomation.h"
#include "hostapi/izochannelwindow.h"

// "com.zo.channelservice": the channel the user is in, its values and its window.
class ChannelService : public MinimalObject<IZoChannelInfomation, IZoChannelWindow>
{
public:
    static constexpr std::uint32_t kTopChannel = 1001;
    static constexpr std::uint32_t kSubChannel = 1002;

    explicit ChannelService(KuiFrameWindow &channelWindow);

    ChannelRow *getChannelRow(std::uint32_t channelId) override;
    std::uint32_t getTopChannelId() override { return kTopChannel; }
    std::uint32_t getSubChannelId() override { return kSubChannel; }
    KuiFrameWindow *getChannelFrame() override { return &m_channelWindow; }

    bool allReleased() const { return references() == 0 && m_row.references() == 0; }

private:
    KuiFrameWindow &m_channelWindow;
    // Both channels have the same values here.
    MinimalChannelRow m_row;
};
