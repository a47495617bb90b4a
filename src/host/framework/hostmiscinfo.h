// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "framework/hostcountedobject.h"

#include "hostapi/ilxcomponentmiscinfo.h"

// The root's own misc-info interface.
class HostMiscInfo : public HostObject<ILxComponentMiscInfo>
{
public:
    // Takes the value as a copy, so later changes to the configuration do not reach this object.
    HostMiscInfo(HostLedger &ledger, std::uint32_t miscValue);

    std::uint32_t getMiscValue() override;

private:
    std::uint32_t m_miscValue;
};
