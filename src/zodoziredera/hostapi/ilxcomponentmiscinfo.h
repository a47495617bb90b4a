// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/iunk.h"

#include <cstdint>

// Answered by the root itself.
class ILxComponentMiscInfo : public IUnk
{
public:
    virtual void unusedSlot4() {}
    virtual void unusedSlot5() {}
    virtual void unusedSlot6() {}
    virtual std::uint32_t getMiscValue() = 0;

    LX_DECLARE_UUID(ILxComponentMiscInfo)

protected:
    ~ILxComponentMiscInfo() = default;
};
