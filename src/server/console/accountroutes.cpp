// SPDX-License-Identifier: Apache-2.0
#include "accountroutes.h"

#include "accountadmin.h"
#include "accountpage.h"
#include "accountspage.h"
#include "auditlog.h"
#include "auditpage.h"
#include "dashboardpage.h"
#include "passwordhasher.h"
#include "serverclock.h"
#include "sessionguard.h"
#include "tipstore.h"

#include <QRegularExpression>

namespace zotipsd {

namespace {

using Answer = HttpServer::Answer;

// The body limit given to the GET routes, whose handlers read the address alone.
constexpr qsizetype kIgnoredBody = 16 * 1024;
// The body limit of every form route here: 16384 bytes for all fields together, passwords
// included.
constexpr qsizetype kMaxForm = 16 * 1024;

// What the page after a change says, by a word in its address and a name that an account may have.
QString accountNotice(const QString &done, const QString &name)
{
    // The keys are the words that the redirects in addAccount and changeAccount put in "done". A
    // word used there without an entry here leads to a page with no notice.
    static const QHash<QString, QString> notices = {
        {QStringLiteral("added"), QStringLiteral("Account %1 was added.")},
        {QStringLiteral("role"), QStringLiteral("Account %1 has a new role; its sessions have ended.")},
        {QStringLiteral("enabled"), QStringLiteral("Account %1 may sign in again.")},
        {QStringLiteral("disabled"), QStringLiteral("Account %1 was disabled; its sessions have ended.")},
        {QStringLiteral("ended"), QStringLiteral("The sessions of account %1 have ended.")},
        {QStringLiteral("reset"), QStringLiteral("Account %1 has a new password; its sessions have ended.")},
        {QStringLiteral("deleted"), QStringLiteral("Account %1 was deleted.")},
    };
    const QString notice = notices.value(done);
    // Both values come from the address, which can be typed by hand, so an unknown word or a name
    // no account could have gives no notice at all. "added" with "ann" gives "Account ann was
    // added."
    return notice.isEmpty() || !AccountAdmin::whyBadName(name).isEmpty() ? QString() : notice.arg(name);
}

// "/dashboard/accounts/ann/role" as "ann" and "role".
bool accountPath(const QByteArray &path, QString *name, QString *verb)
{
    // A name here is one letter or digit and up to 63 more characters, 64 in all. changeAccount
    // relies on this closed list of verbs: it takes whatever it has not handled by its end as
    // enable or disable.
    static const QRegularExpression form(QStringLiteral("^/dashboard/accounts/([a-z0-9][a-z0-9._-]{0,63})/(role|enable|disable|end-sessions|reset|delete)$"));
    // Without a match both captures are empty and are still written out, so the caller has to go
    // by the returned value and not by the strings.
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(path));
    *name = match.captured(1);
    *verb = match.captured(2);
    return match.hasMatch();
}

// Sent when the hasher's later() takes no more work. The queued job is the other place that
// answers the request, so without this reply the browser would be left waiting.
HttpReply tooManyHashing()
{
    return ConsoleGate::message(QStringLiteral("Too many passwords are being hashed at once; nothing was changed. Try again in a moment."), 503);
}

// A body that is no object, or has no "error", gives an empty string, and the message then ends
// after its colon.
QString errorOf(const AccountAdmin::Answer &answer)
{
    return answer.body.toObject().value(QStringLiteral("error")).toString();
}

} // namespace

// Every route goes through the gate, which is told the least role and hands the handler a store,
// the operator and the parsed request. page() and post() take a reply as the return value;
// postLater() passes a respond function, for changes that wait on the password hasher. The
// handlers capture this, and the gate by reference, so this object and the gate must outlive the
// routes.
AccountRoutes::AccountRoutes(HttpServer &http, Hooks hooks) : m_hooks(hooks)
{
    ConsoleGate &gate = *m_hooks.gate;
    // Also where a finished change lands: the redirect carries "done" and "name", from which
    // accountNotice makes the sentence.
    http.route("GET", "/dashboard/accounts", kIgnoredBody, [this, &gate](HttpRequest &request) {
        return gate.page(request, Role::Admin, [this](TipStore &store, const Operator &admin, const BrowserRequest &browser) {
            const QUrlQuery query = browser.query();
            return accountsPage(store, admin, accountNotice(query.queryItemValue(QStringLiteral("done")), query.queryItemValue(QStringLiteral("name"))),
                                {}, 200);
        });
    });
    http.route("POST", "/dashboard/accounts", kMaxForm, [this, &gate](HttpRequest &request) {
        return gate.postLater(request, Role::Admin, [this](TipStore &store, const Operator &admin, const BrowserRequest &browser, const Respond &respond) {
            addAccount(store, admin, browser, respond);
        });
    }, HttpServer::Body::Form);
    // The path ends in a slash and stands for those below it, such as
    // "/dashboard/accounts/ann/role". The route does not check the rest; changeAccount takes it
    // apart and answers 404 where it does not fit.
    http.route("POST", "/dashboard/accounts/", kMaxForm, [this, &gate](HttpRequest &request) {
        return gate.postLater(request, Role::Admin, [this](TipStore &store, const Operator &admin, const BrowserRequest &browser, const Respond &respond) {
            changeAccount(store, admin, browser, respond);
        });
    }, HttpServer::Body::Form);
    http.route("GET", "/dashboard/audit", kIgnoredBody, [this, &gate](HttpRequest &request) {
        return gate.page(request, Role::Admin, [this](TipStore &store, const Operator &admin, const BrowserRequest &browser) {
            return auditPage(store, admin, browser);
        });
    });
    // Viewer is the role asked for here and on the other routes of an operator's own account,
    // while those for other people's accounts and the audit log ask for Admin.
    http.route("GET", "/dashboard/account", kIgnoredBody, [this, &gate](HttpRequest &request) {
        return gate.page(request, Role::Viewer, [this](TipStore &store, const Operator &viewer, const BrowserRequest &browser) {
            const bool changed = browser.query().queryItemValue(QStringLiteral("done")) == QLatin1String("password");
            return ownPage(store, viewer, changed ? QStringLiteral("Your password was changed; your sessions in other browsers have ended.") : QString(),
                           {}, 200);
        });
    });
    // One handler serves making and revoking, and changeOwnTokens tells them apart by the path. No
    // password is hashed for either, so post() with a returned reply is enough.
    for (const char *tokens : {"/dashboard/account/tokens", "/dashboard/account/tokens/"}) {
        http.route("POST", tokens, kMaxForm, [this, &gate](HttpRequest &request) {
            return gate.post(request, Role::Viewer, [this](TipStore &store, const Operator &viewer, const BrowserRequest &browser) {
                return changeOwnTokens(store, viewer, browser);
            });
        }, HttpServer::Body::Form);
    }
    // Both paths lead to one handler, which looks for "/off" at the end. They go through
    // postLater() because the current password is verified in the hasher's queue before the reply
    // is known.
    for (const char *secondFactor : {"/dashboard/account/second-factor", "/dashboard/account/second-factor/off"}) {
        http.route("POST", secondFactor, kMaxForm, [this, &gate](HttpRequest &request) {
            return gate.postLater(request, Role::Viewer,
                                  [this](TipStore &store, const Operator &viewer, const BrowserRequest &browser, const Respond &respond) {
                                      changeOwnSecondFactor(store, viewer, browser, respond);
                                  });
        }, HttpServer::Body::Form);
    }
    http.route("POST", "/dashboard/account/password", kMaxForm, [this, &gate](HttpRequest &request) {
        return gate.postLater(request, Role::Viewer, [this](TipStore &store, const Operator &viewer, const BrowserRequest &browser, const Respond &respond) {
            changeOwnPassword(store, viewer, browser, respond);
        });
    }, HttpServer::Body::Form);
}

HttpReply AccountRoutes::accountsPage(TipStore &store, const Operator &admin, const QString &notice, const QString &error, int status) const
{
    AccountsPage::Content content;
    const std::optional<QList<Account>> accounts = store.operators().accounts();
    // Sessions are asked for once the accounts have been read, so the single test below covers
    // both failures, and accounts surely holds a value where it is dereferenced.
    const std::optional<QHash<qint64, int>> sessions = accounts ? store.operators().openSessions(nowSeconds()) : std::nullopt;
    if (!sessions)
        return ConsoleGate::unavailable();
    content.accounts = *accounts;
    content.openSessions = *sessions;
    content.notice = notice;
    content.error = error;
    return DashboardPage::reply(AccountsPage::render(content, admin), status);
}

HttpReply AccountRoutes::ownPage(TipStore &store, const Operator &viewer, const QString &notice, const QString &error, int status,
                                 AccountPage::Content shown) const
{
    // What the caller passes in shown carries the things seen once, a new token or a new second
    // factor. The account, tokens, notice and error are then set over it.
    AccountPage::Content content = std::move(shown);
    // The account and tokens are read here, after any change, so the page shows the state the
    // change left: a revoked token is gone from the list. The admin token skips this and keeps the
    // account it was given.
    if (viewer.accountId != 0) {
        const std::optional<Account> account = store.operators().account(viewer.name);
        const std::optional<QList<ApiToken>> tokens = account ? store.operators().apiTokens(viewer.accountId) : std::nullopt;
        if (!tokens)
            return ConsoleGate::unavailable();
        content.account = *account;
        content.tokens = *tokens;
    }
    content.notice = notice;
    content.error = error;
    return DashboardPage::reply(AccountPage::render(content, viewer), status);
}

// Filters that cannot be read are left out rather than refused: the page shows what they were read as.
HttpReply AccountRoutes::auditPage(TipStore &store, const Operator &admin, const BrowserRequest &request) const
{
    const QUrlQuery query = request.query();
    const auto item = [&query](const char *key) { return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded).trimmed(); };
    AuditPage::View view;
    AuditFilter filter;
    view.who = filter.who = item("who");
    // An action is taken over when it is among the page's own choices; any other leaves both the
    // filter and the view without one. The name in "who" is used as typed.
    if (AuditPage::whatChoices().contains(item("what")))
        view.what = filter.what = item("what");
    const auto dayOf = [](const QString &date) {
        // "2026-12-25" becomes "20261225". The length is tested on the text as sent, so a day
        // typed without dashes is left out, although its eight digits would read as a day.
        const QString day = QString(date).remove(QLatin1Char('-'));
        return date.size() == 10 && isDayText(day) ? day : QString();
    };
    const QString first = dayOf(item("from"));
    const QString last = dayOf(item("to"));
    AuditLog::boundToDays(filter, first, last);
    // The view keeps the dashed text for the form, while the filter was bounded by the eight
    // digits. A day that could not be read is blank in both, so the form shows the filter really
    // used.
    view.firstDay = first.isEmpty() ? QString() : item("from");
    view.lastDay = last.isEmpty() ? QString() : item("to");
    // Missing or unreadable text converts to 0, and a negative number is raised to 0, so both act
    // as if no entry had been named.
    filter.beforeId = std::max<qint64>(0, item("before").toLongLong());
    // One entry more than fits is asked for, which tells whether an older page exists without a
    // second query. If a page held 50, then 51 coming back would mean there is more.
    filter.limit = AuditPage::kEntriesPerPage + 1;
    const std::optional<QList<AuditEntry>> entries = store.operators().auditEntries(filter);
    if (!entries)
        return ConsoleGate::unavailable();
    view.entries = entries->mid(0, AuditPage::kEntriesPerPage);
    // The extra entry is not shown. The id of the last one that is shown becomes the "before" of
    // the next page; taking the extra entry's id instead would skip that entry.
    if (entries->size() > AuditPage::kEntriesPerPage)
        view.olderThan = view.entries.constLast().id;
    return DashboardPage::reply(AuditPage::render(view, admin));
}

// Hashing is queued, and the reply is sent later from gate->run(), after this call has returned.
// Everything the job needs is therefore captured by value, and the continuation gets a store from
// run() instead of keeping the one of the request. Each request gets one reply: from the job, or
// from here if it was not queued.
void AccountRoutes::hashThen(const QByteArray &password, std::function<HttpReply(TipStore &, const QByteArray &)> then, const Respond &respond) const
{
    ConsoleGate *gate = m_hooks.gate;
    const PasswordHasher *hasher = m_hooks.hasher;
    const bool queued = m_hooks.hasher->later([gate, hasher, password, then = std::move(then), respond] {
        const QByteArray hash = hasher->hash(password);
        // An empty hash means that hashing failed. The continuation is then not called, so no
        // account can be given an empty password hash.
        gate->run([hash, then, respond](TipStore &store) { respond(hash.isEmpty() ? ConsoleGate::unavailable() : then(store, hash)); });
    });
    if (!queued)
        respond(tooManyHashing());
}

// The name and the password are checked before anything is hashed.
void AccountRoutes::addAccount(TipStore &store, const Operator &admin, const BrowserRequest &request, const Respond &respond) const
{
    const QString name = QString::fromUtf8(request.form.value("name")).trimmed();
    const std::optional<Role> role = roleNamed(QString::fromUtf8(request.form.value("role")));
    const QByteArray password = request.form.value("password");
    // The checks run in order and the first reason found is kept, so a bad name is reported before
    // an unfit password. Once all have passed, role surely holds a value, which the continuation
    // below depends on.
    QString why = AccountAdmin::whyBadName(name);
    if (why.isEmpty() && !role)
        why = QStringLiteral("an account's role is viewer, editor or admin");
    if (why.isEmpty())
        why = PasswordHasher::whyUnfit(password);
    if (!why.isEmpty())
        return respond(accountsPage(store, admin, {}, QStringLiteral("No account was added: %1").arg(why), 422));
    // The store here is the parameter and hides the outer one. AccountAdmin is made on it with the
    // admin's name, and its answer may still be a refusal, since the accounts can have changed
    // while the password was being hashed.
    hashThen(password, [this, admin, name, role](TipStore &store, const QByteArray &hash) {
        const AccountAdmin::Answer answer = AccountAdmin(store, admin.name).addAccount(name, *role, hash);
        if (answer.status >= 400)
            return answer.status == 503 ? ConsoleGate::unavailable()
                                        : accountsPage(store, admin, {}, QStringLiteral("No account was added: %1").arg(errorOf(answer)), answer.status);
        // A redirect rather than a page, so that reloading the result repeats a GET and not the
        // form.
        return ConsoleGate::seeOther(QStringLiteral("/dashboard/accounts?done=added&name=%1").arg(name));
    }, respond);
}

void AccountRoutes::changeAccount(TipStore &store, const Operator &admin, const BrowserRequest &request, const Respond &respond) const
{
    QString name;
    QString verb;
    if (!accountPath(request.path, &name, &verb))
        return respond(ConsoleGate::message(QStringLiteral("There is no such page."), 404));
    // The shared ending of every verb: 503 becomes the general page, any other refusal shows the
    // accounts page with its reason and status, and success redirects. It captures by value
    // because the reset below takes a copy along that outlives this call.
    const auto conclude = [this, admin, name](TipStore &store, const AccountAdmin::Answer &answer, const QString &done) {
        if (answer.status == 503)
            return ConsoleGate::unavailable();
        if (answer.status >= 400)
            return accountsPage(store, admin, {}, QStringLiteral("Nothing was changed: %1").arg(errorOf(answer)), answer.status);
        return ConsoleGate::seeOther(QStringLiteral("/dashboard/accounts?done=%1&name=%2").arg(done, name));
    };
    AccountAdmin accounts(store, admin.name);
    // The one verb here that hashes. Its continuation makes an AccountAdmin of its own, because
    // the one above is tied to the store of this request.
    if (verb == QLatin1String("reset")) {
        const QByteArray password = request.form.value("password");
        if (const QString why = PasswordHasher::whyUnfit(password); !why.isEmpty())
            return respond(accountsPage(store, admin, {}, QStringLiteral("Nothing was changed: %1").arg(why), 422));
        return hashThen(password, [admin, name, conclude](TipStore &store, const QByteArray &hash) {
            return conclude(store, AccountAdmin(store, admin.name).resetPassword(name, hash), QStringLiteral("reset"));
        }, respond);
    }
    if (verb == QLatin1String("role")) {
        const std::optional<Role> role = roleNamed(QString::fromUtf8(request.form.value("role")));
        if (!role)
            return respond(accountsPage(store, admin, {}, QStringLiteral("Nothing was changed: an account's role is viewer, editor or admin"), 422));
        // The verb doubles as the word for the notice, "role" being a key in accountNotice as it
        // is. The other verbs pass a word of their own.
        return respond(conclude(store, accounts.setRole(name, *role), verb));
    }
    if (verb == QLatin1String("delete")) {
        // Checked on the server, so a deletion posted without the tick is refused before the
        // account is touched.
        if (request.form.value("sure") != "yes")
            return respond(accountsPage(store, admin, {}, QStringLiteral("Nothing was deleted: tick \"sure\" beside the button."), 422));
        return respond(conclude(store, accounts.deleteAccount(name), QStringLiteral("deleted")));
    }
    if (verb == QLatin1String("end-sessions"))
        return respond(conclude(store, accounts.endSessions(name), QStringLiteral("ended")));
    // Only enable and disable are left here. A verb added to the pattern in accountPath without a
    // branch above would end up disabling the account.
    const bool enable = verb == QLatin1String("enable");
    respond(conclude(store, accounts.setEnabled(name, enable), enable ? QStringLiteral("enabled") : QStringLiteral("disabled")));
}

// A new token is shown on the page that answers its form, never again; a revoked one goes back
// to the page. "/dashboard/account/tokens/ID/revoke" revokes only the operator's own.
HttpReply AccountRoutes::changeOwnTokens(TipStore &store, const Operator &viewer, const BrowserRequest &request) const
{
    // An id has 1 to 18 digits and no leading zero. The greatest, eighteen nines, is below the
    // qint64 maximum of about 9.2 * 10^18, so the conversion further down cannot overflow.
    static const QRegularExpression revoking(QStringLiteral("^/dashboard/account/tokens/([1-9][0-9]{0,17})/revoke$"));
    const QRegularExpressionMatch revoke = revoking.match(QString::fromLatin1(request.path));
    if (!revoke.hasMatch() && request.path != "/dashboard/account/tokens")
        return ConsoleGate::message(QStringLiteral("There is no such page."), 404);
    if (viewer.accountId == 0)
        return ownPage(store, viewer, {}, QStringLiteral("The admin token has no account to hold tokens: the token file's is the API's already."), 422);
    AccountAdmin accounts(store, viewer.name);
    // The viewer's name is given as the one who acts and again as the one whose token it is, which
    // ties the id from the path to this operator.
    const AccountAdmin::Answer answer = revoke.hasMatch() ? accounts.revokeToken(revoke.captured(1).toLongLong(), viewer.name)
                                                          : accounts.addToken(viewer.name, QString::fromUtf8(request.form.value("label")));
    if (answer.status == 503)
        return ConsoleGate::unavailable();
    if (answer.status >= 400)
        return ownPage(store, viewer, {}, QStringLiteral("Nothing was changed: %1").arg(errorOf(answer)), answer.status);
    if (revoke.hasMatch())
        return ownPage(store, viewer, QStringLiteral("Token %1 was revoked.").arg(revoke.captured(1)), {}, 200);
    AccountPage::Content shown;
    // The token goes straight into the page that answers the form. A redirect would have to carry
    // it in an address, where histories and logs keep it.
    shown.newToken = answer.body.toObject().value(QStringLiteral("token")).toString().toLatin1();
    return ownPage(store, viewer, {}, {}, 201, shown);
}

// The current password is checked as a sign-in checks it; the new one then replaces it, unless an
// admin set another meanwhile, and every session of the account but this browser's new one ends.
void AccountRoutes::changeOwnPassword(TipStore &store, const Operator &viewer, const BrowserRequest &request, const Respond &respond) const
{
    if (viewer.accountId == 0)
        return respond(ownPage(store, viewer, {}, QStringLiteral("The admin token has no password here: it is the token file's."), 422));
    const QByteArray current = request.form.value("current");
    const QByteArray password = request.form.value("password");
    // The checks that need no hashing come first: a new password that is unfit or typed
    // differently the second time is refused without a place in the queue.
    QString why = PasswordHasher::whyUnfit(password);
    if (why.isEmpty() && password != request.form.value("again"))
        why = QStringLiteral("The two new passwords differ.");
    if (!why.isEmpty())
        return respond(ownPage(store, viewer, {}, QStringLiteral("Your password was not changed. %1").arg(why), 422));
    // The stored hash read here serves twice: the current password is verified against it, and the
    // replacement later names it as the hash it expects to find.
    const std::optional<Account> account = store.operators().account(viewer.name);
    if (!account)
        return respond(ConsoleGate::unavailable());
    ConsoleGate *gate = m_hooks.gate;
    const PasswordHasher *hasher = m_hooks.hasher;
    // The whole request is copied into the job, because opening the new session needs it after
    // this call has returned.
    const bool queued = m_hooks.hasher->later([this, gate, hasher, viewer, request, account = *account, current, password, respond] {
        const bool right = hasher->verify(account.passwordHash, current);
        // The new password is hashed only once the current one has proved right, so a wrong guess
        // costs one verification and no hashing.
        const QByteArray hash = right ? hasher->hash(password) : QByteArray();
        gate->run([this, viewer, request, account, right, hash, respond](TipStore &store) {
            if (!right)
                return respond(ownPage(store, viewer, {}, QStringLiteral("Your password was not changed: the current password is not right."), 403));
            Operator renewed = viewer;
            std::optional<bool> replaced;
            QByteArray cookie;
            // The new hash, the end of the old sessions, the new session and the audit entry share
            // one transaction. The function returns false as soon as one of them fails, so the
            // password does not change without its record.
            const bool done = store.inTransaction([&] {
                // There are three outcomes: no value if the store failed, false if the stored hash
                // is no longer the one verified, true if replaced. If two browsers both verify the
                // old password, the first to get here replaces it and the second gets false.
                replaced = store.operators().rehashPassword(account.id, account.passwordHash, hash);
                // The old sessions must end before the new one is opened, or the new one would end
                // with them. This browser's old session is among those counted, so the audit entry
                // takes one off: 3 ended is recorded as 2.
                const std::optional<int> ended = replaced && *replaced ? store.operators().endSessionsOf(account.id) : std::nullopt;
                return ended && !(cookie = SessionGuard::open(store, renewed, request, *m_hooks.gate->auth(), nowSeconds())).isEmpty()
                       && AuditLog(store).record(viewer.name, QStringLiteral("account.password"), AuditLog::accountSubject(viewer.name), {},
                                                 {{QStringLiteral("sessionsEnded"), *ended - 1}});
            });
            // This has to come before the test of done, which is false in this case too; the other
            // way round, a clash would be reported as the store being unavailable.
            if (replaced && !*replaced)
                return respond(ownPage(store, viewer, {}, QStringLiteral("Your password was not changed: it was changed elsewhere meanwhile."), 409));
            if (!done)
                return respond(ConsoleGate::unavailable());
            // The cookie must go with this reply, since the session that the browser came with has
            // just ended.
            respond(ConsoleGate::seeOther(QStringLiteral("/dashboard/account?done=password")).withHeader("Set-Cookie", cookie));
        });
    });
    if (!queued)
        respond(tooManyHashing());
}

// Setting up a second factor, which replaces the one the account had, and taking it away both
// take the current password, checked as a sign-in checks it: a browser left signed in cannot lock
// its operator out.
void AccountRoutes::changeOwnSecondFactor(TipStore &store, const Operator &viewer, const BrowserRequest &request, const Respond &respond) const
{
    if (viewer.accountId == 0)
        return respond(ownPage(store, viewer, {}, QStringLiteral("The admin token has no account to hold a second factor."), 422));
    const std::optional<Account> account = store.operators().account(viewer.name);
    if (!account)
        return respond(ConsoleGate::unavailable());
    // Settled now from the path, so the job carries a flag and not the request.
    const bool off = request.path.endsWith("/off");
    ConsoleGate *gate = m_hooks.gate;
    const PasswordHasher *hasher = m_hooks.hasher;
    const bool queued = m_hooks.hasher->later([this, gate, hasher, viewer, hash = account->passwordHash, current = request.form.value("current"), off,
                                               respond] {
        // The verification alone runs in the hasher's queue. The change itself waits for
        // gate->run(), which supplies the store for it.
        const bool right = hasher->verify(hash, current);
        gate->run([this, viewer, right, off, respond](TipStore &store) {
            if (!right)
                return respond(ownPage(store, viewer, {}, QStringLiteral("Nothing was changed: the current password is not right."), 403));
            AccountAdmin accounts(store, viewer.name);
            // Setting up gets the secrets from the hooks and answers with the new secret, address
            // and recovery codes in its body. Removing needs the name alone.
            const AccountAdmin::Answer answer = off ? accounts.removeSecondFactor(viewer.name) : accounts.setUpSecondFactor(viewer.name, *m_hooks.secrets);
            if (answer.status == 503)
                return respond(ConsoleGate::unavailable());
            if (answer.status >= 400)
                return respond(ownPage(store, viewer, {}, QStringLiteral("Nothing was changed: %1").arg(errorOf(answer)), answer.status));
            AccountPage::Content shown;
            // Passed on just for a set-up, with 201. After a removal the page is built without it,
            // so nothing is shown as new whatever that body holds.
            shown.newSecondFactor = answer.body.toObject();
            respond(off ? ownPage(store, viewer, QStringLiteral("Your account signs in with its password alone again."), {}, 200)
                        : ownPage(store, viewer, {}, {}, 201, shown));
        });
    });
    // If the job was not taken, nothing else will answer this request.
    if (!queued)
        respond(tooManyHashing());
}

} // namespace zotipsd
