/*
 * Turns one database address into connection settings and supplies the PostgreSQL wording for
 * session set-up and column types.
 */
#pragma once

#include "sqlbackend.h"

#include <QUrl>

namespace zotipsd {

// A PostgreSQL database that any number of servers share.
class PostgresBackend : public SqlBackend
{
public:
    explicit PostgresBackend(const QUrl &url);

    QString driverName() const override;
    // Needs a host and a one-part path: /tips opens database tips, /a/b fails with the reason in
    // error, which must not be null.
    bool configure(QSqlDatabase &database, QString *error) const override;
    QStringList sessionStatements() const override;
    QString idColumn() const override;
    QString bytesType() const override;
    QString migrationLock() const override;
    QString migrationUnlock() const override;
    QString description() const override;

private:
    // Keeps any password it was given; description() strips it.
    QUrl m_url;
};

} // namespace zotipsd
