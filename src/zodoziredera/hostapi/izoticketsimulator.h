// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/iunk.h"
#include "hostapi/lxtypes.h"

// Carries out "zo://" links ("com.zo.commonservice").
class IZoTicketSimulator : public IUnk
{
public:
    virtual void simulateTicket(const LxWChar *action, const LxWChar *argument) = 0;

    LX_DECLARE_UUID(IZoTicketSimulator)

protected:
    ~IZoTicketSimulator() = default;
};
