// SPDX-License-Identifier: Apache-2.0
#include "framework/hostservice.h"

#include <algorithm>

// Answers interface queries by comparing the asked identifier first with IUnk, for the service
// itself, and then with the registered objects in the order they were added. A match is handed out
// through acquire; a miss leaves null in the out pointer.
HostService::HostService(HostLedger &ledger, const char *serviceName)
    : HostObject<IUnk>(ledger, QStringLiteral("service %1").arg(QLatin1String(serviceName)))
{
}

void HostService::addInterface(HostCountedObject *object)
{
    // Kept as a plain pointer with no reference taken, so the object must be removed before it is
    // destroyed.
    m_interfaces.push_back(object);
}

void HostService::removeInterface(HostCountedObject *object)
{
    // Drops every entry for the object, even one added twice; an unknown object changes nothing.
    m_interfaces.erase(std::remove(m_interfaces.begin(), m_interfaces.end(), object), m_interfaces.end());
}

bool HostService::queryInterface(const UuidName &asked, void **out)
{
    if (out == nullptr)
        return false;
    *out = nullptr;
    noteCall("queryInterface");
    if (asked == IUnk::uuidName()) {
        *out = acquire();
        return true;
    }
    for (HostCountedObject *object : m_interfaces) {
        if (object->uuid() == asked) {
            *out = object->acquire();
            return true;
        }
    }
    return false;
}
