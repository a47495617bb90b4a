// SPDX-License-Identifier: Apache-2.0
#include "sqlitebackend.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <QSqlDatabase>
#include <QSqlError>
#include <sqlite3.h>

namespace zotipsd {

SqliteBackend::SqliteBackend(const QString &dataDir) : m_dataDir(dataDir) {}

QString SqliteBackend::driverName() const
{
    return QStringLiteral("QSQLITE");
}

// The folder and the file are tried here, so that a failure names them and the reason; the
// driver would only say that it was "unable to open database file".
bool SqliteBackend::configure(QSqlDatabase &database, QString *error) const
{
    if (!QDir().mkpath(m_dataDir)) {
        *error = QStringLiteral("cannot create the data folder %1: %2").arg(m_dataDir, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    QFile file(description());
    if (!file.open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("cannot open the database file in the folder %1 for writing: %2").arg(m_dataDir, file.errorString());
        return false;
    }
    file.close();
    database.setDatabaseName(description());
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    return true;
}

// The batch's events and its new sessions go into tables of the connection's own, in memory.
QStringList SqliteBackend::sessionStatements() const
{
    return {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=FULL"), QStringLiteral("PRAGMA temp_store=MEMORY"),
            QStringLiteral("CREATE TEMPORARY TABLE IF NOT EXISTS batch_events (tag TEXT NOT NULL, num TEXT NOT NULL, day TEXT NOT NULL, "
                           "session_id TEXT NOT NULL, action TEXT NOT NULL)"),
            QStringLiteral("CREATE TEMPORARY TABLE IF NOT EXISTS batch_sessions (tag TEXT NOT NULL, num TEXT NOT NULL, day TEXT NOT NULL, "
                           "session_id TEXT NOT NULL, PRIMARY KEY (tag, num, day, session_id)) WITHOUT ROWID")};
}

QString SqliteBackend::idColumn() const
{
    return QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
}

// One b-tree for the table and its key instead of two.
QString SqliteBackend::keyedTable() const
{
    return QStringLiteral(" WITHOUT ROWID");
}

QString SqliteBackend::bytesType() const
{
    return QStringLiteral("BLOB");
}

// The write lock from the first statement on: a second server waits (within the busy time-out)
// and then reads the version the first one left.
QStringList SqliteBackend::beginMigration() const
{
    return {QStringLiteral("BEGIN IMMEDIATE")};
}

// A transaction begun for reading could not write once another connection wrote after its read,
// so it takes the write lock at once; another server waits for it within the busy time-out.
QStringList SqliteBackend::beginWriting() const
{
    return {QStringLiteral("BEGIN IMMEDIATE")};
}

// BEGIN IMMEDIATE took the database's write lock.
QString SqliteBackend::lockingRead() const
{
    return {};
}

// One file has no partitions; old reports are deleted by day through the day's index.
QStringList SqliteBackend::partitionReportsByDay() const
{
    return {};
}

QStringList SqliteBackend::nameTipsFromDocuments() const
{
    return {QStringLiteral("UPDATE tips SET tag = COALESCE(CAST(json_extract(document, '$.propertyTag') AS TEXT), ''), "
                           "num = COALESCE(CAST(json_extract(document, '$.propertyTagNum') AS TEXT), '')")};
}

// The table is its key: it is made again, in the new order. One server has the file, so no release
// before this one writes the sessions meanwhile. The columns go in the key's order: SQLite 3.40's
// quick_check finds NULLs that are not there in a table without rowid whose key takes them in
// another order.
QStringList SqliteBackend::keySessionsBySession() const
{
    return {
        QStringLiteral("CREATE TABLE tip_day_sessions_by_session (tag TEXT NOT NULL, num TEXT NOT NULL, session_id TEXT NOT NULL, "
                       "day TEXT NOT NULL, PRIMARY KEY (tag, num, session_id, day)) WITHOUT ROWID"),
        QStringLiteral("INSERT INTO tip_day_sessions_by_session (tag, num, day, session_id) SELECT tag, num, day, session_id FROM tip_day_sessions"),
        QStringLiteral("DROP TABLE tip_day_sessions"),
        QStringLiteral("ALTER TABLE tip_day_sessions_by_session RENAME TO tip_day_sessions"),
        QStringLiteral("CREATE INDEX tip_day_sessions_by_day ON tip_day_sessions (day)"),
    };
}

QStringList SqliteBackend::prepareReportDay(const QString &) const
{
    return {};
}

QStringList SqliteBackend::dropWholeDaysBefore(const QString &) const
{
    return {};
}

QString SqliteBackend::deleteSomeReportsBefore(int rows) const
{
    return QStringLiteral("DELETE FROM reports WHERE rowid IN (SELECT rowid FROM reports WHERE day < ? LIMIT %1)").arg(rows);
}

// The primary result codes of a value too big, a constraint, a type mismatch and a bad bind.
bool SqliteBackend::isRowError(const QSqlError &error) const
{
    bool isNumber = false;
    const int code = error.nativeErrorCode().toInt(&isNumber) & 0xff;
    return isNumber && (code == 18 || code == 19 || code == 20 || code == 25);
}

// SQLITE_BUSY and SQLITE_LOCKED.
bool SqliteBackend::isBusy(const QSqlError &error) const
{
    bool isNumber = false;
    const int code = error.nativeErrorCode().toInt(&isNumber) & 0xff;
    return isNumber && (code == 5 || code == 6);
}

bool SqliteBackend::isConnectionError(const QSqlError &) const
{
    return false;
}

// One statement stepped once per row, on the driver's own handle, with the texts bound as the
// UTF-8 they are: the driver binds each value as a variant and as UTF-16 for SQLite to convert,
// which cost about twice the time of the inserts (bench_reportstore). It is prepared per batch and
// finalized with it, since the driver cannot close a handle that still has statements.
bool SqliteBackend::writeRows(QSqlDatabase &database, const QString &table, const QStringList &columns, const Rows &rows,
                              QSqlError *error) const
{
    sqlite3 *connection = driverHandle<sqlite3>(database, "sqlite3*", table, error);
    if (!connection)
        return false;
    const QByteArray insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(table, columns.join(QStringLiteral(", ")), QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")))
                                  .toUtf8();
    sqlite3_stmt *statement = nullptr;
    int result = sqlite3_prepare_v2(connection, insert.constData(), int(insert.size()), &statement, nullptr);
    for (qsizetype i = 0; result == SQLITE_OK && i < rows.size(); ++i) {
        const QByteArrayList &row = rows.at(i);
        for (int column = 0; column < row.size(); ++column)
            sqlite3_bind_text(statement, column + 1, row.at(column).constData(), int(row.at(column).size()), SQLITE_STATIC);
        result = sqlite3_step(statement) == SQLITE_DONE ? sqlite3_reset(statement) : sqlite3_errcode(connection);
    }
    if (result != SQLITE_OK)
        *error = QSqlError(QStringLiteral("insert into %1").arg(table), QString::fromUtf8(sqlite3_errmsg(connection)), QSqlError::StatementError,
                           QString::number(sqlite3_extended_errcode(connection)));
    sqlite3_finalize(statement);
    return result == SQLITE_OK;
}

// The file takes one writing transaction at a time, so every connection may be the same writer.
QString SqliteBackend::claimWriter() const
{
    return QStringLiteral("SELECT 0");
}

// The sessions new to the database are found first, so each counts once; the statements leave the
// connection's tables empty for the next batch.
bool SqliteBackend::passBatchEvents(QSqlDatabase &database, const QStringList &columns, const Rows &events, int, QSqlError *error) const
{
    return writeRows(database, QStringLiteral("batch_events"), columns, events, error);
}

QStringList SqliteBackend::figuresFromBatchEvents() const
{
    return {
        QStringLiteral("INSERT INTO batch_sessions (tag, num, day, session_id) SELECT DISTINCT tag, num, day, session_id FROM batch_events AS b "
                       "WHERE session_id <> '' AND NOT EXISTS (SELECT 1 FROM tip_day_sessions AS s "
                       "WHERE s.tag = b.tag AND s.num = b.num AND s.day = b.day AND s.session_id = b.session_id)"),
        QStringLiteral("INSERT INTO tip_day_sessions (tag, num, day, session_id) SELECT tag, num, day, session_id FROM batch_sessions"),
        QStringLiteral("INSERT INTO tip_day_writer_figures (tag, num, day, writer, pop, click, close, disappear, sessions) "
                       "SELECT tag, num, day, 0, SUM(action = 'pop'), SUM(action = 'click'), SUM(action = 'close'), SUM(action = 'disappear'), "
                       "(SELECT COUNT(*) FROM batch_sessions AS n WHERE n.tag = b.tag AND n.num = b.num AND n.day = b.day) "
                       "FROM batch_events AS b WHERE true GROUP BY tag, num, day "
                       "ON CONFLICT (tag, num, day, writer) DO UPDATE SET pop = pop + excluded.pop, click = click + excluded.click, "
                       "close = close + excluded.close, disappear = disappear + excluded.disappear, sessions = sessions + excluded.sessions"),
        QStringLiteral("INSERT OR IGNORE INTO tip_day_click_sessions (tag, num, day, session_id) SELECT DISTINCT tag, num, day, session_id "
                       "FROM batch_events WHERE action = 'click' AND session_id <> ''"),
        QStringLiteral("DELETE FROM batch_events"),
        QStringLiteral("DELETE FROM batch_sessions"),
    };
}

// A commit is on the disk when it returns.
void SqliteBackend::watchCommits(QSqlDatabase &, bool *) const {}

// A writing transaction has the file to itself.
QString SqliteBackend::takeRetentionTurn() const
{
    return QStringLiteral("SELECT 1");
}

// Every table but the raw reports and the sessions, which grow with the traffic: those are read
// and written at their ends, where damage shows at the next commit.
QStringList SqliteBackend::startChecks() const
{
    QStringList checks;
    for (const char *table : {"schema_version", "catalogue_revision", "tips", "images", "tip_day_figures", "tip_day_writer_figures", "accounts",
                              "sessions", "server_secrets", "audit_end", "api_tokens", "sign_in_failures", "recovery_codes"})
        checks.append(QStringLiteral("PRAGMA quick_check(%1)").arg(QLatin1String(table)));
    return checks;
}

QStringList SqliteBackend::fullChecks() const
{
    return {QStringLiteral("PRAGMA quick_check")};
}

// One statement inside one read transaction: in WAL mode the reports go on being committed while it
// copies, and none of them restarts it, as each one restarts a step-wise online backup.
QString SqliteBackend::backupInto() const
{
    return QStringLiteral("VACUUM INTO ?");
}

QString SqliteBackend::description() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("zotipsd.sqlite"));
}

} // namespace zotipsd
