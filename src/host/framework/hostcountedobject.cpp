// SPDX-License-Identifier: Apache-2.0
#include "framework/hostcountedobject.h"

#include "framework/hostledger.h"

#include <utility>

// Counts references without tying the object's life to them: reaching 0 deletes nothing. The
// constructor enters the object in the ledger and the destructor takes it out, so the ledger must
// outlive it. A release or a noted call at count 0 is recorded under the object's name.
HostCountedObject::HostCountedObject(QString name, HostLedger &ledger)
    : m_name(std::move(name)), m_ledger(ledger)
{
    m_ledger.add(this);
}

HostCountedObject::~HostCountedObject()
{
    m_ledger.remove(this);
}

void HostCountedObject::countAddRef()
{
    ++m_references;
}

void HostCountedObject::countRelease()
{
    if (m_references == 0) {
        m_ledger.recordMisuse(m_name + QStringLiteral(" released without a reference"));
        return;
    }
    --m_references;
}

void HostCountedObject::noteCall(const char *operation) const
{
    // The calling method still goes on and answers; the misuse shows only in the ledger.
    if (m_references == 0)
        m_ledger.recordMisuse(m_name + QStringLiteral(": %1 called without a reference").arg(QLatin1String(operation)));
}
