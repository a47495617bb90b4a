// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "operator.h"
#include "operatorstore.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace zotipsd {

// An operator's own page: their account, the form that changes their password, and their tokens
// for the JSON API, a new one shown on this page alone.
class AccountPage
{
public:
    struct Content
    {
        Account account; // id 0 for the admin token
        QList<ApiToken> tokens;
        QByteArray newToken;
        QJsonObject newSecondFactor; // its secret, address and recovery codes, as the account's admin made them

        QString notice;
        QString error;
    };
    static QByteArray render(const Content &content, const Operator &viewer);
};

} // namespace zotipsd
