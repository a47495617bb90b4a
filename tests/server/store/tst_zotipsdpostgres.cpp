// SPDX-License-Identifier: Apache-2.0
#include "httpclient.h"
#include "postgresserver.h"
#include "testimage.h"
#include "zotipsdprocess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <csignal>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kToken = "pg-token-0123456789abcdefghijklmnop";

QString eventReport(const QString &eid)
{
    return QStringLiteral("/data.do?act=/event&dty=pas&pro=zogame&session_id=&eid=%1&gam=default&gse=default&ati=20260101120000").arg(eid);
}

} // namespace

// zotipsd processes on a real PostgreSQL that the test starts itself.
class TstZotipsdPostgres : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void twoServersShareOneDatabase();
    void serverRidesOutADatabaseRestart();
    void aDatabaseAwayAtStartIsWaitedFor();
    void aStalledDatabaseIsAnswered503WhileTipsAreServed();

private:
    PostgresServer m_postgres;
    QTemporaryDir m_folder;
    QString m_tokenFile;
};

void TstZotipsdPostgres::initTestCase()
{
    QVERIFY2(m_postgres.start(), qPrintable(m_postgres.error()));
    m_tokenFile = ZotipsdProcess::writeTokenFile(m_folder.path(), kToken);
}

void TstZotipsdPostgres::twoServersShareOneDatabase()
{
    // Both start at once on an empty database: one migrates, the other waits for it.
    ZotipsdProcess first;
    ZotipsdProcess second;
    const QStringList storage{"--database", m_postgres.databaseUrl()};
    QVERIFY2(first.start(storage, m_tokenFile), qPrintable(first.output()));
    QVERIFY2(second.start(storage, m_tokenFile), qPrintable(second.output()));
    HttpClient one(first.url());
    HttpClient two(second.url());
    one.setToken(kToken);
    two.setToken(kToken);

    QCOMPARE(one.post("/admin/tips", R"({"propertyTag":"shared","propertyTagNum":"1","tipsContent":"one catalogue"})").status, 201);
    const HttpClient::Reply image = one.post("/admin/images?name=shared.png", TestImage::encoded(Qt::magenta), "image/png");
    QCOMPARE(image.status, 201);
    // The other server reads the catalogue again within its refresh interval of 1 s.
    QTRY_COMPARE_WITH_TIMEOUT(two.get("/tipsConf/getTipsInfo.do?zouid=5").json()["data"]["tipsContent"].toString(),
                              QStringLiteral("one catalogue"), 5000);
    const QString imagePath = image.json()["url"].toString().mid(one.base().size());
    QCOMPARE(two.get(imagePath).body, TestImage::encoded(Qt::magenta));

    for (int i = 0; i < 25; ++i) {
        QCOMPARE(one.get(eventReport("pop/channel_tips/shared_1/1")).status, 200);
        QCOMPARE(two.get(eventReport("pop/channel_tips/shared_1/1")).status, 200);
    }
    QCOMPARE(two.get(eventReport("click/channel_tips/shared_1/1")).status, 200);
    const QJsonObject expected{{"pop", 50}, {"click", 1}, {"close", 0}, {"disappear", 0}, {"sessions", 0}};
    QCOMPARE(one.get("/admin/figures?tag=shared&num=1").json().object(), expected);
    QCOMPARE(two.get("/admin/figures?tag=shared&num=1").json().object(), expected);
    QCOMPARE(two.get("/admin/tips").json().array().size(), 1);
}

void TstZotipsdPostgres::serverRidesOutADatabaseRestart()
{
    ZotipsdProcess server;
    QVERIFY2(server.start({"--database", m_postgres.databaseUrl()}, m_tokenFile), qPrintable(server.output()));
    HttpClient client(server.url());
    client.setToken(kToken);
    QCOMPARE(client.post("/admin/tips", R"({"propertyTag":"steady","propertyTagNum":"1","priority":9})").status, 201);
    QCOMPARE(client.get(eventReport("pop/channel_tips/steady_1/1")).status, 200);
    QCOMPARE(client.get("/readyz").status, 200);

    m_postgres.stop();
    // Reports fail cleanly and are not claimed; the catalogue read last is still offered, and the
    // server says it is not ready.
    QCOMPARE(client.get(eventReport("pop/channel_tips/steady_1/1")).status, 503);
    QTRY_COMPARE(client.get("/readyz").status, 503);
    QVERIFY(client.get("/readyz").body.startsWith("not ready: the database"));
    QCOMPARE(client.get("/admin/figures?tag=steady&num=1").status, 503);
    QTRY_COMPARE(client.get("/tipsConf/getTipsInfo.do?zouid=5").json()["data"]["propertyTag"].toString(), QStringLiteral("steady"));

    QVERIFY2(m_postgres.start(), qPrintable(m_postgres.error()));
    // Until the store has reconnected, reports are refused, never half kept.
    int refused = 0;
    QDeadlineTimer deadline(15000);
    int status = 0;
    while ((status = client.get(eventReport("pop/channel_tips/steady_1/1")).status) != 200 && !deadline.hasExpired()) {
        QCOMPARE(status, 503);
        ++refused;
        QTest::qWait(100);
    }
    QCOMPARE(status, 200);
    QCOMPARE(client.get("/admin/figures?tag=steady&num=1").json()["pop"].toInt(), 2);
    QTRY_COMPARE(client.get("/readyz").status, 200);
}

void TstZotipsdPostgres::aDatabaseAwayAtStartIsWaitedFor()
{
    PostgresServer later;
    QVERIFY2(later.start(), qPrintable(later.error()));
    later.stop();
    ZotipsdProcess server;
    QVERIFY2(server.start({"--database", later.databaseUrl()}, m_tokenFile), qPrintable(server.output()));
    QVERIFY2(server.output().contains("trying again"), qPrintable(server.output()));
    HttpClient client(server.url());
    QCOMPARE(client.get(eventReport("pop/channel_tips/later_1/1")).status, 503);
    client.setToken(kToken);
    QCOMPARE(client.get("/readyz").status, 503);

    QVERIFY2(later.start(), qPrintable(later.error()));
    // The pauses between tries grow from a quarter of a second; the fifth try comes within 8 s.
    // Until then every report is refused, none kept.
    int status = 0;
    const QDeadlineTimer deadline(15000);
    while ((status = client.get(eventReport("pop/channel_tips/later_1/1")).status) != 200 && !deadline.hasExpired()) {
        QCOMPARE(status, 503);
        QTest::qWait(100);
    }
    QCOMPARE(status, 200);
    QCOMPARE(client.get("/admin/figures?tag=later&num=1").json()["pop"].toInt(), 1);
}

// The server's own backends are stopped, as a stalled disk or host would stop them: a report is
// answered 503 within the store's deadline of 5 s, and tips are still answered from memory.
void TstZotipsdPostgres::aStalledDatabaseIsAnswered503WhileTipsAreServed()
{
    ZotipsdProcess server;
    QVERIFY2(server.start({"--database", m_postgres.databaseUrl()}, m_tokenFile), qPrintable(server.output()));
    HttpClient client(server.url());
    client.setToken(kToken);
    QCOMPARE(client.post("/admin/tips", R"({"propertyTag":"stall","propertyTagNum":"1","priority":50})").status, 201);
    QTRY_COMPARE(client.get("/tipsConf/getTipsInfo.do?zouid=3").json()["data"]["propertyTag"].toString(), QStringLiteral("stall"));
    QCOMPARE(client.get(eventReport("pop/channel_tips/stall_1/1")).status, 200);

    QProcess psql;
    psql.start("/usr/lib/postgresql/15/bin/psql", {m_postgres.databaseUrl(), "-Atc",
                                                   "SELECT pid FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> pg_backend_pid()"});
    QVERIFY(psql.waitForFinished(10000));
    QList<pid_t> backends;
    for (const QByteArray &line : psql.readAllStandardOutput().split('\n')) {
        if (line.toInt() > 0)
            backends.append(line.toInt());
    }
    QVERIFY(!backends.isEmpty());
    auto resume = qScopeGuard([&backends] {
        for (const pid_t pid : backends)
            ::kill(pid, SIGCONT);
    });
    for (const pid_t pid : backends)
        QCOMPARE(::kill(pid, SIGSTOP), 0);

    QElapsedTimer answered;
    answered.start();
    QCOMPARE(client.get(eventReport("pop/channel_tips/stall_1/1")).status, 503);
    qInfo("503 after %lld ms", answered.elapsed());
    QCOMPARE(client.get("/tipsConf/getTipsInfo.do?zouid=3").json()["data"]["propertyTag"].toString(), QStringLiteral("stall"));
    QCOMPARE(client.get("/readyz").status, 503);
    for (const pid_t pid : backends)
        ::kill(pid, SIGCONT);
    resume.dismiss();
    QTRY_COMPARE_WITH_TIMEOUT(client.get(eventReport("pop/channel_tips/stall_1/1")).status, 200, 15000);
}

QTEST_GUILESS_MAIN(TstZotipsdPostgres)
#include "tst_zotipsdpostgres.moc"
