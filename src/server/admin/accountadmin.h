// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "operatorstore.h"
#include "tipadmin.h"

#include <QJsonObject>
#include <QString>
#include <functional>
#include <variant>

namespace zotipsd {

class SecretBox;
class TipStore;

// What the command line and the console do to operators' accounts, on one store, as `who`. The
// passwords come hashed: hashing is the caller's, on a thread that may wait for it. Disabling,
// deleting, a new role and a new password end the account's sessions in the same transaction,
// which also records the change in the audit.
class AccountAdmin
{
public:
    using Answer = TipAdmin::Answer;
    // The name signing in with the admin token file's token, which no account may take.
    static constexpr const char *kTokenName = "token";

    AccountAdmin(TipStore &store, QString who) : m_store(store), m_who(std::move(who)) {}

    Answer addAccount(const QString &name, Role role, const QByteArray &passwordHash);
    Answer listAccounts();
    Answer setEnabled(const QString &name, bool enabled);
    Answer setRole(const QString &name, Role role);
    Answer resetPassword(const QString &name, const QByteArray &passwordHash);
    Answer deleteAccount(const QString &name);
    Answer endSessions(const QString &name);
    // A new second factor for the account, its secret sealed by secrets: the secret, its otpauth
    // address and ten recovery codes, in this answer alone.
    Answer setUpSecondFactor(const QString &name, const SecretBox &secrets);
    Answer removeSecondFactor(const QString &name);
    // The new token, in this answer alone: only its hash is kept.
    Answer addToken(const QString &name, const QString &label);
    // Every account's tokens for an empty name.
    Answer listTokens(const QString &name);
    // The token of that id; of the account of that name unless the name is empty.
    Answer revokeToken(qint64 id, const QString &name);

    // Why a name cannot be an account's (1 to 64 of a-z, 0-9, '.', '_', '-', starting with a letter or
    // digit, and not "token"); empty when it can.
    static QString whyBadName(const QString &name);
    // What the account's listing and its audit entries show: never its hash or secrets.
    static QJsonObject describe(const Account &account);
    // A token's listing: never the token.
    static QJsonObject describe(const ApiToken &token);
    static constexpr int kMaxTokenLabel = 80;
    static constexpr int kRecoveryCodes = 10;

private:
    Answer storeFailed() const;
    // The account of that name, or the answer why there is none.
    std::variant<Account, Answer> find(const QString &name);
    // The account of that name, edited and stored, its sessions ended when endsSessions, and the
    // audit's entry `what`.
    Answer modify(const QString &name, const QString &what, const std::function<void(Account &)> &edit, bool endsSessions);
    // The account's second factor set (none for an empty secret), with its audit entry.
    bool storeSecondFactor(const Account &account, const QByteArray &sealedSecret, const QList<QByteArray> &recoveryHashes);

    TipStore &m_store;
    QString m_who;
};

} // namespace zotipsd
