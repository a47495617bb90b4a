// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "auditentry.h"
#include "role.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace zotipsd {

// One operator's account. The settings an operator keeps for their own pages join it, each a
// column of the accounts table.
struct Account
{
    qint64 id = 0; // 0: no such account
    QString name;
    Role role = Role::Viewer;
    bool enabled = true;
    QByteArray passwordHash;
    qint64 createdAt = 0; // seconds since 1970 UTC
    QByteArray totpSecret; // sealed (SecretBox); empty: no second factor
    qint64 totpLastStep = 0; // the last step whose code was taken
};

// A browser's dashboard session, as the store keeps it: only a hash of the id its cookie holds.
struct Session
{
    QByteArray idHash; // empty: no such session
    qint64 accountId = 0; // 0: opened with the admin token
    QString name;         // the account's now; "token" for the admin token
    Role role = Role::Viewer;
    qint64 expiresAt = 0;
    QByteArray tokenFingerprint; // of the admin token it was opened with
};

// An operator's token for the JSON API, with the account's role; only a hash of it is kept.
struct ApiToken
{
    qint64 id = 0;
    qint64 accountId = 0;
    QString label;
    qint64 createdAt = 0; // seconds since 1970 UTC
};

// Failed sign-ins of one name within a window that started at startMs.
struct FailureWindow
{
    qint64 startMs = 0;
    int failures = 0;
};

// Which entries of the audit to read: every filter that is set must hold.
struct AuditFilter
{
    QString who;
    QString what;    // the start of the entries' what: "tip" for every tip.*
    QString subject;
    qint64 fromMs = 0; // at or after, 0 for no bound
    qint64 untilMs = 0; // before, 0 for no bound
    qint64 beforeId = 0; // only entries of smaller ids, 0 for no bound
    qint64 afterId = 0;  // only entries of larger ids
    bool oldestFirst = false;
    int limit = 100;
};

// What the server keeps of its operators, beside the tips. Each operation gives nothing
// (std::nullopt or false) when the database failed it, as TipStore's do.
class OperatorStore
{
public:
    virtual ~OperatorStore() = default;

    // Every account, by name.
    virtual std::optional<QList<Account>> accounts() = 0;
    // An id of 0 inside: no account of that name.
    virtual std::optional<Account> account(const QString &name) = 0;
    // The new account's id; 0 inside when the name is taken.
    virtual std::optional<qint64> addAccount(const Account &account) = 0;
    // The role, whether it is enabled and the password hash of the account with its id; false
    // inside: no such account.
    virtual std::optional<bool> updateAccount(const Account &account) = 0;
    // The password hash replaced by one of the same password under other parameters, unless it
    // changed meanwhile; false inside when it did.
    virtual std::optional<bool> rehashPassword(qint64 id, const QByteArray &oldHash, const QByteArray &newHash) = 0;
    // With its sessions and API tokens. False inside: no such account.
    virtual std::optional<bool> deleteAccount(qint64 id) = 0;

    // Sessions expired by now go at the same time.
    virtual bool addSession(const Session &session, qint64 now) = 0;
    // The session of that hash with its account's name and role as they are now; an empty idHash
    // inside when there is none, it expired, or its account is disabled.
    virtual std::optional<Session> session(const QByteArray &idHash, qint64 now) = 0;
    // The sessions ended.
    virtual std::optional<int> endSession(const QByteArray &idHash) = 0;
    virtual std::optional<int> endSessionsOf(qint64 accountId) = 0;
    // The sessions open now, per account (0: the admin token's).
    virtual std::optional<QHash<qint64, int>> openSessions(qint64 now) = 0;

    // The new token's id.
    virtual std::optional<qint64> addApiToken(const ApiToken &token, const QByteArray &hash) = 0;
    // The account's tokens, oldest first; every account's for 0.
    virtual std::optional<QList<ApiToken>> apiTokens(qint64 accountId) = 0;
    // The enabled account whose token has this hash; an id of 0 inside when there is none.
    virtual std::optional<Account> tokenAccount(const QByteArray &hash) = 0;
    // The token of that id, of that account unless accountId is 0; false inside: no such token.
    virtual std::optional<bool> revokeApiToken(qint64 id, qint64 accountId) = 0;

    // The account's second factor: its sealed secret (empty for none) and the hashes of its
    // recovery codes, replacing those it had; its last step taken starts again. False inside: no
    // such account.
    virtual std::optional<bool> setSecondFactor(qint64 accountId, const QByteArray &sealedSecret, const QList<QByteArray> &recoveryHashes) = 0;
    // The step taken, unless it or a later one was taken already; false inside when it was.
    virtual std::optional<bool> takeTotpStep(qint64 accountId, qint64 step) = 0;
    // The recovery code of that hash used up; false inside when the account has none such.
    virtual std::optional<bool> takeRecoveryCode(qint64 accountId, const QByteArray &hash) = 0;

    // The failed sign-ins counted for the name of that key; none in a window that starts at 0.
    virtual std::optional<FailureWindow> signInFailures(const QByteArray &nameKey) = 0;
    // One more failure counted for the name, in a new window when its window began windowMs or
    // more before now; every name's window that ended goes at the same time.
    virtual std::optional<FailureWindow> countSignInFailure(const QByteArray &nameKey, qint64 nowMs, qint64 windowMs) = 0;
    virtual bool clearSignInFailures(const QByteArray &nameKey) = 0;

    // The entry put at the end of the audit's chain, with its id, its time and the hash of the one
    // before filled in. Called last in the transaction of the change it records: the chain's end
    // is locked until that commits.
    virtual bool appendAudit(AuditEntry &entry, qint64 nowMs) = 0;
    virtual std::optional<QList<AuditEntry>> auditEntries(const AuditFilter &filter) = 0;
    // The id and hash of the chain's last entry as the chain's end records them (0 and the first
    // previous hash when there is none).
    virtual std::optional<std::pair<qint64, QByteArray>> auditEnd() = 0;

    // A random secret that every server on this store shares, made the first time it is asked for.
    virtual std::optional<QByteArray> serverSecret() = 0;
};

} // namespace zotipsd
