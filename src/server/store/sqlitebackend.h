// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "sqlbackend.h"

namespace zotipsd {

// One file in the data folder, in WAL mode, each commit flushed before it is reported done.
class SqliteBackend : public SqlBackend
{
public:
    explicit SqliteBackend(const QString &dataDir);

    QString driverName() const override;
    // Called on each connect before the database is opened; returning false ends the attempt, with
    // the text left in error as the reason.
    bool configure(QSqlDatabase &database, QString *error) const override;
    QStringList sessionStatements() const override;
    QString idColumn() const override;
    QString bytesType() const override;
    QString keyedTable() const override;
    QStringList beginMigration() const override;
    // The store runs these only for the outermost transaction of inTransaction(); a nested call
    // joins the open one without them.
    QStringList beginWriting() const override;
    QString lockingRead() const override;
    QStringList partitionReportsByDay() const override;
    QStringList nameTipsFromDocuments() const override;
    QStringList keySessionsBySession() const override;
    QStringList prepareReportDay(const QString &day) const override;
    QStringList dropWholeDaysBefore(const QString &day) const override;
    QString deleteSomeReportsBefore(int rows) const override;
    // True keeps the connection in use after a failure; on false the store marks it unusable and
    // reconnects before its next operation.
    bool isRowError(const QSqlError &error) const override;
    // True makes execWhileBusy() try the statement again every 10 ms, for up to 5 s.
    bool isBusy(const QSqlError &error) const override;
    bool isConnectionError(const QSqlError &error) const override;
    bool writeRows(QSqlDatabase &database, const QString &table, const QStringList &columns, const Rows &rows,
                   QSqlError *error) const override;
    QString claimWriter() const override;
    // Has to run before the statements of figuresFromBatchEvents(), in the same transaction, since
    // those work from the events passed here.
    bool passBatchEvents(QSqlDatabase &database, const QStringList &columns, const Rows &events, int writer, QSqlError *error) const override;
    QStringList figuresFromBatchEvents() const override;
    void watchCommits(QSqlDatabase &database, bool *unconfirmed) const override;
    QString takeRetentionTurn() const override;
    QStringList startChecks() const override;
    QStringList fullChecks() const override;
    QString backupInto() const override;
    QString description() const override;

private:
    QString m_dataDir;
};

} // namespace zotipsd
