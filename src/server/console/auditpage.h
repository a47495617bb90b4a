// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "auditentry.h"
#include "operator.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace zotipsd {

// The admins' page of the audit, filtered by who, what and days at UTC+8, newest first, a page of
// entries at a time; and the table of entries that a tip's page shows as its history.
class AuditPage
{
public:
    static constexpr int kEntriesPerPage = 100;

    struct View
    {
        QString who;
        QString what;
        QString firstDay; // YYYY-MM-DD at UTC+8, empty for none
        QString lastDay;
        QList<AuditEntry> entries;
        qint64 olderThan = 0; // the id the next page starts below, 0 when there is none
    };
    static QByteArray render(const View &view, const Operator &admin);
    // When (UTC and UTC+8), who, what, the subject and the fields that changed, newest first.
    static QString table(const QList<AuditEntry> &entries);
    // The what filter's choices: each starts the whats it shows.
    static const QStringList &whatChoices();
};

} // namespace zotipsd
