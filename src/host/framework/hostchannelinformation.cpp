// SPDX-License-Identifier: Apache-2.0
#include "framework/hostchannelinformation.h"

// Answers the current channel ids and hands out one counted row per configured channel. The rows
// are built once, here, so an id added to the configuration later has no row, while the two
// current ids are read from the shared configuration at each call.
HostChannelInformation::HostChannelInformation(HostLedger &ledger, const HostConfig &config)
    : HostObject<IZoChannelInfomation>(ledger), m_config(config)
{
    for (const auto &[channelId, values] : config.channelRows)
        m_rows.emplace(channelId, std::make_unique<HostChannelRow>(ledger, channelId, values));
}

ChannelRow *HostChannelInformation::getChannelRow(std::uint32_t channelId)
{
    noteCall("getChannelRow");
    const auto found = m_rows.find(channelId);
    if (found == m_rows.end())
        return nullptr;
    // acquire gives a void pointer made from ChannelRow *, so the cast back must name that same
    // type.
    return static_cast<ChannelRow *>(found->second->acquire());
}

std::uint32_t HostChannelInformation::getTopChannelId()
{
    noteCall("getTopChannelId");
    return m_config.topChannelId;
}

std::uint32_t HostChannelInformation::getSubChannelId()
{
    noteCall("getSubChannelId");
    return m_config.subChannelId;
}
