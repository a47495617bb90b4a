#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QSqlDatabase;

namespace zotipsd {

// What differs between the databases the store runs on: how to reach one, the words of its schema,
// and how many servers starting at once agree on who migrates.
class SqlBackend
{
public:
    virtual ~SqlBackend() = default;

    // A backend for --database URL (postgresql://USER@HOST:PORT/DB) or, without one, for an SQLite
    // file in dataDir. Nothing and an error text when the URL cannot be read.
    static std::unique_ptr<SqlBackend> create(const QString &databaseUrl, const QString &dataDir, QString *error);

    virtual QString driverName() const = 0;
    // Sets the connection's parameters; false with an error text when that cannot be done.
    virtual bool configure(QSqlDatabase &database, QString *error) const = 0;
    // Statements run on every new connection.
    virtual QStringList sessionStatements() const = 0;
    // An auto-numbered key column and a column of bytes.
    virtual QString idColumn() const = 0;
    virtual QString bytesType() const = 0;
    virtual QString migrationLock() const = 0;
    virtual QString migrationUnlock() const = 0;
    // For the log: where the data lives, never with a password.
    virtual QString description() const = 0;
};

} // namespace zotipsd
