// SPDX-License-Identifier: Apache-2.0
#include "postgresbackend.h"

#include "serverclock.h"
#include "storeworker.h"


#include <QSqlDatabase>
#include <QSqlError>
#include <array>
#include <libpq-fe.h>

namespace zotipsd {

namespace {
// Any fixed numbers will do, as long as every zotipsd uses the same ones.
constexpr const char *kMigrationLockKey = "84801300";
constexpr const char *kWriterLockKey = "84801301";
constexpr const char *kRetentionLockKey = "84801302";
} // namespace

namespace {

const char *const kUriForm = "the database address needs the form postgresql://USER@HOST:PORT/DB (several HOST:PORT apart by commas)";

// What the server needs of every connection unless the address says otherwise: keepalives and the
// user time-out find a server that went away without closing the connection.
const QList<QPair<QByteArray, QString>> kDefaultOptions = {
    {"connect_timeout", QStringLiteral("5")},    {"keepalives_idle", QStringLiteral("5")}, {"keepalives_interval", QStringLiteral("2")},
    {"keepalives_count", QStringLiteral("3")}, {"tcp_user_timeout", QStringLiteral("10000")},
};

// A value as libpq reads one in a connection string.
QString quoted(QString value)
{
    return QLatin1Char('\'') + value.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"))
           + QLatin1Char('\'');
}

} // namespace

PostgresBackend::PostgresBackend(Options options) : m_options(std::move(options)) {}

// libpq reads the address itself, as it would read it for psql: a list of hosts, with the
// parameters that pick the primary among them (target_session_attrs=primary).
std::unique_ptr<PostgresBackend> PostgresBackend::fromUri(const QString &uri, QString *error)
{
    if (!uri.startsWith(QLatin1String("postgresql://")) && !uri.startsWith(QLatin1String("postgres://"))) {
        *error = QLatin1String(kUriForm);
        return nullptr;
    }
    char *why = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(uri.toUtf8().constData(), &why);
    if (!parsed) {
        *error = QStringLiteral("%1: %2").arg(QLatin1String(kUriForm), why ? QString::fromUtf8(why).trimmed() : QStringLiteral("out of memory"));
        PQfreemem(why);
        return nullptr;
    }
    Options options;
    for (const PQconninfoOption *option = parsed; option->keyword; ++option) {
        if (option->val && *option->val)
            options.append({QByteArray(option->keyword), QString::fromUtf8(option->val)});
    }
    PQconninfoFree(parsed);
    std::unique_ptr<PostgresBackend> backend(new PostgresBackend(std::move(options)));
    if (backend->option("host").isEmpty() || backend->option("dbname").isEmpty()) {
        *error = QLatin1String(kUriForm);
        return nullptr;
    }
    return backend;
}

QString PostgresBackend::option(const char *keyword) const
{
    for (const auto &[name, value] : m_options) {
        if (name == keyword)
            return value;
    }
    return {};
}

QString PostgresBackend::driverName() const
{
    return QStringLiteral("QPSQL");
}

// The driver writes host, database, user and password into the connection string quoted; the
// other parameters go as its connect options, which it parts at every ";".
bool PostgresBackend::configure(QSqlDatabase &database, QString *error) const
{
    database.setHostName(option("host"));
    database.setDatabaseName(option("dbname"));
    database.setUserName(option("user"));
    // Without one in the address, libpq reads PGPASSWORD or ~/.pgpass itself.
    database.setPassword(option("password"));
    Options options = kDefaultOptions;
    for (const auto &[keyword, value] : m_options) {
        if (keyword == "host" || keyword == "dbname" || keyword == "user" || keyword == "password")
            continue;
        if (value.contains(QLatin1Char(';'))) {
            *error = QStringLiteral("the database address's %1 holds a \";\", which the driver cannot pass on").arg(QString::fromLatin1(keyword));
            return false;
        }
        options.removeIf([&keyword = keyword](const auto &option) { return option.first == keyword; });
        options.append({keyword, value});
    }
    QStringList connectOptions;
    for (const auto &[keyword, value] : options)
        connectOptions.append(QString::fromLatin1(keyword) + QLatin1Char('=') + quoted(value));
    database.setConnectOptions(connectOptions.join(QLatin1Char(';')));
    return true;
}

// A statement that waits longer than a report may (its deadline) on a stalled server fails, and one
// that waits 4 s on a lock, so that the store answers (503) rather than hangs; the migration lifts
// them for its own transaction. The time-out covers COMMIT too, whose wait for a synchronous
// standby it cancels: no shorter than the deadline, it cancels none that the report could still
// have waited for (the cancelled commit is refused, see watchCommits()).
QStringList PostgresBackend::sessionStatements() const
{
    return {QStringLiteral("SET client_min_messages TO WARNING"),
            QStringLiteral("SET statement_timeout = %1").arg(StoreWorker::kAnswerDeadline.count()), QStringLiteral("SET lock_timeout = '4s'")};
}

QString PostgresBackend::idColumn() const
{
    return QStringLiteral("BIGSERIAL PRIMARY KEY");
}

QString PostgresBackend::keyedTable() const
{
    return {};
}

QString PostgresBackend::bytesType() const
{
    return QStringLiteral("BYTEA");
}

// Held until the migration's transaction ends.
QStringList PostgresBackend::beginMigration() const
{
    return {QStringLiteral("BEGIN"), QStringLiteral("SET LOCAL statement_timeout = 0"),
            QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(QLatin1String(kMigrationLockKey))};
}

// Rows are locked where they are written; READ COMMITTED's plain begin is enough.
QStringList PostgresBackend::beginWriting() const
{
    return {};
}

QString PostgresBackend::lockingRead() const
{
    return QStringLiteral(" FOR UPDATE");
}

// The reports kept so far stay where they are, as the partition of every day before today (or up
// to the last day they hold); each later day gets a partition of its own, so that retention drops
// whole days and a new day's rows go into a table without indexes. The reports lose their number:
// nothing looks a report up by it, and a key would have to hold the day too.
QStringList PostgresBackend::partitionReportsByDay() const
{
    return {
        QStringLiteral("ALTER TABLE reports RENAME TO reports_before"),
        QStringLiteral("ALTER INDEX reports_by_day RENAME TO reports_before_by_day"),
        QStringLiteral("ALTER TABLE reports_before DROP COLUMN id"),
        QStringLiteral("CREATE TABLE reports (received_at BIGINT NOT NULL, day TEXT NOT NULL, kind TEXT NOT NULL, session_id TEXT NOT NULL, "
                       "zouid TEXT NOT NULL, action TEXT NOT NULL, tag TEXT NOT NULL, num TEXT NOT NULL, tips_times INTEGER NOT NULL, "
                       "query TEXT NOT NULL) PARTITION BY RANGE (day)"),
        QStringLiteral("DO $$ BEGIN EXECUTE format('ALTER TABLE reports ATTACH PARTITION reports_before FOR VALUES FROM (MINVALUE) TO (%L)', "
                       "(SELECT to_char(GREATEST((now() AT TIME ZONE 'UTC' + interval '8 hours')::date, "
                       "COALESCE(to_date(MAX(day), 'YYYYMMDD') + 1, '0001-01-01'::date)), 'YYYYMMDD') FROM reports_before)); END $$"),
    };
}

QStringList PostgresBackend::nameTipsFromDocuments() const
{
    return {QStringLiteral("UPDATE tips SET tag = COALESCE(document::json ->> 'propertyTag', ''), "
                           "num = COALESCE(document::json ->> 'propertyTagNum', '')")};
}

// Only the key's index is made again; the release before inserts with ON CONFLICT DO NOTHING,
// which takes any unique key, and waits (its lock time-out) while the index is built.
QStringList PostgresBackend::keySessionsBySession() const
{
    return {QStringLiteral("ALTER TABLE tip_day_sessions DROP CONSTRAINT tip_day_sessions_pkey, ADD PRIMARY KEY (tag, num, session_id, day)")};
}

// Servers that meet on a new day both try; the one that comes second, and a day that the reports
// kept before the partitioning still cover, are no error.
QStringList PostgresBackend::prepareReportDay(const QString &day) const
{
    Q_ASSERT(isDayText(day));
    return {QStringLiteral("DO $$ BEGIN CREATE TABLE IF NOT EXISTS reports_d%1 PARTITION OF reports FOR VALUES FROM ('%1') TO ('%2'); "
                           "EXCEPTION WHEN duplicate_table OR unique_violation OR invalid_object_definition THEN NULL; END $$")
                .arg(day, dayBefore(day, -1))};
}

// The reports kept before the partitioning (reports_before) are one partition of many days: it goes
// whole once none of its days is kept. Deleting its past days' rows a few thousand at a time took
// 13 s for 1.55 M rows and left a table of dead rows as large as they were; until its last day
// passes, its rows past their days stay (at most the days kept, once, after the upgrade).
QStringList PostgresBackend::dropWholeDaysBefore(const QString &day) const
{
    Q_ASSERT(isDayText(day));
    return {QStringLiteral("DO $$ DECLARE part record; BEGIN FOR part IN SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                           "WHERE i.inhparent = 'reports'::regclass AND c.relname ~ '^reports_d[0-9]{8}$' AND substr(c.relname, 10) < '%1' "
                           "LOOP EXECUTE format('DROP TABLE IF EXISTS %I', part.relname); END LOOP; END $$")
                .arg(day),
            QStringLiteral("DO $$ BEGIN IF to_regclass('reports_before') IS NOT NULL THEN "
                           "IF NOT EXISTS (SELECT 1 FROM reports_before WHERE day >= '%1') THEN DROP TABLE reports_before; END IF; END IF; END $$")
                .arg(day)};
}

QString PostgresBackend::deleteSomeReportsBefore(int) const
{
    return {};
}

// Data exceptions (a byte sequence the encoding refuses), integrity violations and program
// limits (an index row too large) are the rows' fault.
bool PostgresBackend::isRowError(const QSqlError &error) const
{
    const QString state = error.nativeErrorCode();
    return state.startsWith(QLatin1String("22")) || state.startsWith(QLatin1String("23")) || state.startsWith(QLatin1String("54"));
}

// The server waits on its locks itself, within the lock time-out.
bool PostgresBackend::isBusy(const QSqlError &) const
{
    return false;
}

bool PostgresBackend::isConnectionError(const QSqlError &error) const
{
    const QString state = error.nativeErrorCode();
    return error.type() == QSqlError::ConnectionError || state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P"));
}

namespace {

// COPY's text form: a row a line, columns apart by tabs, a backslash before what would end one.
QByteArray copyText(const SqlBackend::Rows &rows)
{
    qsizetype size = 0;
    for (const QByteArrayList &row : rows) {
        for (const QByteArray &value : row)
            size += value.size() + 1;
    }
    QByteArray text;
    text.reserve(size + size / 16);
    for (const QByteArrayList &row : rows) {
        for (qsizetype column = 0; column < row.size(); ++column) {
            if (column > 0)
                text += '\t';
            for (const char byte : row.at(column)) {
                switch (byte) {
                case '\\': text += "\\\\"; break;
                case '\t': text += "\\t"; break;
                case '\n': text += "\\n"; break;
                case '\r': text += "\\r"; break;
                default: text += byte;
                }
            }
        }
        text += '\n';
    }
    return text;
}

} // namespace

// COPY is PostgreSQL's own bulk path, several times the rows per second of multi-row inserts
// through the driver (bench_reportstore); the driver has no call for it, so it runs on the
// driver's own libpq connection.
bool PostgresBackend::writeRows(QSqlDatabase &database, const QString &table, const QStringList &columns, const Rows &rows,
                                QSqlError *error) const
{
    PGconn *connection = driverHandle<PGconn>(database, "pg_conn*", table, error);
    if (!connection)
        return false;
    const QByteArray copy = QStringLiteral("COPY %1 (%2) FROM STDIN").arg(table, columns.join(QStringLiteral(", "))).toUtf8();
    const QByteArray text = copyText(rows);
    PGresult *started = PQexec(connection, copy.constData());
    const bool copying = PQresultStatus(started) == PGRES_COPY_IN;
    PQclear(started);
    const bool sent = copying && PQputCopyData(connection, text.constData(), int(text.size())) == 1 && PQputCopyEnd(connection, nullptr) == 1;
    bool copied = false;
    QByteArray state;
    QByteArray message = PQerrorMessage(connection);
    while (PGresult *result = PQgetResult(connection)) {
        copied = PQresultStatus(result) == PGRES_COMMAND_OK;
        if (!copied) {
            state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            message = PQresultErrorMessage(result);
        }
        PQclear(result);
    }
    if (sent && copied)
        return true;
    *error = QSqlError(QStringLiteral("COPY %1").arg(table), QString::fromUtf8(message).trimmed(), QSqlError::StatementError,
                       QString::fromLatin1(state));
    return false;
}

namespace {

// An array of texts as PostgreSQL reads one: each element quoted, a backslash before a quote or
// a backslash.
QByteArray arrayText(const SqlBackend::Rows &rows, qsizetype column)
{
    QByteArray text = "{";
    for (const QByteArrayList &row : rows) {
        if (text.size() > 1)
            text += ',';
        text += '"';
        for (const char byte : row.at(column)) {
            if (byte == '"' || byte == '\\')
                text += '\\';
            text += byte;
        }
        text += '"';
    }
    return text + '}';
}

QSqlError resultError(PGconn *connection, PGresult *result, const QString &what)
{
    const QByteArray state = result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
    const QByteArray message = result ? QByteArray(PQresultErrorMessage(result)) : QByteArray(PQerrorMessage(connection));
    return QSqlError(what, QString::fromUtf8(message).trimmed(), QSqlError::StatementError, QString::fromLatin1(state));
}

} // namespace

// The lowest number whose lock no other session holds; the lock lasts as long as the connection,
// so a server that reconnects may come back as another writer, and its earlier rows still count.
QString PostgresBackend::claimWriter() const
{
    return QStringLiteral("SELECT n FROM generate_series(0, 65535) AS n WHERE pg_try_advisory_lock(%1, n) LIMIT 1").arg(QLatin1String(kWriterLockKey));
}

namespace {
constexpr const char *kBatchEventsStatement = "batch_events";
} // namespace

bool PostgresBackend::prepareBatchEvents(PGconn *connection, QSqlError *error) const
{
    static const QByteArray kStatement = QByteArrayLiteral(
        "WITH batch_events AS (SELECT * FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[]) "
        "AS e (tag, num, day, session_id, action)), "
        "new_sessions AS (INSERT INTO tip_day_sessions (tag, num, day, session_id) "
        "SELECT DISTINCT tag, num, day, session_id FROM batch_events WHERE session_id <> '' ORDER BY tag, num, day, session_id "
        "ON CONFLICT DO NOTHING RETURNING tag, num, day), "
        // Run whether or not the statement reads it, as every data-modifying part of a WITH is.
        "click_sessions AS (INSERT INTO tip_day_click_sessions (tag, num, day, session_id) "
        "SELECT DISTINCT tag, num, day, session_id FROM batch_events WHERE action = 'click' AND session_id <> '' "
        "ORDER BY tag, num, day, session_id ON CONFLICT DO NOTHING), "
        "sessions AS (SELECT tag, num, day, COUNT(*) AS sessions FROM new_sessions GROUP BY tag, num, day), "
        "counts AS (SELECT tag, num, day, SUM(CASE WHEN action = 'pop' THEN 1 ELSE 0 END) AS pop, "
        "SUM(CASE WHEN action = 'click' THEN 1 ELSE 0 END) AS click, SUM(CASE WHEN action = 'close' THEN 1 ELSE 0 END) AS close, "
        "SUM(CASE WHEN action = 'disappear' THEN 1 ELSE 0 END) AS disappear FROM batch_events GROUP BY tag, num, day) "
        "INSERT INTO tip_day_writer_figures (tag, num, day, writer, pop, click, close, disappear, sessions) "
        "SELECT counts.tag, counts.num, counts.day, $6::integer, pop, click, close, disappear, COALESCE(sessions.sessions, 0) "
        "FROM counts LEFT JOIN sessions ON sessions.tag = counts.tag AND sessions.num = counts.num AND sessions.day = counts.day "
        "ON CONFLICT (tag, num, day, writer) DO UPDATE SET pop = tip_day_writer_figures.pop + excluded.pop, "
        "click = tip_day_writer_figures.click + excluded.click, close = tip_day_writer_figures.close + excluded.close, "
        "disappear = tip_day_writer_figures.disappear + excluded.disappear, sessions = tip_day_writer_figures.sessions + excluded.sessions");
    if (m_preparedOn == connection && m_preparedForProcess == PQbackendPID(connection))
        return true;
    PGresult *result = PQprepare(connection, kBatchEventsStatement, kStatement.constData(), 6, nullptr);
    const bool prepared = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (prepared) {
        m_preparedOn = connection;
        m_preparedForProcess = PQbackendPID(connection);
    } else {
        *error = resultError(connection, result, QStringLiteral("the batch's figures"));
    }
    PQclear(result);
    return prepared;
}

// One statement with the events as arrays: the new sessions are the rows the insert returns, so
// each counts once. A table of the connection's own to COPY them into cost a round trip more and a
// truncation of its file at every commit (seen waiting in pg_stat_activity with four servers).
// Servers share the sessions' keys, and a key another transaction inserted and has not committed
// yet is waited for: every transaction inserts its keys in the same order, so no two wait for each
// other. The figures rows are the writer's own and wait for nobody. Prepared once, the statement
// is no longer parsed and planned at every batch.
bool PostgresBackend::passBatchEvents(QSqlDatabase &database, const QStringList &columns, const Rows &events, int writer, QSqlError *error) const
{
    Q_ASSERT(columns == QStringList({"tag", "num", "day", "session_id", "action"}));
    if (events.isEmpty())
        return true;
    PGconn *connection = driverHandle<PGconn>(database, "pg_conn*", QStringLiteral("the batch's events"), error);
    if (!connection || !prepareBatchEvents(connection, error))
        return false;
    QByteArrayList parameters;
    for (qsizetype column = 0; column < columns.size(); ++column)
        parameters.append(arrayText(events, column));
    parameters.append(QByteArray::number(writer));
    std::array<const char *, 6> values = {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = parameters.at(qsizetype(i)).constData();
    PGresult *result = PQexecPrepared(connection, kBatchEventsStatement, int(values.size()), values.data(), nullptr, nullptr, 0);
    const bool added = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!added)
        *error = resultError(connection, result, QStringLiteral("the batch's figures"));
    PQclear(result);
    return added;
}

QStringList PostgresBackend::figuresFromBatchEvents() const
{
    return {};
}

namespace {

// The wait is cancelled (a statement time-out, an operator's cancel, a shutdown) after the commit
// was written here: PostgreSQL reports success with this warning, which the function that waited
// raises under a name no translation changes.
void noticeCommitWithoutStandby(void *unconfirmed, const PGresult *notice)
{
    const char *function = PQresultErrorField(notice, PG_DIAG_SOURCE_FUNCTION);
    if (function && qstrcmp(function, "SyncRepWaitForLSN") == 0)
        *static_cast<bool *>(unconfirmed) = true;
}

} // namespace

void PostgresBackend::watchCommits(QSqlDatabase &database, bool *unconfirmed) const
{
    QSqlError ignored;
    if (PGconn *connection = driverHandle<PGconn>(database, "pg_conn*", QStringLiteral("the commits' warnings"), &ignored))
        PQsetNoticeReceiver(connection, noticeCommitWithoutStandby, unconfirmed);
}

// Held until the step's transaction ends; a server that does not get it leaves the step to the one
// that did.
QString PostgresBackend::takeRetentionTurn() const
{
    return QStringLiteral("SELECT pg_try_advisory_xact_lock(%1)").arg(QLatin1String(kRetentionLockKey));
}

// The server keeps its own pages whole (its write-ahead log, and checksums where the cluster has
// them); there is nothing the store could check beside it.
QStringList PostgresBackend::startChecks() const
{
    return {};
}

QStringList PostgresBackend::fullChecks() const
{
    return {};
}

// pg_dump and pg_basebackup (docs/operations.md).
QString PostgresBackend::backupInto() const
{
    return {};
}

// postgresql://USER@HOST:PORT,HOST:PORT/DB, each host with its port (one port is every host's).
QString PostgresBackend::description() const
{
    const QStringList hosts = option("host").split(QLatin1Char(','));
    const QStringList ports = option("port").split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList addresses;
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        const QString port = ports.size() == hosts.size() ? ports.at(i) : ports.value(0, QStringLiteral("5432"));
        addresses.append(hosts.at(i) + QLatin1Char(':') + port);
    }
    const QString user = option("user");
    return QStringLiteral("postgresql://%1%2/%3").arg(user.isEmpty() ? QString() : user + QLatin1Char('@'), addresses.join(QLatin1Char(',')), option("dbname"));
}

} // namespace zotipsd
