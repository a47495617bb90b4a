// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "accountpage.h"
#include "consolegate.h"

namespace zotipsd {

class PasswordHasher;
class SecretBox;

// The operators' pages: an admin's page of every account, with its changes, and of the audit; and
// each operator's own page with their password, second factor and API tokens. A new password is hashed on the hashing threads
// before the store sees it.
class AccountRoutes
{
public:
    struct Hooks
    {
        ConsoleGate *gate = nullptr;
        PasswordHasher *hasher = nullptr;
        // Seals the second factors' secrets.
        const SecretBox *secrets = nullptr;
    };

    AccountRoutes(HttpServer &http, Hooks hooks);

private:
    using Respond = HttpServer::Respond;

    HttpReply accountsPage(TipStore &store, const Operator &admin, const QString &notice, const QString &error, int status) const;
    // shown: what the page shows this once, a new token or a new second factor.
    HttpReply ownPage(TipStore &store, const Operator &viewer, const QString &notice, const QString &error, int status,
                      AccountPage::Content shown = {}) const;
    HttpReply changeOwnTokens(TipStore &store, const Operator &viewer, const BrowserRequest &request) const;
    HttpReply auditPage(TipStore &store, const Operator &admin, const BrowserRequest &request) const;
    void addAccount(TipStore &store, const Operator &admin, const BrowserRequest &request, const Respond &respond) const;
    void changeAccount(TipStore &store, const Operator &admin, const BrowserRequest &request, const Respond &respond) const;
    void changeOwnPassword(TipStore &store, const Operator &viewer, const BrowserRequest &request, const Respond &respond) const;
    void changeOwnSecondFactor(TipStore &store, const Operator &viewer, const BrowserRequest &request, const Respond &respond) const;
    // then(store, hash) on the store's thread once the password is hashed on the hashing threads.
    void hashThen(const QByteArray &password, std::function<HttpReply(TipStore &, const QByteArray &hash)> then, const Respond &respond) const;

    Hooks m_hooks;
};

} // namespace zotipsd
