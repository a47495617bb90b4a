// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "hostapi/interfaceptr.h"

// The host's root object: its services by name. It also answers ILxComponentMiscInfo_UUID itself.
class ComponentRoot : public IUnk
{
public:
    virtual void unusedSlot4() {}
    // A counted pointer to the named service, or null.
    virtual IUnk *getService(const char *name) = 0;

    LX_DECLARE_UUID(ComponentRoot)

protected:
    ~ComponentRoot() = default;
};

// Interface T of the named service; null when the root, the service or the interface is missing.
template <class T>
InterfacePtr<T> queryService(ComponentRoot *root, const char *service)
{
    if (root == nullptr)
        return {};
    InterfacePtr<IUnk> serviceObject(root->getService(service));
    return queryInterfaceAs<T>(serviceObject.get());
}
