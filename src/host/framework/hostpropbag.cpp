// SPDX-License-Identifier: Apache-2.0
#include "framework/hostpropbag.h"

// Holds a fixed set of string properties, converted to UTF-16 once at construction, and answers
// look-ups by key from that stored copy.
HostPropBag::HostPropBag(HostLedger &ledger, const QMap<QString, QString> &properties)
    : HostObject<IPropBagWrapper>(ledger)
{
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        m_values.insert(it.key(), it.value().toStdU16String());
}

const LxWChar *HostPropBag::getValue(const LxWChar *key)
{
    noteCall("getValue");
    if (key == nullptr)
        return nullptr;
    const auto found = m_values.constFind(QString::fromUtf16(key));
    // Points into the map's own string, so the caller must not free it.
    return found == m_values.cend() ? nullptr : found->c_str();
}
