// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/iunk.h"

class ComponentRoot;

// What a component's entry object offers the host framework. The context arguments are the host's
// and are ignored by components.
class ILxComponentEntry : public IUnk
{
public:
    virtual bool initialize(ComponentRoot *root, void *context) = 0;
    virtual bool uninitialize(void *context) = 0;

    LX_DECLARE_UUID(ILxComponentEntry)

protected:
    ~ILxComponentEntry() = default;
};
