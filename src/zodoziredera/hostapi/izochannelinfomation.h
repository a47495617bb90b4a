// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/channelrow.h"

#include <cstdint>

// Channel information ("com.zo.channelservice").
class IZoChannelInfomation : public IUnk
{
public:
    // A counted row, or null when the host has none for the id.
    virtual ChannelRow *getChannelRow(std::uint32_t channelId) = 0;
    virtual void unusedSlot5() {}
    virtual std::uint32_t getTopChannelId() = 0;
    virtual std::uint32_t getSubChannelId() = 0;

    LX_DECLARE_UUID(IZoChannelInfomation)

protected:
    ~IZoChannelInfomation() = default;
};
