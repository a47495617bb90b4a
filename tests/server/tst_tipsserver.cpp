// SPDX-License-Identifier: Apache-2.0
#include "httpclient.h"
#include "testimage.h"

#include "dashboardpage.h"
#include "serverclock.h"
#include "sessionguard.h"
#include "sqlbackend.h"
#include "sqltipstore.h"
#include "storeworker.h"
#include "tipsserver.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace zotipsd;

namespace {

// The admin token the server is started with. The "wrong token" rows use one of equal length that
// differs in the last character only.
const QByteArray kToken = "test-token-0123456789abcdefghijklmn";
// A complete query that tests vary with replace() on a copy. A part that is not found is left as
// it is without any error, so the replaced texts must match this spelling exactly.
const QString kModuleQuery = QStringLiteral(
    "/tipsConf/getTipsInfo.do?tipsTimes=1&newUser=true&templateType=33&channelType=1&sonChannelType=game%20room&isToday=false&zouid=987");
// Compared byte for byte. It has no "data" member, which is how the tests tell it from an answer
// that carries a tip.
const QByteArray kNoTip = R"({"status":"200","message":"no tip"})";
// 32 hex digits. The same digits in braces are refused, see
// malformedReportsAreCountedNotKept_data.
const QString kSession = QStringLiteral("0123456789abcdef0123456789abcdef");

QString eventReport(const QString &eid, const QString &session = kSession)
{
    // The eid goes in as given, so callers choose whether its slashes are encoded. arg() with two
    // texts fills both places in one pass, so a %2F inside an eid is not taken for a place to
    // fill.
    return QStringLiteral("/data.do?act=/event&dty=pas&pro=zogame&session_id=%1&eid=%2&gam=default&gse=default&ati=20260101120000")
        .arg(session, eid);
}

// One statement on the server's file through a connection of the test's own, as another program would.
QString execOnFile(const QString &file, const QString &statement)
{
    // Stays empty when the statement ran, and that is how callers check for success.
    QString error;
    {
        // The inner block ends the lives of the query and the connection object before
        // removeDatabase(). Qt warns that the connection is still in use if a copy of it is left.
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "statement");
        other.setDatabaseName(file);
        QSqlQuery query(other);
        if (!other.open() || !query.exec(statement))
            error = other.lastError().text() + query.lastError().text();
    }
    QSqlDatabase::removeDatabase("statement");
    return error;
}

std::unique_ptr<TipStore> sqliteStore(const QString &folder)
{
    QString error;
    return std::make_unique<SqlTipStore>(SqlBackend::create({}, folder, &error));
}

} // namespace

// zotipsd in this process on loopback, on an SQLite file in a fresh folder for each test.
class TstTipsServer : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init() before and cleanup() after each test function, and again for each data
    // row. So rows share neither tips nor counters, and tests can expect exact counts such as 1.
    void init();
    void cleanup();

    void adminWithoutTheTokenChangesNothing_data();
    void adminWithoutTheTokenChangesNothing();
    void tipAddedThroughTheApiIsServed();
    void tipUpdatedOrDisabled();
    void badTipDocuments_data();
    void badTipDocuments();
    void unreadableQueriesGetTheNoTipAnswer_data();
    void unreadableQueriesGetTheNoTipAnswer();
    void reportsMakeTheFigures();
    void malformedReportsAreCountedNotKept_data();
    void malformedReportsAreCountedNotKept();
    void reportsArrivingTogetherShareATransaction();
    void aReportPastItsDeadlineIsNotKeptAndCountedOnce_data();
    void aReportPastItsDeadlineIsNotKeptAndCountedOnce();
    void imagesAreServedUnderTheirHash();
    void dashboardLoginSetsAStrictSessionCookie();
    void adminCredentialsThatMustBeRefused_data();
    void adminCredentialsThatMustBeRefused();
    void storeKeepsItsDataAndSchemaAcrossStarts();
    void notReadyUntilACatalogueWasRead();
    void dashboardNeverWritesControlCharacters();
    void hugeUrlSlowClientAndTooManyConnectionsAreBounded();
    void oneClientIsOneKey_data();
    void oneClientIsOneKey();

private:
    // Also called in the middle of tests: it starts the server anew on the same folder, which
    // stands for a restart with the data kept.
    void startServer(const TipsServer::Limits &limits = {});
    QJsonObject addTip(const QByteArray &document);

    // Declared in the order of dependence: the store has its file in the folder and the server
    // works on the store. Members are destroyed in reverse, so what is used outlives its user.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<StoreWorker> m_store;
    std::unique_ptr<TipsServer> m_server;
    std::unique_ptr<HttpClient> m_client;
    // Needed by tests that write raw bytes to a socket, past m_client.
    quint16 m_port = 0;
};

void TstTipsServer::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    startServer();
}

void TstTipsServer::startServer(const TipsServer::Limits &limits)
{
    // The server goes first because it was built on *m_store. On the first call from init() both
    // are null and the resets do nothing.
    m_server.reset();
    m_store.reset();
    // Copied into the lambda, so the worker opens its store without reaching into this object.
    const QString folder = m_folder->path();
    m_store = std::make_unique<StoreWorker>([folder] { return sqliteStore(folder); });
    // Waits until the store has been opened, so no test begins on a database still being set up.
    QVERIFY(m_store->opened().result());
    m_server = std::make_unique<TipsServer>(*m_store, AdminAuth(kToken));
    // Port 0 lets the system pick a free one, so test programs running at once do not collide. The
    // port returned is the one in use, and 0 counts as failure.
    m_port = m_server->listen(QHostAddress::LocalHost, 0, limits);
    QVERIFY(m_port != 0);
    m_client = std::make_unique<HttpClient>(m_server->publicUrl());
    // m_client acts as the admin from here on. Tests that need a caller without the token make a
    // client of their own.
    m_client->setToken(kToken);
}

void TstTipsServer::cleanup()
{
    // The reverse of the order in startServer. The folder goes last, as removing it deletes the
    // database file the store holds open.
    m_client.reset();
    m_server.reset();
    m_store.reset();
    m_folder.reset();
}

QJsonObject TstTipsServer::addTip(const QByteArray &document)
{
    // Returns the document as the server stored it, with its id. A refusal is only logged and does
    // not fail the test here; the caller notices it when the tip is missing later on.
    const HttpClient::Reply reply = m_client->post(QStringLiteral("/admin/tips"), document);
    if (reply.status != 201)
        qWarning() << reply.status << reply.body;
    return reply.json().object();
}

void TstTipsServer::adminWithoutTheTokenChangesNothing_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("authorization");
    const QByteArray tip = R"({"propertyTag":"a","propertyTagNum":"1"})";
    // Three headers on five requests make 15 rows. The Basic row carries the right token, so it is
    // the scheme alone that has to get it refused.
    for (const auto &[name, header] : {std::pair{"no token", QByteArray()}, std::pair{"wrong token", QByteArray("Bearer test-token-0123456789abcdefghijklmo")},
                                       std::pair{"token as basic", QByteArray("Basic " + kToken)}}) {
        QTest::addRow("add tip, %s", name) << QByteArray("POST") << "/admin/tips" << header;
        QTest::addRow("update tip, %s", name) << QByteArray("PUT") << "/admin/tips/1" << header;
        QTest::addRow("list tips, %s", name) << QByteArray("GET") << "/admin/tips" << header;
        QTest::addRow("add image, %s", name) << QByteArray("POST") << "/admin/images?name=a.png" << header;
        QTest::addRow("figures, %s", name) << QByteArray("GET") << "/admin/figures?tag=a&num=1" << header;
    }
}

void TstTipsServer::adminWithoutTheTokenChangesNothing()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(QByteArray, authorization);
    // Stored before the refused request, so that the list at the end has something that could have
    // been changed, not only something that could have been added.
    const QJsonObject existing = addTip(R"({"propertyTag":"a","propertyTagNum":"1"})");

    // Not m_client, which would send the token along.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(m_client->base() + path));
    // The "no token" rows send no header at all, which is not the same as an empty one.
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The body is a valid tip, so on the tip paths a 401 can only come from the credentials, and a
    // request let through would leave a visible change.
    QNetworkReply *reply = network.sendCustomRequest(request, verb, R"({"propertyTag":"b","propertyTagNum":"2","enabled":false})");
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The server lives in this same process, and wait() runs the event loop, so the request can be
    // sent and answered meanwhile.
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    delete reply;

    const QJsonArray tips = m_client->get(QStringLiteral("/admin/tips")).json().array();
    QCOMPARE(tips.size(), 1);
    // The whole object is compared, so a change to any member of the tip would show, not just an
    // added tip.
    QCOMPARE(tips.at(0).toObject(), existing);
}

void TstTipsServer::tipAddedThroughTheApiIsServed()
{
    // A fresh store has no tips, so the data seen later can only come from the tip added next.
    QCOMPARE(m_client->get(kModuleQuery).body, kNoTip);
    // The audience fits kModuleQuery in all three conditions: template 33, "game room" after
    // decoding, and a new user. The last two checks of this test then break one condition at a
    // time.
    const QJsonObject stored = addTip(R"({"propertyTag":"summer","propertyTagNum":2,"tipsStyle":1,"tipsContent":"A <room>",
        "tipsTitle":"","linkUrl":"zo://openGame-[42&from=tips]","tipsShowTimes":5,"intervals":1,
        "audience":{"templateTypes":[33],"sonChannelTypes":["game room"],"users":"new"},"priority":2})");
    QVERIFY(stored.value("id").toInteger() > 0);
    QCOMPARE(stored.value("audience").toObject().value("users"), QJsonValue("new"));

    // The catalogue is read again right after a change through this server.
    QTRY_VERIFY(m_client->get(kModuleQuery).json().object().contains("data"));
    const HttpClient::Reply reply = m_client->get(kModuleQuery);
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.header("Content-Type").startsWith("application/json"));
    const QJsonObject answer = reply.json().object();
    QCOMPARE(answer.value("status"), QJsonValue("200"));
    const QJsonObject data = answer.value("data").toObject();
    QCOMPARE(data.value("propertyTag"), QJsonValue("summer"));
    QCOMPARE(data.value("propertyTagNum"), QJsonValue("2"));
    QCOMPARE(data.value("tipsContent"), QJsonValue("A <room>"));
    // The link has to arrive unchanged, with its brackets and its ampersand.
    QCOMPARE(data.value("linkUrl"), QJsonValue("zo://openGame-[42&from=tips]"));
    // The document gives neither day nor reminder count. The server fills in the current day at
    // UTC+8, and the count from the query, which is 1.
    QCOMPARE(data.value("validTagDate"), QJsonValue(todayAtUtc8()));
    QCOMPARE(data.value("tipsTimes"), QJsonValue("1"));

    QCOMPARE(m_client->get(QString(kModuleQuery).replace("newUser=true", "newUser=false")).body, kNoTip);
    QCOMPARE(m_client->get(QString(kModuleQuery).replace("templateType=33", "templateType=34")).body, kNoTip);
}

void TstTipsServer::tipUpdatedOrDisabled()
{
    const qint64 id = addTip(R"({"propertyTag":"a","propertyTagNum":"1","tipsContent":"first"})").value("id").toInteger();
    // Polled, because the PUT and POST answers may arrive before the catalogue has been read
    // again.
    QTRY_COMPARE(m_client->get(kModuleQuery).json()["data"]["tipsContent"].toString(), QStringLiteral("first"));

    HttpClient::Reply update = m_client->put(QStringLiteral("/admin/tips/%1").arg(id), R"({"propertyTag":"a","propertyTagNum":"1","tipsContent":"second"})");
    QCOMPARE(update.status, 200);
    QCOMPARE(update.json()["id"].toInteger(), id);
    QTRY_COMPARE(m_client->get(kModuleQuery).json()["data"]["tipsContent"].toString(), QStringLiteral("second"));

    // PUT replaces the document as a whole. This one has no tipsContent, and enabled is false, so
    // the query falls back to the no-tip answer.
    update = m_client->put(QStringLiteral("/admin/tips/%1").arg(id), R"({"propertyTag":"a","propertyTagNum":"1","enabled":false})");
    QCOMPARE(update.status, 200);
    QTRY_COMPARE(m_client->get(kModuleQuery).body, kNoTip);

    // An unknown id is answered 404 and creates nothing. The list still has one entry, which also
    // shows that a disabled tip stays listed for the admin.
    QCOMPARE(m_client->put(QStringLiteral("/admin/tips/%1").arg(id + 1), R"({"propertyTag":"a","propertyTagNum":"1"})").status, 404);
    QCOMPARE(m_client->get(QStringLiteral("/admin/tips")).json().array().size(), 1);
}

void TstTipsServer::badTipDocuments_data()
{
    QTest::addColumn<QByteArray>("body");
    // Compared as a list, so the order counts as well: it is the order in which the server gives
    // its reasons.
    QTest::addColumn<QStringList>("members"); // each with its reason in "errors"
    QTest::newRow("not JSON") << QByteArray("{propertyTag") << QStringList();
    // Valid JSON, but not an object. As with broken JSON there is no member to blame, so "errors"
    // is empty and only "error" says why.
    QTest::newRow("an array") << QByteArray("[]") << QStringList();
    QTest::newRow("no number") << QByteArray(R"({"propertyTag":"a"})") << QStringList{"propertyTagNum"};
    QTest::newRow("style a word") << QByteArray(R"({"propertyTag":"a","propertyTagNum":"1","tipsStyle":"one"})") << QStringList{"tipsStyle"};
    // Five mistakes in one document, and the answer must name all five rather than stop at the
    // first. The number "1_2" is refused because the event reports join tag and number with an
    // underscore: "a_1_2" could then be read in two ways.
    QTest::newRow("every reason at once") << QByteArray(R"({"propertyTagNum":"1_2","tipsStyle":"one","weight":-1,"audience":{"users":"old"}})")
                                          << QStringList{"tipsStyle", "propertyTag", "propertyTagNum", "users", "weight"};
}

void TstTipsServer::badTipDocuments()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, members);
    const HttpClient::Reply reply = m_client->post(QStringLiteral("/admin/tips"), body);
    QCOMPARE(reply.status, 400);
    QVERIFY(!reply.json()["error"].toString().isEmpty());
    QStringList given;
    for (const QJsonValue &error : reply.json()["errors"].toArray()) {
        given.append(error["member"].toString());
        // Each reason opens with its member in quotes and a space, so the text can be understood
        // without the "member" field beside it.
        QVERIFY2(error["error"].toString().startsWith("\"" + given.last() + "\" "), qPrintable(error["error"].toString()));
    }
    QCOMPARE(given, members);
    if (!members.isEmpty())
        QCOMPARE(reply.json()["error"], reply.json()["errors"][0]["error"]);
    // A refused document must leave nothing behind in the store.
    QCOMPARE(m_client->get(QStringLiteral("/admin/tips")).json().array().size(), 0);
}

void TstTipsServer::unreadableQueriesGetTheNoTipAnswer_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("tipsTimes a word") << QString(kModuleQuery).replace("tipsTimes=1", "tipsTimes=many");
    QTest::newRow("newUser unknown") << QString(kModuleQuery).replace("newUser=true", "newUser=maybe");
    // "%zz%" is not a valid percent escape, so the son channel cannot be decoded.
    QTest::newRow("bad percent") << QString(kModuleQuery).replace("game%20room", "%zz%");
    QTest::newRow("no query") << QStringLiteral("/tipsConf/getTipsInfo.do?&&&==");
}

void TstTipsServer::unreadableQueriesGetTheNoTipAnswer()
{
    QFETCH(QString, query);
    // The tip fits kModuleQuery, so for the first two rows only the unreadable value stands in the
    // way of it. If the server skipped that value and chose anyway, the answer would hold data.
    addTip(R"({"propertyTag":"a","propertyTagNum":"1","audience":{"sonChannelTypes":["game room"]}})");
    // Waits until the tip is being served. Without this the no-tip answer could come from a
    // catalogue that has not been read yet, and the check would prove nothing.
    QTRY_VERIFY(m_client->get(kModuleQuery).json().object().contains("data"));
    const HttpClient::Reply reply = m_client->get(query);
    // Still 200: the module gets a normal answer, unlike a malformed report, which gets 400.
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, kNoTip);
}

void TstTipsServer::reportsMakeTheFigures()
{
    // A second session, so that distinct sessions can be told from the number of reports.
    const QString other = QStringLiteral("fedcba9876543210fedcba9876543210");
    QCOMPARE(m_client->get(QStringLiteral("/data.do?act=/session_data&session_id=%1&dty=pas&mid=m&pas=p%20q&zouid=987&pro=zogame"
                                          "&cha=DaRaruvovov&chanel_desc=DaRaruvovov&rso=&ive=4294967295&ati=20260101120000").arg(kSession)).status,
             200);
    // Three reports for summer_2 and two for tips with similar names. The tag ends at the last
    // underscore, so my_summer_2 is tag my_summer with number 2 and must not add to summer.
    for (const char *eid : {"pop/channel_tips/summer_2/1", "click/channel_tips/summer_2/1", "disappear/channel_tips/summer_2/1",
                               "pop/channel_tips/summer_3/1", "pop/channel_tips/my_summer_2/1"})
        QCOMPARE(m_client->get(eventReport(eid)).status, 200);
    QCOMPARE(m_client->get(eventReport("pop/channel_tips/summer_2/2", other)).status, 200);
    QCOMPARE(m_client->get(eventReport("close/channel_tips/summer_2/2", other)).status, 200);
    // Before any session report the module sends an empty session id.
    QCOMPARE(m_client->get(eventReport("pop/channel_tips/summer_2/1", QString())).status, 200);

    // Pops of summer_2: one from kSession, one from the other session and one with the empty id,
    // so 3. The empty id names no session, so the sessions are 2.
    const QJsonObject all = m_client->get(QStringLiteral("/admin/figures?tag=summer&num=2")).json().object();
    // Over all days the distinct sessions name the days they are counted over; one day's need not.
    const QJsonObject day{{"pop", 3}, {"click", 1}, {"close", 1}, {"disappear", 1}, {"sessions", 2}};
    QJsonObject allDays = day;
    allDays.insert("sessionsFirstDay", todayAtUtc8());
    allDays.insert("sessionsLastDay", todayAtUtc8());
    QCOMPARE(all, allDays);
    QCOMPARE(m_client->get(QStringLiteral("/admin/figures?tag=summer&num=2&day=%1").arg(todayAtUtc8())).json().object(), day);
    // A day without reports is answered with zeros. A day that is not eight digits, as in the 400
    // check below, is refused.
    QCOMPARE(m_client->get(QStringLiteral("/admin/figures?tag=summer&num=2&day=20000101")).json()["pop"].toInt(), 0);
    QCOMPARE(m_client->get(QStringLiteral("/admin/figures?tag=my_summer&num=2")).json()["pop"].toInt(), 1);
    QCOMPARE(m_client->get(QStringLiteral("/admin/figures?tag=summer&num=2&day=2000")).status, 400);

    // A tag may hold slashes, sent as they are or percent-encoded like the rest of the eid.
    QCOMPARE(m_client->get(eventReport("pop/channel_tips/sum/mer_2/1")).status, 200);
    // Read like the plain form above, so the two reports together make the 2 pops checked next.
    QCOMPARE(m_client->get(eventReport("pop%2Fchannel_tips%2Fsum%2Fmer_2%2F1")).status, 200);
    QCOMPARE(m_client->get(QStringLiteral("/admin/figures?tag=sum%2Fmer&num=2")).json()["pop"].toInt(), 2);
}

void TstTipsServer::malformedReportsAreCountedNotKept_data()
{
    QTest::addColumn<QString>("report");
    QTest::newRow("no act") << QStringLiteral("/data.do?eid=pop/channel_tips/a_1/1");
    QTest::newRow("unknown act") << QStringLiteral("/data.do?act=/other&session_id=%1").arg(kSession);
    QTest::newRow("unknown action") << eventReport("open/channel_tips/a_1/1");
    QTest::newRow("no tip number") << eventReport("pop/channel_tips/a/1");
    QTest::newRow("count not a number") << eventReport("pop/channel_tips/a_1/x");
    // Too large for 32 bits by far, while the next row is just one above 2147483647, the largest
    // int. Both must be refused rather than wrapped.
    QTest::newRow("count too large") << eventReport("pop/channel_tips/a_1/99999999999");
    QTest::newRow("count beyond an int") << eventReport("pop/channel_tips/a_1/2147483648");
    QTest::newRow("no count") << eventReport("pop/channel_tips/a_1/");
    QTest::newRow("a sign for a count") << eventReport("pop/channel_tips/a_1/-");
    // The count comes after the last slash, so it is 3 and leaves "a_1/2" as the tip. That splits
    // at the underscore into tag "a" and number "1/2". A slash is allowed in the tag, as in
    // sum/mer_2, but not in the number.
    QTest::newRow("number holding a slash") << eventReport("pop/channel_tips/a_1/2/3");
    QTest::newRow("no tip") << eventReport("pop/channel_tips/1");
    QTest::newRow("not a channel tip") << eventReport("pop/channel_tip/a_1/1");
    // The digits are right, but the braces around them are not part of a session id.
    QTest::newRow("session id not hex") << eventReport("pop/channel_tips/a_1/1", "{0123456789abcdef0123456789abcdef}");
    QTest::newRow("session report without id") << QStringLiteral("/data.do?act=/session_data&dty=pas");
}

void TstTipsServer::malformedReportsAreCountedNotKept()
{
    QFETCH(QString, report);
    QCOMPARE(m_client->get(report).status, 400);
    const QJsonObject counters = m_client->get(QStringLiteral("/admin/counters")).json().object();
    // Exactly 1, as each row has a server of its own. The request for the counters does not count
    // as a report itself.
    QCOMPARE(counters.value("malformedReports").toInt(), 1);
    QCOMPARE(counters.value("keptReports").toInt(), 0);
}

void TstTipsServer::reportsArrivingTogetherShareATransaction()
{
    // The store is held busy while the reports come in, as a slow commit would hold it.
    QSemaphore gate;
    // The result is not waited for: the job sits on the store's thread until the gate opens, and
    // what comes in meanwhile has to queue up.
    m_store->run<bool>([&gate](TipStore &) {
        gate.acquire();
        return true;
    });
    // A failed check returns from the function early. Without the guard the job would stay blocked
    // on a gate that is about to be destroyed with this function, and cleanup() would find the
    // store still busy.
    bool released = false;
    const auto releaseOnFailure = qScopeGuard([&] {
        if (!released)
            gate.release();
    });
    constexpr int kReports = 200;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < kReports; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = socket.get();
        // Connecting is not finished when connectToHost() returns, so the request is written from
        // the signal. The signals arrive while the check below runs the event loop.
        connect(raw, &QTcpSocket::connected, raw, [raw] {
            raw->write("GET " + eventReport("pop/channel_tips/load_1/1").toLatin1() + " HTTP/1.1\r\nHost: x\r\n\r\n");
        });
        raw->connectToHost(QHostAddress::LocalHost, m_port);
        sockets.push_back(std::move(socket));
    }
    // All 200 have to be waiting before the gate opens. Reports arriving later could fall into a
    // second transaction and spoil the count of one.
    QTRY_COMPARE_WITH_TIMEOUT(m_store->counters().waitingReports, qint64(kReports), 20000);
    // No client may have an answer yet: a report is acknowledged after its commit, not when it is
    // taken in.
    QVERIFY(std::none_of(sockets.begin(), sockets.end(), [](const auto &socket) { return socket->bytesAvailable() > 0; }));
    gate.release();
    released = true;

    // peek() leaves the bytes in the socket, so the check can be repeated until the last answer is
    // there.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(sockets.begin(), sockets.end(), [](const auto &socket) {
                                 return socket->peek(12).startsWith("HTTP/1.1 200");
                             }), 20000);
    // 200 reports in one transaction, and a largest batch of 200: they were written together, not
    // one by one.
    const StoreWorker::Counters counters = m_store->counters();
    QCOMPARE(counters.reports, qint64(kReports));
    QCOMPARE(counters.transactions, qint64(1));
    QCOMPARE(counters.largestBatch, qint64(kReports));
    // Counted from the store, so the reports were really kept and not just answered.
    QCOMPARE(m_client->get(QStringLiteral("/admin/figures?tag=load&num=1")).json()["pop"].toInt(), kReports);
}

void TstTipsServer::aReportPastItsDeadlineIsNotKeptAndCountedOnce_data()
{
    QTest::addColumn<bool>("inItsTransaction");
    QTest::newRow("waiting for the store") << false;
    // Another connection holds the database's write lock past the store's busy time-out, so the
    // transaction fails after the report's deadline has answered it.
    QTest::newRow("in a transaction that fails after it") << true;
}

// A report the store does not commit within its deadline of 5 s is answered 503 then: it is not
// written afterwards, and it is one failed report, whatever ends its transaction.
void TstTipsServer::aReportPastItsDeadlineIsNotKeptAndCountedOnce()
{
    QFETCH(bool, inItsTransaction);
    // Shared with the store's job, which may still hold them when a failed check returns.
    const auto gate = std::make_shared<QSemaphore>();
    // Released by the job once it is running, so the test knows the store is held before it sends
    // the report.
    const auto started = std::make_shared<QSemaphore>();
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other");
    // Runs on every way out, failed checks included. Assigning an empty QSqlDatabase drops the
    // last copy of the connection, which Qt wants gone before removeDatabase().
    const auto release = qScopeGuard([&] {
        gate->release();
        other.rollback();
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase("other");
    });
    if (inItsTransaction) {
        other.setDatabaseName(m_folder->filePath("zotipsd.sqlite"));
        QVERIFY(other.open());
        // IMMEDIATE takes SQLite's write lock at once. A plain BEGIN would wait for the first
        // write to take it, and the store's transaction would go through.
        QVERIFY2(QSqlQuery(other).exec("BEGIN IMMEDIATE"), qPrintable(other.lastError().text()));
    } else {
        // Both semaphores are captured by value as shared pointers, so the job keeps them alive by
        // itself.
        m_store->run<bool>([gate, started](TipStore &) {
            started->release();
            gate->acquire();
            return true;
        });
        // The report comes once the store is held, not in the batch taken with the job.
        QVERIFY(started->tryAcquire(1, 10000));
    }
    // The client runs the event loop while it waits, so the server, in this same thread, can reach
    // the deadline and answer.
    QCOMPARE(m_client->get(eventReport("pop/channel_tips/late_1/1")).status, 503);
    // The next job runs once the store is done with the report, which it no longer answers.
    gate->release();
    // Waiting for this job makes the counters below final. Read earlier, they could miss a
    // transaction that has not failed yet.
    QVERIFY(m_store->run<bool>([](TipStore &) { return true; }).result());
    other.rollback();
    const StoreWorker::Counters counters = m_store->counters();
    // The deadline and the failed transaction both concern the same report, yet it counts once as
    // failed and not at all as kept.
    QCOMPARE(counters.failedReports, qint64(1));
    QCOMPARE(counters.reports, qint64(0));
    // The report was answered 503, so it must not turn up in the figures later either.
    QCOMPARE(m_client->get(QStringLiteral("/admin/figures?tag=late&num=1")).json()["pop"].toInt(), 0);
}

void TstTipsServer::imagesAreServedUnderTheirHash()
{
    const QByteArray first = TestImage::encoded(Qt::red);
    // The name has folders, a space and a capital extension. Only the last part is used: "my
    // pic.PNG" becomes "my-pic-", then the hash, then ".png".
    const HttpClient::Reply stored = m_client->post(QStringLiteral("/admin/images?name=../../etc/my%20pic.PNG"), first, "image/png");
    QCOMPARE(stored.status, 201);
    const QString url = stored.json()["url"].toString();
    QVERIFY2(url.startsWith(m_client->base() + "/img/my-pic-"), qPrintable(url));
    QVERIFY(url.endsWith(".png"));

    // No token and no base, as the URL is already complete: pictures are open to anyone. The
    // braces matter, since with QString() this line would declare a function.
    HttpClient fetcher(QString{});
    const HttpClient::Reply image = fetcher.get(url);
    QCOMPARE(image.status, 200);
    QCOMPARE(image.body, first);
    QCOMPARE(image.header("Content-Type"), QByteArray("image/png"));
    // The name holds the content's hash: the answer may be kept for good, and asked about again.
    QCOMPARE(image.header("Cache-Control"), QByteArray("public, max-age=31536000, immutable"));
    const QByteArray etag = image.header("ETag");
    // The ETag is the hash in quotes. Stripping the first and last character leaves the text that
    // must also be in the URL.
    QVERIFY2(etag.startsWith('"') && url.contains(QString::fromLatin1(etag.mid(1, etag.size() - 2))), etag.constData());
    HttpClient revalidating(QString{});
    // Two tags in one header, of which only the second fits, so the server has to go through the
    // list and not compare the header as a whole.
    revalidating.setHeader("If-None-Match", "\"0000000000000000\", " + etag);
    const HttpClient::Reply unchanged = revalidating.get(url);
    // 304 says the copy the client holds is still good, so no picture is sent again, but the tag
    // is repeated.
    QCOMPARE(unchanged.status, 304);
    QVERIFY(unchanged.body.isEmpty());
    QCOMPARE(unchanged.header("ETag"), etag);

    // Another picture under a name that comes to the same "my-pic" gets a URL of its own, and the
    // first URL goes on giving the first picture. The long cache time above depends on that.
    const QString changed = m_client->post(QStringLiteral("/admin/images?name=my%20pic.png"), TestImage::encoded(Qt::blue), "image/png").json()["url"].toString();
    QVERIFY(changed != url);
    QCOMPARE(fetcher.get(url).body, first);
    QCOMPARE(fetcher.get(m_client->base() + "/img/nothing-0123456789abcdef.png").status, 404);
    // The database lies in the server's folder. The %2F keeps the dots and the slash inside the
    // image name, and such a name must not lead out to another file.
    QCOMPARE(fetcher.get(m_client->base() + "/img/..%2Fzotipsd.sqlite").status, 404);
    QCOMPARE(m_client->post(QStringLiteral("/admin/images?name=empty.png"), {}, "image/png").status, 400);
    // What does not decode as a picture would only ever show the module's failure picture.
    const HttpClient::Reply notAnImage = m_client->post(QStringLiteral("/admin/images?name=tip.png"), R"({"propertyTag":"a"})", "image/png");
    QCOMPARE(notAnImage.status, 400);
    QVERIFY2(notAnImage.json()["error"].toString().contains("not an image"), notAnImage.body.constData());
}

void TstTipsServer::dashboardLoginSetsAStrictSessionCookie()
{
    HttpClient browser(m_client->base());
    // The password field is how the tests recognise the sign-in page, which is given instead of
    // the dashboard to a client without a session.
    QVERIFY(browser.get(QStringLiteral("/dashboard")).body.contains("name=\"password\""));
    QVERIFY(browser.signIn("wrong").isEmpty());

    // signIn() gives the cookie as "name=value", ready to be sent back, or nothing when the
    // sign-in is refused.
    const QByteArray session = browser.signIn(kToken);
    QVERIFY(session.startsWith("zotipsd_session="));

    // Sends one request with just this cookie. A network manager made for the call has no cookies
    // of its own from earlier answers that could mix in.
    const auto withCookie = [this](const QByteArray &value, const QString &path) {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(m_client->base() + path));
        request.setRawHeader("Cookie", value);
        QNetworkReply *reply = network.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(10000);
        const QByteArray body = reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        return std::pair{status, body};
    };
    QVERIFY(withCookie(session, "/dashboard").second.contains("<h1>Tips</h1>"));
    // The cookie serves the dashboard's pages only; the JSON admin API takes the bearer token.
    QCOMPARE(withCookie(session, "/admin/tips").first, 401);
    QByteArray forged = session;
    // Changes the last character to one that is surely different: an A becomes B, anything else
    // becomes A. A cookie that is nearly right opens nothing.
    forged[forged.size() - 1] = forged.endsWith('A') ? 'B' : 'A';
    QVERIFY(!withCookie(forged, "/dashboard").second.contains("<h1>Tips</h1>"));
}

void TstTipsServer::adminCredentialsThatMustBeRefused_data()
{
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("cookie"); // "signed in": the session this token opened; "expired": one past its end
    // When given, the server's token is changed to this one after the cookie was obtained and
    // before the request is made.
    QTest::addColumn<QByteArray>("nextToken");
    // The right cookie name with an id the store does not know.
    const QByteArray unknownId = QByteArray(SessionGuard::kCookieName) + '=' + QByteArray(43, 'A');
    QTest::newRow("a prefix of the token") << "Bearer " + kToken.chopped(1) << QByteArray() << QByteArray();
    QTest::newRow("the token and one character") << "Bearer " + kToken + "x" << QByteArray() << QByteArray();
    QTest::newRow("a session no server opened") << QByteArray() << unknownId << QByteArray();
    QTest::newRow("an expired session") << QByteArray() << QByteArray("expired") << QByteArray();
    // The session itself is intact and unexpired. It must end because the token that opened it is
    // no longer the server's.
    QTest::newRow("a session the previous token opened") << QByteArray() << QByteArray("signed in")
                                                         << QByteArray("next-token-0123456789abcdefghijklmnop");
    QTest::newRow("the previous token") << "Bearer " + kToken << QByteArray() << QByteArray("next-token-0123456789abcdefghijklmnop");
}

void TstTipsServer::adminCredentialsThatMustBeRefused()
{
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, cookie);
    QFETCH(QByteArray, nextToken);
    // The table can only hold markers, since a real session needs the running server. They are
    // turned into cookies here, before the token changes.
    if (cookie == "signed in") {
        cookie = HttpClient(m_client->base()).signIn(kToken);
        QVERIFY(!cookie.isEmpty());
    } else if (cookie == "expired") {
        const QByteArray id(43, 'E');
        Session session;
        // The store knows a session by the SHA-256 of its id in hex, not by the id itself. Here
        // the id is chosen first and hashed, so the cookie can be built from it.
        session.idHash = QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex();
        // The fingerprint of the token in force, so that expiry is the one thing wrong with this
        // session.
        session.tokenFingerprint = AdminAuth(kToken).fingerprint();
        // Ends at the current second, so it is over when the request comes. addSession() below is
        // given a time ten seconds earlier, at which the session has not ended.
        session.expiresAt = nowSeconds();
        QVERIFY(m_store->run<bool>([session](TipStore &store) { return store.operators().addSession(session, nowSeconds() - 10); }).result());
        cookie = QByteArray(SessionGuard::kCookieName) + '=' + id;
    }
    if (!nextToken.isEmpty())
        m_server->setAuth(AdminAuth(nextToken));
    // A new client without the admin token, so nothing but the credentials of the row is sent.
    HttpClient client(m_client->base());
    if (!authorization.isEmpty())
        client.setHeader("Authorization", authorization);
    if (!cookie.isEmpty())
        client.setHeader("Cookie", cookie);
    QCOMPARE(client.get(QStringLiteral("/admin/tips")).status, 401);
    // This check decides the cookie rows, as the JSON API does not take a cookie even when it is
    // valid. For the bearer rows it is the 401 above.
    QVERIFY(client.get(QStringLiteral("/dashboard")).body.contains("name=\"password\""));
}

// Texts stored before the door refused them still show as text: no NUL or escape reaches the page.
void TstTipsServer::dashboardNeverWritesControlCharacters()
{
    // The text is a, NUL, b, escape, c. It goes to the page functions directly, since the question
    // is what they write, whatever the store contains.
    const QString tag = QStringLiteral("a%1b%2c").arg(QChar(0)).arg(QChar(0x1b));
    const QByteArray page = DashboardPage::page(QStringLiteral("t%1").arg(QChar(0x7f)), DashboardPage::escaped(tag));
    // Each control character is replaced by U+FFFD rather than dropped, so a reader of the page
    // sees that something stood there.
    QVERIFY(page.contains(QStringLiteral("a\uFFFDb\uFFFDc").toUtf8()));
    // Searches the whole page, so the 0x7f in the title is covered as well as the two characters
    // in the body.
    QVERIFY(!page.contains('\0') && !page.contains('\x1b') && !page.contains('\x7f'));
}

void TstTipsServer::storeKeepsItsDataAndSchemaAcrossStarts()
{
    addTip(R"({"propertyTag":"kept","propertyTagNum":"1"})");
    QCOMPARE(m_client->get(eventReport("pop/channel_tips/kept_1/1")).status, 200);
    // Same folder, new store and server: what follows can only come from the file.
    startServer();
    QCOMPARE(m_client->get(QStringLiteral("/admin/tips")).json()[0]["propertyTag"].toString(), QStringLiteral("kept"));
    QCOMPARE(m_client->get(QStringLiteral("/admin/figures?tag=kept&num=1")).json()["pop"].toInt(), 1);
    QVERIFY(m_client->get(kModuleQuery).json().object().contains("data"));
    // Both are closed before the file is altered, so no open connection holds a lock or works on
    // the old schema.
    m_server.reset();
    m_store.reset();

    // A database left at version 1 gets the later steps at the next start, keeps its rows and
    // counts its figures from them.
    const QString file = m_folder->filePath("zotipsd.sqlite");
    {
        QSqlDatabase old = QSqlDatabase::addDatabase("QSQLITE", "old");
        old.setDatabaseName(file);
        QVERIFY(old.open());
        QSqlQuery query(old);
        // Undoes the steps after version 1 and then deletes their rows in schema_version, so the
        // store takes them as still to be done. The order matters: SQLite refuses to drop a column
        // that an index still uses, so indexes go before columns. A new schema step has to be
        // undone here too.
        for (const char *step : {"DROP VIEW tip_day_rows", "DROP VIEW tip_day_totals", "DROP TABLE tip_day_writer_figures", "DROP INDEX reports_by_day",
                                 "DROP TABLE tip_day_figures", "DROP TABLE tip_day_sessions", "DROP INDEX tips_by_name",
                                 "DROP TABLE tip_changes", "DROP TABLE tip_day_click_sessions", "ALTER TABLE tips DROP COLUMN archived_at", "ALTER TABLE tips DROP COLUMN tag", "ALTER TABLE tips DROP COLUMN num",
                                 "DROP TABLE accounts", "DROP TABLE sessions", "DROP TABLE server_secrets", "DROP TABLE audit", "DROP TABLE audit_end",
                                 "DROP TABLE api_tokens", "DROP TABLE sign_in_failures", "DROP TABLE recovery_codes",
                                 "DELETE FROM schema_version WHERE version >= 2"})
            QVERIFY2(query.exec(QLatin1String(step)), qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase("old");
    // Used directly, without a StoreWorker, so the test can ask for the schema version and the
    // figures in its own thread.
    SqlTipStore store(SqlBackend::create({}, m_folder->path(), nullptr));
    QVERIFY(store.open());
    QCOMPARE(store.schemaVersion(), SqlTipStore::builtSchemaVersion());
    // The -wal file is there while a database in write-ahead mode is open, so it shows that this
    // mode is in use.
    QVERIFY(QFileInfo::exists(file + "-wal"));
    // The tables of daily figures were dropped above, so the 1 has to be counted again from the
    // report that was kept.
    QCOMPARE(store.figures("kept", "1", {})->pop, 1);
    QCOMPARE(store.tips()->size(), 1);
}

// The database answers, but its tips cannot be read: a balancer must not send the module here,
// which would answer every query with no tip.
void TstTipsServer::notReadyUntilACatalogueWasRead()
{
    m_server.reset();
    m_store.reset();
    const QString file = m_folder->filePath("zotipsd.sqlite");
    // Renaming the column makes reading the tips fail while the database still opens, so
    // startServer() succeeds and only the catalogue is missing.
    const QString away = execOnFile(file, QStringLiteral("ALTER TABLE tips RENAME COLUMN document TO away"));
    QVERIFY2(away.isEmpty(), qPrintable(away));
    startServer();
    const HttpClient::Reply notReady = m_client->get(QStringLiteral("/readyz"));
    QCOMPARE(notReady.status, 503);
    QCOMPARE(notReady.body, QByteArray("not ready: no catalogue read yet\n"));
    // The line breaks on both sides make this match the whole line, not a longer name or value.
    // The metrics are answered although the server is not ready.
    QVERIFY(m_client->get(QStringLiteral("/metrics")).body.contains("\nzotipsd_ready 0\n"));

    const QString back = execOnFile(file, QStringLiteral("ALTER TABLE tips RENAME COLUMN away TO document"));
    QVERIFY2(back.isEmpty(), qPrintable(back));
    // The server is not restarted: it has to try again by itself and become ready once the tips
    // can be read.
    QTRY_COMPARE_WITH_TIMEOUT(m_client->get(QStringLiteral("/readyz")).status, 200, 5000);
    QVERIFY(m_client->get(QStringLiteral("/metrics")).body.contains("\nzotipsd_ready 1\n"));
}

void TstTipsServer::hugeUrlSlowClientAndTooManyConnectionsAreBounded()
{
    constexpr int kMaxConnections = 20;
    TipsServer::Limits limits;
    limits.maxConnections = kMaxConnections;
    // One second, so that the slow client below is let go soon.
    limits.idleTimeoutSeconds = 1;
    startServer(limits);

    // A request line of 200 KB is refused, one of 6 MB cut off; the server goes on.
    QTcpSocket huge;
    huge.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(huge.waitForConnected(5000));
    huge.write("GET /tipsConf/getTipsInfo.do?zouid=" + QByteArray(200 * 1024, '7') + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // Either outcome ends the wait; the bytes are then checked for the 414. The server runs in
    // this thread, so it needs the event loop that the check runs.
    QTRY_VERIFY_WITH_TIMEOUT(huge.state() == QAbstractSocket::UnconnectedState || huge.bytesAvailable() > 0, 10000);
    QVERIFY(huge.readAll().startsWith("HTTP/1.1 414"));
    QTcpSocket endless;
    endless.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(endless.waitForConnected(5000));
    // No line end is ever sent, so the server cannot wait for a complete request line before it
    // gives up. Only the closed connection is asked for, not an answer.
    endless.write("GET /tipsConf/getTipsInfo.do?zouid=" + QByteArray(6 * 1024 * 1024, '7'));
    QTRY_COMPARE_WITH_TIMEOUT(endless.state(), QAbstractSocket::UnconnectedState, 10000);

    // A client that never finishes its request is let go after the idle time.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(slow.waitForConnected(5000));
    // Stops in the middle of a header name, so the request is begun but not complete.
    slow.write("GET /tipsConf/getTipsInfo.do HTTP/1.1\r\nHo");
    QTRY_COMPARE_WITH_TIMEOUT(slow.state(), QAbstractSocket::UnconnectedState, 10000);

    // Past the limit, new connections are closed at once while the others are served.
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    // 30 connections against a limit of 20, so at least 10 must be closed. The check asks for 10
    // or more because idle ones among the rest may be closed after their second too.
    for (int i = 0; i < kMaxConnections + 10; ++i) {
        crowd.push_back(std::make_unique<QTcpSocket>());
        crowd.back()->connectToHost(QHostAddress::LocalHost, m_port);
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(crowd.begin(), crowd.end(), [](const auto &s) {
                                 return s->state() == QAbstractSocket::UnconnectedState;
                             }) >= 10, 10000);
    crowd.clear();
    // Repeated, as the server may need a moment to notice that the crowd has gone and its places
    // are free.
    QTRY_COMPARE_WITH_TIMEOUT(m_client->get(kModuleQuery).status, 200, 10000);
}

void TstTipsServer::oneClientIsOneKey_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("oneClient");
    QTest::newRow("two IPv4 addresses") << "198.51.100.7" << "198.51.100.8" << false;
    // The mapped form is how an IPv4 client appears on a socket that takes both kinds of address.
    // It must not count as a second client.
    QTest::newRow("an IPv4 address and its mapped form") << "198.51.100.7" << "::ffff:198.51.100.7" << true;
    // Mapped addresses have the same first 64 bits, so grouping them by /64 would make one client
    // of all IPv4 users.
    QTest::newRow("two mapped IPv4 addresses") << "::ffff:198.51.100.7" << "::ffff:198.51.100.8" << false;
    // Both begin with 2001:db8:1:2, the first 64 bits, and differ only in the rest. In the next
    // row the fourth group is 3, so it is another client.
    QTest::newRow("two addresses of one /64") << "2001:db8:1:2::1" << "2001:db8:1:2:ffff:ffff:ffff:ffff" << true;
    QTest::newRow("the next /64") << "2001:db8:1:2::1" << "2001:db8:1:3::1" << false;
}

// The per-address cap and the sign-in throttle count clients alike: an IPv6 client usually holds
// a whole /64, so counting its addresses apart would give it as many connections as it likes.
void TstTipsServer::oneClientIsOneKey()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, oneClient);
    QCOMPARE(HttpServer::clientKey(QHostAddress(first)) == HttpServer::clientKey(QHostAddress(second)), oneClient);
}

// Runs the tests with an event loop but no display. Server, client and sockets all depend on that
// one loop, so a test that blocks it also stops the server.
QTEST_GUILESS_MAIN(TstTipsServer)
#include "tst_tipsserver.moc"
