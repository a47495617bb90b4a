// SPDX-License-Identifier: Apache-2.0
#include "sqlbackend.h"

#include "postgresbackend.h"
#include "sqlitebackend.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <QVariant>

namespace zotipsd {

std::unique_ptr<SqlBackend> SqlBackend::create(const QString &databaseUrl, const QString &dataDir, QString *error)
{
    if (databaseUrl.isEmpty())
        return std::make_unique<SqliteBackend>(dataDir);
    const QUrl url(databaseUrl, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres"))) {
        *error = QStringLiteral("the database address needs the form postgresql://USER@HOST:PORT/DB");
        return nullptr;
    }
    return std::make_unique<PostgresBackend>(url);
}

void *SqlBackend::driverHandle(QSqlDatabase &database, const char *typeName, const QString &table, QSqlError *error)
{
    const QVariant handle = database.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), typeName) == 0)
        return *static_cast<void *const *>(handle.constData());
    *error = QSqlError(QStringLiteral("write into %1").arg(table), QStringLiteral("the driver gives no %1 handle").arg(QLatin1String(typeName)));
    return nullptr;
}

} // namespace zotipsd
