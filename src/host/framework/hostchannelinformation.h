// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "framework/hostchannelrow.h"

#include "hostapi/izochannelinfomation.h"

#include <map>
#include <memory>

// Channel information of "com.zo.channelservice": the current channel ids and a row per known id.
class HostChannelInformation : public HostObject<IZoChannelInfomation>
{
public:
    HostChannelInformation(HostLedger &ledger, const HostConfig &config);

    ChannelRow *getChannelRow(std::uint32_t channelId) override;
    std::uint32_t getTopChannelId() override;
    std::uint32_t getSubChannelId() override;

private:
    const HostConfig &m_config;
    std::map<std::uint32_t, std::unique_ptr<HostChannelRow>> m_rows;
};
