#include "sqlitebackend.h"

#include <QDir>
#include <QSqlDatabase>

namespace zotipsd {

SqliteBackend::SqliteBackend(const QString &dataDir) : m_dataDir(dataDir) {}

QString SqliteBackend::driverName() const
{
    return QStringLiteral("QSQLITE");
}

bool SqliteBackend::configure(QSqlDatabase &database, QString *error) const
{
    if (!QDir().mkpath(m_dataDir)) {
        *error = QStringLiteral("cannot create the data folder %1").arg(m_dataDir);
        return false;
    }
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

QString SqliteBackend::bytesType() const
{
    return QStringLiteral("BLOB");
}

// One process owns an SQLite file; the busy time-out covers a command-line call beside it.
QString SqliteBackend::migrationLock() const
{
    return {};
}

QString SqliteBackend::migrationUnlock() const
{
    return {};
}

QString SqliteBackend::description() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("zotipsd.sqlite"));
}

} // namespace zotipsd
