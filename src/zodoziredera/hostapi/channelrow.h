// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/iunk.h"
#include "hostapi/lxtypes.h"

#include <cstdint>

// The named values of one channel, read by the ids that insert_name_id gives for their names.
class ChannelRow : public IUnk
{
public:
    virtual void unusedSlot4() {}
    // length -1 reads the whole text; null when the row has no such text.
    virtual const LxWChar *getString(std::uint16_t nameId, int length) = 0;
    virtual void unusedSlot6() {}
    virtual std::uint32_t getUInt32(std::uint16_t nameId) = 0;
    virtual void unusedSlot8() {}
    virtual std::uint8_t getByte(std::uint16_t nameId) = 0;

    LX_DECLARE_UUID(ChannelRow)

protected:
    ~ChannelRow() = default;
};
