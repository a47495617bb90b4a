#pragma once

#include "sqlbackend.h"

namespace zotipsd {

// One file in the data folder, in WAL mode, each commit flushed before it is reported done.
class SqliteBackend : public SqlBackend
{
public:
    explicit SqliteBackend(const QString &dataDir);

    QString driverName() const override;
    bool configure(QSqlDatabase &database, QString *error) const override;
    QStringList sessionStatements() const override;
    QString idColumn() const override;
    QString bytesType() const override;
    QString migrationLock() const override;
    QString migrationUnlock() const override;
    QString description() const override;

private:
    // The folder alone; description() adds the file name, and configure() creates the folder when
    // it is absent.
    QString m_dataDir;
};

} // namespace zotipsd
