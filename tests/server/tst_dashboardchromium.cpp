/*
 * Renders the dashboard in Chromium to show that client texts stay text, and that a page on
 * another port can neither make a tip nor sign in. Each test starts its own zotipsd, signs in over
 * plain HTTP and puts the session cookie into a proxy, and the browser is then pointed at the
 * proxy instead of the server. The proxy and the outside page run on the test's own thread, so
 * waiting for Chromium has to keep the event loop turning. The verdict is read from the DOM that
 * Chromium prints when it ends.
 */
#include "httpclient.h"
#include "zotipsdprocess.h"

#include <QEventLoop>
#include <QHttpServer>
#include <QTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

namespace {

const QByteArray kToken = "browser-token-0123456789abcdefghij";

// Stands where a signed-in browser's cookie would: forwards each connection to the server with
// the session cookie added to its first request.
class CookieProxy : public QObject
{
public:
    // Listens on a free loopback port from the start, so port() can be used as soon as the object
    // exists.
    CookieProxy(quint16 upstream, QByteArray cookie) : m_upstream(upstream), m_cookie(std::move(cookie))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *client = m_server.nextPendingConnection())
                forward(client);
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    // Joins one browser connection to one server connection. The buffer and the flag are shared
    // pointers copied into the handlers, so they last as long as the sockets do and each
    // connection has its own.
    void forward(QTcpSocket *client)
    {
        // Owned by the client socket, so deleting the client ends both sides.
        auto *upstream = new QTcpSocket(client);
        auto head = std::make_shared<QByteArray>();
        auto injected = std::make_shared<bool>(false);
        // The connection is made in the background; what is written before it stands is buffered
        // by the socket.
        upstream->connectToHost(QHostAddress::LocalHost, m_upstream);
        connect(client, &QTcpSocket::readyRead, client, [=] {
            // Once the cookie is in, bytes pass through unchanged, so a second request on a
            // kept-open connection carries no cookie.
            if (*injected) {
                upstream->write(client->readAll());
                return;
            }
            *head += client->readAll();
            // The request line may arrive in pieces, so nothing is sent on until its end is there.
            const qsizetype lineEnd = head->indexOf("\r\n");
            if (lineEnd < 0)
                return;
            // Puts the cookie in as the first header. For "GET / HTTP/1.1" the line ends at 14, so
            // it goes in at 16, right after the line break.
            head->insert(lineEnd + 2, "Cookie: " + m_cookie + "\r\n");
            *injected = true;
            upstream->write(*head);
        });
        connect(upstream, &QTcpSocket::readyRead, client, [=] { client->write(upstream->readAll()); });
        // disconnectFromHost first sends what is still waiting to be written, so the end of an
        // answer is not lost when the server closes.
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        // Deleted later, not at once, because the socket is still inside its own signal.
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

    QTcpServer m_server;
    quint16 m_upstream;
    QByteArray m_cookie;
};

// Headless Chromium loads url and dumps the DOM it ends on, after any navigation the page made.
QString domAfterLoading(const QString &url)
{
    // A new profile each time keeps cookies and cache of one load out of the next; it is removed
    // on return, after Chromium has ended.
    QTemporaryDir profile;
    // The virtual time budget gives the page up to ten seconds of its own time, so the form's post
    // and the page it leads to are done before the DOM is printed.
    QStringList arguments{"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile.path(),
                          "--virtual-time-budget=10000", "--dump-dom", url};
    // Chromium does not start as root with its sandbox on, as happens in containers.
    if (::geteuid() == 0)
        arguments.prepend("--no-sandbox");
    QProcess chromium;
    // The page and the servers it posts to are served by this thread's event loop meanwhile.
    QEventLoop loop;
    QObject::connect(&chromium, &QProcess::finished, &loop, &QEventLoop::quit);
    // Ends the wait when Chromium hangs. It also covers a failed start, after which QProcess never
    // sends finished.
    QTimer::singleShot(90000, &loop, &QEventLoop::quit);
    chromium.start("chromium", arguments);
    loop.exec();
    // Still running means that the time ran out; it is killed and waited for, so that the process
    // object is not destroyed under a live child.
    if (chromium.state() != QProcess::NotRunning) {
        chromium.kill();
        chromium.waitForFinished();
    }
    return QString::fromUtf8(chromium.readAllStandardOutput());
}

} // namespace

// The dashboard as Debian's Chromium renders it.
class TstDashboardChromium : public QObject
{
    Q_OBJECT
private slots:
    void dashboardRendersChartsAndEscapesClientTexts();
    void aPageOnAnotherOriginCannotPostWithTheCookie_data();
    void aPageOnAnotherOriginCannotPostWithTheCookie();
};

void TstDashboardChromium::dashboardRendersChartsAndEscapesClientTexts()
{
    QTemporaryDir folder;
    ZotipsdProcess server;
    QVERIFY2(server.start({"--data-dir", folder.filePath("data")}, ZotipsdProcess::writeTokenFile(folder.path(), kToken)),
             qPrintable(server.output()));
    HttpClient client(server.url());
    client.setToken(kToken);
    // The title carries markup that has to come out as text.
    QCOMPARE(client.post("/admin/tips", R"({"propertyTag":"chart","propertyTagNum":"1","tipsTitle":"<b>bold</b> title"})").status, 201);
    const QString report = QStringLiteral("/data.do?act=/event&session_id=0123456789abcdef0123456789abcdef&eid=%1&gam=default");
    // Two pops and one click from one session make the row checked below: 2, 1, 0, 0, 50.0% and
    // one session.
    for (const char *eid : {"pop/channel_tips/chart_1/1", "pop/channel_tips/chart_1/1", "click/channel_tips/chart_1/1"})
        QCOMPARE(client.get(report.arg(QLatin1String(eid))).status, 200);
    // Percent-encoding keeps the '/' of "</script>" and the spaces' and quotes' like from breaking
    // the query. The server accepts this report with 200, so it is the dashboard that has to
    // escape the tag.
    const QByteArray hostile = QUrl::toPercentEncoding("pop/channel_tips/<script>document.title='owned'</script>_1/1");
    QCOMPARE(client.get(report.arg(QString::fromLatin1(hostile))).status, 200);

    HttpClient browser(server.url());
    const QByteArray session = browser.signIn(kToken);
    QVERIFY(!session.isEmpty());
    // Chromium is started with a bare address and has no session of its own; the proxy gives it
    // this one.
    CookieProxy proxy(server.port(), session);
    QTemporaryDir profile;
    QStringList arguments{"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile.path(), "--dump-dom",
                          QStringLiteral("http://127.0.0.1:%1/dashboard").arg(proxy.port())};
    if (::geteuid() == 0)
        arguments.prepend("--no-sandbox");
    QProcess chromium;
    chromium.start("chromium", arguments);
    // QTRY runs the event loop while it waits, and the proxy needs that to pass on a single byte.
    QTRY_VERIFY_WITH_TIMEOUT(chromium.state() == QProcess::NotRunning, 90000);
    const QString dom = QString::fromUtf8(chromium.readAllStandardOutput());
    QVERIFY2(dom.contains("<h1>Tips</h1>"), qPrintable(dom + chromium.readAllStandardError()));

    // Two tips, each with one point per day of the last 30 for pops and for clicks.
    QCOMPARE(dom.count("<circle class=\"pop\""), 2 * 30);
    QCOMPARE(dom.count("<circle class=\"click\""), 2 * 30);
    QVERIFY(dom.contains("<td>2</td><td>1</td><td>0</td><td>0</td><td>50.0%</td><td>1</td>"));

    // The hostile tag and the tip's title are text, and nothing ran.
    QVERIFY(!dom.contains("<script", Qt::CaseInsensitive));
    QVERIFY(!dom.contains("<b>"));
    QVERIFY(dom.contains("&lt;script&gt;document.title='owned'&lt;/script&gt;_1"));
    QVERIFY(dom.contains("&lt;b&gt;bold&lt;/b&gt; title"));
    // Had the reported script run, the title would read "owned".
    QVERIFY(dom.contains("<title>zotipsd dashboard</title>"));
}

void TstDashboardChromium::aPageOnAnotherOriginCannotPostWithTheCookie_data()
{
    // Each form keeps %1 for the address it posts to. In the text/plain form the '=' between name
    // and value falls inside the "pad" string, so the body stays valid JSON.
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("refusal");
    // A text/plain form whose one field reads as a tip document, the JSON admin API's body.
    QTest::newRow("a tip to the admin API")
        << QStringLiteral("<form method=\"post\" enctype=\"text/plain\" action=\"%1/admin/tips\">"
                          "<input name='{\"propertyTag\":\"evil\",\"propertyTagNum\":\"1\",\"priority\":99,\"pad\":\"' value='\"}'></form>")
        << QStringLiteral("a valid admin token is needed");
    QTest::newRow("a sign-in with the token")
        << QStringLiteral("<form method=\"post\" action=\"%1/dashboard/login\"><input name=\"token\" value=\"%2\"></form>")
               .arg("%1", QString::fromLatin1(kToken))
        << QStringLiteral("This form did not come from this server's page.");
}

// A page served from another port of the same host (same site, so a browser sends a strict
// cookie with its posts; the proxy adds it here) posts a form to zotipsd as soon as it loads.
void TstDashboardChromium::aPageOnAnotherOriginCannotPostWithTheCookie()
{
    QFETCH(QString, form);
    QFETCH(QString, refusal);
    QTemporaryDir folder;
    ZotipsdProcess server;
    QVERIFY2(server.start({"--data-dir", folder.filePath("data")}, ZotipsdProcess::writeTokenFile(folder.path(), kToken)),
             qPrintable(server.output()));
    HttpClient browser(server.url());
    const QByteArray session = browser.signIn(kToken);
    QVERIFY(!session.isEmpty());
    CookieProxy proxy(server.port(), session);

    // The form is aimed at the proxy, so the post arrives with a valid session cookie and can only
    // be refused for its origin or its lack of a bearer token.
    const QString target = QStringLiteral("http://127.0.0.1:%1").arg(proxy.port());
    const QByteArray page = QStringLiteral("<!DOCTYPE html><html><body>%1<script>document.forms[0].submit();</script></body></html>")
                                .arg(form.arg(target))
                                .toUtf8();
    QHttpServer attacker;
    attacker.route("/", [page] { return QHttpServerResponse("text/html", page); });
    // A port of 0 from listen means that it failed.
    const quint16 attackerPort = attacker.listen(QHostAddress::LocalHost, 0);
    QVERIFY(attackerPort != 0);

    // The page submits itself, so the DOM that comes back is the server's answer to the post.
    const QString dom = domAfterLoading(QStringLiteral("http://127.0.0.1:%1/").arg(attackerPort));
    HttpClient admin(server.url());
    admin.setToken(kToken);
    // Asked of the server directly and with the token. It comes before the text check, because a
    // stored tip would matter more than a wrong message.
    QCOMPARE(admin.get("/admin/tips").json().array().size(), 0);
    QVERIFY2(dom.contains(refusal), qPrintable(dom));
}

QTEST_GUILESS_MAIN(TstDashboardChromium)
#include "tst_dashboardchromium.moc"
