// SPDX-License-Identifier: Apache-2.0
#include "channelservice.h"

ChannelService::ChannelService(KuiFrameWindow &channelWindow)
    : m_channelWindow(channelWindow), m_row(1, u"game", 7)
{
}

ChannelRow *ChannelService::getChannelRow(std::uint32_t channelId)
{
    if (channelId != kTopChannel && channelId != kSubChannel)
        return nullptr;
    m_row.addRef();
    return &m_row;
}
