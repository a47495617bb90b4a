/*
 * Chooses the store's database from the address alone: an empty one means SQLite in the data
 * folder, a postgresql or postgres scheme means PostgreSQL, and the rest is refused.
 */
#include "sqlbackend.h"

#include "postgresbackend.h"
#include "sqlitebackend.h"

#include <QUrl>

namespace zotipsd {

std::unique_ptr<SqlBackend> SqlBackend::create(const QString &databaseUrl, const QString &dataDir, QString *error)
{
    if (databaseUrl.isEmpty())
        return std::make_unique<SqliteBackend>(dataDir);
    // Strict mode rejects a malformed address where the default would try to repair it.
    const QUrl url(databaseUrl, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres"))) {
        *error = QStringLiteral("the database address needs the form postgresql://USER@HOST:PORT/DB");
        return nullptr;
    }
    return std::make_unique<PostgresBackend>(url);
}

} // namespace zotipsd
