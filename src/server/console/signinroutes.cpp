// SPDX-License-Identifier: Apache-2.0
#include "signinroutes.h"

#include "accountadmin.h"
#include "auditlog.h"
#include "dashboardpage.h"
#include "formguard.h"
#include "loginthrottle.h"
#include "passwordhasher.h"
#include "returntarget.h"
#include "serverclock.h"
#include "secretbox.h"
#include "sessionguard.h"
#include "tipstore.h"
#include "totp.h"

#include <QDateTime>

namespace zotipsd {

namespace {

using Answer = HttpServer::Answer;

// Signs browsers in and out of the dashboard. A sign-in is a chain of callbacks sharing one
// Attempt: the form is read and the address throttle asked, the store is consulted for the name,
// the password is checked through the hasher, and the result goes back to the store to open a
// session or count a failure. The admin token skips the hasher and is compared during the lookup.
// Every path through the chain has to end in one answer, sent through the attempt's respond or the
// delayed hook.
constexpr qsizetype kMaxForm = 16 * 1024;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The admin token has no account to be the subject of its sign-ins.
QString subjectOf(qint64 accountId, const QString &name)
{
    return accountId == 0 ? QString() : AuditLog::accountSubject(name);
}

QJsonObject from(const BrowserRequest &request)
{
    return {{QStringLiteral("address"), request.client.toString()}};
}

} // namespace

// What one sign-in carries from step to step. The callbacks hold it by shared pointer, so it lives
// until the last of them is done. The auth is fetched once at the start, so the token check and
// the opening of the session use the same one.
struct SignInRoutes::Attempt
{
    BrowserRequest request;
    QString name;
    QByteArray nameKey; // of the name, in the store's count of failures
    QByteArray password;
    QByteArray code; // of the second factor, for an account that has one
    std::shared_ptr<const AdminAuth> auth;
    HttpServer::Respond respond;
};

SignInRoutes::SignInRoutes(HttpServer &http, Hooks hooks) : m_hooks(std::move(hooks))
{
    // The form, whether or not the browser is signed in: signing in again ends the session it had.
    http.route("GET", "/dashboard/login", kMaxForm, [this](HttpRequest &request) {
        return m_hooks.gate->onStore([browser = BrowserRequest::of(request)](TipStore &store) { return ConsoleGate::signInPage(store, browser); });
    });
    http.route("POST", "/dashboard/login", kMaxForm, [this](HttpRequest &request) { return signIn(request); }, HttpServer::Body::Form);
    http.route("POST", "/dashboard/logout", kMaxForm, [this](HttpRequest &request) {
        return m_hooks.gate->post(request, Role::Viewer, [](TipStore &store, const Operator &signedIn, const BrowserRequest &browser) {
            // The session's end and its audit entry succeed together or the browser is told the
            // service is unavailable, and then its cookie is not cleared.
            const bool closed = store.inTransaction([&] {
                return SessionGuard::close(store, browser)
                       && AuditLog(store).record(signedIn.name, QStringLiteral("session.sign-out"), subjectOf(signedIn.accountId, signedIn.name));
            });
            if (!closed)
                return ConsoleGate::unavailable();
            return ConsoleGate::message(QStringLiteral("Signed out: this browser's session has ended, on every server."), 200)
                .withHeader("Set-Cookie", SessionGuard::clearedCookieHeader(browser));
        });
    }, HttpServer::Body::Form);
}

Answer SignInRoutes::signIn(const HttpRequest &request)
{
    // Asked before the form is read or the store is used, so an address being held off costs
    // little. Zero seconds means it may go on.
    if (const qint64 seconds = m_hooks.throttle->refusedFor(request.client, nowMs()))
        return ConsoleGate::message(QStringLiteral("Too many failed sign-ins from this address; try again later."), 429)
            .withHeader("Retry-After", QByteArray::number(seconds));
    auto attempt = std::make_shared<Attempt>();
    attempt->request = BrowserRequest::of(request);
    // Normalised before the failure key and the account lookup are made from it, so " Bob " and
    // "bob" share one count and one account.
    attempt->name = QString::fromUtf8(request.form.value("name")).trimmed().toLower();
    attempt->password = request.form.value("password");
    attempt->code = request.form.value("code").left(64);
    attempt->auth = m_hooks.gate->auth();
    // The answer comes later, from whichever step settles the attempt; respond is stored first
    // because the store callback may need it at once.
    return HttpServer::Later([this, attempt](const HttpServer::Respond &respond) {
        attempt->respond = respond;
        m_hooks.gate->run([this, attempt](TipStore &store) { lookUp(store, attempt); });
    });
}

void SignInRoutes::lookUp(TipStore &store, const std::shared_ptr<Attempt> &attempt)
{
    const std::optional<QByteArray> secret = store.operators().serverSecret();
    if (!secret)
        return attempt->respond(ConsoleGate::unavailable());
    // Comes before any counting, so a form posted from elsewhere adds no failure to the name it
    // carries.
    if (!FormGuard::accepts(attempt->request, *secret))
        return attempt->respond(ConsoleGate::message(QStringLiteral("This form did not come from this server's page."), 403));
    // Must be set before conclude or refuse runs: one clears the failures under this key, the
    // other adds to them.
    attempt->nameKey = LoginThrottle::nameKey(attempt->name, *secret);
    const std::optional<FailureWindow> failures = store.operators().signInFailures(attempt->nameKey);
    if (!failures)
        return attempt->respond(ConsoleGate::unavailable());
    // This count belongs to the name, whatever address is used, and stands beside the throttle on
    // addresses. While it holds, even the right password is turned away.
    if (const qint64 seconds = LoginThrottle::windowSecondsLeft(failures->startMs, failures->failures, nowMs()))
        return attempt->respond(ConsoleGate::message(QStringLiteral("Too many failed sign-ins for this name; try again later."), 429)
                                    .withHeader("Retry-After", QByteArray::number(seconds)));
    // The token has no stored hash, so it needs neither the hasher nor a rehash, and the empty
    // last argument makes conclude skip that write.
    if (attempt->name == QLatin1String(AccountAdmin::kTokenName)) {
        Account token;
        token.name = attempt->name;
        token.role = Role::Admin;
        return conclude(store, attempt, token, attempt->auth->isToken(attempt->password), {});
    }
    const std::optional<Account> account = store.operators().account(attempt->name);
    // No value means the store failed. A name without an account arrives as an account with id 0
    // and goes on, to be refused only after the hasher has run.
    if (!account)
        return attempt->respond(ConsoleGate::unavailable());
    // An overlong password is never hashed, but it still counts as a failed sign-in.
    if (attempt->password.size() > PasswordHasher::kMaxLength)
        return refuse(store, attempt, *account);
    // False means the hasher took no more work. The attempt then ends here without being counted
    // as a failure.
    if (!m_hooks.hasher->later([this, attempt, account = *account] { checkPassword(attempt, account); })) {
        attempt->respond(ConsoleGate::message(QStringLiteral("Too many sign-ins at once; try again in a moment."), 503)
                             .withHeader("Retry-After", "1"));
    }
}

void SignInRoutes::checkPassword(const std::shared_ptr<Attempt> &attempt, const Account &account)
{
    const PasswordHasher &hasher = *m_hooks.hasher;
    const bool known = account.id != 0;
    // An unknown name is verified against a decoy hash, so that it costs a verification like a
    // known one and the response time does not give it away. The test of known has to stay last:
    // placed first, it would short-circuit the verification.
    const bool right = hasher.verify(known ? account.passwordHash : hasher.decoy(), attempt->password) && known;
    // Made here, while the password has just proved right and outside the store callback, because
    // hashing is slow. Empty means the stored hash can stay.
    const QByteArray rehash = right && hasher.needsRehash(account.passwordHash) ? hasher.hash(attempt->password) : QByteArray();
    m_hooks.gate->run([this, attempt, account, right, rehash](TipStore &store) { conclude(store, attempt, account, right, rehash); });
}

// A disabled account's right password gets the answer of a wrong one: it tells nobody more.
void SignInRoutes::conclude(TipStore &store, const std::shared_ptr<Attempt> &attempt, const Account &account, bool right,
                            const QByteArray &rehash)
{
    if (!right || !account.enabled)
        return refuse(store, attempt, account);
    // Reached only after the right password, so the answer does not reveal that an account has a
    // second factor. No value is a store failure and is not counted; false is counted like a wrong
    // password.
    if (!account.totpSecret.isEmpty()) {
        const std::optional<bool> taken = takeSecondFactor(store, account, attempt->code);
        if (!taken)
            return attempt->respond(ConsoleGate::unavailable());
        if (!*taken)
            return refuse(store, attempt, account);
    }
    Operator signingIn{account.id, account.name, account.role, {}};
    QByteArray cookie;
    // The steps stop at the first failure, and the cookie is sent only if all succeed, the audit
    // entry included. An empty cookie from open is such a failure. The rehash passes along the
    // hash the password was checked against.
    const bool done = store.inTransaction([&] {
        return (rehash.isEmpty() || store.operators().rehashPassword(account.id, account.passwordHash, rehash))
               && store.operators().clearSignInFailures(attempt->nameKey)
               && !(cookie = SessionGuard::open(store, signingIn, attempt->request, *attempt->auth, nowSeconds())).isEmpty()
               && AuditLog(store).record(account.name, QStringLiteral("session.sign-in"), subjectOf(account.id, account.name), {},
                                         from(attempt->request));
    });
    if (!done)
        return attempt->respond(ConsoleGate::unavailable());
    // The address is cleared only once the session is stored; a store failure above leaves its
    // count as it was.
    m_hooks.throttle->succeeded(attempt->request.client);
    attempt->respond(ConsoleGate::seeOther(QString::fromLatin1(ReturnTarget::of(attempt->request))).withHeader("Set-Cookie", cookie));
}

// A code of the authenticator's, for a step after the last one taken, or a recovery code the
// account still has: either is taken by one statement, so that no two sign-ins take the same.
std::optional<bool> SignInRoutes::takeSecondFactor(TipStore &store, const Account &account, const QByteArray &code) const
{
    const QByteArray typed = Totp::typed(code);
    // Length alone decides the kind: exactly kDigits characters is an authenticator code, while
    // anything else, an empty field included, is tried as a recovery code.
    if (typed.size() != Totp::kDigits)
        return store.operators().takeRecoveryCode(account.id, Totp::recoveryHash(typed));
    const std::optional<QByteArray> secret = m_hooks.secrets->open(account.totpSecret);
    // The user sees an ordinary refusal; only the log tells the operator that the key is the
    // likely cause.
    if (!secret) {
        qWarning("zotipsd: the second factor of account %s cannot be opened: is --secret-key-file the key it was set up with?",
                 qPrintable(account.name));
        return false;
    }
    const std::optional<qint64> step = Totp::acceptedStep(*secret, typed, nowSeconds(), account.totpLastStep);
    return step ? store.operators().takeTotpStep(account.id, *step) : std::optional<bool>(false);
}

// The entry names the account tried, or no name at all when it is none: a password typed into the
// name field stays out of the audit.
void SignInRoutes::refuse(TipStore &store, const std::shared_ptr<Attempt> &attempt, const Account &account)
{
    // Both the token and an unknown name have id 0, so the name has to tell them apart.
    const bool known = account.id != 0 || attempt->name == QLatin1String(AccountAdmin::kTokenName);
    const bool counted = store.inTransaction([&] {
        return store.operators().countSignInFailure(attempt->nameKey, nowMs(), LoginThrottle::kWindowMs)
               && AuditLog(store).record(known ? attempt->name : AuditLog::unknownName(), QStringLiteral("session.sign-in-failed"),
                                                known ? subjectOf(account.id, account.name) : QString(), {}, from(attempt->request));
    });
    if (!counted)
        return attempt->respond(ConsoleGate::unavailable());
    // The throttle sets how long the answer waits. The page is built now, while the store is at
    // hand, and only its sending is put off. Wrong password, unknown name, disabled account and
    // wrong code all get this same text.
    const int delay = m_hooks.throttle->failed(attempt->request.client, nowMs());
    m_hooks.later(delay, ConsoleGate::signInPage(store, attempt->request, QStringLiteral("That name or password is not right."), 401),
                  attempt->respond);
}

} // namespace zotipsd
