// SPDX-License-Identifier: Apache-2.0
#include "channelrow.h"

#include "hostapi/lxbase.h"

MinimalChannelRow::MinimalChannelRow(std::uint8_t btType, const std::u16string &typeString, std::uint32_t templateId)
    : m_btType(btType),
      m_typeString(typeString),
      m_templateId(templateId),
      m_btTypeId(insert_name_id(u"btType")),
      m_typeStringId(insert_name_id(u"strTypeString")),
      m_templateIdId(insert_name_id(u"dwTemplateId"))
{
}

// The pointer is into m_typeString, so it is valid only while the row lives.
const LxWChar *MinimalChannelRow::getString(std::uint16_t nameId, int)
{
    return nameId == m_typeStringId ? m_typeString.c_str() : nullptr;
}

std::uint32_t MinimalChannelRow::getUInt32(std::uint16_t nameId)
{
    return nameId == m_templateIdId ? m_templateId : 0;
}

std::uint8_t MinimalChannelRow::getByte(std::uint16_t nameId)
{
    return nameId == m_btTypeId ? m_btType : 0;
}
