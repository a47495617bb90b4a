// SPDX-License-Identifier: Apache-2.0
#include "httpclient.h"
#include "testimage.h"
#include "zotipsdprocess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

const QByteArray kToken = "hostile-token-0123456789abcdefghijklmn";
const QByteArray kSession = "0123456789abcdef0123456789abcdef";
// A failed sign-in's answer is held back 50 ms, the next ones twice as long each, up to 2 s.
constexpr qint64 kFirstDelayMs = 50;
constexpr qint64 kLongestDelayMs = 2000;
const QByteArray kTips = "/tipsConf/getTipsInfo.do?tipsTimes=1&newUser=true&templateType=0&channelType=1&isToday=false&zouid=987";

QByteArray report(const QByteArray &eid, const QByteArray &zouid = "987")
{
    return "/data.do?act=/event&dty=pas&pro=zogame&session_id=" + kSession + "&zouid=" + zouid + "&eid=" + eid
           + "&gam=default&gse=default&ati=20260101120000";
}

QByteArray get(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// A tip document padded with blanks to exactly size bytes.
QByteArray tipOfSize(qsizetype size)
{
    const QByteArray tip = R"({"propertyTag":"edge","propertyTagNum":"1"})";
    return tip + QByteArray(size - tip.size(), ' ');
}

QByteArray postTip(const QByteArray &framing, const QByteArray &body)
{
    return "POST /admin/tips HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\n" + framing + "\r\n" + body;
}

QByteArray withLength(const QByteArray &body)
{
    return postTip("Content-Length: " + QByteArray::number(body.size()) + "\r\n", body);
}

// The body in chunks of 4 KiB and what is left, as a client streams one whose length it does not know.
QByteArray chunked(const QByteArray &body)
{
    QByteArray chunks;
    for (qsizetype at = 0; at < body.size(); at += 4096) {
        const QByteArray chunk = body.mid(at, 4096);
        chunks += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return postTip("Transfer-Encoding: chunked\r\n", chunks + "0\r\n\r\n");
}

// A client that writes whatever bytes it is given and reads the answers as they come.
class RawClient
{
public:
    struct Answer
    {
        int status = 0; // 0: none came
        QByteArray head;
        QByteArray body;
        QByteArray header(const QByteArray &name) const
        {
            for (const QByteArray &line : head.split('\n')) {
                if (line.toLower().startsWith(name.toLower() + ':'))
                    return line.mid(name.size() + 1).trimmed();
            }
            return {};
        }
    };

    explicit RawClient(quint16 port, const QHostAddress &source = QHostAddress::LocalHost)
    {
        m_socket.bind(source, 0);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(5000);
    }

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket &socket() { return m_socket; }
    // Sent at once as far as the socket takes it, not when this client next waits.
    void write(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }

    // The next answer, or status 0 when the connection ends or the time passes first; a HEAD
    // answer has no body whatever its Content-Length says.
    Answer read(int timeoutMs = 10000, bool head = false)
    {
        const QDeadlineTimer deadline(timeoutMs);
        Answer answer;
        qsizetype headEnd = -1;
        while ((headEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
            if (!waitForBytes(deadline))
                return answer;
        }
        answer.head = m_buffer.left(headEnd);
        answer.status = answer.head.mid(9, 3).toInt();
        const qsizetype length = head ? 0 : answer.header("Content-Length").toLongLong();
        while (m_buffer.size() < headEnd + 4 + length) {
            if (!waitForBytes(deadline))
                return {};
        }
        answer.body = m_buffer.mid(headEnd + 4, length);
        m_buffer.remove(0, headEnd + 4 + length);
        return answer;
    }

private:
    bool waitForBytes(const QDeadlineTimer &deadline)
    {
        if (m_socket.bytesAvailable() == 0 && (m_socket.state() != QAbstractSocket::ConnectedState
                                                || !m_socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))))
            return false;
        m_buffer += m_socket.readAll();
        return !deadline.hasExpired() || !m_buffer.isEmpty();
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

QByteArray adminRequest(const QByteArray &token, const QByteArray &forwardedFor)
{
    return "GET /admin/tips HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n"
           + (forwardedFor.isEmpty() ? QByteArray() : "X-Forwarded-For: " + forwardedFor + "\r\n") + "\r\n";
}

// Wrong admin tokens sent at once on connections of their own from peer: how many milliseconds
// after they were sent each 401 came, -1 for another answer.
QList<qint64> failedSignIns(quint16 port, const QHostAddress &peer, const QByteArray &forwardedFor, int count)
{
    std::vector<std::unique_ptr<RawClient>> guesses;
    for (int i = 0; i < count; ++i)
        guesses.push_back(std::make_unique<RawClient>(port, peer));
    QElapsedTimer sent;
    sent.start();
    for (int i = 0; i < count; ++i)
        guesses.at(size_t(i))->write(adminRequest(kToken.chopped(1) + QByteArray::number(i % 10), forwardedFor));
    QList<qint64> answeredAfter;
    for (const auto &guess : guesses)
        answeredAfter.append(guess->read().status == 401 ? sent.elapsed() : -1);
    return answeredAfter;
}

int signInStatus(quint16 port, const QHostAddress &peer, const QByteArray &forwardedFor)
{
    RawClient client(port, peer);
    client.write(adminRequest(kToken, forwardedFor));
    return client.read().status;
}

// Clients that each send the request and then read no more than the first bytes of the answers;
// none when they do not all have their first bytes in time. Once every connection has them, the
// server has gone as far as it will.
std::vector<std::unique_ptr<RawClient>> stalledReaders(quint16 port, const QByteArray &request, int count)
{
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int i = 0; i < count; ++i) {
        readers.push_back(std::make_unique<RawClient>(port));
        readers.back()->socket().setReadBufferSize(4096);
        readers.back()->write(request);
    }
    const auto allHaveBytes = [&readers] {
        return std::all_of(readers.begin(), readers.end(), [](const auto &reader) { return reader->socket().bytesAvailable() > 0; });
    };
    if (!QTest::qWaitFor(allHaveBytes, 20000))
        readers.clear();
    return readers;
}

// The most the server's RSS reached over a second.
qint64 peakResidentKib(ZotipsdProcess &server)
{
    qint64 peak = 0;
    for (int sample = 0; sample < 10; ++sample) {
        QTest::qWait(100);
        peak = std::max(peak, server.residentKib());
    }
    return peak;
}

} // namespace

// zotipsd as a client with bad intentions on loopback finds it: every case answered as a careful
// server answers it, and the server still there for everyone else afterwards.
class TstHostileClients : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void reportFieldsAreCheckedAtTheDoor_data();
    void reportFieldsAreCheckedAtTheDoor();
    void tipsBeyondTheReportBoundsAreRefused_data();
    void tipsBeyondTheReportBoundsAreRefused();
    void aClientThatNeverReadsHoldsLittleMemory();
    void pipelinedAnswersComeInOrder();
    void framingAndVersion_data();
    void framingAndVersion();
    void limitsAnswerWithTheirStatus_data();
    void limitsAnswerWithTheirStatus();
    void headIsAnsweredAsGetWithoutItsBody();
    void crossOriginPostsAreRefused();
    void dashboardFormsWantTheirOriginAndToken_data();
    void dashboardFormsWantTheirOriginAndToken();
    void tokenGuessingIsSlowedThenRefused();
    void signInsAreCountedPerClient_data();
    void signInsAreCountedPerClient();
    void aSignInClearsItsAddressesFailures_data();
    void aSignInClearsItsAddressesFailures();
    void weakTokenFilesAreRefused_data();
    void weakTokenFilesAreRefused();
    void aTokenFileThatIsNoFileIsRefused();
    void aReportIsKeptAsItCame();
    void aTipIsBoundWhereverItComesFrom_data();
    void aTipIsBoundWhereverItComesFrom();
    void aTipStoredPastItsBoundsIsServedListedAndFlagged();
    void aStalledDatabaseHoldsNoAnswerPastItsDeadline();
    void aPictureMayCostAClientOnlySoMuch_data();
    void aPictureMayCostAClientOnlySoMuch();
    void aStoredPictureBombIsCheckedOnceAndFlagged();
    void idleConnectionsDoNotLockOthersOut();
    void aTrickledBodyIsClosedAfterItsGrace();
    void slowBodiesMakeRoomLikeIdleConnections();
    void anImagePastTheCacheIsHeldOnceForAllItsAnswers();
    void keptConnectionsAreServedTogether_data();
    void keptConnectionsAreServedTogether();
    void thePerAddressCapCountsOpenConnections_data();
    void thePerAddressCapCountsOpenConnections();
    void aNewTokenEndsTheOldOneAndItsSessions();

private:
    bool startServer(const QStringList &extra = {});
    // A form of the console posted as the browser posts it from the server's own page.
    HttpClient::Reply postForm(HttpClient &browser, const QString &path, QUrlQuery fields);
    QString writeFile(const QString &name, const QByteArray &content);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<ZotipsdProcess> m_server;
    std::unique_ptr<HttpClient> m_admin;
    QString m_tokenFile;
};

void TstHostileClients::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_tokenFile = ZotipsdProcess::writeTokenFile(m_folder->path(), kToken);
}

bool TstHostileClients::startServer(const QStringList &extra)
{
    m_server = std::make_unique<ZotipsdProcess>();
    if (!m_server->start(QStringList{"--data-dir", m_folder->filePath("data")} + extra, m_tokenFile)) {
        qWarning().noquote() << m_server->output();
        return false;
    }
    m_admin = std::make_unique<HttpClient>(m_server->url());
    m_admin->setToken(kToken);
    return true;
}

HttpClient::Reply TstHostileClients::postForm(HttpClient &browser, const QString &path, QUrlQuery fields)
{
    static const QRegularExpression field(QStringLiteral("name=\"form_token\" value=\"([0-9a-f]+)\""));
    fields.addQueryItem("form_token", field.match(QString::fromUtf8(browser.get("/dashboard").body)).captured(1));
    return browser.post(path, fields.toString(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded");
}

QString TstHostileClients::writeFile(const QString &name, const QByteArray &content)
{
    QFile file(m_folder->filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

void TstHostileClients::cleanup()
{
    m_admin.reset();
    m_server.reset();
    m_folder.reset();
}

void TstHostileClients::reportFieldsAreCheckedAtTheDoor_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("NUL in zouid") << report("pop/channel_tips/door_1/1", "98%007");
    QTest::newRow("NUL in tag") << report("pop/channel_tips/do%00or_1/1");
    QTest::newRow("NUL in num") << report("pop/channel_tips/door_1%00/1");
    QTest::newRow("line feed after the count") << report("pop/channel_tips/door_1/1%0a");
    QTest::newRow("escape in another field") << report("pop/channel_tips/door_1/1").replace("gam=default", "gam=de%1bfault");
    QTest::newRow("invalid UTF-8") << report("pop/channel_tips/do%ffor_1/1");
    QTest::newRow("a raw byte that is UTF-8 only once decoded") << report("pop/channel_tips/door_1/1").replace("gam=default", "gam=d\xc3%a9");
    QTest::newRow("C1 control in zouid") << report("pop/channel_tips/door_1/1", "98%c2%857");
    QTest::newRow("tag of 3,000 characters") << report("pop/channel_tips/" + QByteArray(3000, 't') + "_1/1");
    QTest::newRow("tag of 201 bytes") << report("pop/channel_tips/" + QByteArray(201, 't') + "_1/1");
    QTest::newRow("num of 65 bytes") << report("pop/channel_tips/door_" + QByteArray(65, '1') + "/1");
    QTest::newRow("zouid of 65 bytes") << report("pop/channel_tips/door_1/1", QByteArray(65, '7'));
    QTest::newRow("empty tag") << report("pop/channel_tips/_1/1");
    QTest::newRow("empty num") << report("pop/channel_tips/door_/1");
}

// A bad report is answered 400 alone: the good one beside it is kept, and nothing of the bad one
// reaches the store or the dashboard.
void TstHostileClients::reportFieldsAreCheckedAtTheDoor()
{
    QFETCH(QByteArray, target);
    QVERIFY(startServer());
    QCOMPARE(m_admin->post("/admin/tips", R"({"propertyTag":"door","propertyTagNum":"1"})").status, 201);
    RawClient client(m_server->port());
    client.write(get(target) + get(report("pop/channel_tips/door_1/1")));
    QCOMPARE(client.read().status, 400);
    QCOMPARE(client.read().status, 200);
    const QJsonObject counters = m_admin->get("/admin/counters").json().object();
    QCOMPARE(counters.value("keptReports").toInt(), 1);
    QCOMPARE(counters.value("malformedReports").toInt(), 1);

    HttpClient browser(m_server->url());
    QVERIFY(!browser.signIn(kToken).isEmpty());
    const QByteArray dashboard = browser.get("/dashboard").body;
    QVERIFY(dashboard.contains("door_1"));
    QVERIFY(!dashboard.contains('\0'));
}

void TstHostileClients::tipsBeyondTheReportBoundsAreRefused_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("tag of 201 bytes") << QByteArray(R"({"propertyTag":")" + QByteArray(201, 't') + R"(","propertyTagNum":"1"})");
    QTest::newRow("tag of 67 three-byte characters") << QByteArray(R"({"propertyTag":")" + QString(67, QChar(0x4e2d)).toUtf8() + R"(","propertyTagNum":"1"})");
    QTest::newRow("num of 65 bytes") << QByteArray(R"({"propertyTag":"t","propertyTagNum":")" + QByteArray(65, '1') + R"("})");
    QTest::newRow("NUL in tag") << QByteArray(R"({"propertyTag":"t\u0000","propertyTagNum":"1"})");
    QTest::newRow("line feed in num") << QByteArray(R"({"propertyTag":"t","propertyTagNum":"1\n"})");
    QTest::newRow("underscore in num") << QByteArray(R"({"propertyTag":"t","propertyTagNum":"1_2"})");
    QTest::newRow("NUL in the content") << QByteArray(R"({"propertyTag":"t","propertyTagNum":"1","tipsContent":"a\u0000b"})");
}

// No tip is served whose reports the door would refuse: the admin API and the command refuse it.
void TstHostileClients::tipsBeyondTheReportBoundsAreRefused()
{
    QFETCH(QByteArray, document);
    QVERIFY(startServer());
    const HttpClient::Reply added = m_admin->post("/admin/tips", document);
    QCOMPARE(added.status, 400);
    QVERIFY(!added.json()["error"].toString().isEmpty());

    QFile file(m_folder->filePath("tip.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(document);
    file.close();
    const ZotipsdProcess::Result command = ZotipsdProcess::run({"tip", "add", file.fileName(), "--data-dir", m_folder->filePath("data")});
    QCOMPARE(command.exitCode, 1);
    QCOMPARE(m_admin->get("/admin/tips").json().array().size(), 0);
}

// Six connections ask for a 4 MB image 150 times each and read nothing: the server reads the next
// request of a connection only once the answer before has gone, so it holds one answer each.
void TstHostileClients::aClientThatNeverReadsHoldsLittleMemory()
{
    QVERIFY(startServer());
    const QByteArray bitmap = TestImage::encoded(Qt::darkCyan, QSize(1150, 1150), "BMP");
    QVERIFY(bitmap.size() > 3900 * 1000);
    const HttpClient::Reply stored = m_admin->post("/admin/images?name=big.bmp", bitmap, "image/bmp");
    QCOMPARE(stored.status, 201);
    const QByteArray path = QUrl(stored.json()["url"].toString()).path().toLatin1();
    QCOMPARE(m_admin->get(QString::fromLatin1(path)).status, 200);
    const qint64 before = m_server->residentKib();

    std::vector<std::unique_ptr<RawClient>> readers = stalledReaders(m_server->port(), get(path).repeated(150), 6);
    QVERIFY(!readers.empty());
    const qint64 peak = peakResidentKib(*m_server);
    QVERIFY2(peak > 0 && peak - before < 100 * 1024, qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(peak)));
    readers.clear();
    QCOMPARE(HttpClient(m_server->url()).get(QString::fromLatin1(kTips)).status, 200);
}

void TstHostileClients::pipelinedAnswersComeInOrder()
{
    QVERIFY(startServer());
    RawClient client(m_server->port());
    QByteArray requests = get(report("pop/channel_tips/order_1/1"));
    for (int i = 0; i < 4; ++i)
        requests += get(kTips + "&n=" + QByteArray::number(i));
    client.write(requests);
    QCOMPARE(client.read().body, QByteArray("ok\n"));
    for (int i = 0; i < 4; ++i)
        QVERIFY(client.read().body.startsWith("{\"status\":\"200\""));
}

void TstHostileClients::framingAndVersion_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    const QByteArray tip = R"({"propertyTag":"smuggled","propertyTagNum":"1"})";
    QTest::newRow("Content-Length with chunked")
        << QByteArray("POST /admin/tips HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken
                      + "\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + get("/data.do?act=/x"))
        << 400;
    QTest::newRow("two Content-Lengths")
        << QByteArray("POST /admin/tips HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\nContent-Length: "
                      + QByteArray::number(tip.size()) + "\r\nContent-Length: 2\r\n\r\n" + tip)
        << 400;
    QTest::newRow("HTTP/1.1 without Host") << QByteArray("GET " + kTips + " HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("HTTP/9.9") << QByteArray("GET " + kTips + " HTTP/9.9\r\nHost: x\r\n\r\n") << 505;
    const QByteArray smuggled = "0\r\n\r\n" + get(report("pop/channel_tips/smuggled_1/1"));
    const QByteArray post = "POST /admin/tips HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\n";
    QTest::newRow("an unknown transfer coding") << QByteArray(post + "Transfer-Encoding: gzip\r\n\r\n" + smuggled) << 501;
    QTest::newRow("chunked after another coding") << QByteArray(post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + smuggled) << 501;
    QTest::newRow("an unknown coding on a GET") << QByteArray("GET " + kTips + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n"
                                                              + get(report("pop/channel_tips/smuggled_1/1"))) << 501;
    QTest::newRow("Transfer-Encoding twice")
        << QByteArray(post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + smuggled) << 400;
    QTest::newRow("Transfer-Encoding on HTTP/1.0")
        << QByteArray("POST /admin/tips HTTP/1.0\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\nTransfer-Encoding: chunked\r\n\r\n"
                      + QByteArray::number(tip.size(), 16) + "\r\n" + tip + "\r\n" + smuggled) << 400;
}

// As a careful server answers them, and nothing that came after a refused head is served.
void TstHostileClients::framingAndVersion()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QVERIFY(startServer());
    RawClient client(m_server->port());
    client.write(request);
    QCOMPARE(client.read().status, status);
    QCOMPARE(client.read(1000).status, 0);
    QCOMPARE(m_admin->get("/admin/tips").json().array().size(), 0);
    const QJsonObject counters = m_admin->get("/admin/counters").json().object();
    QCOMPARE(counters.value("malformedReports").toInt(), 0);
    QCOMPARE(counters.value("keptReports").toInt(), 0);
}

void TstHostileClients::limitsAnswerWithTheirStatus_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("allow");
    QTest::newRow("body over the image bound")
        << QByteArray("POST /admin/images?name=a.png HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken
                      + "\r\nContent-Length: 6000000\r\n\r\n" + QByteArray(64 * 1024, 'b'))
        << 413 << QByteArray();
    QTest::newRow("1 MB header") << QByteArray("GET " + kTips + " HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(1024 * 1024, 'h') + "\r\n\r\n")
                                 << 431 << QByteArray();
    QTest::newRow("100 KB report") << get(report("pop/channel_tips/a_1/1") + "&pad=" + QByteArray(100 * 1024, 'q')) << 414 << QByteArray();
    QTest::newRow("DELETE") << QByteArray("DELETE " + kTips + " HTTP/1.1\r\nHost: x\r\n\r\n") << 405 << QByteArray("GET, HEAD");
    QTest::newRow("PUT on the tips list") << QByteArray("PUT /admin/tips HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n") << 405
                                          << QByteArray("POST, GET, HEAD");
    constexpr qsizetype kTipBound = 128 * 1024; // as sent, blanks and all
    QTest::newRow("a tip document of exactly its bound") << withLength(tipOfSize(kTipBound)) << 201 << QByteArray();
    QTest::newRow("a tip document a byte past its bound") << withLength(tipOfSize(kTipBound + 1)) << 413 << QByteArray();
    QTest::newRow("chunked, exactly the bound") << chunked(tipOfSize(kTipBound)) << 201 << QByteArray();
    QTest::newRow("chunked, a byte past the bound") << chunked(tipOfSize(kTipBound + 1)) << 413 << QByteArray();
    // A client that goes on sending long after its body passed the bound is cut off.
    QTest::newRow("chunked, past twice the bound") << chunked(tipOfSize(2 * kTipBound + 1)) << 0 << QByteArray();
    const auto form = [](const QByteArray &body) {
        return "POST /dashboard/login HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: "
               + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    const QByteArray part = "--b0undary\r\nContent-Disposition: form-data; name=\"token\"\r\n";
    // Read as forms (what follows the last boundary is an epilogue, and a part's head is held by the
    // route's bound), then refused by the form's guard for want of its token: answered, not dropped.
    QTest::newRow("a form with bytes after its last boundary") << form(part + "\r\nx\r\n--b0undary--\r\nmore\r\n") << 403 << QByteArray();
    QTest::newRow("a form part with an 8 KB header") << form(part + "X-Pad: " + QByteArray(8192, 'p') + "\r\n\r\nx\r\n--b0undary--\r\n")
                                                      << 403 << QByteArray();
    QTest::newRow("a form without its last boundary") << form(part + "\r\nx\r\n") << 400 << QByteArray();
}

void TstHostileClients::limitsAnswerWithTheirStatus()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, allow);
    QVERIFY(startServer());
    RawClient client(m_server->port());
    client.write(request);
    const RawClient::Answer answer = client.read();
    QCOMPARE(answer.status, status);
    if (!allow.isEmpty())
        QCOMPARE(answer.header("Allow"), allow);
    QCOMPARE(HttpClient(m_server->url()).get(QString::fromLatin1(kTips)).status, 200);
}

// HEAD is answered as GET without its body, on a connection that goes on serving.
void TstHostileClients::headIsAnsweredAsGetWithoutItsBody()
{
    QVERIFY(startServer());
    RawClient client(m_server->port());
    client.write("HEAD " + kTips + " HTTP/1.1\r\nHost: x\r\n\r\n" + get(kTips));
    const RawClient::Answer head = client.read(10000, true);
    QCOMPARE(head.status, 200);
    const RawClient::Answer answer = client.read();
    QCOMPARE(answer.status, 200);
    QCOMPARE(head.header("Content-Length").toInt(), answer.body.size());
}

// The JSON admin API takes the bearer token only, so a page elsewhere that posts with the
// browser's cookie changes nothing; the dashboard's forms want their own page's Origin and token.
void TstHostileClients::crossOriginPostsAreRefused()
{
    QVERIFY(startServer());
    HttpClient browser(m_server->url());
    const QByteArray session = browser.signIn(kToken);
    QVERIFY(!session.isEmpty());

    RawClient api(m_server->port());
    const QByteArray tip = R"({"propertyTag":"evil","propertyTagNum":"1","priority":99,"x":"="})";
    api.write("POST /admin/tips HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1:1\r\nCookie: " + session
              + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(tip.size()) + "\r\n\r\n" + tip);
    QCOMPARE(api.read().status, 401);

    const QByteArray form = "token=" + kToken;
    const auto signInFrom = [this, &form](const QByteArray &origin) {
        RawClient client(m_server->port());
        client.write("POST /dashboard/login HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_server->port()) + "\r\nOrigin: " + origin
                     + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(form.size())
                     + "\r\n\r\n" + form);
        return client.read().status;
    };
    QCOMPARE(signInFrom("http://127.0.0.1:1"), 403);
    // The right origin, but no form token: a page elsewhere cannot read one to send.
    QCOMPARE(signInFrom("http://127.0.0.1:" + QByteArray::number(m_server->port())), 403);
    QCOMPARE(m_admin->get("/admin/tips").json().array().size(), 0);
}

void TstHostileClients::dashboardFormsWantTheirOriginAndToken_data()
{
    QTest::addColumn<QByteArray>("origin"); // empty: none sent
    QTest::addColumn<QByteArray>("formToken"); // "page": the page's own
    QTest::addColumn<int>("status");
    QTest::newRow("http:// and the Host") << QByteArray("http://host.example") << QByteArray("page") << 303;
    QTest::newRow("https:// and the Host, behind a TLS proxy") << QByteArray("https://host.example") << QByteArray("page") << 303;
    QTest::newRow("a host that ends with ours") << QByteArray("http://evil-host.example") << QByteArray("page") << 403;
    QTest::newRow("ours with more after it") << QByteArray("http://host.example.evil") << QByteArray("page") << 403;
    QTest::newRow("another port") << QByteArray("http://host.example:8080") << QByteArray("page") << 403;
    QTest::newRow("null") << QByteArray("null") << QByteArray("page") << 403;
    QTest::newRow("another scheme") << QByteArray("ftp://host.example") << QByteArray("page") << 403;
    QTest::newRow("no Origin") << QByteArray() << QByteArray("page") << 403;
    QTest::newRow("an empty form token") << QByteArray("http://host.example") << QByteArray() << 403;
    QTest::newRow("a prefix of the form token") << QByteArray("http://host.example") << QByteArray("prefix") << 403;
}

// The sign-in form as a browser on host.example posts it, but for its Origin and its form token.
void TstHostileClients::dashboardFormsWantTheirOriginAndToken()
{
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, formToken);
    QFETCH(int, status);
    QVERIFY(startServer());
    RawClient browser(m_server->port());
    browser.write("GET /dashboard HTTP/1.1\r\nHost: host.example\r\n\r\n");
    const RawClient::Answer page = browser.read();
    const QByteArray cookie = page.header("Set-Cookie").split(';').first();
    QVERIFY2(cookie.startsWith("zotipsd_form="), page.head.constData());
    const QByteArray field = QRegularExpression(QStringLiteral("name=\"form_token\" value=\"([0-9a-f]+)\""))
                                 .match(QString::fromLatin1(page.body)).captured(1).toLatin1();
    QVERIFY(!field.isEmpty());
    const QByteArray sent = formToken == "page" ? field : formToken == "prefix" ? field.chopped(1) : formToken;
    const QByteArray form = "form_token=" + sent + "&name=token&password=" + kToken;
    browser.write("POST /dashboard/login HTTP/1.1\r\nHost: host.example\r\n" + (origin.isEmpty() ? QByteArray() : "Origin: " + origin + "\r\n")
                  + "Cookie: " + cookie + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                  + QByteArray::number(form.size()) + "\r\n\r\n" + form);
    const RawClient::Answer signIn = browser.read();
    QCOMPARE(signIn.status, status);
    QCOMPARE(signIn.header("Set-Cookie").startsWith("zotipsd_session="), status == 303);
}

// Wrong tokens from one address are answered later and later (50 ms, doubling to 2 s), then 429
// for the rest of the minute, whatever the token; the refusal is logged once.
void TstHostileClients::tokenGuessingIsSlowedThenRefused()
{
    QVERIFY(startServer());
    const QList<qint64> answeredAfter = failedSignIns(m_server->port(), QHostAddress::LocalHost, {}, 10);
    QVERIFY2(std::all_of(answeredAfter.cbegin(), answeredAfter.cend(), [](qint64 ms) { return ms >= kFirstDelayMs; }),
             qPrintable(QDebug::toString(answeredAfter)));
    QVERIFY2(*std::max_element(answeredAfter.cbegin(), answeredAfter.cend()) >= kLongestDelayMs,
             qPrintable(QDebug::toString(answeredAfter)));
    for (int i = 0; i < 3; ++i) {
        RawClient again(m_server->port());
        again.write(adminRequest(kToken, {}));
        const RawClient::Answer answer = again.read();
        QCOMPARE(answer.status, 429);
        QVERIFY(answer.header("Retry-After").toInt() > 0);
    }
    // Another address is not held back for these.
    QCOMPARE(signInStatus(m_server->port(), QHostAddress("127.0.0.2"), {}), 200);
    QTRY_VERIFY(m_server->output().contains("failed admin sign-ins from 127.0.0.1"));
    QCOMPARE(m_server->output().count("failed admin sign-ins"), 1);
}

void TstHostileClients::signInsAreCountedPerClient_data()
{
    QTest::addColumn<QHostAddress>("guessesFrom");
    QTest::addColumn<QByteArray>("guessesFor"); // their X-Forwarded-For
    QTest::addColumn<QHostAddress>("signInFrom");
    QTest::addColumn<QByteArray>("signInFor");
    QTest::addColumn<int>("status");
    const QHostAddress peer("127.0.0.1");
    const QHostAddress proxy("127.0.0.5");
    QTest::newRow("an untrusted peer's X-Forwarded-For is ignored") << peer << QByteArray("10.0.0.1") << peer << QByteArray("10.0.0.2") << 429;
    QTest::newRow("a trusted proxy names its clients") << proxy << QByteArray("10.0.0.1") << proxy << QByteArray("10.0.0.2") << 200;
    QTest::newRow("what a client puts before its own address is ignored")
        << proxy << QByteArray("10.0.0.1") << proxy << QByteArray("10.0.0.2, 10.0.0.1") << 429;
    QTest::newRow("what trusted proxies added is skipped") << proxy << QByteArray("10.0.0.1") << proxy << QByteArray("10.0.0.1, 127.0.0.5") << 429;
    QTest::newRow("IPv6, the same /64")
        << proxy << QByteArray("2001:db8:1:2::1") << proxy << QByteArray("2001:db8:1:2:ffff:ffff:ffff:ffff") << 429;
    QTest::newRow("IPv6, the next /64") << proxy << QByteArray("2001:db8:1:2::1") << proxy << QByteArray("2001:db8:1:3::1") << 200;
    QTest::newRow("IPv4-mapped, as its IPv4 address") << proxy << QByteArray("192.0.2.7") << proxy << QByteArray("::ffff:192.0.2.7") << 429;
    QTest::newRow("IPv4, the next address") << proxy << QByteArray("192.0.2.7") << proxy << QByteArray("192.0.2.8") << 200;
}

// Ten wrong tokens from one client, then the right one from the same client or another: a client
// is named by X-Forwarded-For only behind a trusted proxy, and counted by its /64 or its IPv4 address.
void TstHostileClients::signInsAreCountedPerClient()
{
    QFETCH(QHostAddress, guessesFrom);
    QFETCH(QByteArray, guessesFor);
    QFETCH(QHostAddress, signInFrom);
    QFETCH(QByteArray, signInFor);
    QFETCH(int, status);
    QVERIFY(startServer({"--trusted-proxy", "127.0.0.5"}));
    const QList<qint64> guesses = failedSignIns(m_server->port(), guessesFrom, guessesFor, 10);
    QVERIFY2(!guesses.contains(-1), qPrintable(QDebug::toString(guesses)));
    QCOMPARE(signInStatus(m_server->port(), signInFrom, signInFor), status);
}

void TstHostileClients::aSignInClearsItsAddressesFailures_data()
{
    QTest::addColumn<bool>("onTheDashboard");
    QTest::newRow("the admin token") << false;
    QTest::newRow("the dashboard's sign-in") << true;
}

// Nine failures, a sign-in, nine failures again: the address is not refused for eighteen.
void TstHostileClients::aSignInClearsItsAddressesFailures()
{
    QFETCH(bool, onTheDashboard);
    QVERIFY(startServer());
    QVERIFY(!failedSignIns(m_server->port(), QHostAddress::LocalHost, {}, 9).contains(-1));
    if (onTheDashboard)
        QVERIFY(!HttpClient(m_server->url()).signIn(kToken).isEmpty());
    else
        QCOMPARE(signInStatus(m_server->port(), QHostAddress::LocalHost, {}), 200);
    QVERIFY(!failedSignIns(m_server->port(), QHostAddress::LocalHost, {}, 9).contains(-1));
    QCOMPARE(signInStatus(m_server->port(), QHostAddress::LocalHost, {}), 200);
}

void TstHostileClients::weakTokenFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("reason");
    QTest::newRow("one character") << QByteArray("x") << 0600 << "at least 32";
    QTest::newRow("31 characters") << QByteArray(31, 'a') << 0600 << "at least 32";
    QTest::newRow("a space inside") << QByteArray("0123456789abcdef 0123456789abcdef") << 0600 << "at least 32";
    QTest::newRow("readable by all") << kToken << 0644 << "mode 0644";
    QTest::newRow("writable by the group") << kToken << 0660 << "mode 0660";
}

void TstHostileClients::weakTokenFilesAreRefused()
{
    QFETCH(QByteArray, token);
    QFETCH(int, mode);
    QFETCH(QString, reason);
    const QString file = ZotipsdProcess::writeTokenFile(m_folder->path(), token);
    QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
    const ZotipsdProcess::Result serve = ZotipsdProcess::run({"serve", "--listen", "127.0.0.1:0", "--admin-token-file", file, "--data-dir",
                                                              m_folder->filePath("data")});
    QCOMPARE(serve.exitCode, 2);
    QVERIFY2(serve.err.contains(reason.toUtf8()) && serve.err.contains("basenc --base64url"), serve.err.constData());

    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
    if (token == kToken) {
        m_tokenFile = file;
        QVERIFY(startServer());
    }
}

// A FIFO would block whoever opens it until a writer comes: at the start it is refused with the
// reason, and swapped in while the server runs it turns the admin off, while rotations are read
// again and a stop still ends the server.
void TstHostileClients::aTokenFileThatIsNoFileIsRefused()
{
    const QString fifo = m_folder->filePath("fifo");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QStringList serve{"serve", "--listen", "127.0.0.1:0", "--data-dir", m_folder->filePath("data"), "--admin-token-file"};
    const ZotipsdProcess::Result refused = ZotipsdProcess::run(serve + QStringList{fifo});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains("is not a regular file"), refused.err.constData());
    const ZotipsdProcess::Result folder = ZotipsdProcess::run(serve + QStringList{m_folder->path()});
    QCOMPARE(folder.exitCode, 2);
    QVERIFY2(folder.err.contains("is not a regular file"), folder.err.constData());

    QVERIFY(startServer());
    QVERIFY(::rename(QFile::encodeName(fifo).constData(), QFile::encodeName(m_tokenFile).constData()) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->output().contains("refuse every request: the admin token file " + m_tokenFile + " is not a regular file"),
                             10000);
    QCOMPARE(m_admin->get("/admin/tips").status, 401);
    const QByteArray next = "after-the-fifo-0123456789abcdefghijklm";
    QVERIFY(QFile::remove(m_tokenFile));
    ZotipsdProcess::writeTokenFile(m_folder->path(), next);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->output().contains("read a new admin token"), 10000);
    m_admin->setToken(next);
    QCOMPARE(m_admin->get("/admin/tips").status, 200);
    QCOMPARE(m_server->terminate(), 0);
}

// The query is kept byte for byte as it was sent, whatever bytes beyond ASCII it carries.
void TstHostileClients::aReportIsKeptAsItCame()
{
    QVERIFY(startServer());
    const QByteArray target = report("pop/channel_tips/door_1/1") + "&gse=jeu%20d%C3%A9s&gam=d\xc3\xa9s\xe4\xb8\xad";
    RawClient client(m_server->port());
    client.write(get(target));
    QCOMPARE(client.read().status, 200);
    QCOMPARE(m_server->terminate(), 0);

    QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "kept");
    database.setDatabaseName(m_folder->filePath("data/zotipsd.sqlite"));
    QVERIFY(database.open());
    QSqlQuery query(database);
    QVERIFY(query.exec("SELECT query FROM reports") && query.next());
    QCOMPARE(query.value(0).toString().toUtf8(), target.mid(target.indexOf('?') + 1));
    query = QSqlQuery();
    database.close();
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase("kept");
}

void TstHostileClients::aTipIsBoundWhereverItComesFrom_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<bool>("taken");
    QTest::newRow("a content at the bound of a text") << QString(8192, 'c') << QStringList() << true;
    QTest::newRow("a content a byte past it") << QString(8191, 'c') + QChar(0xe9) << QStringList() << false;
    QTest::newRow("a document of 70 KB") << QString() << QStringList(10, QString(7000, 't')) << false;
}

// The same bounds for a tip added through the admin API, the command line, an import and the
// console's composer.
void TstHostileClients::aTipIsBoundWhereverItComesFrom()
{
    QFETCH(QString, content);
    QFETCH(QStringList, types);
    QFETCH(bool, taken);
    QVERIFY(startServer());
    const auto document = [&](const char *number) {
        return QJsonDocument(QJsonObject{{"propertyTag", "big"}, {"propertyTagNum", number}, {"tipsContent", content},
                                         {"audience", QJsonObject{{"sonChannelTypes", QJsonArray::fromStringList(types)}}}})
            .toJson(QJsonDocument::Compact);
    };
    QCOMPARE(m_admin->post("/admin/tips", document("1")).status, taken ? 201 : 413);
    const QStringList storage{"--data-dir", m_folder->filePath("data")};
    const ZotipsdProcess::Result added = ZotipsdProcess::run(QStringList{"tip", "add", writeFile("tip.json", document("2"))} + storage);
    QVERIFY2(added.exitCode == (taken ? 0 : 1), added.err.constData());
    const ZotipsdProcess::Result imported = ZotipsdProcess::run(QStringList{"tip", "import", writeFile("tips.jsonl", document("3"))} + storage);
    QVERIFY2(imported.exitCode == (taken ? 0 : 1), imported.err.constData());
    QVERIFY(taken || imported.err.contains("line 1: "));

    HttpClient browser(m_server->url());
    QVERIFY(!browser.signIn(kToken).isEmpty());
    browser.setHeader("Origin", m_server->url().toUtf8());
    QUrlQuery form{{"propertyTag", "big"}, {"propertyTagNum", "4"}, {"tipsStyle", "1"}, {"users", "all"}, {"weight", "1"}, {"do", "save"}};
    form.addQueryItem("tipsContent", content);
    form.addQueryItem("sonChannelTypes", types.join(','));
    const HttpClient::Reply composed = postForm(browser, "/dashboard/tips", form);
    QCOMPARE(composed.status, taken ? 303 : 422);
    QVERIFY(taken || composed.body.contains("bytes"));
    QCOMPARE(m_admin->get("/admin/tips").json().array().size(), taken ? 4 : 0);
}

// A tip stored before the bounds held is still offered as it is, "zotipsd check" names it, the
// console flags it and will not save it unchanged, and it can still be disabled.
void TstHostileClients::aTipStoredPastItsBoundsIsServedListedAndFlagged()
{
    QVERIFY(startServer());
    QCOMPARE(m_server->terminate(), 0);
    const QString content(9000, 'c');
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "planted");
        database.setDatabaseName(m_folder->filePath("data/zotipsd.sqlite"));
        QVERIFY(database.open());
        QSqlQuery insert(database);
        QVERIFY(insert.prepare("INSERT INTO tips (document) VALUES (?)"));
        insert.addBindValue(QString::fromUtf8(QJsonDocument(QJsonObject{{"propertyTag", "old"}, {"propertyTagNum", "1"}, {"tipsStyle", 1},
                                                                        {"tipsContent", content}}).toJson(QJsonDocument::Compact)));
        QVERIFY(insert.exec());
        QVERIFY(insert.exec("UPDATE catalogue_revision SET revision = revision + 1"));
    }
    QSqlDatabase::removeDatabase("planted");

    const ZotipsdProcess::Result check = ZotipsdProcess::run({"check", "--data-dir", m_folder->filePath("data")});
    QCOMPARE(check.exitCode, 1);
    QVERIFY2(check.err.contains("tip 1 (old_1) is too large to be saved again: \\\"tipsContent\\\" holds 9000 bytes"), check.err.constData());

    QVERIFY(startServer());
    QCOMPARE(m_admin->get(QString::fromLatin1(kTips)).json()["data"]["tipsContent"].toString(), content);
    HttpClient browser(m_server->url());
    QVERIFY(!browser.signIn(kToken).isEmpty());
    browser.setHeader("Origin", m_server->url().toUtf8());
    QVERIFY(browser.get("/dashboard").body.contains("too large"));
    QVERIFY(browser.get("/dashboard/tips/1").body.contains("This tip is too large to be saved"));
    const QUrlQuery unchanged{{"propertyTag", "old"}, {"propertyTagNum", "1"}, {"tipsStyle", "1"}, {"tipsContent", content},
                              {"users", "all"}, {"weight", "1"}, {"enabled", "on"}, {"do", "save"}};
    QCOMPARE(postForm(browser, "/dashboard/tips/1", unchanged).status, 422);
    const QJsonObject stored = m_admin->get("/admin/tips").json()[0].toObject();
    QCOMPARE(m_admin->put("/admin/tips/1", QJsonDocument(stored).toJson()).status, 413);
    QCOMPARE(postForm(browser, "/dashboard/tips/1/disable", {}).status, 303);
    // The tips route takes the change once the store has read the catalogue again, right after the change.
    QTRY_COMPARE_WITH_TIMEOUT(m_admin->get(QString::fromLatin1(kTips)).json()["message"].toString(), QStringLiteral("no tip"), 5000);
}

// Another process holds the SQLite file's write lock: every route that needs the store answers 503
// by its deadline; connections that wait on such answers, pipelining more behind them, are made
// room with like idle ones, so a client of the tips is still served; and a stop ends the process.
void TstHostileClients::aStalledDatabaseHoldsNoAnswerPastItsDeadline()
{
    QVERIFY(startServer({"--max-connections", "20"}));
    const HttpClient::Reply image = m_admin->post("/admin/images?name=a.png", TestImage::encoded(Qt::red), "image/png");
    QCOMPARE(image.status, 201);
    const QByteArray imagePath = QUrl(image.json()["url"].toString()).path().toLatin1();
    HttpClient browser(m_server->url());
    const QByteArray session = browser.signIn(kToken);
    QVERIFY(!session.isEmpty());

    QSqlDatabase locker = QSqlDatabase::addDatabase("QSQLITE", "locker");
    locker.setDatabaseName(m_folder->filePath("data/zotipsd.sqlite"));
    QVERIFY(locker.open());
    QSqlQuery(locker).exec("BEGIN IMMEDIATE");
    const auto unlock = qScopeGuard([&locker] {
        locker.rollback();
        locker.close();
        locker = QSqlDatabase();
        QSqlDatabase::removeDatabase("locker");
    });
    // A report finds the lock: its commit waits out the file's busy time-out, and every later
    // call to the store waits it out again to reconnect.
    RawClient reporter(m_server->port());
    reporter.write(get(report("pop/channel_tips/stalled_1/1")));
    QCOMPARE(reporter.read(20000).status, 503);

    // Each is answered by its own deadline, not after the others' turns with the store; the wait
    // is three deadlines, for a loaded machine.
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (const QByteArray &target : {QByteArray("/admin/tips"), QByteArray("/admin/figures?tag=a&num=1"), QByteArray("/dashboard"),
                                     QByteArray("/dashboard/tips/new"), imagePath, imagePath}) {
        waiting.push_back(std::make_unique<RawClient>(m_server->port()));
        waiting.back()->write("GET " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\nCookie: " + session
                              + "\r\n\r\n");
    }
    const QDeadlineTimer threeDeadlines(15000);
    QList<RawClient::Answer> answers;
    for (const auto &client : waiting)
        answers.append(client->read(int(std::max<qint64>(1, threeDeadlines.remainingTime()))));
    QList<int> statuses;
    for (const RawClient::Answer &answer : answers)
        statuses.append(answer.status);
    QCOMPARE(statuses, QList<int>(waiting.size(), 503));
    for (const RawClient::Answer &answer : answers)
        QCOMPARE(answer.header("Retry-After"), QByteArray("5"));

    std::vector<std::unique_ptr<RawClient>> pipelines;
    for (int i = 0; i < 20; ++i) {
        pipelines.push_back(std::make_unique<RawClient>(m_server->port()));
        pipelines.back()->write(get(imagePath).repeated(20));
    }
    RawClient tips(m_server->port());
    tips.write(get(kTips));
    QCOMPARE(tips.read(20000).status, 200);

    QVERIFY(m_server->terminate() != -1);
}

void TstHostileClients::aPictureMayCostAClientOnlySoMuch_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("scans");
    QTest::addColumn<int>("status");
    QTest::newRow("2048 x 2048, 32 scans") << QSize(2048, 2048) << 32 << 201;
    QTest::newRow("2048 x 2048, 33 scans") << QSize(2048, 2048) << 33 << 400;
    QTest::newRow("256 x 256, 2,048 scans") << QSize(256, 256) << 2048 << 201;
    QTest::newRow("256 x 256, 2,049 scans") << QSize(256, 256) << 2049 << 400;
    QTest::newRow("16 x 16 counts as 256 x 256") << QSize(16, 16) << 2049 << 400;
}

// A progressive JPEG's decoder walks the whole picture again for every scan: the scans a picture
// may have shrink as its pixels grow, and one past them is refused before anything decodes it.
void TstHostileClients::aPictureMayCostAClientOnlySoMuch()
{
    QFETCH(QSize, size);
    QFETCH(int, scans);
    QFETCH(int, status);
    QVERIFY(startServer());
    const HttpClient::Reply upload = m_admin->post("/admin/images?name=scans.jpg", TestImage::progressiveJpeg(size, scans), "image/jpeg");
    QCOMPARE(upload.status, status);
    if (status == 400)
        QVERIFY2(upload.json()["error"].toString().contains("too long to decode"), upload.body.constData());
}

// A picture stored before its check held, of 5,000 scans (7 s of Qt's decoding at 2048 x 2048):
// checked once, at the start, and flagged by the log, zotipsd check and the tip's pages; still
// served as it is; and no page decodes it again, so neither the pages nor the reports beside them
// wait for it. Sent now, it is refused without holding a report back.
void TstHostileClients::aStoredPictureBombIsCheckedOnceAndFlagged()
{
    QVERIFY(startServer());
    QCOMPARE(m_server->terminate(), 0);
    const QByteArray bomb = TestImage::progressiveJpeg(QSize(2048, 2048), 5000);
    const QString name = QStringLiteral("bomb-0123456789abcdef.jpg");
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "planted");
        database.setDatabaseName(m_folder->filePath("data/zotipsd.sqlite"));
        QVERIFY(database.open());
        QSqlQuery insert(database);
        QVERIFY(insert.prepare("INSERT INTO images (name, content_type, bytes) VALUES (?, 'image/jpeg', ?)"));
        insert.addBindValue(name);
        insert.addBindValue(bomb);
        QVERIFY(insert.exec());
        QVERIFY(insert.prepare("INSERT INTO tips (document) VALUES (?)"));
        insert.addBindValue(QString::fromUtf8(QJsonDocument(QJsonObject{{"propertyTag", "bomb"}, {"propertyTagNum", "1"}, {"tipsStyle", 1},
                                                                        {"tipsContent", "c"}, {"picUrl", "http://tips.example/img/" + name}})
                                                  .toJson(QJsonDocument::Compact)));
        QVERIFY(insert.exec());
        QVERIFY(insert.exec("UPDATE catalogue_revision SET revision = revision + 1"));
    }
    QSqlDatabase::removeDatabase("planted");

    const ZotipsdProcess::Result check = ZotipsdProcess::run({"check", "--data-dir", m_folder->filePath("data")});
    QCOMPARE(check.exitCode, 1);
    QVERIFY2(check.err.contains("image " + name.toUtf8() + " is refused as a picture"), check.err.constData());

    QVERIFY(startServer());
    QTRY_VERIFY_WITH_TIMEOUT(m_server->output().contains("the stored image " + name + " is refused as a picture"), 5000);
    HttpClient browser(m_server->url());
    QVERIFY(!browser.signIn(kToken).isEmpty());
    for (int view = 0; view < 2; ++view) {
        const HttpClient::Reply page = browser.get("/dashboard/tips/1");
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("The picture of this tip is refused"));
        const HttpClient::Reply edit = browser.get("/dashboard/tips/1/edit");
        QCOMPARE(edit.status, 200);
        QVERIFY(edit.body.contains("The stored picture is refused"));
    }
    const HttpClient::Reply served = m_admin->get("/img/" + name);
    QCOMPARE(served.status, 200);
    QCOMPARE(served.body, bomb);

    RawClient uploader(m_server->port());
    uploader.write("POST /admin/images?name=again.jpg HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\nContent-Length: "
                   + QByteArray::number(bomb.size()) + "\r\n\r\n" + bomb);
    QCOMPARE(m_admin->get(QString::fromLatin1(report("pop/channel_tips/bomb_1/1"))).status, 200);
    QCOMPARE(uploader.read().status, 400);
}

// Bodies that trickle a byte a second (16,000 bytes would take 4.4 hours) are closed once the
// grace of 10 s has passed, while one that comes at 10 KB/s goes in whole; a GET whose body never
// comes is answered at once, and its connection closed after the answer.
void TstHostileClients::aTrickledBodyIsClosedAfterItsGrace()
{
    QVERIFY(startServer());
    const QByteArray post = "POST /admin/tips HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\nContent-Length: ";
    std::vector<std::unique_ptr<RawClient>> trickling;
    for (int i = 0; i < 3; ++i) {
        trickling.push_back(std::make_unique<RawClient>(m_server->port()));
        trickling.back()->write(post + "16000\r\n\r\n");
    }
    const QByteArray steadyBody = tipOfSize(60000);
    RawClient steady(m_server->port());
    steady.write(post + QByteArray::number(steadyBody.size()) + "\r\n\r\n");

    RawClient getWithBody(m_server->port());
    getWithBody.write("GET " + kTips + " HTTP/1.1\r\nHost: x\r\nContent-Length: 16000\r\n\r\n");
    QCOMPARE(getWithBody.read(5000).status, 200);
    getWithBody.write(get(kTips));
    QCOMPARE(getWithBody.read(5000).status, 0);

    const auto anyOpen = [&trickling] {
        return std::any_of(trickling.begin(), trickling.end(), [](const auto &client) { return client->isConnected(); });
    };
    for (int second = 0; second < 25 && anyOpen(); ++second) {
        for (const auto &client : trickling) {
            if (client->isConnected())
                client->write("x");
        }
        if (second < 6)
            steady.write(steadyBody.mid(second * 10000, 10000));
        QTest::qWait(1000);
    }
    QVERIFY(!anyOpen());
    QCOMPARE(steady.read(5000).status, 201);
}

// Connections in the middle of a body that does not come count as idle near the connection limit:
// a client with a whole request is served while they fill the server.
void TstHostileClients::slowBodiesMakeRoomLikeIdleConnections()
{
    QVERIFY(startServer({"--max-connections", "20"}));
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<RawClient>(m_server->port()));
        slow.back()->write("POST /admin/tips HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken + "\r\nContent-Length: 16000\r\n\r\n{");
    }
    QTest::qWait(500);
    RawClient tips(m_server->port());
    tips.write(get(kTips));
    QCOMPARE(tips.read(5000).status, 200);
}

// Past the 64 MiB the images keep in memory, 100 clients that ask for one image of 4 MB and do
// not read share one copy of it, rather than holding one each (400 MB); the copy goes with the image.
void TstHostileClients::anImagePastTheCacheIsHeldOnceForAllItsAnswers()
{
    QVERIFY(startServer());
    QByteArray path;
    for (int i = 0; i < 17; ++i) {
        const HttpClient::Reply stored
            = m_admin->post("/admin/images?name=big.bmp", TestImage::encoded(QColor(i, 0, 0), QSize(1150, 1150), "BMP"), "image/bmp");
        QCOMPARE(stored.status, 201);
        path = QUrl(stored.json()["url"].toString()).path().toLatin1();
        QVERIFY2(m_admin->get(QString::fromLatin1(path)).status == 200, qPrintable(QString::number(i) + m_server->output()));
    }
    const qint64 before = m_server->residentKib();
    const std::vector<std::unique_ptr<RawClient>> readers = stalledReaders(m_server->port(), get(path), 100);
    QVERIFY(!readers.empty());
    const qint64 peak = peakResidentKib(*m_server);
    QVERIFY2(peak > 0 && peak - before < 100 * 1024, qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(peak)));
    // Deleted while those answers still send it, it is not found by the next one.
    QCOMPARE(m_admin->remove(QString::fromLatin1(path).replace("/img/", "/admin/images/")).status, 200);
    QCOMPARE(m_admin->get(QString::fromLatin1(path)).status, 404);
}

// Clients that connect and say nothing, from many addresses, up to the limit: the ones that waited
// longest make room, so a client with a request is served at once; one address alone cannot take
// more than its share.
void TstHostileClients::idleConnectionsDoNotLockOthersOut()
{
    QVERIFY(startServer({"--max-connections", "100", "--max-connections-per-address", "40"}));
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 110; ++i)
        idle.push_back(std::make_unique<RawClient>(m_server->port(), QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 3))));
    RawClient normal(m_server->port());
    normal.write(get(kTips));
    QCOMPARE(normal.read(5000).status, 200);

    // A fourth address's 41st connection is closed without an answer; its first 40 are held.
    std::vector<std::unique_ptr<RawClient>> greedy;
    for (int i = 0; i < 41; ++i)
        greedy.push_back(std::make_unique<RawClient>(m_server->port(), QHostAddress("127.0.0.9")));
    greedy.back()->write(get(kTips));
    QCOMPARE(greedy.back()->read(5000).status, 0);
}

void TstHostileClients::keptConnectionsAreServedTogether_data()
{
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("asking");
    // An event loop that takes ready connections in batches may wait for more once a batch is
    // exactly full, with the ready ones unserved until the idle timeout.
    QTest::newRow("256 asking at once") << 256 << 1 << 256;
    QTest::newRow("512 asking at once") << 512 << 2 << 512;
    QTest::newRow("2,000 kept, one asking") << 2000 << 20 << 1;
}

// Connections kept open between requests, as desktop clients keep theirs: those that ask together
// are all answered well within the idle timeout, a new client is served beside them, and none of
// the others was dropped meanwhile.
void TstHostileClients::keptConnectionsAreServedTogether()
{
    QFETCH(int, kept);
    QFETCH(int, addresses);
    QFETCH(int, asking);
    QVERIFY(startServer({"--max-connections", "5000"}));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kept; ++i) {
        clients.push_back(std::make_unique<RawClient>(m_server->port(), QHostAddress(QStringLiteral("127.0.1.%1").arg(1 + i % addresses))));
        clients.back()->write(get(kTips));
        QCOMPARE(clients.back()->read(5000).status, 200);
    }
    for (int i = 0; i < asking; ++i)
        clients[size_t(i)]->write(get(kTips));
    for (int i = 0; i < asking; ++i)
        QCOMPARE(clients[size_t(i)]->read(5000).status, 200);

    RawClient newcomer(m_server->port());
    newcomer.write(get(kTips));
    QCOMPARE(newcomer.read(5000).status, 200);
    for (size_t i = size_t(asking); i < clients.size(); ++i)
        clients[i]->write(get(kTips));
    for (size_t i = size_t(asking); i < clients.size(); ++i)
        QCOMPARE(clients[i]->read(5000).status, 200);
}

void TstHostileClients::thePerAddressCapCountsOpenConnections_data()
{
    QTest::addColumn<QHostAddress>("from");
    QTest::addColumn<bool>("keptOpen");
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("lastServed");
    QTest::newRow("one after another, each closed") << QHostAddress("127.0.0.1") << false << 40 << true;
    QTest::newRow("past the cap, naming other clients") << QHostAddress("127.0.0.1") << true << 5 << false;
    QTest::newRow("a trusted proxy past the cap") << QHostAddress("127.0.0.5") << true << 5 << true;
}

// With a cap of 4 connections per address, connections from one address each ask for tips with
// an X-Forwarded-For of their own; all but the last are served.
void TstHostileClients::thePerAddressCapCountsOpenConnections()
{
    QFETCH(QHostAddress, from);
    QFETCH(bool, keptOpen);
    QFETCH(int, connections);
    QFETCH(bool, lastServed);
    QVERIFY(startServer({"--max-connections-per-address", "4", "--trusted-proxy", "127.0.0.5"}));
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < connections; ++i) {
        auto client = std::make_unique<RawClient>(m_server->port(), from);
        client->write("GET " + kTips + " HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 10.0.0." + QByteArray::number(i) + "\r\n\r\n");
        const int status = client->read(5000).status;
        QCOMPARE(status, i + 1 < connections || lastServed ? 200 : 0);
        if (keptOpen)
            open.push_back(std::move(client));
    }
}

// A changed token file ends the old token and every session it opened within seconds, SIGHUP
// reads it at once and leaves the server running, and signing out ends the browser's session.
void TstHostileClients::aNewTokenEndsTheOldOneAndItsSessions()
{
    QVERIFY(startServer());
    HttpClient browser(m_server->url());
    const QByteArray session = browser.signIn(kToken);
    QVERIFY(!session.isEmpty());

    const QByteArray next = "next-token-0123456789abcdefghijklmnopq";
    ZotipsdProcess::writeTokenFile(m_folder->path(), next);
    QTRY_COMPARE_WITH_TIMEOUT(m_admin->get("/admin/tips").status, 401, 10000);
    HttpClient fresh(m_server->url());
    fresh.setToken(next);
    QCOMPARE(fresh.get("/admin/tips").status, 200);
    HttpClient oldCookie(m_server->url());
    oldCookie.setHeader("Cookie", session);
    QVERIFY(!oldCookie.get("/dashboard").body.contains("<h1>Tips</h1>"));

    const QByteArray third = "third-token-0123456789abcdefghijklmnop";
    ZotipsdProcess::writeTokenFile(m_folder->path(), third);
    QVERIFY(::kill(pid_t(m_server->pid()), SIGHUP) == 0);
    fresh.setToken(third);
    QTRY_COMPARE_WITH_TIMEOUT(fresh.get("/admin/tips").status, 200, 10000);
    QVERIFY(m_server->isRunning());

    HttpClient signedIn(m_server->url());
    const QByteArray thirdSession = signedIn.signIn(third);
    QVERIFY(!thirdSession.isEmpty());
    const QByteArray page = signedIn.get("/dashboard").body;
    const QString formToken = QRegularExpression(QStringLiteral("name=\"form_token\" value=\"([0-9a-f]+)\"")).match(QString::fromUtf8(page)).captured(1);
    QVERIFY(!formToken.isEmpty());
    signedIn.setHeader("Origin", m_server->url().toUtf8());
    const HttpClient::Reply out = signedIn.post("/dashboard/logout", "form_token=" + formToken.toLatin1(), "application/x-www-form-urlencoded");
    QCOMPARE(out.status, 200);
    QVERIFY(out.header("Set-Cookie").startsWith("zotipsd_session=;"));
    QVERIFY(out.header("Set-Cookie").contains("Max-Age=0"));
    QVERIFY(out.body.contains("this browser's session has ended, on every server"));
    // A browser that kept the cookie all the same is not signed in with it.
    HttpClient kept(m_server->url());
    kept.setHeader("Cookie", thirdSession);
    QVERIFY(!kept.get("/dashboard").body.contains("<h1>Tips</h1>"));
}

QTEST_GUILESS_MAIN(TstHostileClients)
#include "tst_hostileclients.moc"
