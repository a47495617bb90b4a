// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "operator.h"
#include "operatorstore.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace zotipsd {

// The admins' page of every account: its role, whether it may sign in, its open sessions and the
// forms that change them, and the form that adds an account.
class AccountsPage
{
public:
    struct Content
    {
        QList<Account> accounts;
        QHash<qint64, int> openSessions; // per account; 0: the admin token's
        QString notice;
        QString error;
    };
    static QByteArray render(const Content &content, const Operator &admin);
    // A role's choice, the given one chosen.
    static QString roleChoice(Role chosen);
};

} // namespace zotipsd
