#include "sqlitebackend.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <QSqlDatabase>
#include <QSqlError>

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

QStringList SqliteBackend::sessionStatements() const
{
    return {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=FULL")};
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

// One file has no partitions; old reports are deleted by day through the day's index.
QStringList SqliteBackend::partitionReportsByDay() const
{
    return {};
}

QStringList SqliteBackend::prepareReportDay(const QString &) const
{
    return {};
}

QStringList SqliteBackend::dropWholeDaysBefore(const QString &) const
{
    return {};
}

QString SqliteBackend::rowsLeftBeforeTable() const
{
    return QStringLiteral("reports");
}

QString SqliteBackend::deleteSomeRowsBefore(const QString &table, int rows) const
{
    return QStringLiteral("DELETE FROM %1 WHERE rowid IN (SELECT rowid FROM %1 WHERE day < ? LIMIT %2)").arg(table).arg(rows);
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

// No bulk form: the store inserts many rows per statement instead.
std::optional<bool> SqliteBackend::copyRows(QSqlDatabase &, const QString &, const QStringList &, const QByteArray &, QSqlError *) const
{
    return std::nullopt;
}

QString SqliteBackend::batchEventsTable() const
{
    return {};
}

QString SqliteBackend::figuresFromBatchEvents() const
{
    return {};
}

// Every table but the raw reports and the sessions, which grow with the traffic: those are read
// and written at their ends, where damage shows at the next commit.
QStringList SqliteBackend::startChecks() const
{
    QStringList checks;
    for (const char *table : {"schema_version", "catalogue_revision", "tips", "images", "tip_day_figures"})
        checks.append(QStringLiteral("PRAGMA quick_check(%1)").arg(QLatin1String(table)));
    return checks;
}

QStringList SqliteBackend::fullChecks() const
{
    return {QStringLiteral("PRAGMA quick_check")};
}

QString SqliteBackend::description() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("zotipsd.sqlite"));
}

} // namespace zotipsd
