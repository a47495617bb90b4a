// SPDX-License-Identifier: Apache-2.0
#include "sqlbackend.h"

#include "postgresbackend.h"
#include "sqlitebackend.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>

namespace zotipsd {

// Chooses the backend by whether a database URL was given, and unwraps the Qt driver's native
// connection for backends that write through the database's own C interface.
std::unique_ptr<SqlBackend> SqlBackend::create(const QString &databaseUrl, const QString &dataDir, QString *error)
{
    if (databaseUrl.isEmpty())
        return std::make_unique<SqliteBackend>(dataDir);
    return PostgresBackend::fromUri(databaseUrl, error);
}

void *SqlBackend::driverHandle(QSqlDatabase &database, const char *typeName, const QString &table, QSqlError *error)
{
    const QVariant handle = database.driver()->handle();
    // The variant holds the pointer itself, so constData() is the address of that pointer and
    // needs one dereference. The type name, such as "sqlite3*", must match exactly, since the
    // template's cast to Handle checks nothing.
    if (handle.isValid() && qstrcmp(handle.typeName(), typeName) == 0)
        return *static_cast<void *const *>(handle.constData());
    *error = QSqlError(QStringLiteral("write into %1").arg(table), QStringLiteral("the driver gives no %1 handle").arg(QLatin1String(typeName)));
    return nullptr;
}

} // namespace zotipsd
