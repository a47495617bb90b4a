// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "operatorstore.h"

#include <QVariantList>

class QSqlQuery;

namespace zotipsd {

class SqlTipStore;

// The operators' part of the SQL store, on its connection and in its transactions.
class SqlOperatorStore : public OperatorStore
{
public:
    // Runs while the SqlTipStore is itself being constructed, so it only keeps the reference and
    // must not call the store yet.
    explicit SqlOperatorStore(SqlTipStore &store) : m_store(store) {}

    // Throughout this class an empty optional means the database failed. Finding nothing is a
    // result of its own: an empty list, a default object, 0 or false.
    std::optional<QList<Account>> accounts() override;
    std::optional<Account> account(const QString &name) override;
    std::optional<qint64> addAccount(const Account &account) override;
    std::optional<bool> updateAccount(const Account &account) override;
    std::optional<bool> rehashPassword(qint64 id, const QByteArray &oldHash, const QByteArray &newHash) override;
    std::optional<bool> deleteAccount(qint64 id) override;

    // False leaves the table as it was, since the clearing of expired sessions and the insert
    // share one transaction.
    bool addSession(const Session &session, qint64 now) override;
    std::optional<Session> session(const QByteArray &idHash, qint64 now) override;
    std::optional<int> endSession(const QByteArray &idHash) override;
    // Opens no transaction of its own, and deleteAccount() calls it inside one.
    std::optional<int> endSessionsOf(qint64 accountId) override;
    std::optional<QHash<qint64, int>> openSessions(qint64 now) override;

    std::optional<qint64> addApiToken(const ApiToken &token, const QByteArray &hash) override;
    std::optional<QList<ApiToken>> apiTokens(qint64 accountId) override;
    std::optional<Account> tokenAccount(const QByteArray &hash) override;
    std::optional<bool> revokeApiToken(qint64 id, qint64 accountId) override;

    std::optional<bool> setSecondFactor(qint64 accountId, const QByteArray &sealedSecret, const QList<QByteArray> &recoveryHashes) override;
    std::optional<bool> takeTotpStep(qint64 accountId, qint64 step) override;
    std::optional<bool> takeRecoveryCode(qint64 accountId, const QByteArray &hash) override;

    std::optional<FailureWindow> signInFailures(const QByteArray &nameKey) override;
    std::optional<FailureWindow> countSignInFailure(const QByteArray &nameKey, qint64 nowMs, qint64 windowMs) override;
    bool clearSignInFailures(const QByteArray &nameKey) override;

    // Changes the entry it is given, setting its id, time, previous hash and hash.
    bool appendAudit(AuditEntry &entry, qint64 nowMs) override;
    std::optional<QList<AuditEntry>> auditEntries(const AuditFilter &filter) override;
    std::optional<std::pair<qint64, QByteArray>> auditEnd() override;

    std::optional<QByteArray> serverSecret() override;

private:
    // The statement, ready on an open connection; nothing when that failed.
    QSqlQuery *statement(const QString &sql);
    bool run(QSqlQuery *query);
    // Runs the statement with the values bound; the rows it changed, nothing when it failed.
    std::optional<int> change(const QString &sql, const QVariantList &values);

    // Owns this object and holds the connection, the prepared queries and the transaction depth
    // that the methods here work with, so tips and operators can change in one transaction.
    SqlTipStore &m_store;
    // Empty until serverSecret() first succeeds; a failed attempt leaves it empty, so the next
    // call tries again.
    QByteArray m_serverSecret;
};

} // namespace zotipsd
