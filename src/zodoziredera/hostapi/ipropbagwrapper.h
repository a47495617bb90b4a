// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/iunk.h"
#include "hostapi/lxtypes.h"

// The host's property bag ("com.zo.commonservice"): keys "uid", "passport", "jifen".
class IPropBagWrapper : public IUnk
{
public:
    // Null or empty when the property is absent. The text stays valid while the interface is held.
    virtual const LxWChar *getValue(const LxWChar *key) = 0;

    LX_DECLARE_UUID(IPropBagWrapper)

protected:
    ~IPropBagWrapper() = default;
};
