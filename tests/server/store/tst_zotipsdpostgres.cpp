// SPDX-License-Identifier: Apache-2.0
#include "httpclient.h"
#include "postgresserver.h"
#include "spreadload.h"
#include "testimage.h"
#include "zotipsdprocess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <csignal>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <array>

namespace {

const QByteArray kToken = "pg-token-0123456789abcdefghijklmnop";

const QString kFakeTime = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1");

QString eventReport(const QString &eid, const QString &session = {})
{
    return QStringLiteral("/data.do?act=/event&dty=pas&pro=zogame&session_id=%2&eid=%1&gam=default&gse=default&ati=20260101120000").arg(eid, session);
}

// The rows psql prints for one statement, a line each with the columns apart by "|"; the output
// and errors as the first row when it failed.
QStringList psql(const QString &databaseUrl, const QString &statement)
{
    QProcess process;
    process.start("/usr/lib/postgresql/15/bin/psql", {databaseUrl, "-q", "-v", "ON_ERROR_STOP=1", "-Atc", statement});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {QStringLiteral("psql failed: ") + QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
    return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QString dayAfter(const QString &day, int days)
{
    return QDate::fromString(day, "yyyyMMdd").addDays(days).toString("yyyyMMdd");
}

// The seconds to add to the real clock for it to show `clock` at UTC+8 on day (eight digits).
qint64 offsetTo(const QString &day, QTime clock)
{
    const QDateTime at(QDate::fromString(day, "yyyyMMdd"), clock, QTimeZone(8 * 3600));
    return at.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch();
}

// Reports each in a session of its own, several in flight, until stopped: which sessions were
// answered 200, and how many reports were answered otherwise.
class ReportLoad : public QObject
{
public:
    void start(const QString &url)
    {
        m_url = url;
        for (int i = 0; i < 8; ++i)
            sendOne();
    }
    // Waits for the reports in flight.
    void stop()
    {
        m_stopping = true;
        QTRY_COMPARE_WITH_TIMEOUT(m_inFlight, 0, 15000);
    }
    const QSet<QString> &answered200() const { return m_answered200; }
    qint64 refused() const { return m_refused; }

private:
    void sendOne()
    {
        const QString session = QStringLiteral("%1").arg(++m_sent, 32, 16, QChar('0'));
        QNetworkReply *reply = m_network.get(QNetworkRequest(QUrl(m_url + eventReport("pop/channel_tips/failover_1/1", session))));
        ++m_inFlight;
        connect(reply, &QNetworkReply::finished, this, [this, reply, session] {
            --m_inFlight;
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
                m_answered200.insert(session);
            else
                ++m_refused;
            reply->deleteLater();
            if (!m_stopping)
                sendOne();
        });
    }

    QNetworkAccessManager m_network;
    QString m_url;
    qint64 m_sent = 0;
    int m_inFlight = 0;
    bool m_stopping = false;
    QSet<QString> m_answered200;
    qint64 m_refused = 0;
};

// The reports counted in the figures of TAG1 to TAG20 over all days.
qint64 countedReports(HttpClient &client, const QString &tag)
{
    qint64 counted = 0;
    for (int tip = 1; tip <= 20; ++tip) {
        const QJsonObject figures = client.get(QStringLiteral("/admin/figures?tag=%1%2&num=1").arg(tag).arg(tip)).json().object();
        for (const char *action : {"pop", "click", "close", "disappear"})
            counted += figures[action].toInteger();
    }
    return counted;
}

// The tips and days whose raw reports the figures do not count exactly, sessions included.
QStringList figuresApartFromRawReports(const QString &databaseUrl)
{
    return psql(databaseUrl, "WITH raw AS (SELECT tag, num, day, COUNT(*) AS n, COUNT(DISTINCT session_id) AS sessions FROM reports "
                             "WHERE kind = 'event' GROUP BY tag, num, day) "
                             "SELECT raw.tag, raw.day, raw.n, raw.sessions, kept.pop + kept.click + kept.close + kept.disappear, kept.sessions "
                             "FROM raw LEFT JOIN tip_day_totals AS kept USING (tag, num, day) "
                             "WHERE kept.pop + kept.click + kept.close + kept.disappear IS DISTINCT FROM raw.n "
                             "OR kept.sessions IS DISTINCT FROM raw.sessions");
}

// The partitions of the reports, by name.
QStringList reportPartitions(const QString &databaseUrl)
{
    return psql(databaseUrl, "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                             "WHERE i.inhparent = 'reports'::regclass ORDER BY 1");
}

} // namespace

// zotipsd processes on a real PostgreSQL that the test starts itself.
class TstZotipsdPostgres : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void twoServersShareOneDatabase();
    void changesOnTwoServersAtOnceMakeOneAuditChain();
    void signInFailuresAndApiTokensAreTheDatabases();
    void serverRidesOutADatabaseRestart();
    void aDatabaseAwayAtStartIsWaitedFor();
    void aStalledDatabaseIsAnswered503WhileTipsAreServed();
    void fourServersOnSpreadReportsAcrossAMidnightNeverDeadlock();
    void aServerKilledUnderLoadLosesNoAnsweredReport();
    void aRollingUpgradeFromThePreviousReleaseLosesNoReport();
    void aServerOlderThanItsDatabaseRefusesToStart();
    void aCommitItsStandbyDidNotConfirmIsRefused();
    void aPromotedStandbyTakesOverWithNoReportAnswered200Lost();

private:
    // A database of the test's own on the suite's server: its address.
    QString newDatabase(const QString &name);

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
    const QJsonObject expected{{"pop", 50}, {"click", 1}, {"close", 0}, {"disappear", 0}, {"sessions", 0},
                               {"sessionsFirstDay", QJsonValue()}, {"sessionsLastDay", QJsonValue()}};
    QCOMPARE(one.get("/admin/figures?tag=shared&num=1").json().object(), expected);
    QCOMPARE(two.get("/admin/figures?tag=shared&num=1").json().object(), expected);
    QCOMPARE(two.get("/admin/tips").json().array().size(), 1);
}

// Each append takes its turn on the chain's end, so entries made on two servers at the same moment
// still link one to the next.
void TstZotipsdPostgres::changesOnTwoServersAtOnceMakeOneAuditChain()
{
    ZotipsdProcess first;
    ZotipsdProcess second;
    const QStringList storage{"--database", m_postgres.databaseUrl()};
    QVERIFY2(first.start(storage, m_tokenFile), qPrintable(first.output()));
    QVERIFY2(second.start(storage, m_tokenFile), qPrintable(second.output()));
    QNetworkAccessManager network;
    QList<QNetworkReply *> replies;
    for (int i = 0; i < 40; ++i) {
        QNetworkRequest request(QUrl((i % 2 ? first : second).url() + "/admin/tips"));
        request.setRawHeader("Authorization", "Bearer " + kToken);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        replies.append(network.post(request, QStringLiteral(R"({"propertyTag":"racing","propertyTagNum":"%1"})").arg(i).toUtf8()));
    }
    for (QNetworkReply *reply : replies) {
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        reply->deleteLater();
    }
    const ZotipsdProcess::Result verified = ZotipsdProcess::run(QStringList{"audit", "--verify"} + storage);
    QVERIFY2(verified.exitCode == 0, verified.err.constData());
    QVERIFY(QJsonDocument::fromJson(verified.out)["entries"].toInt() >= 40);
}

// Five wrong passwords on each server make the name's ten; a token made by the command line
// works on both servers and stops on both once revoked.
void TstZotipsdPostgres::signInFailuresAndApiTokensAreTheDatabases()
{
    const QStringList storage{"--database", m_postgres.databaseUrl()};
    QCOMPARE(ZotipsdProcess::run(QStringList{"user", "add", "pat", "--role", "editor"} + storage, "ten or more characters\n").exitCode, 0);
    const ZotipsdProcess::Result made = ZotipsdProcess::run(QStringList{"token", "add", "pat", "ci"} + storage);
    QCOMPARE(made.exitCode, 0);
    const QJsonObject token = QJsonDocument::fromJson(made.out).object();
    ZotipsdProcess first;
    ZotipsdProcess second;
    QVERIFY2(first.start(storage, m_tokenFile), qPrintable(first.output()));
    QVERIFY2(second.start(storage, m_tokenFile), qPrintable(second.output()));
    for (const ZotipsdProcess *server : {&first, &second}) {
        HttpClient api(server->url());
        api.setToken(token["token"].toString().toLatin1());
        QCOMPARE(api.get("/admin/tips").status, 200);
    }
    for (int i = 0; i < 10; ++i) {
        HttpClient guess((i % 2 ? first : second).url());
        QVERIFY(guess.signInAs("pat", "a wrong password").isEmpty());
        QCOMPARE(guess.lastSignIn().status, 401);
    }
    HttpClient pat(first.url());
    QVERIFY(pat.signInAs("pat", "ten or more characters").isEmpty());
    QCOMPARE(pat.lastSignIn().status, 429);

    QCOMPARE(ZotipsdProcess::run(QStringList{"token", "revoke", QString::number(token["id"].toInteger())} + storage).exitCode, 0);
    for (const ZotipsdProcess *server : {&first, &second}) {
        HttpClient api(server->url());
        api.setToken(token["token"].toString().toLatin1());
        QCOMPARE(api.get("/admin/tips").status, 401);
    }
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
    // Reads go through a connection of their own, which is made again within a second of the
    // reports' one.
    QTRY_COMPARE(client.get("/admin/figures?tag=steady&num=1").json()["pop"].toInt(), 2);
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

    QList<pid_t> backends;
    for (const QString &line :
         psql(m_postgres.databaseUrl(), "SELECT pid FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> pg_backend_pid()")) {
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

// Four servers on a database of their own take reports spread over 20 tips, a new session every
// three reports, while their clocks (libfaketime, one offset for all, each server reading it
// within a second) pass a midnight: every server makes the new day's partition, and retention
// (two days kept) drops the day before yesterday's, with its sessions, under the load. Servers
// that added to shared figures rows in their own orders deadlocked here and answered whole
// batches 503. No answer but 2xx, no deadlock in the log, and the figures equal the raw reports of
// the days kept, sessions included.
void TstZotipsdPostgres::fourServersOnSpreadReportsAcrossAMidnightNeverDeadlock()
{
    QVERIFY2(SpreadLoad::missing().isEmpty(), qPrintable(SpreadLoad::missing()));
    QVERIFY2(QFile::exists(kFakeTime), qPrintable(kFakeTime + " (Debian's libfaketime) is needed to move the servers' clocks"));
    const QString database = newDatabase("fleet");
    const QString clockFile = m_folder.filePath("fleet-clock");
    const auto setClock = [&clockFile](qint64 offset) {
        QFile clock(clockFile);
        QVERIFY(clock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        clock.write(QByteArray::number(offset).prepend(offset < 0 ? "" : "+") + "\n");
    };
    const QString yesterday = dayAfter(QDate::currentDate().toString("yyyyMMdd"), 10);
    const QString today = dayAfter(yesterday, 1);
    const QString tomorrow = dayAfter(today, 1);
    setClock(offsetTo(yesterday, QTime(12, 0)));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", kFakeTime);
    environment.insert("FAKETIME_TIMESTAMP_FILE", clockFile);
    environment.insert("FAKETIME_CACHE_DURATION", "1");
    environment.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    // The sanitizers' run-time need not come first where libfaketime is preloaded.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");

    constexpr int kServers = 4;
    std::array<ZotipsdProcess, kServers> servers;
    for (ZotipsdProcess &server : servers) {
        server.setEnvironment(environment);
        server.launch({"--database", database, "--keep-reports-days", "2"}, m_tokenFile);
    }
    for (ZotipsdProcess &server : servers)
        QVERIFY2(server.waitUntilListening(), qPrintable(server.output()));
    // Yesterday's reports, one from each server in a session of its own.
    const QString session = QStringLiteral("00000000000000000000000000000%1");
    for (int i = 0; i < kServers; ++i)
        QCOMPARE(HttpClient(servers[i].url()).get(eventReport("pop/channel_tips/spread1_1/1", session.arg(i, 3, 10, QChar('0')))).status, 200);
    QVERIFY(reportPartitions(database).contains("reports_d" + yesterday));

    // Some seconds before midnight; the servers have read the clock when today's partition is made.
    // The load goes on until retention has dropped yesterday's partition, and a second beyond.
    setClock(offsetTo(tomorrow, QTime(0, 0)) - 6);
    HttpClient first(servers[0].url());
    first.setToken(kToken);
    QTRY_VERIFY_WITH_TIMEOUT(first.get(eventReport("pop/channel_tips/spread1_1/1", session.arg(9, 3, 10, QChar('0')))).status == 200
                                 && reportPartitions(database).contains("reports_d" + today), 10000);
    std::array<SpreadLoad, kServers> loads;
    for (int i = 0; i < kServers; ++i)
        loads[i].start(servers[i].url(), "spread");
    QTRY_VERIFY_WITH_TIMEOUT(reportPartitions(database).contains("reports_d" + tomorrow)
                                 && !reportPartitions(database).contains("reports_d" + yesterday), 30000);
    QTest::qWait(1000);
    qint64 answered2xx = 0;
    for (SpreadLoad &load : loads) {
        QString why;
        const qint64 answered = load.stop(&why);
        QVERIFY2(answered > 0, qPrintable(why));
        answered2xx += answered;
    }
    const QString log = m_postgres.serverLog();
    QVERIFY2(!log.contains("deadlock detected"), qPrintable(log.right(4000)));

    // Every report answered 2xx is counted (the figures stay when the raw reports go), and each
    // day kept counts what its raw reports hold.
    const qint64 counted = countedReports(first, "spread");
    QVERIFY2(counted >= answered2xx + kServers + 1, qPrintable(QStringLiteral("%1 counted, %2 answered").arg(counted).arg(answered2xx)));
    QCOMPARE(figuresApartFromRawReports(database), QStringList());
    QCOMPARE(psql(database, QStringLiteral("SELECT COUNT(*) FROM tip_day_sessions WHERE day < '%1'").arg(today)), QStringList{"0"});
    // Yesterday's raw reports are gone, its figures stay.
    QVERIFY(psql(database, QStringLiteral("SELECT pop FROM tip_day_totals WHERE tag = 'spread1' AND day = '%1'").arg(yesterday)).value(0).toInt()
            >= kServers);
}

// Two servers of the release before run under load; a server of this one starts beside them and
// migrates the schema, then each old server is stopped (its queued reports committed) and one of
// this release started in its place, the load going on throughout. The release before counted
// its reports into the figures rows it knew, which the new release still adds in: no report
// answered 2xx by any of them is missing from the figures, and they equal the raw reports.
// Killed at once in the middle of a load, while its transactions of reports are in flight: every
// report it answered 2xx is in the database, and the figures count exactly what the raw reports
// hold, sessions included.
void TstZotipsdPostgres::aServerKilledUnderLoadLosesNoAnsweredReport()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("wrk")).isEmpty(), "wrk, from Debian's wrk package, is needed");
    const QString database = newDatabase("killed");
    ZotipsdProcess server;
    QVERIFY2(server.start({"--database", database}, m_tokenFile), qPrintable(server.output()));
    SpreadLoad load;
    load.start(server.url(), "killed");
    QTRY_VERIFY_WITH_TIMEOUT(psql(database, "SELECT COUNT(*) FROM reports").value(0).toLongLong() > 2000, 20000);
    server.kill();
    QString why;
    const qint64 answered2xx = load.stop(&why);
    QVERIFY2(answered2xx > 0, qPrintable(why));

    const qint64 kept = psql(database, "SELECT COUNT(*) FROM reports WHERE kind = 'event'").value(0).toLongLong();
    QVERIFY2(kept >= answered2xx, qPrintable(QStringLiteral("%1 kept, %2 answered 2xx").arg(kept).arg(answered2xx)));
    QCOMPARE(figuresApartFromRawReports(database), QStringList());
}

void TstZotipsdPostgres::aRollingUpgradeFromThePreviousReleaseLosesNoReport()
{
    const QString previous = QStringLiteral(PREVIOUS_ZOTIPSD_FOLDER "/zotipsd");
    QFile why(QStringLiteral(PREVIOUS_ZOTIPSD_FOLDER "/why"));
    QVERIFY2(QFile::exists(previous), why.open(QIODevice::ReadOnly) ? why.readAll().constData() : "the previous release's zotipsd was not built");
    QVERIFY2(SpreadLoad::missing().isEmpty(), qPrintable(SpreadLoad::missing()));
    const QString database = newDatabase("upgrade");
    const QStringList storage{"--database", database};
    // Each load on tips of its own: two servers of the release before, adding to the same tips'
    // rows in their own orders, deadlock with each other (the fault this release mends).
    const QStringList tags{"oldservera", "oldserverb", "newservera", "newserverb", "newserverc"};
    const auto counted = [&tags](HttpClient &client) {
        qint64 sum = 0;
        for (const QString &tag : tags)
            sum += countedReports(client, tag);
        return sum;
    };

    std::array<ZotipsdProcess, 2> old;
    for (ZotipsdProcess &server : old) {
        server.setProgram(previous);
        server.launch(storage, m_tokenFile);
    }
    for (ZotipsdProcess &server : old)
        QVERIFY2(server.waitUntilListening(), qPrintable(server.output()));
    const int previousVersion = psql(database, "SELECT MAX(version) FROM schema_version").value(0).toInt();
    std::array<SpreadLoad, 2> oldLoads;
    for (int i = 0; i < 2; ++i)
        oldLoads[i].start(old[i].url(), tags.at(i));
    HttpClient watcher(old[0].url());
    watcher.setToken(kToken);
    QTRY_VERIFY(counted(watcher) > 0);

    qint64 answered2xx = 0;
    const auto stopped = [&answered2xx](SpreadLoad &load) {
        QString why;
        const qint64 answered = load.stop(&why);
        answered2xx += answered;
        return answered > 0 ? QString() : why;
    };
    std::array<ZotipsdProcess, 3> upgraded;
    std::array<SpreadLoad, 3> loads;
    QVERIFY2(upgraded[0].start(storage, m_tokenFile), qPrintable(upgraded[0].output()));
    QVERIFY(psql(database, "SELECT MAX(version) FROM schema_version").value(0).toInt() > previousVersion);
    loads[0].start(upgraded[0].url(), tags.at(2));
    HttpClient client(upgraded[0].url());
    client.setToken(kToken);
    for (int i = 0; i < 2; ++i) {
        const qint64 before = counted(client);
        QTRY_VERIFY(counted(client) > before);
        QCOMPARE(stopped(oldLoads[i]), QString());
        QCOMPARE(old[i].terminate(), 0);
        QVERIFY2(upgraded[i + 1].start(storage, m_tokenFile), qPrintable(upgraded[i + 1].output()));
        loads[i + 1].start(upgraded[i + 1].url(), tags.at(3 + i));
    }
    const qint64 before = counted(client);
    QTRY_VERIFY(counted(client) > before);
    for (SpreadLoad &load : loads)
        QCOMPARE(stopped(load), QString());
    for (ZotipsdProcess &server : upgraded)
        QCOMPARE(server.terminate(), 0);

    ZotipsdProcess reader;
    QVERIFY2(reader.start(storage, m_tokenFile), qPrintable(reader.output()));
    HttpClient after(reader.url());
    after.setToken(kToken);
    const qint64 all = counted(after);
    QVERIFY2(all >= answered2xx, qPrintable(QStringLiteral("%1 counted, %2 answered 2xx").arg(all).arg(answered2xx)));
    QCOMPARE(figuresApartFromRawReports(database), QStringList());
}

// A database that a newer release migrated is refused at start, with both versions and what to
// do; a server that was running when that release migrated goes on, reconnecting included.
void TstZotipsdPostgres::aServerOlderThanItsDatabaseRefusesToStart()
{
    const QString database = newDatabase("newer");
    const QStringList storage{"--database", database};
    ZotipsdProcess running;
    QVERIFY2(running.start(storage, m_tokenFile), qPrintable(running.output()));
    const int version = psql(database, "SELECT MAX(version) FROM schema_version").value(0).toInt();
    QVERIFY(version > 0);
    QVERIFY2(running.output().contains(QStringLiteral("schema version %1").arg(version)), qPrintable(running.output()));
    QCOMPARE(psql(database, QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(version + 1)), QStringList());

    ZotipsdProcess older;
    QVERIFY(!older.start(storage, m_tokenFile));
    QTRY_VERIFY(!older.isRunning());
    const QString refusal = QStringLiteral("the database's schema is version %1, and this zotipsd knows versions up to %2: a newer release "
                                           "migrated it; run that release or a later one here").arg(version + 1).arg(version);
    QVERIFY2(older.output().contains(refusal), qPrintable(older.output()));
    QCOMPARE(older.terminate(), 1);

    QCOMPARE(psql(database, "SELECT COUNT(pg_terminate_backend(pid)) > 0 FROM pg_stat_activity "
                            "WHERE datname = 'newer' AND pid <> pg_backend_pid()"), QStringList{"t"});
    HttpClient client(running.url());
    // Its connections are made again, each at most once a second, so one report may still be
    // refused after another was kept.
    QDeadlineTimer back(15000);
    while (client.get(eventReport("pop/channel_tips/newer_1/1")).status != 200 && !back.hasExpired())
        QTest::qWait(100);
    QVERIFY(!back.hasExpired());
}

// A commit waiting for a synchronous standby that is not there, its wait cancelled: PostgreSQL
// reports success with a warning, as it does when a statement time-out cancels the wait. The
// report is refused (it was answered 200 before).
void TstZotipsdPostgres::aCommitItsStandbyDidNotConfirmIsRefused()
{
    const QString database = newDatabase("unconfirmed");
    ZotipsdProcess server;
    QVERIFY2(server.start({"--database", database}, m_tokenFile), qPrintable(server.output()));
    QCOMPARE(HttpClient(server.url()).get(eventReport("pop/channel_tips/unconfirmed_1/1")).status, 200);
    const auto standbyNamed = [this](const QString &names) {
        QCOMPARE(psql(m_postgres.databaseUrl(), "ALTER SYSTEM SET synchronous_standby_names = '" + names + "'"), QStringList());
        QCOMPARE(psql(m_postgres.databaseUrl(), "SELECT pg_reload_conf()"), QStringList{"t"});
    };
    standbyNamed("absent");
    auto noStandby = qScopeGuard([&standbyNamed] { standbyNamed(""); });

    // The server's backend reads the new setting between two statements: a report committed
    // before that waits for no standby, and the next one is sent.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply;
    const QString waiting = "FROM pg_stat_activity WHERE wait_event = 'SyncRep'";
    const auto commitWaits = [&] {
        if (!reply || reply->isFinished())
            reply.reset(network.get(QNetworkRequest(QUrl(server.url() + eventReport("pop/channel_tips/unconfirmed_1/1")))));
        return psql(database, "SELECT COUNT(*) " + waiting) == QStringList{"1"};
    };
    QTRY_VERIFY(commitWaits());
    QCOMPARE(psql(database, "SELECT pg_cancel_backend(pid) " + waiting), QStringList{"t"});
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);
    QVERIFY2(server.output().contains("without its synchronous standby's confirmation"), qPrintable(server.output()));
    standbyNamed("");
    noStandby.dismiss();
    QTRY_COMPARE(HttpClient(server.url()).get(eventReport("pop/channel_tips/unconfirmed_1/1")).status, 200);
}

// A primary and its synchronous streaming standby, and zotipsd given both in one address that
// asks for the primary, under a steady report load. The primary is killed and the standby
// promoted: zotipsd answers 503 meanwhile, takes reports again on the new primary within 10 s of
// the promotion, and every report it answered 200, before or after, is on the new primary.
void TstZotipsdPostgres::aPromotedStandbyTakesOverWithNoReportAnswered200Lost()
{
    PostgresServer primary;
    QVERIFY2(primary.start(), qPrintable(primary.error()));
    PostgresServer standby;
    QVERIFY2(standby.startAsStandbyOf(primary), qPrintable(standby.error()));
    QCOMPARE(psql(primary.databaseUrl(), "ALTER SYSTEM SET synchronous_standby_names = '*'"), QStringList());
    QCOMPARE(psql(primary.databaseUrl(), "SELECT pg_reload_conf()"), QStringList{"t"});
    QTRY_COMPARE(psql(primary.databaseUrl(), "SELECT sync_state FROM pg_stat_replication"), QStringList{"sync"});
    const QString both = QStringLiteral("postgresql://zotipsd@127.0.0.1:%1,127.0.0.1:%2/postgres?target_session_attrs=primary")
                             .arg(primary.port())
                             .arg(standby.port());

    ZotipsdProcess server;
    QVERIFY2(server.start({"--database", both}, m_tokenFile), qPrintable(server.output()));
    ReportLoad load;
    load.start(server.url());
    QTRY_VERIFY(load.answered200().size() > 200);
    primary.crash();
    const qint64 refusedBefore = load.refused();
    QTRY_VERIFY(load.refused() > refusedBefore + 20);
    QVERIFY2(standby.promote(), qPrintable(standby.error()));
    QElapsedTimer promoted;
    promoted.start();
    const qsizetype beforePromotion = load.answered200().size();
    QTRY_VERIFY_WITH_TIMEOUT(load.answered200().size() > beforePromotion, 10000);
    qInfo("reports answered 200 again %lld ms after the promotion", promoted.elapsed());
    QTRY_VERIFY(load.answered200().size() > beforePromotion + 200);
    load.stop();

    const QStringList kept = psql(standby.databaseUrl(), "SELECT session_id FROM reports");
    const QSet<QString> keptSessions(kept.begin(), kept.end());
    QStringList lost;
    for (const QString &session : load.answered200()) {
        if (!keptSessions.contains(session))
            lost.append(session);
    }
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 of %2 answered 200 are not on the new primary, such as %3")
                                            .arg(lost.size()).arg(load.answered200().size()).arg(lost.value(0))));
    QCOMPARE(figuresApartFromRawReports(standby.databaseUrl()), QStringList());
}

QString TstZotipsdPostgres::newDatabase(const QString &name)
{
    const QStringList created = psql(m_postgres.databaseUrl(), "CREATE DATABASE " + name);
    if (!created.isEmpty())
        qWarning("%s", qPrintable(created.join('\n')));
    return QString(m_postgres.databaseUrl()).replace("/postgres", "/" + name);
}

QTEST_GUILESS_MAIN(TstZotipsdPostgres)
#include "tst_zotipsdpostgres.moc"
