// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/iunk.h"

// The host's data-report channel ("com.zo.mainframeservice").
class IZoDataReport : public IUnk
{
public:
    virtual void unusedSlot4() {}
    virtual void unusedSlot5() {}
    virtual void unusedSlot6() {}
    virtual void unusedSlot7() {}
    virtual void unusedSlot8() {}
    virtual void unusedSlot9() {}
    // length is the byte length of data, which need not be zero-terminated.
    virtual bool reportData(const char *protocol, const char *data, int length, int flag) = 0;

    LX_DECLARE_UUID(IZoDataReport)

protected:
    ~IZoDataReport() = default;
};
