// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

class HostCountedObject;

// The reference bookkeeping of one host root: every interface object it hands out, and every misuse
// of one (a release without a reference, a call without holding one).
class HostLedger
{
public:
    void add(const HostCountedObject *object);
    void remove(const HostCountedObject *object);
    void recordMisuse(const QString &what);

    // References handed out and not released yet, by object name; only names with some.
    QMap<QString, int> outstandingReferences() const;
    const QStringList &misuses() const { return m_misuses; }

private:
    std::vector<const HostCountedObject *> m_objects;
    QStringList m_misuses;
};
