// SPDX-License-Identifier: Apache-2.0
#include "sqloperatorstore.h"

#include "sqltipstore.h"

#include <QRandomGenerator>
#include <QSqlQuery>
#include <QVariant>

namespace zotipsd {

namespace {

// accountOf() reads these by position, so a column added or moved here must be changed there too,
// and in the joined SELECT of tokenAccount(), which spells out the same order.
const QString kAccountColumns = QStringLiteral("id, name, role, enabled, password_hash, created_at, totp_secret, totp_last_step");

// QtSql binds a null text as NULL; the columns hold empty texts instead.
QString text(const QByteArray &latin1)
{
    // Readers undo this with toLatin1(). An empty value has to become a non-null text, or the NOT
    // NULL columns would refuse the row.
    return latin1.isEmpty() ? QStringLiteral("") : QString::fromLatin1(latin1);
}

QString notNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// Expects a query already standing on a row, with its columns in the order of kAccountColumns.
Account accountOf(const QSqlQuery &row)
{
    Account account;
    account.id = row.value(0).toLongLong();
    account.name = row.value(1).toString();
    // A role name that roleNamed() does not know is read as Viewer instead of failing the whole
    // read.
    account.role = roleNamed(row.value(2).toString()).value_or(Role::Viewer);
    account.enabled = row.value(3).toInt() != 0;
    account.passwordHash = row.value(4).toString().toLatin1();
    account.createdAt = row.value(5).toLongLong();
    account.totpSecret = row.value(6).toString().toLatin1();
    account.totpLastStep = row.value(7).toLongLong();
    return account;
}

} // namespace

// The query belongs to the store's cache and is shared by every call with the same SQL, so callers
// must not delete it. A reconnect inside ensureOpen() deletes all cached queries: a pointer from
// an earlier call must not be used after a later one that may reconnect.
QSqlQuery *SqlOperatorStore::statement(const QString &sql)
{
    return m_store.ensureOpen() ? m_store.prepared(sql) : nullptr;
}

// Accepts the null that statement() returns on failure, so a query without values to bind can be
// passed straight on; m_store.run() itself would dereference it.
bool SqlOperatorStore::run(QSqlQuery *query)
{
    return query && m_store.run(query);
}

// Zero rows is a success here and differs from nothing. Callers that chain change() with && test
// only whether the statement ran, so a DELETE that matches no row does not break the chain.
std::optional<int> SqlOperatorStore::change(const QString &sql, const QVariantList &values)
{
    QSqlQuery *query = statement(sql);
    if (!query)
        return std::nullopt;
    // Values are bound by position, so their order must be that of the question marks in the SQL.
    for (const QVariant &value : values)
        query->addBindValue(value);
    if (!run(query))
        return std::nullopt;
    return query->numRowsAffected();
}

std::optional<QList<Account>> SqlOperatorStore::accounts()
{
    QSqlQuery *select = statement(QStringLiteral("SELECT %1 FROM accounts ORDER BY name").arg(kAccountColumns));
    if (!run(select))
        return std::nullopt;
    QList<Account> accounts;
    while (select->next())
        accounts.append(accountOf(*select));
    return accounts;
}

std::optional<Account> SqlOperatorStore::account(const QString &name)
{
    QSqlQuery *select = statement(QStringLiteral("SELECT %1 FROM accounts WHERE name = ?").arg(kAccountColumns));
    if (!select)
        return std::nullopt;
    select->addBindValue(name);
    if (!run(select))
        return std::nullopt;
    // An unknown name gives a default Account; nothing is returned only when the database failed.
    const Account account = select->next() ? accountOf(*select) : Account();
    // Only one row was fetched, so the cached query is still active; finish() releases its result
    // instead of holding it until the next use. Loops that read to the end do not need this.
    select->finish();
    return account;
}

std::optional<qint64> SqlOperatorStore::addAccount(const Account &account)
{
    // A taken name inserts nothing and so returns no row, which becomes id 0 below rather than an
    // error. The second factor's columns are left out and take their defaults, an empty secret and
    // step 0.
    QSqlQuery *insert = statement(QStringLiteral("INSERT INTO accounts (name, role, enabled, password_hash, created_at) VALUES (?, ?, ?, ?, ?) "
                                                 "ON CONFLICT (name) DO NOTHING RETURNING id"));
    if (!insert)
        return std::nullopt;
    for (const QVariant &value : QVariantList{account.name, roleName(account.role), int(account.enabled),
                                              text(account.passwordHash), account.createdAt})
        insert->addBindValue(value);
    if (!run(insert))
        return std::nullopt;
    const qint64 id = insert->next() ? insert->value(0).toLongLong() : 0;
    insert->finish();
    return id;
}

// False means no account has this id. The name and the second factor are not written, so changes
// to them in the given account are not stored.
std::optional<bool> SqlOperatorStore::updateAccount(const Account &account)
{
    const std::optional<int> changed = change(QStringLiteral("UPDATE accounts SET role = ?, enabled = ?, password_hash = ? WHERE id = ?"),
                                              {roleName(account.role), int(account.enabled), text(account.passwordHash), account.id});
    return changed ? std::optional<bool>(*changed > 0) : std::nullopt;
}

std::optional<bool> SqlOperatorStore::rehashPassword(qint64 id, const QByteArray &oldHash, const QByteArray &newHash)
{
    // The old hash in the condition makes this a compare-and-set: if the password was changed
    // after the caller read the account, no row matches, the newer hash stays and the result is
    // false.
    const std::optional<int> changed = change(QStringLiteral("UPDATE accounts SET password_hash = ? WHERE id = ? AND password_hash = ?"),
                                              {text(newHash), id, text(oldHash)});
    return changed ? std::optional<bool>(*changed > 0) : std::nullopt;
}

std::optional<bool> SqlOperatorStore::deleteAccount(qint64 id)
{
    // Declared outside the lambda so that the count outlives it. The transaction only succeeds
    // after this was set, which is why it can be dereferenced below.
    std::optional<int> deleted;
    const bool done = m_store.inTransaction([&] {
        deleted = change(QStringLiteral("DELETE FROM accounts WHERE id = ?"), {id});
        // Everything that refers to the account goes in the same transaction, so a failure part of
        // the way leaves the account with its sessions, tokens and codes. An id without an account
        // still runs through all the deletes and then gives false.
        return deleted && endSessionsOf(id) && change(QStringLiteral("DELETE FROM api_tokens WHERE account_id = ?"), {id})
               && change(QStringLiteral("DELETE FROM recovery_codes WHERE account_id = ?"), {id});
    });
    return done ? std::optional<bool>(*deleted > 0) : std::nullopt;
}

bool SqlOperatorStore::addSession(const Session &session, qint64 now)
{
    return m_store.inTransaction([&] {
        // Expired sessions are cleared whenever one is added, so this table needs no cleaning job.
        // The boundary matches session(): one with expires_at equal to now is removed here and not
        // found there. If the insert fails, for instance on an id hash already present, the
        // clearing is rolled back too.
        return change(QStringLiteral("DELETE FROM sessions WHERE expires_at <= ?"), {now})
               && change(QStringLiteral("INSERT INTO sessions (id_hash, account_id, token_fingerprint, created_at, expires_at) VALUES (?, ?, ?, ?, ?)"),
                         {text(session.idHash), session.accountId, text(session.tokenFingerprint), now,
                          session.expiresAt});
    });
}

// A session of a deleted account has gone with it; one of a disabled account stays until it
// expires, and counts for nothing.
std::optional<Session> SqlOperatorStore::session(const QByteArray &idHash, qint64 now)
{
    // Sessions with account_id 0 have no account row, so an inner join would lose them; the LEFT
    // JOIN keeps them and the last condition lets them through. For any other id, a missing
    // account makes a.enabled NULL, which fails the test just as a disabled account does.
    QSqlQuery *select = statement(QStringLiteral(
        "SELECT s.account_id, a.name, a.role, s.expires_at, s.token_fingerprint FROM sessions s LEFT JOIN accounts a ON a.id = s.account_id "
        "WHERE s.id_hash = ? AND s.expires_at > ? AND (s.account_id = 0 OR a.enabled = 1)"));
    if (!select)
        return std::nullopt;
    select->addBindValue(text(idHash));
    select->addBindValue(now);
    if (!run(select))
        return std::nullopt;
    // Stays a default Session when no row matches, so callers can tell an unknown or expired
    // session from a database failure.
    Session found;
    if (select->next()) {
        found.idHash = idHash;
        found.accountId = select->value(0).toLongLong();
        // Account 0 has no name or role to join, so both are fixed here: the name "token" and the
        // role Admin.
        found.name = found.accountId == 0 ? QStringLiteral("token") : select->value(1).toString();
        found.role = found.accountId == 0 ? Role::Admin : roleNamed(select->value(2).toString()).value_or(Role::Viewer);
        found.expiresAt = select->value(3).toLongLong();
        found.tokenFingerprint = select->value(4).toString().toLatin1();
    }
    select->finish();
    return found;
}

std::optional<int> SqlOperatorStore::endSession(const QByteArray &idHash)
{
    return change(QStringLiteral("DELETE FROM sessions WHERE id_hash = ?"), {text(idHash)});
}

std::optional<int> SqlOperatorStore::endSessionsOf(qint64 accountId)
{
    return change(QStringLiteral("DELETE FROM sessions WHERE account_id = ?"), {accountId});
}

// Accounts without an unexpired session are absent from the hash rather than present with 0; key 0
// holds the sessions that belong to no account.
std::optional<QHash<qint64, int>> SqlOperatorStore::openSessions(qint64 now)
{
    QSqlQuery *select = statement(QStringLiteral("SELECT account_id, COUNT(*) FROM sessions WHERE expires_at > ? GROUP BY account_id"));
    if (!select)
        return std::nullopt;
    select->addBindValue(now);
    if (!run(select))
        return std::nullopt;
    QHash<qint64, int> open;
    while (select->next())
        open.insert(select->value(0).toLongLong(), select->value(1).toInt());
    return open;
}

std::optional<qint64> SqlOperatorStore::addApiToken(const ApiToken &token, const QByteArray &hash)
{
    // There is no ON CONFLICT here: a hash already stored breaks the UNIQUE rule and the call
    // gives nothing, like any other failure. Only the hash is written, so the token cannot be read
    // back from this table.
    QSqlQuery *insert = statement(QStringLiteral("INSERT INTO api_tokens (account_id, label, token_hash, created_at) VALUES (?, ?, ?, ?) RETURNING id"));
    if (!insert)
        return std::nullopt;
    for (const QVariant &value : QVariantList{token.accountId, notNull(token.label), text(hash), token.createdAt})
        insert->addBindValue(value);
    if (!run(insert) || !insert->next())
        return std::nullopt;
    const qint64 id = insert->value(0).toLongLong();
    insert->finish();
    return id;
}

std::optional<QList<ApiToken>> SqlOperatorStore::apiTokens(qint64 accountId)
{
    // Account id 0 stands for all accounts: the first test is then true for every row. With 7 it
    // is false, and only the rows of account 7 pass. The id is bound twice because the
    // placeholders are positional.
    QSqlQuery *select = statement(QStringLiteral("SELECT id, account_id, label, created_at FROM api_tokens WHERE ? = 0 OR account_id = ? ORDER BY id"));
    if (!select)
        return std::nullopt;
    select->addBindValue(accountId);
    select->addBindValue(accountId);
    if (!run(select))
        return std::nullopt;
    QList<ApiToken> tokens;
    while (select->next())
        tokens.append({select->value(0).toLongLong(), select->value(1).toLongLong(), select->value(2).toString(), select->value(3).toLongLong()});
    return tokens;
}

std::optional<Account> SqlOperatorStore::tokenAccount(const QByteArray &hash)
{
    // Columns carry their table's prefix because id and created_at exist in both tables. A token
    // of a disabled account gives the same default Account as an unknown token.
    QSqlQuery *select = statement(QStringLiteral("SELECT a.id, a.name, a.role, a.enabled, a.password_hash, a.created_at, a.totp_secret, a.totp_last_step FROM api_tokens t "
                                                 "JOIN accounts a ON a.id = t.account_id WHERE t.token_hash = ? AND a.enabled = 1"));
    if (!select)
        return std::nullopt;
    select->addBindValue(text(hash));
    if (!run(select))
        return std::nullopt;
    const Account account = select->next() ? accountOf(*select) : Account();
    select->finish();
    return account;
}

std::optional<bool> SqlOperatorStore::revokeApiToken(qint64 id, qint64 accountId)
{
    // With account id 0 any token can be revoked. With 7, a token of account 8 matches no row and
    // gives false, the same answer as for a token that does not exist.
    const std::optional<int> changed = change(QStringLiteral("DELETE FROM api_tokens WHERE id = ? AND (? = 0 OR account_id = ?)"), {id, accountId, accountId});
    return changed ? std::optional<bool>(*changed > 0) : std::nullopt;
}

std::optional<bool> SqlOperatorStore::setSecondFactor(qint64 accountId, const QByteArray &sealedSecret, const QList<QByteArray> &recoveryHashes)
{
    std::optional<int> changed;
    const bool done = m_store.inTransaction([&] {
        // The last step goes back to 0 with the new secret, so that steps taken under the old one
        // do not hold back takeTotpStep().
        changed = change(QStringLiteral("UPDATE accounts SET totp_secret = ?, totp_last_step = 0 WHERE id = ?"), {text(sealedSecret), accountId});
        if (!changed || !change(QStringLiteral("DELETE FROM recovery_codes WHERE account_id = ?"), {accountId}))
            return false;
        // The old codes are already gone in this transaction, so these replace them, and an empty
        // list leaves none. Two equal hashes break the table's primary key and roll back the
        // secret as well.
        for (const QByteArray &hash : recoveryHashes) {
            if (!change(QStringLiteral("INSERT INTO recovery_codes (account_id, code_hash) VALUES (?, ?)"), {accountId, text(hash)}))
                return false;
        }
        return true;
    });
    return done ? std::optional<bool>(*changed > 0) : std::nullopt;
}

// One statement, so that two servers taking the same code at once cannot both take it.
std::optional<bool> SqlOperatorStore::takeTotpStep(qint64 accountId, qint64 step)
{
    // The step must rise: with 100 stored, 100 gives false and 101 gives true, after which both
    // 100 and 101 are refused. An unknown account also gives false.
    const std::optional<int> changed = change(QStringLiteral("UPDATE accounts SET totp_last_step = ? WHERE id = ? AND totp_last_step < ?"),
                                              {step, accountId, step});
    return changed ? std::optional<bool>(*changed > 0) : std::nullopt;
}

std::optional<bool> SqlOperatorStore::takeRecoveryCode(qint64 accountId, const QByteArray &hash)
{
    // Deleting the row is both the check and the use, so of two requests with one code only the
    // one that removes the row gets true.
    const std::optional<int> changed = change(QStringLiteral("DELETE FROM recovery_codes WHERE account_id = ? AND code_hash = ?"), {accountId, text(hash)});
    return changed ? std::optional<bool>(*changed > 0) : std::nullopt;
}

std::optional<FailureWindow> SqlOperatorStore::signInFailures(const QByteArray &nameKey)
{
    // The window's end is not checked here: a row whose window is over is still returned until
    // countSignInFailure() clears or restarts it. A name without a row gives a default
    // FailureWindow.
    QSqlQuery *select = statement(QStringLiteral("SELECT window_start, failures FROM sign_in_failures WHERE name_key = ?"));
    if (!select)
        return std::nullopt;
    select->addBindValue(text(nameKey));
    if (!run(select))
        return std::nullopt;
    const FailureWindow window = select->next() ? FailureWindow{select->value(0).toLongLong(), select->value(1).toInt()} : FailureWindow();
    select->finish();
    return window;
}

// One statement, so that servers counting the same name at once each add their failure.
std::optional<FailureWindow> SqlOperatorStore::countSignInFailure(const QByteArray &nameKey, qint64 nowMs, qint64 windowMs)
{
    // With nowMs 1,000,000 and windowMs 600,000 this is 400,000: a window begun at 400,000 has
    // ended and is deleted, while one begun at 400,001 still counts.
    const qint64 endedBefore = nowMs - windowMs;
    // Clears the ended windows of every name, not only this one, which keeps the table from
    // growing.
    if (!change(QStringLiteral("DELETE FROM sign_in_failures WHERE window_start <= ?"), {endedBefore}))
        return std::nullopt;
    // The delete and this upsert are separate statements, so the row met here may still be an
    // ended one; the CASEs then restart it at 1 from now. Otherwise the count goes up and the
    // start stays, so later failures do not lengthen the window. Both CASEs see the row as it was
    // before the update.
    QSqlQuery *upsert = statement(QStringLiteral("INSERT INTO sign_in_failures (name_key, window_start, failures) VALUES (?, ?, 1) "
                                                 "ON CONFLICT (name_key) DO UPDATE SET "
                                                 "failures = CASE WHEN sign_in_failures.window_start <= ? THEN 1 ELSE sign_in_failures.failures + 1 END, "
                                                 "window_start = CASE WHEN sign_in_failures.window_start <= ? THEN ? ELSE sign_in_failures.window_start END "
                                                 "RETURNING window_start, failures"));
    if (!upsert)
        return std::nullopt;
    for (const QVariant &value : QVariantList{text(nameKey), nowMs, endedBefore, endedBefore, nowMs})
        upsert->addBindValue(value);
    if (!run(upsert) || !upsert->next())
        return std::nullopt;
    const FailureWindow window{upsert->value(0).toLongLong(), upsert->value(1).toInt()};
    upsert->finish();
    return window;
}

bool SqlOperatorStore::clearSignInFailures(const QByteArray &nameKey)
{
    // True when the statement ran, even if the name had no failures to clear.
    return change(QStringLiteral("DELETE FROM sign_in_failures WHERE name_key = ?"), {text(nameKey)}).has_value();
}

// The chain's end row is locked first, so that servers appending at once take turns and each
// links to the one before.
bool SqlOperatorStore::appendAudit(AuditEntry &entry, qint64 nowMs)
{
    // Called inside another inTransaction(), this joins it, so the entry and the change it
    // describes are committed or rolled back together.
    return m_store.inTransaction([&] {
        // Example: with last_id 41 this entry becomes 42 and gets the hash of 41. A rollback
        // restores 41, so a failed append leaves no gap in the ids.
        QSqlQuery *next = statement(QStringLiteral("UPDATE audit_end SET last_id = last_id + 1 RETURNING last_id, last_hash"));
        if (!run(next) || !next->next())
            return false;
        // The caller's entry is filled in before the commit, so when this method returns false its
        // id and hashes describe nothing stored.
        entry.id = next->value(0).toLongLong();
        entry.previousHash = next->value(1).toString().toLatin1();
        next->finish();
        entry.atMs = nowMs;
        // Taken only now that the id, time and previous hash are in the entry. It is then stored
        // in the audit row and in audit_end, where the next append finds it as its previous hash.
        entry.hash = entry.chainHash();
        return change(QStringLiteral("INSERT INTO audit (id, at, who, what, subject, before_fields, after_fields, previous_hash, hash) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                      {entry.id, entry.atMs, notNull(entry.who), notNull(entry.what), notNull(entry.subject), QString::fromUtf8(entry.before),
                       QString::fromUtf8(entry.after), text(entry.previousHash), text(entry.hash)})
               && change(QStringLiteral("UPDATE audit_end SET last_hash = ?"), {text(entry.hash)});
    });
}

// The statement is made of fixed parts, one for each filter that is set; the values are bound.
std::optional<QList<AuditEntry>> SqlOperatorStore::auditEntries(const AuditFilter &filter)
{
    QStringList conditions;
    QVariantList values;
    // Adds a condition and its value together, which keeps the placeholders and the bound values
    // in the same order and number.
    const auto where = [&](bool set, const char *condition, const QVariant &value) {
        if (!set)
            return;
        conditions.append(QLatin1String(condition));
        values.append(value);
    };
    QString whatPrefix = filter.what;
    // The prefix is matched literally, so LIKE's wildcards are escaped. The backslash has to go
    // first, or those added for % and _ would be doubled. The prefix a_b becomes a\_b, and the %
    // added below then matches whatever follows it.
    whatPrefix.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('%'), QLatin1String("\\%")).replace(QLatin1Char('_'), QLatin1String("\\_"));
    where(!filter.who.isEmpty(), "who = ?", filter.who);
    where(!filter.what.isEmpty(), "what LIKE ? ESCAPE '\\'", whatPrefix + QLatin1Char('%'));
    where(!filter.subject.isEmpty(), "subject = ?", filter.subject);
    where(filter.fromMs > 0, "at >= ?", filter.fromMs);
    where(filter.untilMs > 0, "at < ?", filter.untilMs);
    where(filter.beforeId > 0, "id < ?", filter.beforeId);
    where(filter.afterId > 0, "id > ?", filter.afterId);
    // The id bounds are exclusive, so a reader going backwards passes the last id it got as
    // beforeId for the next page. Times include fromMs and exclude untilMs, so adjoining ranges
    // share no entry.
    QSqlQuery *select = statement(QStringLiteral("SELECT id, at, who, what, subject, before_fields, after_fields, previous_hash, hash FROM audit%1 "
                                                 "ORDER BY id %2 LIMIT ?")
                                      .arg(conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND ")),
                                           filter.oldestFirst ? QStringLiteral("ASC") : QStringLiteral("DESC")));
    if (!select)
        return std::nullopt;
    for (const QVariant &value : values)
        select->addBindValue(value);
    // LIMIT holds the last placeholder, so its value is bound after those of the filters.
    select->addBindValue(filter.limit);
    if (!run(select))
        return std::nullopt;
    QList<AuditEntry> entries;
    while (select->next()) {
        AuditEntry entry;
        entry.id = select->value(0).toLongLong();
        entry.atMs = select->value(1).toLongLong();
        entry.who = select->value(2).toString();
        entry.what = select->value(3).toString();
        entry.subject = select->value(4).toString();
        entry.before = select->value(5).toString().toUtf8();
        entry.after = select->value(6).toString().toUtf8();
        entry.previousHash = select->value(7).toString().toLatin1();
        entry.hash = select->value(8).toString().toLatin1();
        entries.append(entry);
    }
    return entries;
}

std::optional<std::pair<qint64, QByteArray>> SqlOperatorStore::auditEnd()
{
    // The migration that makes this table also inserts its one row, so a missing row counts as a
    // failure. Before the first entry the id is 0.
    QSqlQuery *select = statement(QStringLiteral("SELECT last_id, last_hash FROM audit_end"));
    if (!run(select) || !select->next())
        return std::nullopt;
    std::pair<qint64, QByteArray> end{select->value(0).toLongLong(), select->value(1).toString().toLatin1()};
    select->finish();
    return end;
}

// Servers that ask at once both insert; the row that was there first is everyone's.
std::optional<QByteArray> SqlOperatorStore::serverSecret()
{
    // Read from the database once and then kept for the life of this object.
    if (!m_serverSecret.isEmpty())
        return m_serverSecret;
    // Eight 32-bit numbers are 32 random bytes, which become 64 hex characters.
    quint32 random[8];
    QRandomGenerator::system()->fillRange(random);
    const QString made = text(QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex());
    if (!change(QStringLiteral("INSERT INTO server_secrets (name, value) VALUES ('forms', ?) ON CONFLICT (name) DO NOTHING"), {made}))
        return std::nullopt;
    // Read back instead of using the value made above: when the row already existed the insert did
    // nothing, and the stored value is the one to share.
    QSqlQuery *select = statement(QStringLiteral("SELECT value FROM server_secrets WHERE name = 'forms'"));
    if (!run(select) || !select->next())
        return std::nullopt;
    m_serverSecret = select->value(0).toString().toLatin1();
    select->finish();
    return m_serverSecret;
}

} // namespace zotipsd
