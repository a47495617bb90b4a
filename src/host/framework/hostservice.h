// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "framework/hostcountedobject.h"

#include <vector>

// One named service of the host root: answers the interfaces it was given, and IUnk for itself.
class HostService : public HostObject<IUnk>
{
public:
    HostService(HostLedger &ledger, const char *serviceName);

    void addInterface(HostCountedObject *object);
    void removeInterface(HostCountedObject *object);

    bool queryInterface(const UuidName &asked, void **out) override;

private:
    std::vector<HostCountedObject *> m_interfaces;
};
