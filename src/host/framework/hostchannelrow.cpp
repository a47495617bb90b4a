// SPDX-License-Identifier: Apache-2.0
#include "framework/hostchannelrow.h"

#include "hostapi/lxbase.h"

// Serves one channel's values by numeric name id. The constructor gets the three ids from
// insert_name_id once, and each getter compares the caller's id with the one it serves, so the id
// of another property gives null or 0.
HostChannelRow::HostChannelRow(HostLedger &ledger, std::uint32_t channelId, const HostChannelRowValues &values)
    : HostObject<ChannelRow>(ledger, QStringLiteral("ChannelRow %1").arg(channelId)),
      m_values(values),
      m_btTypeId(insert_name_id(u"btType")),
      m_typeStringId(insert_name_id(u"strTypeString")),
      m_templateIdId(insert_name_id(u"dwTemplateId"))
{
    // Kept as a member because getString hands out a pointer into it, which must last after the
    // call.
    if (values.typeString)
        m_typeString = values.typeString->toStdU16String();
}

const LxWChar *HostChannelRow::getString(std::uint16_t nameId, int)
{
    noteCall("getString");
    if (nameId != m_typeStringId || !m_typeString)
        return nullptr;
    return m_typeString->c_str();
}

std::uint32_t HostChannelRow::getUInt32(std::uint16_t nameId)
{
    noteCall("getUInt32");
    return nameId == m_templateIdId ? m_values.templateId : 0;
}

std::uint8_t HostChannelRow::getByte(std::uint16_t nameId)
{
    noteCall("getByte");
    return nameId == m_btTypeId ? m_values.btType : 0;
}
