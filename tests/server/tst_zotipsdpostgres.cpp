/*
 * Runs zotipsd processes against a real PostgreSQL: two servers on one database, then one server
 * whose database stops and comes back. The database and the token file are made once and shared by
 * both tests, so what the first test stores is still there in the second. Reports go in as plain
 * GET requests, and the totals are read back through the admin figures to show what was kept.
 */
#include "httpclient.h"
#include "postgresserver.h"
#include "zotipsdprocess.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kToken = "pg-token-0123456789abcdefghijklmnop";

// The eid reads kind/channel_tips/tag_number/1. session_id stays empty, so these reports raise
// pops and clicks but no session, which is why sessions is 0 in the expected figures.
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

private:
    PostgresServer m_postgres;
    QTemporaryDir m_folder;
    QString m_tokenFile;
};

void TstZotipsdPostgres::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, which could do nothing without the
    // database.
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
    const HttpClient::Reply image = one.post("/admin/images?name=shared.png", "\x89PNG shared", "image/png");
    QCOMPARE(image.status, 201);
    // The other server reads the catalogue again within its refresh interval of 1 s.
    QTRY_COMPARE_WITH_TIMEOUT(two.get("/tipsConf/getTipsInfo.do?zouid=5").json()["data"]["tipsContent"].toString(),
                              QStringLiteral("one catalogue"), 5000);
    // The address is absolute on the first server. Without its base, the remaining path can be
    // asked of the second one.
    const QString imagePath = image.json()["url"].toString().mid(one.base().size());
    QCOMPARE(two.get(imagePath).body, QByteArray("\x89PNG shared"));

    // 25 rounds with one pop to each server make the 50 expected below. Both servers must report
    // the same total, whichever of them took the report.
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
    // The tip shared_1 of the previous test is still in the catalogue. Priority 9 sets this one
    // apart from it, as the check during the outage expects steady to be the tip offered.
    QCOMPARE(client.post("/admin/tips", R"({"propertyTag":"steady","propertyTagNum":"1","priority":9})").status, 201);
    QCOMPARE(client.get(eventReport("pop/channel_tips/steady_1/1")).status, 200);

    m_postgres.stop();
    // Reports fail cleanly and are not claimed; the catalogue read last is still offered.
    QCOMPARE(client.get(eventReport("pop/channel_tips/steady_1/1")).status, 503);
    QCOMPARE(client.get("/admin/figures?tag=steady&num=1").status, 503);
    QTRY_COMPARE(client.get("/tipsConf/getTipsInfo.do?zouid=5").json()["data"]["propertyTag"].toString(), QStringLiteral("steady"));

    QVERIFY2(m_postgres.start(), qPrintable(m_postgres.error()));
    // Until the store has reconnected, reports are refused, never half kept.
    int refused = 0;
    QDeadlineTimer deadline(15000);
    int status = 0;
    // Ends with the first 200 or after 15 s. Whatever comes before must be a 503, and the report
    // answered 200 is itself a pop that counts.
    while ((status = client.get(eventReport("pop/channel_tips/steady_1/1")).status) != 200 && !deadline.hasExpired()) {
        QCOMPARE(status, 503);
        ++refused;
        QTest::qWait(100);
    }
    QCOMPARE(status, 200);
    // 2 is the pop before the stop and the one that ended the loop. The reports answered 503 must
    // have added nothing.
    QCOMPARE(client.get("/admin/figures?tag=steady&num=1").json()["pop"].toInt(), 2);
}

QTEST_GUILESS_MAIN(TstZotipsdPostgres)
#include "tst_zotipsdpostgres.moc"
