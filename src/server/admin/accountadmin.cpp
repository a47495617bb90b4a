// SPDX-License-Identifier: Apache-2.0
#include "accountadmin.h"

#include "apitokens.h"
#include "auditlog.h"
#include "secretbox.h"
#include "totp.h"
#include "tipstore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTimeZone>

namespace zotipsd {

namespace {

AccountAdmin::Answer error(int status, const QString &why)
{
    return {status, QJsonObject{{QStringLiteral("error"), why}}};
}

QString utcText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(Qt::ISODate);
}

} // namespace

// An empty answer means there is no objection. The reserved name is tested before the form, so it
// gets its own reason.
QString AccountAdmin::whyBadName(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^[a-z0-9][a-z0-9._-]{0,63}$"));
    if (name == QLatin1String(kTokenName))
        return QStringLiteral("\"token\" is the name of the admin token file's sign-in; choose another");
    // One leading character and up to 63 more make the limit of 64; a name such as .ops fails on
    // its first character.
    if (!form.match(name).hasMatch())
        return QStringLiteral("an account's name is 1 to 64 of a-z, 0-9, '.', '_' and '-', starting with a letter or a digit");
    return {};
}

// The password hash and the second factor's secret stay out; only whether a secret is set is told.
// The same object goes into answers and into the audit log, so a field added here appears in both.
QJsonObject AccountAdmin::describe(const Account &account)
{
    return {{QStringLiteral("name"), account.name},
            {QStringLiteral("role"), roleName(account.role)},
            {QStringLiteral("enabled"), account.enabled},
            {QStringLiteral("secondFactor"), !account.totpSecret.isEmpty()},
            {QStringLiteral("created"), utcText(account.createdAt)}};
}

AccountAdmin::Answer AccountAdmin::storeFailed() const
{
    return error(503, QStringLiteral("the database is not available: %1").arg(m_store.lastError()));
}

// Three outcomes are folded into two types: no value from the store is a failure (503), an account
// with id 0 means there is none of that name (404), and otherwise the account itself comes back.
// Callers test for the Answer first and pass it on.
std::variant<Account, AccountAdmin::Answer> AccountAdmin::find(const QString &name)
{
    const std::optional<Account> account = m_store.operators().account(name);
    if (!account)
        return storeFailed();
    if (account->id == 0)
        return error(404, QStringLiteral("no account %1").arg(name));
    return *account;
}

AccountAdmin::Answer AccountAdmin::addAccount(const QString &name, Role role, const QByteArray &passwordHash)
{
    if (const QString why = whyBadName(name); !why.isEmpty())
        return error(400, why);
    Account account;
    account.name = name;
    account.role = role;
    account.passwordHash = passwordHash;
    account.createdAt = QDateTime::currentSecsSinceEpoch();
    std::optional<qint64> id;
    // Id 0 says the name is taken. Then nothing is recorded, but the body still returns true, so
    // the answer is 409 and not 503. A new id, say 7, has to be followed by a successful audit
    // record; if that fails, the body returns false and the answer is 503.
    const bool done = m_store.inTransaction([&] {
        id = m_store.operators().addAccount(account);
        return id && (*id == 0 || AuditLog(m_store).record(m_who, QStringLiteral("account.add"), AuditLog::accountSubject(name), {}, describe(account)));
    });
    if (!done)
        return storeFailed();
    if (*id == 0)
        return error(409, QStringLiteral("there is an account %1 already").arg(name));
    account.id = *id;
    return {201, describe(account)};
}

AccountAdmin::Answer AccountAdmin::listAccounts()
{
    const std::optional<QList<Account>> accounts = m_store.operators().accounts();
    if (!accounts)
        return storeFailed();
    QJsonArray list;
    for (const Account &account : *accounts)
        list.append(describe(account));
    return {200, list};
}

// The common road for changes to an account: read it, edit a copy, then store the copy, end the
// sessions if asked and write the audit entry in one transaction. The entry sets before against
// after, so a change that describe does not show, such as a new password hash, is told only by the
// text in what.
AccountAdmin::Answer AccountAdmin::modify(const QString &name, const QString &what, const std::function<void(Account &)> &edit, bool endsSessions)
{
    std::variant<Account, Answer> found = find(name);
    if (Answer *answer = std::get_if<Answer>(&found))
        return *answer;
    const Account before = std::get<Account>(found);
    Account account = before;
    edit(account);
    QJsonObject after = describe(account);
    std::optional<bool> changed;
    const bool done = m_store.inTransaction([&] {
        changed = m_store.operators().updateAccount(account);
        if (!changed || !*changed)
            return false;
        if (endsSessions) {
            const std::optional<int> ended = m_store.operators().endSessionsOf(account.id);
            if (!ended)
                return false;
            // Inserted before the audit entry is written, so the entry and the answer both carry
            // the count.
            after.insert(QStringLiteral("sessionsEnded"), *ended);
        }
        return AuditLog(m_store).record(m_who, what, AuditLog::accountSubject(name), describe(before), after);
    });
    // Tested before done: an account that went away after find also makes the body return false,
    // and would otherwise be answered as a failed database.
    if (changed && !*changed)
        return error(404, QStringLiteral("no account %1").arg(name));
    if (!done)
        return storeFailed();
    return {200, after};
}

// Disabling ends the account's sessions; enabling ends none.
AccountAdmin::Answer AccountAdmin::setEnabled(const QString &name, bool enabled)
{
    return modify(name, enabled ? QStringLiteral("account.enable") : QStringLiteral("account.disable"),
                  [enabled](Account &account) { account.enabled = enabled; }, !enabled);
}

// Sessions end with the change, so whoever is signed in has to sign in again under the new role.
AccountAdmin::Answer AccountAdmin::setRole(const QString &name, Role role)
{
    return modify(name, QStringLiteral("account.role"), [role](Account &account) { account.role = role; }, true);
}

AccountAdmin::Answer AccountAdmin::resetPassword(const QString &name, const QByteArray &passwordHash)
{
    return modify(name, QStringLiteral("account.password"), [&passwordHash](Account &account) { account.passwordHash = passwordHash; }, true);
}

// The edit changes nothing, yet modify still updates the row, so updateAccount has to answer true
// for an unchanged account or this would end in a 404.
AccountAdmin::Answer AccountAdmin::endSessions(const QString &name)
{
    return modify(name, QStringLiteral("session.end"), [](Account &) {}, true);
}

AccountAdmin::Answer AccountAdmin::setUpSecondFactor(const QString &name, const SecretBox &secrets)
{
    if (!secrets.enabled())
        return error(400, QStringLiteral("a second factor's secret is sealed under the key of --secret-key-file, which is not given"));
    const std::variant<Account, Answer> found = find(name);
    if (const Answer *answer = std::get_if<Answer>(&found))
        return *answer;
    const Account &account = std::get<Account>(found);
    const QByteArray secret = Totp::newSecret();
    QJsonArray codes;
    QList<QByteArray> hashes;
    // The plain codes go into the answer and only their hashes to the store, so they cannot be
    // shown again later. Each is hashed in the form Totp::typed gives it, and a code entered later
    // has to pass through the same form to match.
    for (int i = 0; i < kRecoveryCodes; ++i) {
        const QString code = Totp::newRecoveryCode();
        codes.append(code);
        hashes.append(Totp::recoveryHash(Totp::typed(code.toLatin1())));
    }
    if (!storeSecondFactor(account, secrets.seal(secret), hashes))
        return storeFailed();
    return {200, QJsonObject{{QStringLiteral("account"), name}, {QStringLiteral("secret"), Totp::base32(secret)},
                             {QStringLiteral("address"), Totp::address(name, secret)}, {QStringLiteral("recoveryCodes"), codes}}};
}

AccountAdmin::Answer AccountAdmin::removeSecondFactor(const QString &name)
{
    const std::variant<Account, Answer> found = find(name);
    if (const Answer *answer = std::get_if<Answer>(&found))
        return *answer;
    if (!storeSecondFactor(std::get<Account>(found), {}, {}))
        return storeFailed();
    return {200, QJsonObject{{QStringLiteral("account"), name}, {QStringLiteral("secondFactor"), false}}};
}

// One path serves setting and removing: an empty sealedSecret means removal and picks the audit
// action. The earlier state in the entry comes from account as it was read before the transaction.
bool AccountAdmin::storeSecondFactor(const Account &account, const QByteArray &sealedSecret, const QList<QByteArray> &recoveryHashes)
{
    const bool on = !sealedSecret.isEmpty();
    return m_store.inTransaction([&] {
        const std::optional<bool> set = m_store.operators().setSecondFactor(account.id, sealedSecret, recoveryHashes);
        return set && *set
               && AuditLog(m_store).record(m_who, on ? QStringLiteral("account.second-factor") : QStringLiteral("account.second-factor-off"),
                                           AuditLog::accountSubject(account.name), {{QStringLiteral("secondFactor"), !account.totpSecret.isEmpty()}},
                                           {{QStringLiteral("secondFactor"), on}});
    });
}

AccountAdmin::Answer AccountAdmin::addToken(const QString &name, const QString &label)
{
    std::variant<Account, Answer> found = find(name);
    if (Answer *answer = std::get_if<Answer>(&found))
        return *answer;
    // Trimmed before it is cut, so leading blanks do not use up the limit; a label of blanks alone
    // ends up empty and is refused.
    const QString shown = label.trimmed().left(kMaxTokenLabel);
    if (shown.isEmpty())
        return error(400, QStringLiteral("a token needs a label that says what it is for"));
    const QByteArray secret = ApiTokens::make();
    ApiToken token{0, std::get<Account>(found).id, shown, QDateTime::currentSecsSinceEpoch()};
    const bool done = m_store.inTransaction([&] {
        const std::optional<qint64> id = m_store.operators().addApiToken(token, ApiTokens::hashOf(secret));
        // Set inside the transaction because the audit entry describes the token, id included.
        token.id = id.value_or(0);
        return id && AuditLog(m_store).record(m_who, QStringLiteral("token.add"), AuditLog::accountSubject(name), {}, describe(token));
    });
    if (!done)
        return storeFailed();
    QJsonObject made = describe(token);
    made.insert(QStringLiteral("account"), name);
    // The store is given only the hash, so this answer is the one chance to learn the token.
    made.insert(QStringLiteral("token"), QString::fromLatin1(secret));
    return {201, made};
}

// An empty name skips the look-up and asks with the id of a default Account. Each token is then
// labelled with its own owner, found by id, and not with name.
AccountAdmin::Answer AccountAdmin::listTokens(const QString &name)
{
    const std::variant<Account, Answer> found = name.isEmpty() ? Account() : find(name);
    if (const Answer *answer = std::get_if<Answer>(&found))
        return *answer;
    const qint64 accountId = std::get<Account>(found).id;
    const std::optional<QList<ApiToken>> tokens = m_store.operators().apiTokens(accountId);
    const std::optional<QList<Account>> accounts = tokens ? m_store.operators().accounts() : std::nullopt;
    if (!accounts)
        return storeFailed();
    QHash<qint64, QString> names;
    for (const Account &account : *accounts)
        names.insert(account.id, account.name);
    QJsonArray list;
    for (const ApiToken &token : *tokens) {
        QJsonObject listed = describe(token);
        listed.insert(QStringLiteral("account"), names.value(token.accountId));
        list.append(listed);
    }
    return {200, list};
}

// The token is looked for in the list first: that gives the 404 for an unknown id, and the label
// and owner that the audit entry needs once the token is gone. With a name, only the tokens listed
// for that account are searched.
AccountAdmin::Answer AccountAdmin::revokeToken(qint64 id, const QString &name)
{
    const std::variant<Account, Answer> found = name.isEmpty() ? Account() : find(name);
    if (const Answer *answer = std::get_if<Answer>(&found))
        return *answer;
    const qint64 accountId = std::get<Account>(found).id;
    const std::optional<QList<ApiToken>> tokens = m_store.operators().apiTokens(accountId);
    if (!tokens)
        return storeFailed();
    const auto token = std::find_if(tokens->cbegin(), tokens->cend(), [id](const ApiToken &token) { return token.id == id; });
    if (token == tokens->cend())
        return error(404, QStringLiteral("no token %1").arg(id));
    std::optional<QList<Account>> accounts = m_store.operators().accounts();
    if (!accounts)
        return storeFailed();
    const auto owner = std::find_if(accounts->cbegin(), accounts->cend(), [&token](const Account &account) { return account.id == token->accountId; });
    const QString ownerName = owner == accounts->cend() ? QString() : owner->name;
    const bool done = m_store.inTransaction([&] {
        // The owner's id comes from the token, as accountId stands for no particular account when
        // name is empty.
        const std::optional<bool> revoked = m_store.operators().revokeApiToken(id, token->accountId);
        return revoked && *revoked
               && AuditLog(m_store).record(m_who, QStringLiteral("token.revoke"), AuditLog::accountSubject(ownerName), describe(*token), {});
    });
    if (!done)
        return storeFailed();
    return {200, QJsonObject{{QStringLiteral("revoked"), id}}};
}

QJsonObject AccountAdmin::describe(const ApiToken &token)
{
    return {{QStringLiteral("id"), token.id}, {QStringLiteral("label"), token.label}, {QStringLiteral("created"), utcText(token.createdAt)}};
}

AccountAdmin::Answer AccountAdmin::deleteAccount(const QString &name)
{
    std::variant<Account, Answer> found = find(name);
    if (Answer *answer = std::get_if<Answer>(&found))
        return *answer;
    // Read before the deletion, so the audit entry can still describe the account once its row is
    // gone.
    const Account &account = std::get<Account>(found);
    std::optional<bool> deleted;
    const bool done = m_store.inTransaction([&] {
        deleted = m_store.operators().deleteAccount(account.id);
        return deleted && *deleted
               && AuditLog(m_store).record(m_who, QStringLiteral("account.delete"), AuditLog::accountSubject(name), describe(account), {});
    });
    // As in modify, false from the store is a 404 and has to be tested before done.
    if (deleted && !*deleted)
        return error(404, QStringLiteral("no account %1").arg(name));
    if (!done)
        return storeFailed();
    return {200, QJsonObject{{QStringLiteral("deleted"), name}}};
}

} // namespace zotipsd
