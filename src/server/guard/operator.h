// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "role.h"

#include <QByteArray>
#include <QString>

namespace zotipsd {

// Who is asking, once the guards know: an operator's account, or the admin token file's token.
struct Operator
{
    qint64 accountId = 0; // 0: the admin token
    QString name;         // the account's; "token" for the admin token
    Role role = Role::Viewer;
    QByteArray sessionId; // the browser's session, as its cookie holds it; empty for the API
};

} // namespace zotipsd
