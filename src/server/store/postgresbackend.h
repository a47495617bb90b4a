// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "sqlbackend.h"

#include <QList>
#include <QPair>
#include <memory>

struct pg_conn;

namespace zotipsd {

// A PostgreSQL database that any number of servers share.
class PostgresBackend : public SqlBackend
{
public:
    // The backend for a libpq URI; nothing and an error text when it is not one, or names no host
    // or no database.
    static std::unique_ptr<PostgresBackend> fromUri(const QString &uri, QString *error);

    QString driverName() const override;
    bool configure(QSqlDatabase &database, QString *error) const override;
    QStringList sessionStatements() const override;
    QString idColumn() const override;
    QString bytesType() const override;
    QString keyedTable() const override;
    QStringList beginMigration() const override;
    QStringList beginWriting() const override;
    QString lockingRead() const override;
    QStringList partitionReportsByDay() const override;
    QStringList nameTipsFromDocuments() const override;
    QStringList keySessionsBySession() const override;
    QStringList prepareReportDay(const QString &day) const override;
    QStringList dropWholeDaysBefore(const QString &day) const override;
    QString deleteSomeReportsBefore(int rows) const override;
    bool isRowError(const QSqlError &error) const override;
    bool isBusy(const QSqlError &error) const override;
    bool isConnectionError(const QSqlError &error) const override;
    bool writeRows(QSqlDatabase &database, const QString &table, const QStringList &columns, const Rows &rows,
                   QSqlError *error) const override;
    QString claimWriter() const override;
    bool passBatchEvents(QSqlDatabase &database, const QStringList &columns, const Rows &events, int writer, QSqlError *error) const override;
    QStringList figuresFromBatchEvents() const override;
    void watchCommits(QSqlDatabase &database, bool *unconfirmed) const override;
    QString takeRetentionTurn() const override;
    QStringList startChecks() const override;
    QStringList fullChecks() const override;
    QString backupInto() const override;
    QString description() const override;

private:
    using Options = QList<QPair<QByteArray, QString>>;
    explicit PostgresBackend(Options options);
    QString option(const char *keyword) const;

    // The batch's figures statement, parsed and planned once per connection.
    bool prepareBatchEvents(pg_conn *connection, QSqlError *error) const;

    Options m_options; // libpq's keywords and their values, as the URI gave them
    // The connection the statement was prepared on, and its server process: a connection made
    // again may come back at the same address.
    mutable const pg_conn *m_preparedOn = nullptr;
    mutable int m_preparedForProcess = 0;
};

} // namespace zotipsd
