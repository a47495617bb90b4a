// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "minimalobject.h"

#include "hostapi/channelrow.h"

#include <cstdint>
#include <string>

// The values of a channel, each read by the getter of its type: btType by getByte, strTypeString by
// getString, dwTemplateId by getUInt32. The keys are the ids insert_name_id gives for those names.
class MinimalChannelRow : public MinimalObject<ChannelRow>
{
public:
    MinimalChannelRow(std::uint8_t btType, const std::u16string &typeString, std::uint32_t templateId);

    const LxWChar *getString(std::uint16_t nameId, int length) override;
    std::uint32_t getUInt32(std::uint16_t nameId) override;
    std::uint8_t getByte(std::uint16_t nameId) override;

private:
    std::uint8_t m_btType;
    std::u16string m_typeString;
    std::uint32_t m_templateId;
    std::uint16_t m_btTypeId;
    std::uint16_t m_typeStringId;
    std::uint16_t m_templateIdId;
};
