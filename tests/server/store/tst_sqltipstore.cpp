// SPDX-License-Identifier: Apache-2.0
#include "postgresserver.h"

#include "serverclock.h"
#include "sqlbackend.h"
#include "sqltipstore.h"
#include "storeworker.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTimeZone>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace zotipsd;

namespace {

enum class Database { Sqlite, Postgres };
// Where the database refuses a report: in the figures it adds to, or in its raw row.
enum class Refusal { InTheFigures, InTheRawReport };

const QStringList kSessions = {QString(), "0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210",
                               "00000000000000000000000000000001", "00000000000000000000000000000002"};
const QStringList kActions = {"pop", "click", "close", "disappear"};
constexpr qint64 kSecondsPerDay = 86400;

struct TipDayKey
{
    QString tag;
    QString num;
    QString day;
    bool operator==(const TipDayKey &other) const { return tag == other.tag && num == other.num && day == other.day; }
};

size_t qHash(const TipDayKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.tag, key.num, key.day);
}

// What the figures must say: counts per tip and day and the distinct sessions behind them.
struct FiguresModel
{
    QHash<TipDayKey, TipFigures> counts;
    QHash<TipDayKey, QSet<QString>> sessions;
    QHash<TipDayKey, QSet<QString>> clicked;

    void add(const StatsReport &report)
    {
        if (report.kind != StatsReport::Kind::Event)
            return;
        const TipDayKey key{report.tag, report.num, report.day};
        TipFigures &figures = counts[key];
        (report.action == "pop" ? figures.pop : report.action == "click" ? figures.click : report.action == "close" ? figures.close : figures.disappear)++;
        if (report.sessionId.isEmpty())
            return;
        sessions[key].insert(report.sessionId);
        if (report.action == "click")
            clicked[key].insert(report.sessionId);
    }

    // The sessions of the tips of a tag from firstDay to lastDay, each once: per number (empty:
    // over all of them) those that saw it and those that clicked it.
    QHash<QString, QPair<QSet<QString>, QSet<QString>>> sessionsOfTag(const QString &tag, const QString &firstDay, const QString &lastDay) const
    {
        QHash<QString, QPair<QSet<QString>, QSet<QString>>> numbers;
        for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
            if (it.key().tag != tag || it.key().day < firstDay || it.key().day > lastDay)
                continue;
            for (const QString &num : {it.key().num, QString()}) {
                numbers[num].first += it.value();
                numbers[num].second += clicked.value(it.key());
            }
        }
        return numbers;
    }
};

StatsReport eventReport(const QString &action, const QString &tag, const QString &num, const QString &session, qint64 receivedAt)
{
    StatsReport report;
    report.kind = StatsReport::Kind::Event;
    report.action = action;
    report.tag = tag;
    report.num = num;
    report.sessionId = session;
    report.tipsTimes = 1;
    report.receivedAt = receivedAt;
    report.day = dayAtUtc8(receivedAt);
    report.query = QStringLiteral("act=/event&eid=%1/channel_tips/%2_%3/1").arg(action, tag, num);
    return report;
}

StatsReport randomReport(QRandomGenerator &random, qint64 firstSecond, int days)
{
    const qint64 at = firstSecond + random.bounded(days) * kSecondsPerDay + random.bounded(int(kSecondsPerDay));
    StatsReport report = eventReport(kActions.at(random.bounded(4)), QStringList{"a", "b", "c_d"}.at(random.bounded(3)),
                               QString::number(random.bounded(2)), kSessions.at(random.bounded(kSessions.size())), at);
    if (random.bounded(10) == 0)
        report.kind = StatsReport::Kind::Session;
    return report;
}

} // namespace

// The store on both databases: its figures against the raw reports, retention, a refused row
// among good ones, and the migration of a database made by the schema as it was released before.
class TstSqlTipStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void figuresEqualTheRawReportsAfterRandomBatches_data() { databases(); }
    void figuresEqualTheRawReportsAfterRandomBatches();
    void textsAreKeptToTheCharacter_data() { databases(); }
    void textsAreKeptToTheCharacter();
    void aRefusedRowCostsOnlyItsOwnReport_data();
    void aRefusedRowCostsOnlyItsOwnReport();
    void retentionGoesOnPastItsFirstStep_data() { databases(); }
    void retentionGoesOnPastItsFirstStep();
    void retentionDropsOnlyWhatIsPastItsDays_data() { databases(); }
    void retentionDropsOnlyWhatIsPastItsDays();
    void aDatabaseOfTheReleasedSchemaIsMigrated_data() { databases(); }
    void aDatabaseOfTheReleasedSchemaIsMigrated();
    void aDeletedTipIsArchivedWithItsNameTaken_data() { databases(); }
    void aDeletedTipIsArchivedWithItsNameTaken();
    void sessionsShownAndClickedCountEachOnce_data() { databases(); }
    void sessionsShownAndClickedCountEachOnce();
    void aTagAndNumberNameOneTipEvenForServersSavingAtOnce_data() { databases(); }
    void aTagAndNumberNameOneTipEvenForServersSavingAtOnce();

private:
    void databases();
    std::unique_ptr<SqlTipStore> store(int keepReportsDays = 0);
    // A connection of the test's own to the same database.
    QSqlDatabase raw();
    QSqlQuery sql(const QString &statement);
    // The database refuses any report of this tag for its value, as it would a value too large
    // for its index.
    StatsReport refusedReport(qint64 receivedAt, Refusal where = Refusal::InTheFigures);
    void installRefusal(Refusal where = Refusal::InTheFigures);
    void compareWithRawReports(const FiguresModel &model, SqlTipStore &store);

    PostgresServer m_postgres;
    std::unique_ptr<QTemporaryDir> m_folder;
    Database m_database = Database::Sqlite;
    QString m_databaseUrl;
    int m_databases = 0;
};

void TstSqlTipStore::initTestCase()
{
    QVERIFY2(m_postgres.start(), qPrintable(m_postgres.error()));
}

void TstSqlTipStore::databases()
{
    QTest::addColumn<Database>("database");
    QTest::newRow("SQLite") << Database::Sqlite;
    QTest::newRow("PostgreSQL") << Database::Postgres;
}

// A fresh SQLite folder and a fresh PostgreSQL database for every test.
void TstSqlTipStore::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_database = QByteArray(QTest::currentDataTag()).startsWith("PostgreSQL") ? Database::Postgres : Database::Sqlite;
    if (m_database == Database::Postgres) {
        const QString name = QStringLiteral("store_%1").arg(++m_databases);
        QSqlDatabase admin = QSqlDatabase::addDatabase("QPSQL", "admin");
        const QUrl url(m_postgres.databaseUrl());
        admin.setHostName(url.host());
        admin.setPort(url.port());
        admin.setUserName(url.userName());
        admin.setDatabaseName("postgres");
        QVERIFY2(admin.open(), qPrintable(admin.lastError().text()));
        QSqlQuery create(admin);
        QVERIFY2(create.exec("CREATE DATABASE " + name), qPrintable(create.lastError().text()));
        admin.close();
        admin = QSqlDatabase();
        QSqlDatabase::removeDatabase("admin");
        m_databaseUrl = QString(m_postgres.databaseUrl()).replace("/postgres", "/" + name);
    } else {
        m_databaseUrl.clear();
    }
}

void TstSqlTipStore::cleanup()
{
    if (QSqlDatabase::contains("raw")) {
        QSqlDatabase::database("raw", false).close();
        QSqlDatabase::removeDatabase("raw");
    }
    m_folder.reset();
}

std::unique_ptr<SqlTipStore> TstSqlTipStore::store(int keepReportsDays)
{
    QString error;
    return std::make_unique<SqlTipStore>(SqlBackend::create(m_databaseUrl, m_folder->path(), &error), keepReportsDays);
}

QSqlDatabase TstSqlTipStore::raw()
{
    if (QSqlDatabase::contains("raw"))
        return QSqlDatabase::database("raw");
    QSqlDatabase database = QSqlDatabase::addDatabase(m_database == Database::Postgres ? "QPSQL" : "QSQLITE", "raw");
    if (m_database == Database::Postgres) {
        const QUrl url(m_databaseUrl);
        database.setHostName(url.host());
        database.setPort(url.port());
        database.setUserName(url.userName());
        database.setDatabaseName(url.path().mid(1));
    } else {
        database.setDatabaseName(m_folder->filePath("zotipsd.sqlite"));
        database.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
    }
    if (!database.open())
        qFatal("no raw connection: %s", qPrintable(database.lastError().text()));
    return database;
}

QSqlQuery TstSqlTipStore::sql(const QString &statement)
{
    QSqlQuery query(raw());
    if (!query.exec(statement))
        qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
    return query;
}

// In the figures, on PostgreSQL the real thing: a tag too large for a key's index once it cannot be
// compressed; SQLite has no such bound, so a trigger refuses the tag there. In the raw report, a
// constraint on PostgreSQL and a trigger on SQLite.
StatsReport TstSqlTipStore::refusedReport(qint64 receivedAt, Refusal where)
{
    QString tag = QStringLiteral("refused");
    if (m_database == Database::Postgres && where == Refusal::InTheFigures) {
        QRandomGenerator random(7);
        for (int i = 0; i < 3000; ++i)
            tag.append(QChar('!' + random.bounded(90)));
    }
    return eventReport("pop", tag, "1", kSessions.at(1), receivedAt);
}

void TstSqlTipStore::installRefusal(Refusal where)
{
    if (m_database == Database::Postgres && where == Refusal::InTheRawReport)
        sql("ALTER TABLE reports ADD CONSTRAINT refused CHECK (tag <> 'refused')");
    else if (m_database == Database::Sqlite)
        sql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 WHEN NEW.tag = 'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                .arg(where == Refusal::InTheFigures ? "tip_day_writer_figures" : "reports"));
}

void TstSqlTipStore::compareWithRawReports(const FiguresModel &model, SqlTipStore &store)
{
    QSqlQuery counted = sql("SELECT tag, num, day, SUM(CASE WHEN action = 'pop' THEN 1 ELSE 0 END), SUM(CASE WHEN action = 'click' THEN 1 ELSE 0 END), "
                            "SUM(CASE WHEN action = 'close' THEN 1 ELSE 0 END), SUM(CASE WHEN action = 'disappear' THEN 1 ELSE 0 END), "
                            "COUNT(DISTINCT CASE WHEN session_id <> '' THEN session_id END) FROM reports WHERE kind = 'event' GROUP BY tag, num, day");
    int rawRows = 0;
    while (counted.next()) {
        ++rawRows;
        const TipDayKey key{counted.value(0).toString(), counted.value(1).toString(), counted.value(2).toString()};
        const TipFigures expected = model.counts.value(key);
        const std::optional<TipFigures> kept = store.figures(key.tag, key.num, key.day);
        QVERIFY(kept);
        const QString where = key.tag + "_" + key.num + " on " + key.day;
        QVERIFY2(counted.value(3).toLongLong() == expected.pop && kept->pop == expected.pop, qPrintable(where));
        QVERIFY2(counted.value(4).toLongLong() == expected.click && kept->click == expected.click, qPrintable(where));
        QVERIFY2(counted.value(5).toLongLong() == expected.close && kept->close == expected.close, qPrintable(where));
        QVERIFY2(counted.value(6).toLongLong() == expected.disappear && kept->disappear == expected.disappear, qPrintable(where));
        QVERIFY2(counted.value(7).toLongLong() == model.sessions.value(key).size() && kept->sessions == model.sessions.value(key).size(), qPrintable(where));
    }
    QCOMPARE(rawRows, model.counts.size());
    QCOMPARE(store.dailyFigures("00000000")->size(), model.counts.size());
    // Over all days a session counts once per tip.
    QHash<QPair<QString, QString>, QSet<QString>> sessionsPerTip;
    for (auto it = model.sessions.cbegin(); it != model.sessions.cend(); ++it)
        sessionsPerTip[{it.key().tag, it.key().num}] += it.value();
    for (auto it = sessionsPerTip.cbegin(); it != sessionsPerTip.cend(); ++it)
        QCOMPARE(store.figures(it.key().first, it.key().second, {})->sessions, qint64(it.value().size()));
    // What variants are compared by, over all days (a session seen on several counts once) and on
    // each: per number the sessions that saw it and those that clicked it, and the campaign's
    // sessions, once however many of its numbers they saw.
    QSet<QString> tags;
    QList<QPair<QString, QString>> periods{{"00000000", "99999999"}};
    for (auto it = model.counts.cbegin(); it != model.counts.cend(); ++it) {
        tags.insert(it.key().tag);
        if (!periods.contains(qMakePair(it.key().day, it.key().day)))
            periods.append({it.key().day, it.key().day});
    }
    for (const auto &[firstDay, lastDay] : periods) {
        for (const QString &tag : tags) {
            const QString where = tag + " from " + firstDay + " to " + lastDay;
            const auto expected = model.sessionsOfTag(tag, firstDay, lastDay);
            const std::optional<QHash<QString, SessionFigures>> kept = store.sessionFigures(tag, firstDay, lastDay);
            QVERIFY2(kept, qPrintable(where));
            QVERIFY2(kept->size() == expected.size() - (expected.contains(QString()) ? 1 : 0), qPrintable(where));
            for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
                if (it.key().isEmpty()) {
                    QVERIFY2(store.sessionsBetween(tag, QString(), firstDay, lastDay) == it.value().first.size(), qPrintable(where));
                    QVERIFY2(store.campaignSessions(tag, firstDay, lastDay, *kept) == it.value().first.size(), qPrintable(where));
                    continue;
                }
                QVERIFY2(kept->value(it.key()).shown == it.value().first.size(), qPrintable(where + ", shown " + it.key()));
                QVERIFY2(kept->value(it.key()).clicked == it.value().second.size(), qPrintable(where + ", clicked " + it.key()));
            }
        }
    }
}

void TstSqlTipStore::figuresEqualTheRawReportsAfterRandomBatches()
{
    const std::unique_ptr<SqlTipStore> store = this->store();
    QVERIFY2(store->open(), qPrintable(store->lastError()));
    installRefusal();
    const quint32 seed = qEnvironmentVariableIsSet("ZO_STORE_SEED") ? qEnvironmentVariableIntValue("ZO_STORE_SEED") : 20261225;
    qInfo("store seed %u (ZO_STORE_SEED)", seed);
    QRandomGenerator random(seed);
    const qint64 firstSecond = nowSeconds() - 2 * kSecondsPerDay;
    FiguresModel model;
    int refusedBatches = 0;
    for (int batch = 0; batch < 60; ++batch) {
        QList<StatsReport> reports;
        for (int i = 1 + random.bounded(40); i > 0; --i)
            reports.append(randomReport(random, firstSecond, 3));
        const bool refused = random.bounded(5) == 0;
        if (refused)
            reports.insert(random.bounded(reports.size() + 1), refusedReport(firstSecond));
        QCOMPARE(store->addReports(reports), !refused);
        refusedBatches += refused;
        if (refused) {
            QVERIFY2(store->lastErrorIsInTheRows(), qPrintable(store->lastError()));
            continue;
        }
        for (const StatsReport &report : reports)
            model.add(report);
    }
    QVERIFY(refusedBatches > 0);
    compareWithRawReports(model, *store);
}

// The characters that a bulk copy's text form or an array's must escape, and others beyond ASCII.
void TstSqlTipStore::textsAreKeptToTheCharacter()
{
    const std::unique_ptr<SqlTipStore> store = this->store();
    QVERIFY2(store->open(), qPrintable(store->lastError()));
    StatsReport report = eventReport("pop", QStringLiteral("tab\there\\back\nline\rret 夏 \"q\",{b} NULL"), "1", kSessions.at(1), nowSeconds());
    report.query = QStringLiteral("eid=pop/channel_tips/%09_1/1&x=\\N&y=\t\n\r\\t");
    QVERIFY2(store->addReports({report}), qPrintable(store->lastError()));
    QSqlQuery kept = sql("SELECT tag, query FROM reports");
    QVERIFY(kept.next());
    QCOMPARE(kept.value(0).toString(), report.tag);
    QCOMPARE(kept.value(1).toString(), report.query);
    QCOMPARE(store->figures(report.tag, "1", report.day)->pop, 1);
    QCOMPARE(store->dailyFigures("00000000")->first().tag, report.tag);
}

void TstSqlTipStore::aRefusedRowCostsOnlyItsOwnReport_data()
{
    QTest::addColumn<Database>("database");
    QTest::addColumn<Refusal>("where");
    QTest::newRow("SQLite, a trigger on the figures") << Database::Sqlite << Refusal::InTheFigures;
    QTest::newRow("SQLite, a trigger on the raw reports") << Database::Sqlite << Refusal::InTheRawReport;
    QTest::newRow("PostgreSQL, an index row too large") << Database::Postgres << Refusal::InTheFigures;
    QTest::newRow("PostgreSQL, a constraint on the raw reports") << Database::Postgres << Refusal::InTheRawReport;
}

// One report the database refuses among 60 in one batch: it alone is answered false, it is not in
// the database, and the refusal counts among the database's errors.
void TstSqlTipStore::aRefusedRowCostsOnlyItsOwnReport()
{
    QFETCH(Refusal, where);
    {
        const std::unique_ptr<SqlTipStore> store = this->store();
        QVERIFY2(store->open(), qPrintable(store->lastError()));
    }
    installRefusal(where);
    StoreWorker worker([this]() -> std::unique_ptr<TipStore> { return store(); });
    QVERIFY(worker.opened().result());
    // The worker is held while the reports queue, so that they go into one batch.
    QSemaphore gate;
    worker.run<bool>([&gate](TipStore &) {
        gate.acquire();
        return true;
    });
    QList<QFuture<bool>> good;
    for (int i = 0; i < 30; ++i)
        good.append(worker.addReport(eventReport("pop", "good", "1", kSessions.at(i % 3), nowSeconds())));
    QFuture<bool> refused = worker.addReport(refusedReport(nowSeconds(), where));
    for (int i = 0; i < 30; ++i)
        good.append(worker.addReport(eventReport("click", "good", "1", kSessions.at(i % 3), nowSeconds())));
    gate.release();
    QVERIFY(!refused.result());
    for (QFuture<bool> &kept : good)
        QVERIFY(kept.result());
    const std::optional<TipFigures> figures = worker.run<std::optional<TipFigures>>([](TipStore &store) {
        return store.figures("good", "1", {});
    }).result();
    QVERIFY(figures);
    QCOMPARE(figures->pop, 30);
    QCOMPARE(figures->click, 30);
    QCOMPARE(figures->sessions, 2);
    QCOMPARE(worker.counters().failedReports, 1);
    QSqlQuery rows = sql("SELECT COUNT(*), SUM(CASE WHEN tag LIKE 'refused%' THEN 1 ELSE 0 END) FROM reports");
    QVERIFY(rows.next());
    QCOMPARE(rows.value(0).toInt(), 60);
    QCOMPARE(rows.value(1).toInt(), 0);
    rows.finish();
    const QRegularExpression commitErrors(QStringLiteral("zotipsd_database_errors_total\\{operation=\"commit\"\\} (\\d+)"));
    QVERIFY2(commitErrors.match(QString::fromUtf8(worker.metrics().text())).captured(1).toInt() > 0, worker.metrics().text().constData());
}

// More old reports than one step of retention deletes, each with a session of its own: the store
// goes on in steps until none is left, within the same day.
void TstSqlTipStore::retentionGoesOnPastItsFirstStep()
{
    constexpr int kOld = 12000;
    const QString yesterday = dayBefore(todayAtUtc8(), 1);
    {
        const std::unique_ptr<SqlTipStore> store = this->store();
        QVERIFY2(store->open(), qPrintable(store->lastError()));
        QList<StatsReport> reports;
        for (int i = 0; i < kOld; ++i)
            reports.append(eventReport("pop", "old", "1", QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0')), startOfDayAtUtc8(yesterday) + i % 3600));
        QVERIFY2(store->addReports(reports), qPrintable(store->lastError()));
    }
    StoreWorker worker([this]() -> std::unique_ptr<TipStore> { return store(1); });
    QVERIFY(worker.opened().result());
    const auto left = [this](const char *table) {
        QSqlQuery count = sql(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)));
        return count.next() ? count.value(0).toInt() : -1;
    };
    QTRY_COMPARE_WITH_TIMEOUT(left("reports") + left("tip_day_sessions"), 0, 30000);
    const std::optional<TipFigures> figures = worker.run<std::optional<TipFigures>>([yesterday](TipStore &store) {
        return store.figures("old", "1", yesterday);
    }).result();
    QVERIFY(figures);
    QCOMPARE(figures->pop, kOld);
    QCOMPARE(figures->sessions, kOld);
}

void TstSqlTipStore::retentionDropsOnlyWhatIsPastItsDays()
{
    constexpr int kKeep = 3;
    const std::unique_ptr<SqlTipStore> store = this->store(kKeep);
    QVERIFY2(store->open(), qPrintable(store->lastError()));
    // Two days before the store was made, and six days after it: on PostgreSQL the first are in
    // the reports kept before the partitioning, the others in partitions of their own, and all of
    // them are dropped, never deleted row by row.
    const QString today = todayAtUtc8();
    QStringList days{dayBefore(today, 2), dayBefore(today, 1)};
    for (int i = 1; i <= 6; ++i)
        days.append(dayBefore(today, -i));
    FiguresModel all;
    FiguresModel kept;
    const QString firstKept = days.at(days.size() - kKeep);
    for (const QString &day : days) {
        QList<StatsReport> reports;
        for (int i = 0; i < 20; ++i)
            reports.append(eventReport(kActions.at(i % 4), "t", "1", kSessions.at(1 + i % 3), startOfDayAtUtc8(day) + i * 60));
        QVERIFY2(store->addReports(reports), qPrintable(store->lastError()));
        for (const StatsReport &report : reports) {
            all.add(report);
            if (day >= firstKept)
                kept.add(report);
        }
    }
    const auto expireAll = [&store](const QString &today) {
        std::optional<bool> more;
        while ((more = store->expireSomeReports(today)) && *more) {
        }
        QVERIFY2(more, qPrintable(store->lastError()));
    };
    // The reports kept before the partitioning hold a day past and one still kept: on PostgreSQL
    // they stay whole until the last of their days passes, and then go as one partition.
    expireAll(dayBefore(today, -1));
    QSqlQuery earlier = sql(QStringLiteral("SELECT COUNT(*) FROM reports WHERE day < '%1'").arg(today));
    QVERIFY(earlier.next());
    QCOMPARE(earlier.value(0).toInt(), m_database == Database::Postgres ? 40 : 20);
    earlier.finish();
    expireAll(days.last());

    QSqlQuery rows = sql("SELECT day, COUNT(*) FROM reports GROUP BY day ORDER BY day");
    QStringList left;
    while (rows.next()) {
        left.append(rows.value(0).toString());
        QCOMPARE(rows.value(1).toInt(), 20);
    }
    QCOMPARE(left, days.mid(days.size() - kKeep));
    // Each day's figures stay, its sessions too; over several days only the kept ones count.
    for (const QString &day : days) {
        const TipDayKey key{"t", "1", day};
        QCOMPARE(store->figures("t", "1", day)->pop, all.counts.value(key).pop);
        QCOMPARE(store->figures("t", "1", day)->sessions, qint64(all.sessions.value(key).size()));
    }
    // Over several days the sessions are those of the days kept, and say so; the counts are of all.
    const std::optional<TipFigures> allDays = store->figures("t", "1", {});
    QVERIFY(allDays);
    QCOMPARE(allDays->pop, qint64(days.size() * 5));
    QCOMPARE(allDays->sessions, qint64(3));
    QCOMPARE(allDays->sessionsFirstDay, firstKept);
    QCOMPARE(allDays->sessionsLastDay, days.last());
    for (const char *table : {"tip_day_sessions", "tip_day_click_sessions"}) {
        QSqlQuery sessionDays = sql(QStringLiteral("SELECT COUNT(DISTINCT day) FROM %1 WHERE day < '%2'").arg(QLatin1String(table), days.at(days.size() - kKeep)));
        QVERIFY(sessionDays.next());
        QCOMPARE(sessionDays.value(0).toInt(), 0);
    }
    QSqlQuery sessionDays = sql("SELECT COUNT(DISTINCT day) FROM tip_day_sessions");
    QVERIFY(sessionDays.next());
    QCOMPARE(sessionDays.value(0).toInt(), kKeep);
    if (m_database == Database::Postgres) {
        QSqlQuery partitions = sql("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                                   "WHERE i.inhparent = 'reports'::regclass ORDER BY c.relname");
        QStringList names;
        while (partitions.next())
            names.append(partitions.value(0).toString());
        QStringList expected;
        for (const QString &day : days.mid(days.size() - kKeep))
            expected.prepend("reports_d" + day);
        std::sort(expected.begin(), expected.end());
        QCOMPARE(names, expected);
    }
}

void TstSqlTipStore::aDatabaseOfTheReleasedSchemaIsMigrated()
{
    // The schema as the release before the figures made it, and rows in it.
    const bool postgres = m_database == Database::Postgres;
    const QString id = postgres ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const QString &statement : QStringList{
             "CREATE TABLE schema_version (version INTEGER NOT NULL)",
             "CREATE TABLE catalogue_revision (revision BIGINT NOT NULL)",
             "INSERT INTO catalogue_revision (revision) VALUES (1)",
             "CREATE TABLE tips (id " + id + ", document TEXT NOT NULL)",
             "CREATE TABLE images (name TEXT PRIMARY KEY, content_type TEXT NOT NULL, bytes " + QString(postgres ? "BYTEA" : "BLOB") + " NOT NULL)",
             "CREATE TABLE reports (id " + id + ", received_at BIGINT NOT NULL, day TEXT NOT NULL, kind TEXT NOT NULL, "
             "session_id TEXT NOT NULL, zouid TEXT NOT NULL, action TEXT NOT NULL, tag TEXT NOT NULL, "
             "num TEXT NOT NULL, tips_times INTEGER NOT NULL, query TEXT NOT NULL)",
             "CREATE INDEX reports_by_tip ON reports (tag, num, day)",
             "CREATE INDEX reports_by_day ON reports (day)",
             "INSERT INTO schema_version (version) VALUES (1)",
             "INSERT INTO schema_version (version) VALUES (2)",
             R"(INSERT INTO tips (document) VALUES ('{"propertyTag":"old","propertyTagNum":"1"}'))",
             // Two tips of one tag and number, as saves made them before they were refused.
             R"(INSERT INTO tips (document) VALUES ('{"propertyTag":"twice","propertyTagNum":"7"}'))",
             R"(INSERT INTO tips (document) VALUES ('{"propertyTag":"twice","propertyTagNum":"7","tipsContent":"b"}'))",
         }) {
        QVERIFY2(sql(statement).lastError().type() == QSqlError::NoError, qPrintable(statement));
    }
    QRandomGenerator random(20261225);
    FiguresModel model;
    QSqlQuery insert(raw());
    insert.prepare("INSERT INTO reports (received_at, day, kind, session_id, zouid, action, tag, num, tips_times, query) "
                   "VALUES (?, ?, ?, ?, '', ?, ?, ?, 1, ?)");
    QVERIFY(raw().transaction());
    for (int i = 0; i < 2000; ++i) {
        const StatsReport report = randomReport(random, nowSeconds() - 40 * kSecondsPerDay, 40);
        for (const QVariant &value : QVariantList{report.receivedAt, report.day, report.kind == StatsReport::Kind::Event ? "event" : "session",
                                                  report.sessionId.isNull() ? QString("") : report.sessionId, report.action,
                                                  report.tag, report.num, report.query})
            insert.addBindValue(value);
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        model.add(report);
    }
    QVERIFY(raw().commit());

    const std::unique_ptr<SqlTipStore> store = this->store();
    QVERIFY2(store->open(), qPrintable(store->lastError()));
    QCOMPARE(store->schemaVersion(), SqlTipStore::builtSchemaVersion());
    // The pair stored twice is kept and offered as it was, listed by the check, and taken.
    QCOMPARE(store->tips()->size(), 3);
    QCOMPARE(*store->check(), QStringList{"tips 2 and 3 have the same tag \"twice\" and number \"7\", so their figures are counted "
                                          "together; give all but one of them another number"});
    QVERIFY(!store->insertTip(QJsonObject{{"propertyTag", "twice"}, {"propertyTagNum", "7"}}));
    QCOMPARE(store->lastTakenName().tip, 2);
    QVERIFY(!store->updateTip(3, QJsonObject{{"propertyTag", "twice"}, {"propertyTagNum", "7"}}));
    QCOMPARE(*store->setTipEnabled(3, false), true);
    QVERIFY(store->updateTip(3, QJsonObject{{"propertyTag", "twice"}, {"propertyTagNum", "8"}}));
    QCOMPARE(*store->check(), QStringList());
    QVERIFY(store->insertTip(QJsonObject{{"propertyTag", "old"}, {"propertyTagNum", "2"}}));
    QSqlQuery count = sql("SELECT COUNT(*) FROM reports");
    QVERIFY(count.next());
    QCOMPARE(count.value(0).toInt(), 2000);
    count.finish(); // an open statement would keep the test's connection on an old snapshot
    compareWithRawReports(model, *store);
    if (postgres) {
        QSqlQuery kind = sql("SELECT relkind FROM pg_class WHERE relname = 'reports'");
        QVERIFY(kind.next());
        QCOMPARE(kind.value(0).toString(), QStringLiteral("p"));
    }
    // Reports of today and of tomorrow still find their place.
    const StatsReport today = eventReport("pop", "old", "1", kSessions.at(1), nowSeconds());
    const StatsReport tomorrow = eventReport("pop", "old", "1", kSessions.at(1), nowSeconds() + kSecondsPerDay);
    QVERIFY2(store->addReports({today, tomorrow}), qPrintable(store->lastError()));
    model.add(today);
    model.add(tomorrow);
    compareWithRawReports(model, *store);
}

void TstSqlTipStore::aDeletedTipIsArchivedWithItsNameTaken()
{
    const std::unique_ptr<SqlTipStore> store = this->store();
    QVERIFY2(store->open(), qPrintable(store->lastError()));
    const qint64 gone = *store->insertTip(QJsonObject{{"propertyTag", "a"}, {"propertyTagNum", "1"}, {"enabled", true}});
    const qint64 kept = *store->insertTip(QJsonObject{{"propertyTag", "a"}, {"propertyTagNum", "2"}});
    QCOMPARE(store->deleteTip(gone), std::optional<bool>(true));
    QCOMPARE(store->deleteTip(gone), std::optional<bool>(false));
    QCOMPARE(store->tips()->size(), 1);
    QCOMPARE(store->archivedTips()->size(), 1);
    QCOMPARE(store->archivedTips()->at(0).value("id").toInteger(), gone);
    // Archived, it is changed by nothing but a restore, and its tag and number stay its own.
    QCOMPARE(store->setTipEnabled(gone, false), std::optional<bool>(false));
    QCOMPARE(store->updateTip(gone, QJsonObject{{"propertyTag", "a"}, {"propertyTagNum", "1"}}), std::optional<bool>(false));
    QVERIFY(!store->insertTip(QJsonObject{{"propertyTag", "a"}, {"propertyTagNum", "1"}}));
    QCOMPARE(store->lastTakenName().tip, gone);
    QVERIFY(!store->updateTip(kept, QJsonObject{{"propertyTag", "a"}, {"propertyTagNum", "1"}}));

    QCOMPARE(store->restoreTip(kept), std::optional<bool>(false));
    QCOMPARE(store->restoreTip(gone), std::optional<bool>(true));
    QCOMPARE(store->restoreTip(gone), std::optional<bool>(false));
    QCOMPARE(store->archivedTips()->size(), 0);
    const QList<QJsonObject> tips = *store->tips();
    QCOMPARE(tips.size(), 2);
    QCOMPARE(tips.at(0).value("id").toInteger(), gone);
    QCOMPARE(tips.at(0).value("enabled").toBool(true), false);

    // Every change is kept, in the change's transaction; a refused one leaves none.
    const QList<TipChange> made = *store->changesBetween("a", 0, nowSeconds() + 1);
    QStringList changes;
    for (const TipChange &change : made)
        changes.append(QStringLiteral("%1 %2 %3").arg(change.tip).arg(change.num, change.change));
    QCOMPARE(changes, (QStringList{QStringLiteral("%1 1 made").arg(gone), QStringLiteral("%1 2 made").arg(kept),
                                   QStringLiteral("%1 1 archived").arg(gone), QStringLiteral("%1 1 restored").arg(gone)}));
    QCOMPARE(store->changesBetween("a", 0, made.first().at)->size(), 0);
}

// The sessions a tip was shown in and those that clicked it, each once however often, over the
// days asked; reports without a session count in neither.
void TstSqlTipStore::sessionsShownAndClickedCountEachOnce()
{
    const std::unique_ptr<SqlTipStore> store = this->store();
    QVERIFY2(store->open(), qPrintable(store->lastError()));
    const qint64 now = nowSeconds();
    const QString one = kSessions.at(1);
    const QString two = kSessions.at(2);
    QVERIFY(store->addReports({eventReport("pop", "s", "1", one, now), eventReport("pop", "s", "1", one, now), eventReport("click", "s", "1", one, now),
                               eventReport("click", "s", "1", one, now), eventReport("pop", "s", "1", two, now - kSecondsPerDay),
                               eventReport("pop", "s", "1", QString(), now), eventReport("pop", "s", "2", two, now),
                               eventReport("pop", "t", "1", one, now)}));
    const QString today = dayAtUtc8(now);
    const QHash<QString, SessionFigures> both = *store->sessionFigures("s", dayBefore(today, 1), today);
    QCOMPARE(both.size(), 2);
    QCOMPARE(both.value("1").shown, 2);
    QCOMPARE(both.value("1").clicked, 1);
    QCOMPARE(both.value("2").shown, 1);
    QCOMPARE(both.value("2").clicked, 0);
    QCOMPARE(store->sessionFigures("s", today, today)->value("1").shown, 1);
    // The campaign's sessions from its numbers': session two saw both numbers and counts once; a
    // period where one number has sessions, a tag of one number, and one of none.
    const QString yesterday = dayBefore(today, 1);
    const struct Campaign {
        const char *tag;
        QString firstDay;
        QString lastDay;
        qint64 sessions;
    } campaigns[] = {{"s", yesterday, today, 2}, {"s", yesterday, yesterday, 1}, {"s", today, today, 2}, {"t", today, today, 1}, {"none", today, today, 0}};
    for (const auto &campaign : campaigns) {
        const QHash<QString, SessionFigures> numbers = *store->sessionFigures(campaign.tag, campaign.firstDay, campaign.lastDay);
        QCOMPARE(*store->campaignSessions(campaign.tag, campaign.firstDay, campaign.lastDay, numbers), campaign.sessions);
        QCOMPARE(*store->sessionsBetween(campaign.tag, QString(), campaign.firstDay, campaign.lastDay), campaign.sessions);
    }
}

// Two servers saving the same tag and number at the same moment: one of them gets it.
void TstSqlTipStore::aTagAndNumberNameOneTipEvenForServersSavingAtOnce()
{
    const std::unique_ptr<SqlTipStore> first = store();
    QVERIFY2(first->open(), qPrintable(first->lastError()));
    const std::optional<qint64> held = first->insertTip(QJsonObject{{"propertyTag", "a"}, {"propertyTagNum", "1"}});
    QVERIFY(held);
    // A save that keeps a tip's own tag and number is no conflict; one that takes another's is.
    QVERIFY(first->updateTip(*held, QJsonObject{{"propertyTag", "a"}, {"propertyTagNum", "1"}, {"tipsContent", "again"}}));
    const std::optional<QList<qint64>> two = first->insertTips({QJsonObject{{"propertyTag", "a"}, {"propertyTagNum", "2"}},
                                                                QJsonObject{{"propertyTag", "a"}, {"propertyTagNum", "1"}}});
    QVERIFY(!two);
    QCOMPARE(first->lastTakenName().tip, *held);
    QCOMPARE(first->lastTakenName().document, 1);
    QCOMPARE(first->tips()->size(), 1);
    const std::optional<qint64> second = first->insertTip(QJsonObject{{"propertyTag", "b"}, {"propertyTagNum", "1"}});
    QVERIFY(second);
    QVERIFY(!first->updateTip(*second, QJsonObject{{"propertyTag", "a"}, {"propertyTagNum", "1"}}));
    QCOMPARE(first->lastTakenName().tip, *held);
    // No such tip is said before any conflict; the next save starts afresh.
    QCOMPARE(first->updateTip(*second + 1, QJsonObject{{"propertyTag", "a"}, {"propertyTagNum", "1"}}), std::optional<bool>(false));
    QCOMPARE(first->lastTakenName().tip, 0);
    QCOMPARE(first->tips()->at(1).value("propertyTag").toString(), QStringLiteral("b"));

    constexpr int kRounds = 40;
    StoreWorker one([this]() -> std::unique_ptr<TipStore> { return store(); });
    StoreWorker other([this]() -> std::unique_ptr<TipStore> { return store(); });
    QVERIFY(one.opened().result() && other.opened().result());
    for (int round = 0; round < kRounds; ++round) {
        const QJsonObject document{{"propertyTag", "race"}, {"propertyTagNum", QString::number(round)}};
        // Both wait at the gate, so that their saves start together.
        QSemaphore ready;
        QSemaphore gate;
        const auto save = [&](StoreWorker &worker) {
            return worker.run<bool>([&](TipStore &store) {
                ready.release();
                gate.acquire();
                return store.insertTip(document).has_value();
            });
        };
        QFuture<bool> a = save(one);
        QFuture<bool> b = save(other);
        ready.acquire(2);
        gate.release(2);
        QVERIFY2(a.result() != b.result(), qPrintable(QStringLiteral("round %1: %2 and %3").arg(round).arg(a.result()).arg(b.result())));
    }
    QCOMPARE(first->tips()->size(), 2 + kRounds);
}

QTEST_GUILESS_MAIN(TstSqlTipStore)
#include "tst_sqltipstore.moc"
