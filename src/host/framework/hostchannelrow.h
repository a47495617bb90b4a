// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "framework/hostconfig.h"
#include "framework/hostcountedobject.h"

#include "hostapi/channelrow.h"

// One channel's properties, read by the ids that insert_name_id gives their names.
class HostChannelRow : public HostObject<ChannelRow>
{
public:
    HostChannelRow(HostLedger &ledger, std::uint32_t channelId, const HostChannelRowValues &values);

    const LxWChar *getString(std::uint16_t nameId, int length) override;
    std::uint32_t getUInt32(std::uint16_t nameId) override;
    std::uint8_t getByte(std::uint16_t nameId) override;

private:
    HostChannelRowValues m_values;
    // Without a value getString returns null, which differs from a present but empty text.
    std::optional<LxWString> m_typeString;
    std::uint16_t m_btTypeId;
    std::uint16_t m_typeStringId;
    std::uint16_t m_templateIdId;
};
