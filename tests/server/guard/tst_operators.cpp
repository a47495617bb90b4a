// SPDX-License-Identifier: Apache-2.0
#include "httpclient.h"
#include "testimage.h"

#include "accountadmin.h"
#include "passwordhasher.h"
#include "returntarget.h"
#include "secretbox.h"
#include "serverclock.h"
#include "sqlbackend.h"
#include "sqltipstore.h"
#include "storeworker.h"
#include "tipsserver.h"
#include "totp.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using namespace zotipsd;

namespace {

// Used in two ways: as the bearer of the API requests of m_api, and as the password of the name
// "token" on the sign-in page, which then acts as an admin.
const QByteArray kToken = "operators-token-0123456789abcdefghij";
// Cheap hashes, so that the suite signs in often; the parameters' own cost is the benchmark's.
const PasswordHasher::Parameters kTestHashes{1, 1024 * 1024};
// The audit test searches whole pages for this text, so it must not be a phrase that the dashboard
// shows there by itself.
const QByteArray kPassword = "ten or more characters";
// Both servers get this key, and the tests open stored secrets with it themselves; with another
// key in either place the second factor tests could not read what was sealed.
const QByteArray kSecretKey = "operators-secret-key-0123456789abcdefgh";

// Gives the first form token on the page, or an empty string where there is none. The pattern
// relies on the pages writing the name attribute directly before the value.
QString formTokenOf(const QByteArray &page)
{
    static const QRegularExpression field(QStringLiteral("name=\"form_token\" value=\"([0-9a-f]+)\""));
    return field.match(QString::fromUtf8(page)).captured(1);
}

// Meant for an answer to /dashboard. The heading is asked for because a status of 200 alone would
// not tell the tips page from another page, such as the sign-in form.
bool isSignedIn(const HttpClient::Reply &page)
{
    return page.status == 200 && page.body.contains("<h1>Tips</h1>");
}

// One zotipsd in this process on the suite's database; two of them share it as two machines would.
struct Server
{
    Server(const QString &folder, const TipsServer::Limits &limits = {})
        : store([folder] { return std::make_unique<SqlTipStore>(SqlBackend::create({}, folder, nullptr)); }),
          http(store, AdminAuth(kToken), kTestHashes)
    {
        // Set before listening, so that no request can reach the server while it has no key to
        // seal or open a second factor's secret with.
        http.setSecrets(SecretBox(kSecretKey));
        // Waits until the store has been opened. If that failed, the server does not listen, and
        // init() notices it by the empty address. Port 0 lets the system pick a free port, so that
        // two servers can run side by side.
        if (store.opened().result())
            http.listen(QHostAddress::LocalHost, 0, limits);
    }
    QString url() const { return http.publicUrl(); }

    // Must stay declared before http, whose constructor is given it: members are built in this
    // order and destroyed in the reverse one, so the server goes before its store.
    StoreWorker store;
    TipsServer http;
};

} // namespace

// Operators' accounts, roles and sessions over real HTTP, two servers on one database.
class TstOperators : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test and each data row, and cleanup() after it, so every row
    // starts from a new database with the same single tip.
    void init();
    void cleanup();
    void eachRoleIsRefusedWhatItMayNotDo_data();
    void eachRoleIsRefusedWhatItMayNotDo();
    void eachRoleIsRefusedOnTheApiWhatItMayNotDo_data();
    void eachRoleIsRefusedOnTheApiWhatItMayNotDo();
    void aSessionEndsOnEveryServerAtItsNextRequest_data();
    void aSessionEndsOnEveryServerAtItsNextRequest();
    void theSessionCookie_data();
    void theSessionCookie();
    void aSignInEndsTheSessionTheBrowserHad();
    void anUnknownNameADisabledAccountAndAWrongPasswordAreOneAnswer();
    void aPasswordHashedUnderOtherParametersIsHashedAgainAtSignIn();
    void aSignInReturnsToTheDashboardPageAskedFor();
    void aReturnTargetOffTheDashboardIsRefused_data();
    void aReturnTargetOffTheDashboardIsRefused();
    void aSecondFactorsCodeIsTakenOnceAndARecoveryCodeOnce();
    void anOperatorSetsUpTheirOwnSecondFactorWithTheirPassword();
    void failedSignInsAreCountedPerNameOnEveryServer_data();
    void failedSignInsAreCountedPerNameOnEveryServer();
    void anOperatorChangesTheirOwnPassword();
    void theAuditRecordsWhoChangedWhatAndNoSecret();
    void anApiTokenActsWithItsAccountsRoleUntilItStops_data();
    void anApiTokenActsWithItsAccountsRoleUntilItStops();
    void anImageStoredAndDeletedIsAuditedUnderItsOperator();
    void aChangeWhoseEntryCannotBeWrittenIsNotMade();

private:
    void addAccount(const QString &name, Role role, const QByteArray &password = kPassword, const PasswordHasher::Parameters &hashes = kTestHashes);
    std::optional<Account> account(const QString &name);
    // A browser signed in on one server, with the Origin of its pages.
    std::unique_ptr<HttpClient> browser(const Server &server, const QByteArray &name, const QByteArray &password = kPassword);
    // The form posted as the browser's page at pagePath posts it.
    HttpClient::Reply postForm(HttpClient &browser, const QString &pagePath, const QString &action, const QUrlQuery &fields);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Server> m_first;
    std::unique_ptr<Server> m_second;
    std::unique_ptr<HttpClient> m_api;
};

void TstOperators::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_first = std::make_unique<Server>(m_folder->path());
    TipsServer::Limits behindProxy;
    behindProxy.trustedProxies = {QHostAddress::LocalHost};
    m_second = std::make_unique<Server>(m_folder->path(), behindProxy);
    QVERIFY(!m_first->url().isEmpty() && !m_second->url().isEmpty());
    m_api = std::make_unique<HttpClient>(m_first->url());
    m_api->setToken(kToken);
    // This is the tip that the tests address as /admin/tips/1 and /dashboard/tips/1, and the first
    // entry in the audit of each test.
    QCOMPARE(m_api->post("/admin/tips", R"({"propertyTag":"shared","propertyTagNum":"1"})").status, 201);
}

void TstOperators::cleanup()
{
    // The order matters: the client goes first, then the servers, which hold the database open,
    // and the folder with the database file last.
    m_api.reset();
    m_second.reset();
    m_first.reset();
    m_folder.reset();
}

// Goes to the store directly and not over HTTP, so it needs no signed-in admin; the audit shows
// these accounts as added by "test".
void TstOperators::addAccount(const QString &name, Role role, const QByteArray &password, const PasswordHasher::Parameters &hashes)
{
    const QByteArray hash = PasswordHasher(hashes).hash(password);
    const int status = m_first->store.run<int>([name, role, hash](TipStore &store) {
        // The name, role and hash are captured by value, and result() waits for the store, so the
        // account exists before the test sends its next request.
        return AccountAdmin(store, QStringLiteral("test")).addAccount(name, role, hash).status;
    }).result();
    QCOMPARE(status, 201);
}

std::optional<Account> TstOperators::account(const QString &name)
{
    // Read from the store and not from a page, so a test sees what was really kept. For a name
    // without an account, the refusal test expects an Account whose id is 0 rather than an empty
    // optional.
    return m_first->store.run<std::optional<Account>>([name](TipStore &store) { return store.operators().account(name); }).result();
}

std::unique_ptr<HttpClient> TstOperators::browser(const Server &server, const QByteArray &name, const QByteArray &password)
{
    auto client = std::make_unique<HttpClient>(server.url());
    // A failed sign-in is only warned about, and the client is returned all the same; the test
    // then fails at its own check, with this line in the log to explain it.
    if (client->signInAs(name, password).isEmpty())
        qWarning("%s did not sign in", name.constData());
    client->setHeader("Origin", server.url().toUtf8());
    return client;
}

// Fetches pagePath first, because a post needs the form token of a page served to the same
// session. That page must be one the account may open, or the token is empty and the post fails
// for the wrong reason.
HttpClient::Reply TstOperators::postForm(HttpClient &browser, const QString &pagePath, const QString &action, const QUrlQuery &fields)
{
    QUrlQuery form = fields;
    form.addQueryItem("form_token", formTokenOf(browser.get(pagePath).body));
    return browser.post(action, form.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded");
}

void TstOperators::eachRoleIsRefusedWhatItMayNotDo_data()
{
    QTest::addColumn<Role>("role");
    QTest::addColumn<QString>("path");   // a page, or a form's action
    QTest::addColumn<QString>("fields"); // a post's fields, empty for a page
    QTest::addColumn<QString>("reason");
    const QString viewers = QStringLiteral("A viewer may read tips and figures but not change tips or images");
    const QString admins = QStringLiteral("Only an admin may manage accounts and read the audit; this account is editor.");
    QTest::newRow("a viewer opens the composer") << Role::Viewer << "/dashboard/tips/new" << QString() << viewers;
    QTest::newRow("a viewer opens a tip's edit form") << Role::Viewer << "/dashboard/tips/1/edit" << QString() << viewers;
    // The field has no meaning of its own: non-empty fields make the test post the path instead of
    // getting it.
    QTest::newRow("a viewer disables a tip") << Role::Viewer << "/dashboard/tips/1/disable" << "x=1" << viewers;
    // The form is filled in completely, so that nothing but the role is left to refuse it.
    QTest::newRow("a viewer saves a tip") << Role::Viewer << "/dashboard/tips"
                                          << "propertyTag=new&propertyTagNum=1&users=all&weight=1&enabled=on&do=save" << viewers;
    QTest::newRow("a viewer opens the accounts") << Role::Viewer << "/dashboard/accounts" << QString()
                                                 << "Only an admin may manage accounts and read the audit; this account is viewer.";
    QTest::newRow("an editor opens the accounts") << Role::Editor << "/dashboard/accounts" << QString() << admins;
    QTest::newRow("an editor adds an account") << Role::Editor << "/dashboard/accounts"
                                               << "name=mallory&role=admin&password=ten+or+more+characters" << admins;
    // "someone" is the account that is signed in, so this is an editor trying to raise its own
    // role.
    QTest::newRow("an editor makes itself an admin") << Role::Editor << "/dashboard/accounts/someone/role" << "role=admin" << admins;
}

// Each refusal is 403 with its reason and leaves the stored tips and accounts as they were.
void TstOperators::eachRoleIsRefusedWhatItMayNotDo()
{
    QFETCH(Role, role);
    QFETCH(QString, path);
    QFETCH(QString, fields);
    QFETCH(QString, reason);
    addAccount(QStringLiteral("someone"), role);
    const std::unique_ptr<HttpClient> signedIn = browser(*m_first, "someone");
    const QByteArray tipsBefore = m_api->get("/admin/tips").body;

    // The form token is taken from /dashboard, which every role may open, and not from the page
    // under test, which would itself be refused.
    const HttpClient::Reply answer = fields.isEmpty() ? signedIn->get(path) : postForm(*signedIn, "/dashboard", path, QUrlQuery(fields));
    QCOMPARE(answer.status, 403);
    // The reason is escaped before it is looked for, since the page holds it as HTML.
    QVERIFY2(answer.body.contains(reason.toHtmlEscaped().toUtf8()), answer.body.constData());
    QCOMPARE(m_api->get("/admin/tips").body, tipsBefore);
    QCOMPARE(account("someone")->role, role);
    // Checked in each row, though only one tries to add this name; an id of 0 means that there is
    // no such account.
    QCOMPARE(account("mallory")->id, 0);
    // What the role may do, it is offered; what it may not, it is not shown.
    const QByteArray tipPage = signedIn->get("/dashboard/tips/1").body;
    // Relies on the roles being ordered Viewer, Editor, Admin. For a viewer the edit link must be
    // missing, for an editor it must be there.
    QCOMPARE(tipPage.contains("/dashboard/tips/1/edit"), role >= Role::Editor);
    // The rows have viewers and editors only, so here the link to the accounts must be missing
    // each time.
    QCOMPARE(signedIn->get("/dashboard").body.contains("/dashboard/accounts"), role >= Role::Admin);
}

void TstOperators::eachRoleIsRefusedOnTheApiWhatItMayNotDo_data()
{
    QTest::addColumn<Role>("role");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("a viewer reads the tips") << Role::Viewer << QByteArray("GET") << "/admin/tips" << 200;
    QTest::newRow("a viewer adds a tip") << Role::Viewer << QByteArray("POST") << "/admin/tips" << 403;
    QTest::newRow("a viewer edits a tip") << Role::Viewer << QByteArray("PUT") << "/admin/tips/1" << 403;
    QTest::newRow("a viewer stores an image") << Role::Viewer << QByteArray("POST") << "/admin/images?name=a.png" << 403;
    QTest::newRow("a viewer reads the audit") << Role::Viewer << QByteArray("GET") << "/admin/audit" << 403;
    // Sends the same body to the same path as the viewer's edit above, which shows that the
    // viewer's 403 is due to the role and not to the body.
    QTest::newRow("an editor edits a tip") << Role::Editor << QByteArray("PUT") << "/admin/tips/1" << 200;
    QTest::newRow("an editor reads the audit") << Role::Editor << QByteArray("GET") << "/admin/audit" << 403;
    QTest::newRow("an admin reads the audit") << Role::Admin << QByteArray("GET") << "/admin/audit" << 200;
}

// With an API token of an account of that role; a refusal says why and changes nothing.
void TstOperators::eachRoleIsRefusedOnTheApiWhatItMayNotDo()
{
    QFETCH(Role, role);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    addAccount(QStringLiteral("someone"), role);
    // The token's text is taken from the result of addToken() within the call, as that is where it
    // is given out.
    const QByteArray token = m_first->store.run<QByteArray>([](TipStore &store) {
        return AccountAdmin(store, QStringLiteral("test")).addToken("someone", "api").body.toObject().value("token").toString().toLatin1();
    }).result();
    HttpClient api(m_first->url());
    api.setToken(token);
    const QByteArray tipsBefore = m_api->get("/admin/tips").body;
    // Each path gets a body it could accept, a real image or a complete tip, so that a 403 cannot
    // be mistaken for a complaint about the content.
    const QByteArray body = path.startsWith("/admin/images") ? TestImage::encoded(Qt::red)
                                                            : QByteArray(R"({"propertyTag":"shared","propertyTagNum":"1","tipsContent":"changed"})");
    const HttpClient::Reply answer = method == "GET" ? api.get(path) : method == "PUT" ? api.put(path, body) : api.post(path, body);
    QCOMPARE(answer.status, status);
    if (status == 403) {
        // There are two wordings: the admin-only refusal names the role, as in "this account is
        // editor", and the refusal to change tips begins with "A viewer". Either one will do.
        QVERIFY2(answer.json()["error"].toString().contains("this account is " + roleName(role)) || answer.json()["error"].toString().startsWith("A viewer"),
                 answer.body.constData());
        QCOMPARE(m_api->get("/admin/tips").body, tipsBefore);
    }
}

void TstOperators::aSessionEndsOnEveryServerAtItsNextRequest_data()
{
    QTest::addColumn<QString>("action"); // of the admin's form for ann, or "sign out" by ann herself
    QTest::addColumn<QString>("fields");
    QTest::newRow("disabled") << "disable" << QString();
    QTest::newRow("deleted") << "delete" << "sure=yes";
    QTest::newRow("given another role") << "role" << "role=viewer";
    QTest::newRow("given a new password") << "reset" << "password=another+ten+characters";
    QTest::newRow("its sessions ended") << "end-sessions" << QString();
    QTest::newRow("signed out") << "sign out" << QString();
}

// Signed in on the first server, ended through the second: the first reads the session again at
// the next request and finds it gone.
void TstOperators::aSessionEndsOnEveryServerAtItsNextRequest()
{
    QFETCH(QString, action);
    QFETCH(QString, fields);
    addAccount(QStringLiteral("ann"), Role::Editor);
    // The control: bea is signed in on the same server with the same role, and her session must
    // outlive whatever ends ann's.
    addAccount(QStringLiteral("bea"), Role::Editor);
    const std::unique_ptr<HttpClient> ann = browser(*m_first, "ann");
    const std::unique_ptr<HttpClient> bea = browser(*m_first, "bea");
    // Makes sure that there is a session to end; without it, the check after the change would also
    // pass if ann had never signed in.
    QVERIFY(isSignedIn(ann->get("/dashboard")));

    if (action == QLatin1String("sign out")) {
        HttpClient annOnSecond(m_second->url());
        // The session made on the first server is presented to the second with its cookie alone,
        // which works because both read their sessions from one database.
        annOnSecond.setHeader("Cookie", ann->session());
        annOnSecond.setHeader("Origin", m_second->url().toUtf8());
        QCOMPARE(postForm(annOnSecond, "/dashboard", "/dashboard/logout", {}).status, 200);
    } else {
        // The configured token signs in under the name "token" and may manage accounts, so no
        // admin account has to be added.
        const std::unique_ptr<HttpClient> admin = browser(*m_second, "token", kToken);
        const HttpClient::Reply changed = postForm(*admin, "/dashboard/accounts", "/dashboard/accounts/ann/" + action, QUrlQuery(fields));
        QVERIFY2(changed.status == 303, changed.body.constData());
    }
    // Asked at once, without waiting for anything to expire: the first server must not answer from
    // what it remembers of the session.
    const HttpClient::Reply next = ann->get("/dashboard");
    QVERIFY2(!isSignedIn(next), next.body.constData());
    QVERIFY(next.body.contains("name=\"password\""));
    QVERIFY(isSignedIn(bea->get("/dashboard")));
}

void TstOperators::theSessionCookie_data()
{
    QTest::addColumn<bool>("behindProxy"); // the second server trusts 127.0.0.1 as its proxy
    QTest::addColumn<QByteArray>("protocol");
    QTest::addColumn<bool>("secure");
    QTest::newRow("plain HTTP") << false << QByteArray() << false;
    // Sent to the first server, which has no proxy set; the header must then change nothing.
    QTest::newRow("a client that says https, trusted by nobody") << false << QByteArray("https") << false;
    QTest::newRow("a trusted proxy that says https") << true << QByteArray("https") << true;
    QTest::newRow("a trusted proxy that says http") << true << QByteArray("http") << false;
    // The last entry is the one written by the proxy nearest to the server, so "http, https"
    // counts as https and the cookie is Secure.
    QTest::newRow("a trusted proxy last of two") << true << QByteArray("http, https") << true;
}

// Strict, HttpOnly, for the whole site, 12 hours; Secure when a trusted proxy says the browser
// came by https.
void TstOperators::theSessionCookie()
{
    QFETCH(bool, behindProxy);
    QFETCH(QByteArray, protocol);
    QFETCH(bool, secure);
    addAccount(QStringLiteral("ann"), Role::Viewer);
    HttpClient client((behindProxy ? m_second : m_first)->url());
    // Set before the sign-in, since the Set-Cookie header under test is part of the sign-in's own
    // answer.
    if (!protocol.isEmpty())
        client.setHeader("X-Forwarded-Proto", protocol);
    const QByteArray first = client.signInAs("ann", kPassword);
    QVERIFY(!first.isEmpty());
    const QByteArray header = client.lastSignIn().header("Set-Cookie");
    // The semicolon after "Path=/" rules out a longer path such as /dashboard, and 43200 seconds
    // are 12 times 3600.
    QVERIFY2(header.contains("; HttpOnly") && header.contains("; SameSite=Strict") && header.contains("; Path=/;")
                 && header.contains("Max-Age=43200"), header.constData());
    QCOMPARE(header.contains("; Secure"), secure);
    // The value returned by signInAs() is the cookie's name, an equals sign and the id, so this
    // fixes the length of the id at exactly 43 characters.
    QCOMPARE(first.size(), qsizetype(strlen("zotipsd_session=") + 43));
}

// A browser that signs in again gets a new id, and the one it had, which a page elsewhere may
// have planted, stops.
void TstOperators::aSignInEndsTheSessionTheBrowserHad()
{
    addAccount(QStringLiteral("ann"), Role::Viewer);
    HttpClient client(m_first->url());
    const QByteArray first = client.signInAs("ann", kPassword);
    // The same client signs in twice on purpose. Two separate browsers of one account do not end
    // each other's sessions, as the test of the changed password relies on.
    const QByteArray second = client.signInAs("ann", kPassword);
    QVERIFY(!second.isEmpty() && second != first);
    // The old and the new cookie are each tried in a client of their own, so that nothing else the
    // first client holds can decide the answer.
    HttpClient stale(m_first->url());
    stale.setHeader("Cookie", first);
    QVERIFY(!isSignedIn(stale.get("/dashboard")));
    HttpClient renewed(m_first->url());
    renewed.setHeader("Cookie", second);
    QVERIFY(isSignedIn(renewed.get("/dashboard")));
}

// Nothing in the answer, its status or its page tells an unknown name or a disabled account
// from a wrong password.
void TstOperators::anUnknownNameADisabledAccountAndAWrongPasswordAreOneAnswer()
{
    addAccount(QStringLiteral("ann"), Role::Viewer);
    addAccount(QStringLiteral("off"), Role::Viewer);
    QCOMPARE(m_first->store.run<int>([](TipStore &store) { return AccountAdmin(store, "test").setEnabled("off", false).status; }).result(), 200);
    // Signs in with a new client and returns the status and the page as a pair. The names tried
    // differ, so equal pages also mean that the page does not repeat the name typed in.
    const auto refusal = [this](const QByteArray &name, const QByteArray &password) {
        HttpClient client(m_first->url());
        client.signInAs(name, password);
        // Each page has a form token of its own.
        const QString page = QString::fromUtf8(client.lastSignIn().body).remove(QRegularExpression("value=\"[0-9a-f]+\""));
        return std::pair{client.lastSignIn().status, page};
    };
    const auto wrong = refusal("ann", "not her password at all");
    QCOMPARE(wrong.first, 401);
    QVERIFY(wrong.second.contains("That name or password is not right."));
    QCOMPARE(refusal("nobody", "not her password at all"), wrong);
    // The right password is used here: a disabled account must not give away that the password was
    // correct.
    QCOMPARE(refusal("off", kPassword), wrong);
    QCOMPARE(refusal("token", "not the token, which is longer"), wrong);
}

// A hash of other parameters still verifies, and the first right sign-in stores one of today's.
void TstOperators::aPasswordHashedUnderOtherParametersIsHashedAgainAtSignIn()
{
    // Two passes over 256 KiB. The memory is given in bytes but stands in the hash in KiB, hence
    // m=256 and t=2 below, and m=1024 and t=1 for the test's usual parameters.
    const PasswordHasher::Parameters older{2, 256 * 1024};
    addAccount(QStringLiteral("ann"), Role::Viewer, kPassword, older);
    const QByteArray before = account("ann")->passwordHash;
    QVERIFY2(before.startsWith("$argon2id$v=19$m=256,t=2,p=1$"), before.constData());
    // A failed sign-in must leave the hash alone; hashing again at that point would store the
    // wrong password as the account's.
    HttpClient wrong(m_first->url());
    QVERIFY(wrong.signInAs("ann", "a wrong password here").isEmpty());
    QCOMPARE(account("ann")->passwordHash, before);

    HttpClient client(m_first->url());
    QVERIFY(!client.signInAs("ann", kPassword).isEmpty());
    const QByteArray after = account("ann")->passwordHash;
    QVERIFY2(after.startsWith("$argon2id$v=19$m=1024,t=1,p=1$"), after.constData());
    const PasswordHasher current(kTestHashes);
    // The new hash must both accept the password and count as current, or every later sign-in
    // would store yet another one.
    QVERIFY(current.verify(after, kPassword) && !current.needsRehash(after));
    QVERIFY(!HttpClient(m_second->url()).signInAs("ann", kPassword).isEmpty());
}

namespace {

// The sign-in page at that address, posted as a browser posts its form, with its hidden fields.
HttpClient::Reply signInFrom(HttpClient &browser, const QString &signInPage, const QByteArray &name, const QByteArray &password,
                             const QByteArray &code = {})
{
    // Picks up both hidden fields, so the return target is posted only if the page really carried
    // it.
    static const QRegularExpression hidden(QStringLiteral("name=\"(form_token|next)\" value=\"([^\"]*)\""));
    QUrlQuery fields{{"name", QString::fromLatin1(name)}, {"password", QString::fromLatin1(password)}, {"code", QString::fromLatin1(code)}};
    // The values come out of HTML, so &amp; is turned back into & and the whole is
    // percent-encoded. In "/dashboard/audit?who=ann&what=session" the & becomes %26; bare, it
    // would end the next field and start one named "what".
    for (const QRegularExpressionMatch &field : hidden.globalMatch(QString::fromUtf8(browser.get(signInPage).body)))
        fields.addQueryItem(field.captured(1), QUrl::toPercentEncoding(field.captured(2).replace("&amp;", "&")));
    return browser.post("/dashboard/login", fields.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded");
}

} // namespace

// A signed-out browser sent from a page to the sign-in page comes back to that page, query and
// all, once it has signed in.
void TstOperators::aSignInReturnsToTheDashboardPageAskedFor()
{
    // An admin, because the page asked for is the audit, which other roles are refused.
    addAccount(QStringLiteral("ann"), Role::Admin);
    HttpClient browser(m_first->url());
    browser.setHeader("Origin", m_first->url().toUtf8());
    const HttpClient::Reply asked = browser.get("/dashboard/audit?who=ann&what=session");
    QCOMPARE(asked.status, 303);
    const QString signInPage = QString::fromLatin1(asked.header("Location"));
    // The whole address is encoded as one value: its own ? and & become %3F and %26, so they do
    // not become part of the sign-in page's query.
    QCOMPARE(signInPage, QStringLiteral("/dashboard/login?next=%2Fdashboard%2Faudit%3Fwho%3Dann%26what%3Dsession"));
    const HttpClient::Reply wrong = signInFrom(browser, signInPage, "ann", "not ann's password");
    QCOMPARE(wrong.status, 401);
    // A mistyped password must not lose the target. The field holds it escaped as HTML, with &amp;
    // for &, while the Location header below has the plain character.
    QVERIFY(wrong.body.contains("name=\"next\" value=\"/dashboard/audit?who=ann&amp;what=session\""));
    const HttpClient::Reply signedIn = signInFrom(browser, signInPage, "ann", kPassword);
    QCOMPARE(signedIn.status, 303);
    QCOMPARE(signedIn.header("Location"), QByteArray("/dashboard/audit?who=ann&what=session"));
    QVERIFY(browser.get("/dashboard/audit?who=ann&what=session").body.contains("session.sign-in"));
}

void TstOperators::aReturnTargetOffTheDashboardIsRefused_data()
{
    QTest::addColumn<QString>("target"); // as a link to the sign-in page carries it
    QTest::newRow("another site, scheme-relative") << "//evil.example/dashboard";
    QTest::newRow("another site behind a backslash") << "/\\evil.example/dashboard";
    QTest::newRow("a backslash further on") << "/dashboard/\\evil.example";
    QTest::newRow("another scheme") << "https://evil.example/dashboard";
    QTest::newRow("script") << "javascript:alert(1)";
    // Begins with the text "/dashboard" but is a different path, so comparing the beginning alone
    // would let it through.
    QTest::newRow("a path beside the dashboard") << "/dashboardx";
    QTest::newRow("a doubled slash inside") << "/dashboard//evil.example";
    QTest::newRow("a dot segment out of it") << "/dashboard/../admin/tips";
    // The same as the row above once %2E is decoded to a dot, so a check of the raw text alone
    // would miss it.
    QTest::newRow("an encoded dot segment") << "/dashboard/%2E%2E/admin/tips";
    QTest::newRow("a line break into the header") << "/dashboard/tips\r\nSet-Cookie: x=1";
    QTest::newRow("a blank") << "/dashboard/tips 1";
    // "/dashboard?" has 11 characters, so with kMaxLength - 10 more the target is kMaxLength + 1
    // long.
    QTest::newRow("one character past its bound") << "/dashboard?" + QString(ReturnTarget::kMaxLength - 10, 'a');
}

// The sign-in goes to the dashboard instead, and the page never carried the target.
void TstOperators::aReturnTargetOffTheDashboardIsRefused()
{
    QFETCH(QString, target);
    addAccount(QStringLiteral("ann"), Role::Viewer);
    HttpClient browser(m_first->url());
    browser.setHeader("Origin", m_first->url().toUtf8());
    // The target is encoded, so that its own slashes, line breaks and blanks reach the server as
    // part of the one value and are judged there.
    const QString signInPage = "/dashboard/login?next=" + QString::fromLatin1(QUrl::toPercentEncoding(target));
    // The field falls back to /dashboard and is not left empty, so the form posts a usable target
    // in any case.
    QVERIFY(browser.get(signInPage).body.contains("name=\"next\" value=\"/dashboard\""));
    const HttpClient::Reply signedIn = signInFrom(browser, signInPage, "ann", kPassword);
    QCOMPARE(signedIn.status, 303);
    QCOMPARE(signedIn.header("Location"), QByteArray("/dashboard"));
    // At its bound it is taken.
    if (target.size() > ReturnTarget::kMaxLength) {
        // Cutting one character from the target that is one too long leaves exactly kMaxLength,
        // which must come back unchanged in the Location header.
        const QByteArray longest = target.chopped(1).toLatin1();
        HttpClient again(m_first->url());
        again.setHeader("Origin", m_first->url().toUtf8());
        QCOMPARE(signInFrom(again, "/dashboard/login?next=" + QUrl::toPercentEncoding(QString::fromLatin1(longest)), "ann", kPassword)
                     .header("Location"), longest);
    }
}

// With a second factor, the password alone is refused as a wrong one; a code of now's step signs in
// once, on whichever server, and so does each recovery code. The database holds the secret sealed.
void TstOperators::aSecondFactorsCodeIsTakenOnceAndARecoveryCodeOnce()
{
    addAccount(QStringLiteral("ann"), Role::Viewer);
    const QJsonObject made = m_first->store.run<QJsonObject>([](TipStore &store) {
        return AccountAdmin(store, QStringLiteral("test")).setUpSecondFactor("ann", SecretBox(kSecretKey)).body.toObject();
    }).result();
    QCOMPARE(made["recoveryCodes"].toArray().size(), AccountAdmin::kRecoveryCodes);
    QVERIFY(made["address"].toString().startsWith("otpauth://totp/zotipsd:ann?secret=" + made["secret"].toString()));
    const QByteArray sealed = account("ann")->totpSecret;
    const std::optional<QByteArray> secret = SecretBox(kSecretKey).open(sealed);
    // Opening it proves that the stored value belongs to this key; the second half proves that the
    // secret, as the operator is shown it, does not stand in the database.
    QVERIFY(secret && !sealed.contains(made["secret"].toString().toLatin1()));
    // Uses a new client each time, so that no earlier session or cookie has a part in the answer,
    // and always sends the right password: only the code decides.
    const auto signIn = [](const Server &server, const QByteArray &code) {
        HttpClient browser(server.url());
        browser.setHeader("Origin", server.url().toUtf8());
        return signInFrom(browser, "/dashboard/login", "ann", kPassword, code).status;
    };
    QCOMPARE(signIn(*m_first, {}), 401);
    const QByteArray code = Totp::code(*secret, Totp::stepAt(QDateTime::currentSecsSinceEpoch()));
    // Any wrong code will do, but 000000 could by chance be the right one; then 111111 is sent.
    // The right code is still accepted after this failure.
    QCOMPARE(signIn(*m_first, "000000" == code ? "111111" : "000000"), 401);
    QCOMPARE(signIn(*m_first, code), 303);
    // The code is refused on the other server as well, so its use is recorded in the shared
    // database and not in the memory of the server that took it.
    QCOMPARE(signIn(*m_second, code), 401);
    // In small letters, which must be accepted like the form shown; the next code is sent as it
    // was shown. That one still works after this one was used, so each is spent by itself.
    const QByteArray recovery = made["recoveryCodes"][3].toString().toLower().toLatin1();
    QCOMPARE(signIn(*m_second, recovery), 303);
    QCOMPARE(signIn(*m_first, recovery), 401);
    QCOMPARE(signIn(*m_first, made["recoveryCodes"][4].toString().toLatin1()), 303);

    QCOMPARE(m_first->store.run<int>([](TipStore &store) { return AccountAdmin(store, QStringLiteral("test")).removeSecondFactor("ann").status; })
                 .result(), 200);
    QCOMPARE(signIn(*m_second, {}), 303);
}

// On her own page, with her current password: the secret and the recovery codes are shown that
// once, and the next sign-in needs a code; taken away, the password alone signs in again.
void TstOperators::anOperatorSetsUpTheirOwnSecondFactorWithTheirPassword()
{
    addAccount(QStringLiteral("ann"), Role::Viewer);
    const std::unique_ptr<HttpClient> ann = browser(*m_first, "ann");
    const HttpClient::Reply refused = postForm(*ann, "/dashboard/account", "/dashboard/account/second-factor", QUrlQuery{{"current", "not hers"}});
    QCOMPARE(refused.status, 403);
    QVERIFY(refused.body.contains("the current password is not right"));
    // Looks into the store as well, since a refusal that had already stored a secret would lock
    // ann out at her next sign-in.
    QVERIFY(account("ann")->totpSecret.isEmpty());

    const HttpClient::Reply made = postForm(*ann, "/dashboard/account", "/dashboard/account/second-factor", QUrlQuery{{"current", kPassword}});
    QCOMPARE(made.status, 201);
    // The pattern takes base32 letters and digits only; 32 of them at 5 bits each make 160 bits,
    // or 20 bytes.
    static const QRegularExpression secretShown(QStringLiteral("class=\"totp-secret\">([A-Z2-7]{32})</code>"));
    const QString secret = secretShown.match(QString::fromUtf8(made.body)).captured(1);
    QVERIFY2(!secret.isEmpty(), made.body.constData());
    QCOMPARE(made.body.count("<li><code>"), AccountAdmin::kRecoveryCodes);
    // The same page opened again must not hold the secret: it is shown in the answer to the post
    // and nowhere later.
    QVERIFY(!ann->get("/dashboard/account").body.contains(secret.toLatin1()));
    QVERIFY(HttpClient(m_second->url()).signInAs("ann", kPassword).isEmpty());
    const QByteArray opened = *SecretBox(kSecretKey).open(account("ann")->totpSecret);
    // Compares the stored secret with the one shown; if they differed, the operator's codes would
    // never match.
    QCOMPARE(Totp::base32(opened), secret);
    HttpClient withCode(m_second->url());
    withCode.setHeader("Origin", m_second->url().toUtf8());
    QCOMPARE(signInFrom(withCode, "/dashboard/login", "ann", kPassword, Totp::code(opened, Totp::stepAt(QDateTime::currentSecsSinceEpoch()))).status,
             303);

    // Turning it off asks for the current password too. The browser that set it up is still signed
    // in and needs no code for this.
    QCOMPARE(postForm(*ann, "/dashboard/account", "/dashboard/account/second-factor/off", QUrlQuery{{"current", kPassword}}).status, 200);
    QVERIFY(!HttpClient(m_second->url()).signInAs("ann", kPassword).isEmpty());
}

void TstOperators::failedSignInsAreCountedPerNameOnEveryServer_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("failures"); // the first five on the first server, the rest on the second
    QTest::addColumn<int>("status");   // of the name's next sign-in with ann's password, from another address
    // Nine failures still leave the right password its turn; with ten, the right password is
    // refused as well.
    QTest::newRow("nine for ann") << QByteArray("ann") << 9 << 303;
    QTest::newRow("ten for ann") << QByteArray("ann") << 10 << 429;
    // A name without an account is counted in the same way, so being refused for too many failures
    // does not tell whether the account exists.
    QTest::newRow("ten for a name no account has") << QByteArray("nobody") << 10 << 429;
}

// Wrong passwords for one name, from one address on the first server and from addresses of their
// own behind the second's proxy, none of which reaches its own bound: the name's count is the
// database's, and neither a sign-in to another account nor one from another address clears it.
void TstOperators::failedSignInsAreCountedPerNameOnEveryServer()
{
    QFETCH(QByteArray, name);
    QFETCH(int, failures);
    QFETCH(int, status);
    addAccount(QStringLiteral("ann"), Role::Viewer);
    addAccount(QStringLiteral("bea"), Role::Viewer);
    const auto signIn = [](const Server &server, const QByteArray &from, const QByteArray &who, const QByteArray &password) {
        HttpClient client(server.url());
        client.setHeader("X-Forwarded-For", from);
        client.signInAs(who, password);
        return client.lastSignIn();
    };
    for (int i = 0; i < failures; ++i)
        QCOMPARE(signIn(i < 5 ? *m_first : *m_second, "10.0.0." + QByteArray::number(i), name, "a wrong password").status, 401);

    // An address without any failures, so a 429 from here can only be due to the name.
    const QByteArray elsewhere = "10.0.1.1";
    const HttpClient::Reply next = signIn(*m_second, elsewhere, name, kPassword);
    QCOMPARE(next.status, status);
    if (status == 429)
        QVERIFY2(next.body.contains("Too many failed sign-ins for this name") && next.header("Retry-After").toInt() > 0, next.body.constData());
    QCOMPARE(signIn(*m_second, elsewhere, "bea", kPassword).status, 303);
    // Comes after bea's successful sign-in from the same address, which must not have cleared the
    // count for this name.
    QCOMPARE(signIn(*m_first, elsewhere, name, kPassword).status, status);
}

// The current password first; the new one then signs in, the old one no longer, and only the
// browser that changed it stays signed in.
void TstOperators::anOperatorChangesTheirOwnPassword()
{
    addAccount(QStringLiteral("ann"), Role::Viewer);
    const std::unique_ptr<HttpClient> here = browser(*m_first, "ann");
    // A second session of the same account, on the other server, to show that the change reaches
    // sessions there.
    const std::unique_ptr<HttpClient> elsewhere = browser(*m_second, "ann");
    const QByteArray next = "a brand new password";
    QUrlQuery fields{{"current", "not the current one"}, {"password", next}, {"again", next}};
    const HttpClient::Reply refused = postForm(*here, "/dashboard/account", "/dashboard/account/password", fields);
    QCOMPARE(refused.status, 403);
    QVERIFY(refused.body.contains("the current password is not right"));
    // The repetition differs by one character, which gives 422 and not 403: the current password
    // was right, but the form was not.
    QUrlQuery differing{{"current", kPassword}, {"password", next}, {"again", next + "!"}};
    QCOMPARE(postForm(*here, "/dashboard/account", "/dashboard/account/password", differing).status, 422);
    // Neither of the two refused attempts may have ended the other session.
    QVERIFY(isSignedIn(elsewhere->get("/dashboard")));

    fields = QUrlQuery{{"current", kPassword}, {"password", next}, {"again", next}};
    const HttpClient::Reply changed = postForm(*here, "/dashboard/account", "/dashboard/account/password", fields);
    QCOMPARE(changed.status, 303);
    QVERIFY(isSignedIn(here->get("/dashboard")));
    QVERIFY(!isSignedIn(elsewhere->get("/dashboard")));
    QVERIFY(HttpClient(m_first->url()).signInAs("ann", kPassword).isEmpty());
    QVERIFY(!HttpClient(m_first->url()).signInAs("ann", next).isEmpty());
}

// Console, API and sign-ins, each entry with its operator, subject and fields; the audit page and
// the API give them to admins alone, and no password, hash or token is in any of it.
void TstOperators::theAuditRecordsWhoChangedWhatAndNoSecret()
{
    addAccount(QStringLiteral("ed"), Role::Editor);
    const std::unique_ptr<HttpClient> ed = browser(*m_first, "ed");
    QCOMPARE(postForm(*ed, "/dashboard/tips/1", "/dashboard/tips/1/disable", {}).status, 303);
    QCOMPARE(m_api->put("/admin/tips/1", R"({"propertyTag":"shared","propertyTagNum":"1","tipsContent":"by the API"})").status, 200);
    // The name typed in is on the list of secrets below: the entry says "(an unknown name)"
    // instead, since people do type a password into the name field.
    HttpClient(m_first->url()).signInAs("someone-unknown", "a guess at a password");
    HttpClient(m_first->url()).signInAs("ed", "a wrong password for ed");
    const std::unique_ptr<HttpClient> admin = browser(*m_second, "token", kToken);
    const QByteArray secondPassword = "the second password";
    // Ends ed's one session, which the last entry counts; the two failed sign-ins made none. It is
    // also why ed signs in anew below.
    QCOMPARE(postForm(*admin, "/dashboard/accounts", "/dashboard/accounts/ed/reset", QUrlQuery{{"password", secondPassword}}).status, 303);

    const HttpClient::Reply listed = m_api->get("/admin/audit?limit=20");
    QCOMPARE(listed.status, 200);
    // The API lists the newest entry first, so each is put in front to get the order in which
    // things happened.
    QList<QJsonObject> entries; // oldest first
    for (const QJsonValue &entry : listed.json().array())
        entries.prepend(entry.toObject());
    // The index counts from the oldest entry and matches the trail below: 3 is the disabled tip, 4
    // the edit, 5 the unknown name and 8 the new password.
    const auto field = [&entries](int i, const char *side, const char *key) {
        return entries.at(i).value(QLatin1String(side)).toObject().value(QLatin1String(key));
    };
    QStringList trail;
    for (const QJsonObject &entry : entries)
        trail.append(entry["who"].toString() + ' ' + entry["what"].toString() + ' ' + entry["subject"].toString());
    // The whole list is compared, so one entry too many fails as well. A step added above moves
    // the indices used with field(). Entries without a subject end in a blank.
    QCOMPARE(trail, (QStringList{"token tip.add tip:1", "test account.add account:ed", "ed session.sign-in account:ed",
                                 "ed tip.disable tip:1", "token tip.edit tip:1", "(an unknown name) session.sign-in-failed ",
                                 "ed session.sign-in-failed account:ed", "token session.sign-in ", "token account.password account:ed"}));
    QCOMPARE(field(3, "before", "enabled").toBool(), true);
    QCOMPARE(field(3, "after", "enabled").toBool(), false);
    // init() made the tip without a content, so the side before the edit must lack the field
    // altogether and not hold an empty text.
    QVERIFY(field(4, "before", "tipsContent").isUndefined());
    QCOMPARE(field(4, "after", "tipsContent").toString(), QStringLiteral("by the API"));
    QCOMPARE(field(5, "after", "address").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(field(8, "after", "sessionsEnded").toInt(), 1);
    // One instant, at UTC and at UTC+8.
    const QString at = entries.at(3)["at"].toString();
    const QString atUtc8 = entries.at(3)["atUtc8"].toString();
    QVERIFY2(at.endsWith('Z') && atUtc8.endsWith("+08:00"), qPrintable(at + ' ' + atUtc8));
    // Two QDateTimes compare equal when they mean the same instant, whatever their offsets: 08:00
    // at +08:00 equals 00:00 at Z.
    QCOMPARE(QDateTime::fromString(atUtc8, Qt::ISODateWithMs), QDateTime::fromString(at, Qt::ISODateWithMs));
    QVERIFY(qAbs(QDateTime::fromString(at, Qt::ISODateWithMs).toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()) < 60000);

    const QByteArray everything = listed.body + admin->get("/dashboard/audit").body + admin->get("/dashboard/tips/1").body;
    // "argon2id" stands at the beginning of each hash, so it also finds those that have been
    // replaced since; ed's current hash is looked for in full.
    for (const QByteArray &secret : {kPassword, secondPassword, kToken, QByteArray("argon2id"), QByteArray("a guess at a password"),
                                     QByteArray("someone-unknown"), account("ed")->passwordHash})
        QVERIFY2(!everything.contains(secret), secret.constData());
    // The tip's page shows its own history; the audit page and the API are an admin's.
    const std::unique_ptr<HttpClient> edAgain = browser(*m_first, "ed", secondPassword);
    QVERIFY(edAgain->get("/dashboard/tips/1").body.contains("tip.disable"));
    QCOMPARE(edAgain->get("/dashboard/audit").status, 403);
    // The two filters work together: "session" takes in each entry whose name begins with it, the
    // failed sign-in too, and leaves out ed's change to the tip.
    QVERIFY(admin->get("/dashboard/audit?who=ed&what=session").body.contains("session.sign-in-failed"));
    QVERIFY(!admin->get("/dashboard/audit?who=ed&what=session").body.contains("tip.disable"));
}

void TstOperators::anApiTokenActsWithItsAccountsRoleUntilItStops_data()
{
    QTest::addColumn<QString>("change"); // what then happens to ed or his token
    QTest::addColumn<int>("readStatus");
    QTest::addColumn<int>("writeStatus");
    QTest::newRow("revoked on his page") << "revoke" << 401 << 401;
    QTest::newRow("his account disabled") << "disable" << 401 << 401;
    QTest::newRow("his account deleted") << "delete" << 401 << 401;
    // The one row where reading goes on: the token itself stays valid, but it has only what the
    // account's new role allows.
    QTest::newRow("his account made a viewer") << "viewer" << 200 << 403;
}

// Made on ed's own page and shown there once, the token is ed on the API of every server, with
// the role ed has at each request; the store and the audit keep no trace of the token itself.
void TstOperators::anApiTokenActsWithItsAccountsRoleUntilItStops()
{
    QFETCH(QString, change);
    QFETCH(int, readStatus);
    QFETCH(int, writeStatus);
    addAccount(QStringLiteral("ed"), Role::Editor);
    const std::unique_ptr<HttpClient> ed = browser(*m_first, "ed");
    // The label contains markup, so that the page can be checked for showing it escaped.
    const HttpClient::Reply made = postForm(*ed, "/dashboard/account", "/dashboard/account/tokens", QUrlQuery{{"label", "deploy <script>"}});
    QCOMPARE(made.status, 201);
    static const QRegularExpression shown(QStringLiteral("class=\"new-token\">(zot_[A-Za-z0-9_-]{43})</code>"));
    const QByteArray token = shown.match(QString::fromUtf8(made.body)).captured(1).toLatin1();
    QVERIFY2(!token.isEmpty(), made.body.constData());
    QVERIFY(made.body.contains("deploy &lt;script&gt;"));
    QVERIFY(!ed->get("/dashboard/account").body.contains(token));

    // The token was made on the first server and is used on the second, so it has to be found in
    // the shared database.
    HttpClient api(m_second->url());
    api.setToken(token);
    const QByteArray edit = R"({"propertyTag":"shared","propertyTagNum":"1","tipsContent":"by ed's token"})";
    QCOMPARE(api.put("/admin/tips/1", edit).status, 200);
    HttpClient prefix(m_second->url());
    // Only the last character is changed, to A, or to B if it was an A already, so the result
    // always differs from the token while keeping its length and beginning.
    prefix.setToken(token.chopped(1) + (token.endsWith('A') ? "B" : "A"));
    QCOMPARE(prefix.get("/admin/tips").status, 401);

    if (change == QLatin1String("revoke")) {
        // The token's id is needed for the address of its revoke form, and the audit has it. Entry
        // 0 is the newest, which is the token just made.
        const QString id = QString::number(m_api->get("/admin/audit?what=token.add").json().array().at(0)["after"]["id"].toInteger());
        QCOMPARE(postForm(*ed, "/dashboard/account", "/dashboard/account/tokens/" + id + "/revoke", {}).status, 200);
    } else {
        // The other changes are made in the store directly, without a request to either server, so
        // the second server can learn of them only by reading the account again.
        const int status = m_first->store.run<int>([change](TipStore &store) {
            AccountAdmin accounts(store, QStringLiteral("test"));
            return (change == QLatin1String("disable") ? accounts.setEnabled("ed", false)
                    : change == QLatin1String("delete") ? accounts.deleteAccount("ed")
                                                        : accounts.setRole("ed", Role::Viewer)).status;
        }).result();
        QCOMPARE(status, 200);
    }
    QCOMPARE(api.get("/admin/tips").status, readStatus);
    const HttpClient::Reply write = api.put("/admin/tips/1", edit);
    QCOMPARE(write.status, writeStatus);
    if (writeStatus == 403)
        QVERIFY2(write.body.contains("A viewer may read tips and figures"), write.body.constData());

    // A connection of the test's own under a separate name, to read the raw tables beside the two
    // running servers.
    QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "look");
    database.setDatabaseName(m_folder->filePath("zotipsd.sqlite"));
    QVERIFY(database.open());
    // Each column of each row goes in, so a token kept in an unexpected column would be found too.
    QByteArray stored;
    for (const char *table : {"api_tokens", "audit"}) {
        QSqlQuery rows(QStringLiteral("SELECT * FROM %1").arg(QLatin1String(table)), database);
        while (rows.next())
            for (int column = 0; column < rows.record().count(); ++column)
                stored += rows.value(column).toString().toUtf8() + '\n';
    }
    database.close();
    // Qt wants no QSqlDatabase object left in use when a connection is removed, so the handle is
    // emptied first; the queries have ended with the loop.
    database = {};
    QSqlDatabase::removeDatabase("look");
    // mid(4) takes off "zot_", so that the random part stored without its prefix is found as well.
    QVERIFY(!stored.contains(token) && !stored.contains(token.mid(4)));
    // These entries must be present, which shows that the tables were really read; on an empty
    // text the check above would prove nothing.
    QVERIFY(stored.contains("token.add"));
    QCOMPARE(stored.contains("token.revoke"), change == QLatin1String("revoke"));
    QVERIFY(stored.contains("by ed's token"));
    // The newest edit is the one made before the change, as later ones were refused or, in no row,
    // accepted; it keeps ed's name even when the account has been deleted.
    QCOMPARE(m_api->get("/admin/audit?what=tip.edit").json().array().at(0)["who"].toString(), QStringLiteral("ed"));
}

// Through an editor's API token: the audit names the editor for both, about the image.
void TstOperators::anImageStoredAndDeletedIsAuditedUnderItsOperator()
{
    addAccount(QStringLiteral("ed"), Role::Editor);
    HttpClient api(m_first->url());
    api.setToken(m_first->store.run<QByteArray>([](TipStore &store) {
        return AccountAdmin(store, QStringLiteral("test")).addToken("ed", "images").body.toObject().value("token").toString().toLatin1();
    }).result());
    const HttpClient::Reply stored = api.post("/admin/images?name=logo.png", TestImage::encoded(Qt::red), "image/png");
    QCOMPARE(stored.status, 201);
    // The name is taken from the address in the answer and not assumed to be logo.png, since the
    // server decides under which name it stores the image.
    const QString name = QUrl(stored.json()["url"].toString()).path().mid(strlen("/img/"));
    QCOMPARE(api.remove("/admin/images/" + name).status, 200);
    QStringList trail;
    // Newest first from the API, so prepending gives the order of the events, the storing before
    // the deletion.
    for (const QJsonValue &entry : m_api->get("/admin/audit?what=image").json().array())
        trail.prepend(entry["who"].toString() + ' ' + entry["what"].toString() + ' ' + entry["subject"].toString());
    QCOMPARE(trail, (QStringList{"ed image.add image:" + name, "ed image.delete image:" + name}));
}

// The entry is written in the change's transaction: where it cannot be, the change is not made.
void TstOperators::aChangeWhoseEntryCannotBeWrittenIsNotMade()
{
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "break");
        database.setDatabaseName(m_folder->filePath("zotipsd.sqlite"));
        QVERIFY(database.open());
        QSqlQuery query(database);
        // With the table renamed, each attempt to write an entry fails while the tips' own table
        // still works, so only the shared transaction can keep the change out.
        QVERIFY(query.exec("ALTER TABLE audit RENAME TO audit_elsewhere"));
    }
    // Called after the block, which has ended both the query and the handle; Qt warns about a
    // connection that is removed while still in use.
    QSqlDatabase::removeDatabase("break");
    QCOMPARE(m_api->put("/admin/tips/1", R"({"propertyTag":"shared","propertyTagNum":"1","tipsContent":"unrecorded"})").status, 503);
    QCOMPARE(m_api->post("/admin/tips", R"({"propertyTag":"other","propertyTagNum":"1"})").status, 503);
    // The store, having failed, connects again within a second.
    HttpClient::Reply listed;
    // The assignment stands inside the macro, so each new try sends a new request, and listed
    // holds the answer that finally had 200.
    QTRY_COMPARE((listed = m_api->get("/admin/tips")).status, 200);
    const QJsonArray tips = listed.json().array();
    // The one tip is that of init(): the added one was not kept, and its missing content shows
    // that the edit was undone too.
    QCOMPARE(tips.size(), 1);
    QVERIFY(!tips[0].toObject().contains("tipsContent"));
}

QTEST_MAIN(TstOperators)
#include "tst_operators.moc"
