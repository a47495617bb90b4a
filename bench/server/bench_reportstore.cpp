// SPDX-License-Identifier: Apache-2.0
// Reports into the store, 5,000 to a transaction as group commit gathers them at load, beside each
// database's own floor for the same rows: one transaction of single-row inserts through SQLite's
// own interface (WAL, every commit synced, as the store runs it), and one COPY through libpq into a
// table of the same columns. items_per_second is rows per second. PostgreSQL is a cluster of the
// benchmark's own (fsync on), in a temporary folder.
#include "postgresserver.h"

#include "serverclock.h"
#include "sqlbackend.h"
#include "sqltipstore.h"

#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

using namespace zotipsd;

namespace {

// Both the size of a batch and the factor in SetItemsProcessed, so the two cannot drift apart. It
// is a multiple of 4, 1,000 and 5,000, the cycles in batchOf, so each batch has the same mix of
// actions, tags and sessions.
constexpr int kBatch = 5000;
// Shared by both floor tables, so its types must be ones that SQLite and PostgreSQL both accept.
// The COPY in postgresFloor names no columns and relies on this order.
const char *const kColumns = "received_at BIGINT NOT NULL, day TEXT NOT NULL, kind TEXT NOT NULL, session_id TEXT NOT NULL, "
                             "zouid TEXT NOT NULL, action TEXT NOT NULL, tag TEXT NOT NULL, num TEXT NOT NULL, "
                             "tips_times INTEGER NOT NULL, query TEXT NOT NULL";

// 1,000 tips, a session in 5,000, the four actions in turn, as many users would send them.
QList<StatsReport> batchOf(int first)
{
    // The fields follow from the running number alone. For i = 1001 the action is "click" (1001 %
    // 4 = 1), the tag "bench1" and the session 3e9 in hexadecimal, padded with zeros to 32 digits.
    QList<StatsReport> reports;
    // Read once, so that the whole batch has one time and one day.
    const qint64 now = nowSeconds();
    for (int i = first; i < first + kBatch; ++i) {
        StatsReport report;
        report.kind = StatsReport::Kind::Event;
        report.action = QStringList{"pop", "click", "close", "disappear"}.at(i % 4);
        report.tag = QStringLiteral("bench%1").arg(i % 1000);
        report.num = QStringLiteral("1");
        report.sessionId = QStringLiteral("%1").arg(i % 5000, 32, 16, QLatin1Char('0'));
        report.tipsTimes = 1;
        report.receivedAt = now;
        report.day = dayAtUtc8(now);
        report.query = QStringLiteral("act=/event&dty=pas&pro=zogame&session_id=%1&eid=%2/channel_tips/%3_1/1&gam=default&gse=default&ati=20260101120000")
                           .arg(report.sessionId, report.action, report.tag);
        reports.append(report);
    }
    return reports;
}

// Starts the cluster on the first call and shares it from then on. The benchmark library calls a
// benchmark function several times while it settles the iteration count, and the statics keep
// those calls from starting a cluster each. A run filtered to the SQLite benchmarks never gets
// here.
PostgresServer &postgres()
{
    static PostgresServer server(PostgresServer::Durability::Synced);
    static const bool started = server.start();
    if (!started)
        qFatal("no PostgreSQL: %s", qPrintable(server.error()));
    return server;
}

// Times addReports alone: the store is opened before the loop, and each batch is built while the
// timing is paused. A failure ends the program, so no figure comes from a batch that was not
// stored.
void intoStore(benchmark::State &state, const QString &databaseUrl, const QString &folder)
{
    SqlTipStore store(SqlBackend::create(databaseUrl, folder, nullptr));
    if (!store.open())
        qFatal("%s", qPrintable(store.lastError()));
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QList<StatsReport> reports = batchOf(next);
        next += kBatch;
        state.ResumeTiming();
        if (!store.addReports(reports))
            qFatal("%s", qPrintable(store.lastError()));
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void reportsIntoSqlite(benchmark::State &state)
{
    // A new folder for each call, so each starts with an empty database. It outlives the store,
    // which is gone when intoStore returns.
    QTemporaryDir folder;
    intoStore(state, {}, folder.path());
}
// Real time, because waiting for the disk to sync does not count as CPU time.
BENCHMARK(reportsIntoSqlite)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void sqliteFloor(benchmark::State &state)
{
    QTemporaryDir folder;
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(folder.filePath("floor.sqlite")).constData(), &db);
    // In WAL mode, FULL syncs the log at each commit; NORMAL would leave that sync out and make
    // the floor look lower.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, QByteArray("CREATE TABLE reports (id INTEGER PRIMARY KEY AUTOINCREMENT, ") + kColumns + ")", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    // Prepared once outside the loop, so parsing the SQL is not in the figure. The id is left out,
    // and SQLite assigns it.
    sqlite3_prepare_v2(db, "INSERT INTO reports (received_at, day, kind, session_id, zouid, action, tag, num, tips_times, query) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QList<StatsReport> reports = batchOf(next);
        next += kBatch;
        state.ResumeTiming();
        // Without an open transaction each insert would commit, and sync, by itself: 5,000 times a
        // batch instead of once.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const StatsReport &report : reports) {
            // SQLite numbers parameters from 1, hence the increment before use: received_at is 1,
            // the seven texts are 2 to 8, tips_times is 9 and query is 10.
            int column = 0;
            sqlite3_bind_int64(insert, ++column, report.receivedAt);
            for (const QString &text : {report.day, QStringLiteral("event"), report.sessionId, QStringLiteral(""), report.action, report.tag, report.num}) {
                const QByteArray bytes = text.toUtf8();
                // SQLITE_TRANSIENT has SQLite copy the text, which it must, since bytes is gone
                // before the statement is stepped.
                sqlite3_bind_text(insert, ++column, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            }
            sqlite3_bind_int(insert, ++column, report.tipsTimes);
            const QByteArray query = report.query.toUtf8();
            sqlite3_bind_text(insert, ++column, query.constData(), int(query.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                qFatal("%s", sqlite3_errmsg(db));
            // A statement that has been stepped takes no new bindings until it is reset.
            sqlite3_reset(insert);
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("%s", sqlite3_errmsg(db));
    }
    // Comes before the close, because sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(sqliteFloor)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void reportsIntoPostgres(benchmark::State &state)
{
    // Each call opens the same database on the shared cluster, so rows from earlier calls are
    // still there.
    intoStore(state, postgres().databaseUrl(), {});
}
BENCHMARK(reportsIntoPostgres)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void postgresFloor(benchmark::State &state)
{
    const QUrl url(postgres().databaseUrl());
    // PQconnectdb returns an object even when connecting fails, so the status has to be asked for.
    PGconn *connection = PQconnectdb(QStringLiteral("host=%1 port=%2 user=%3 dbname=postgres").arg(url.host()).arg(url.port()).arg(url.userName()).toUtf8().constData());
    if (PQstatus(connection) != CONNECTION_OK)
        qFatal("%s", PQerrorMessage(connection));
    // Silences the notice that CREATE TABLE IF NOT EXISTS gives when a repeated call finds the
    // table there.
    PQclear(PQexec(connection, "SET client_min_messages TO WARNING"));
    PQclear(PQexec(connection, QByteArray("CREATE TABLE IF NOT EXISTS floor_reports (") + kColumns + ")"));
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QByteArray rows;
        // Builds COPY's text format: a tab between fields, a newline after each row. The values
        // batchOf makes contain no tab, newline or backslash, so nothing is escaped; a change
        // there that adds one would need escaping here. The query goes in last, so no later arg()
        // can replace a percent sign in it.
        for (const StatsReport &report : batchOf(next))
            rows += QStringLiteral("%1\t%2\tevent\t%3\t\t%4\t%5\t%6\t%7\t%8\n").arg(report.receivedAt).arg(report.day, report.sessionId, report.action,
                                                                                     report.tag, report.num).arg(report.tipsTimes).arg(report.query).toUtf8();
        next += kBatch;
        state.ResumeTiming();
        // Outside a transaction block the COPY is a transaction of its own, so a batch has one
        // commit, as in sqliteFloor.
        PQclear(PQexec(connection, "COPY floor_reports FROM STDIN"));
        PQputCopyData(connection, rows.constData(), int(rows.size()));
        // A null message ends the data normally; a text would make the COPY fail. Whether the rows
        // were taken is known only from the result that follows.
        PQputCopyEnd(connection, nullptr);
        PGresult *result = PQgetResult(connection);
        if (PQresultStatus(result) != PGRES_COMMAND_OK)
            qFatal("%s", PQerrorMessage(connection));
        PQclear(result);
        // libpq counts the command as finished only when PQgetResult returns null, and the next
        // PQexec depends on that.
        while ((result = PQgetResult(connection)))
            PQclear(result);
    }
    PQfinish(connection);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(postgresFloor)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The dashboard's read: 1,000 tips over 30 days of figures, read whole.
void dailyFigures(benchmark::State &state, const QString &databaseUrl, const QString &folder)
{
    SqlTipStore store(SqlBackend::create(databaseUrl, folder, nullptr));
    if (!store.open())
        qFatal("%s", qPrintable(store.lastError()));
    const qint64 now = nowSeconds();
    // Stores 30 × 5,000 = 150,000 reports before the timed loop. UTC+8 has no daylight saving, so
    // steps of 86,400 seconds fall on 30 different days, and the day is worked out again to match
    // the moved time.
    for (int day = 0; day < 30; ++day) {
        QList<StatsReport> reports = batchOf(0);
        for (StatsReport &report : reports) {
            report.receivedAt = now - day * 86400;
            report.day = dayAtUtc8(report.receivedAt);
        }
        if (!store.addReports(reports))
            qFatal("%s", qPrintable(store.lastError()));
    }
    // Today and the 29 days before it make the 30 days filled above.
    const QString firstDay = dayBefore(todayAtUtc8(), 29);
    size_t rows = 0;
    for (auto _ : state)
        rows = store.dailyFigures(firstDay)->size();
    // Shows how much was read, so that the times of the two databases can be compared for equal
    // results.
    state.counters["rows"] = double(rows);
}

void dailyFiguresFromSqlite(benchmark::State &state)
{
    QTemporaryDir folder;
    dailyFigures(state, {}, folder.path());
}
BENCHMARK(dailyFiguresFromSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

void dailyFiguresFromPostgres(benchmark::State &state)
{
    // Numbers a new database for each call, figures1, then figures2, so that a repeated call does
    // not add its 150,000 reports to those of the last.
    static int database = 0;
    const QString url = postgres().databaseUrl();
    QProcess::execute(QStringLiteral("/usr/lib/postgresql/15/bin/psql"),
                      {url, QStringLiteral("-qc"), QStringLiteral("CREATE DATABASE figures%1").arg(++database)});
    // Uses the number already incremented above. The replacement changes every "/postgres" in the
    // URL, so that text may stand only where the database is named.
    dailyFigures(state, QString(url).replace(QStringLiteral("/postgres"), QStringLiteral("/figures%1").arg(database)), {});
}
BENCHMARK(dailyFiguresFromPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
