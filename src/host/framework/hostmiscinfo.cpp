// SPDX-License-Identifier: Apache-2.0
#include "framework/hostmiscinfo.h"

// Answers one number, and has the call recorded as a misuse when no reference is held.
HostMiscInfo::HostMiscInfo(HostLedger &ledger, std::uint32_t miscValue)
    : HostObject<ILxComponentMiscInfo>(ledger), m_miscValue(miscValue)
{
}

std::uint32_t HostMiscInfo::getMiscValue()
{
    noteCall("getMiscValue");
    return m_miscValue;
}
