#include "postgresbackend.h"

#include <QSqlDatabase>

namespace zotipsd {

namespace {
// Any fixed number will do, as long as every zotipsd uses the same one.
constexpr const char *kMigrationLockKey = "84801300";
} // namespace

PostgresBackend::PostgresBackend(const QUrl &url) : m_url(url) {}

QString PostgresBackend::driverName() const
{
    return QStringLiteral("QPSQL");
}

bool PostgresBackend::configure(QSqlDatabase &database, QString *error) const
{
    // Drops the leading slash: "/tips" names the database "tips", while "/" alone or a second
    // slash is refused.
    const QString name = m_url.path().mid(1);
    if (m_url.host().isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("the database address needs the form postgresql://USER@HOST:PORT/DB");
        return false;
    }
    database.setHostName(m_url.host());
    database.setPort(m_url.port(5432));
    database.setDatabaseName(name);
    database.setUserName(m_url.userName());
    // Without one in the address, libpq reads PGPASSWORD or ~/.pgpass itself.
    if (!m_url.password().isEmpty())
        database.setPassword(m_url.password());
    database.setConnectOptions(QStringLiteral("connect_timeout=5"));
    return true;
}

QStringList PostgresBackend::sessionStatements() const
{
    // Keeps notices out, such as the one CREATE TABLE IF NOT EXISTS raises for a table already
    // there.
    return {QStringLiteral("SET client_min_messages TO WARNING")};
}

QString PostgresBackend::idColumn() const
{
    return QStringLiteral("BIGSERIAL PRIMARY KEY");
}

QString PostgresBackend::bytesType() const
{
    return QStringLiteral("BYTEA");
}

QString PostgresBackend::migrationLock() const
{
    // Waits until the lock is free. It belongs to the session, not to a transaction, so it
    // outlasts each migration step's commit.
    return QStringLiteral("SELECT pg_advisory_lock(%1)").arg(QLatin1String(kMigrationLockKey));
}

QString PostgresBackend::migrationUnlock() const
{
    return QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(QLatin1String(kMigrationLockKey));
}

QString PostgresBackend::description() const
{
    return m_url.toString(QUrl::RemovePassword);
}

} // namespace zotipsd
