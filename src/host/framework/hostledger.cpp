// SPDX-License-Identifier: Apache-2.0
#include "framework/hostledger.h"

#include "framework/hostcountedobject.h"

#include <algorithm>

// Lists the living counted objects, without owning them, and the misuses reported. Objects enter
// and leave in their own constructor and destructor, so outstandingReferences can ask each for its
// present count.
void HostLedger::add(const HostCountedObject *object)
{
    m_objects.push_back(object);
}

void HostLedger::remove(const HostCountedObject *object)
{
    m_objects.erase(std::remove(m_objects.begin(), m_objects.end(), object), m_objects.end());
}

void HostLedger::recordMisuse(const QString &what)
{
    m_misuses.append(what);
}

QMap<QString, int> HostLedger::outstandingReferences() const
{
    QMap<QString, int> outstanding;
    for (const HostCountedObject *object : m_objects) {
        // Objects that share a name are summed: counts of 1 and 2 give one entry of 3.
        if (object->references() != 0)
            outstanding[object->name()] += object->references();
    }
    return outstanding;
}
