// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/iunk.h"

class KuiFrameWindow;

// The channel window ("com.zo.channelservice").
class IZoChannelWindow : public IUnk
{
public:
    // The channel window's frame, or null when there is none. The host owns it.
    virtual KuiFrameWindow *getChannelFrame() = 0;

    LX_DECLARE_UUID(IZoChannelWindow)

protected:
    ~IZoChannelWindow() = default;
};
