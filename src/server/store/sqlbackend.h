// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QSqlDatabase;
class QSqlError;

namespace zotipsd {

// What differs between the databases the store runs on: how to reach one, the words of its schema,
// and how many servers starting at once agree on who migrates.
class SqlBackend
{
public:
    virtual ~SqlBackend() = default;

    // A backend for --database URL (postgresql://USER@HOST:PORT/DB, several HOST:PORT apart by
    // commas, libpq's parameters after "?") or, without one, for an SQLite file in dataDir.
    // Nothing and an error text when the URL cannot be read.
    static std::unique_ptr<SqlBackend> create(const QString &databaseUrl, const QString &dataDir, QString *error);

    virtual QString driverName() const = 0;
    // Sets the connection's parameters; false with an error text when that cannot be done.
    virtual bool configure(QSqlDatabase &database, QString *error) const = 0;
    // Statements run on every new connection.
    virtual QStringList sessionStatements() const = 0;
    // An auto-numbered key column and a column of bytes.
    virtual QString idColumn() const = 0;
    virtual QString bytesType() const = 0;
    // What ends the definition of a table whose primary key is all it is looked up by.
    virtual QString keyedTable() const = 0;
    // Begin the migration's transaction so that servers starting at once take turns: the first
    // brings the schema up to date, the others find it done.
    virtual QStringList beginMigration() const = 0;
    // Begin a transaction that reads before it writes, so that it holds what it read until it
    // commits; empty for the driver's plain begin.
    virtual QStringList beginWriting() const = 0;
    // What ends a SELECT whose rows the transaction will change, so that no other transaction
    // changes them first; empty where the transaction's begin locked enough.
    virtual QString lockingRead() const = 0;
    // What the schema step that keeps reports by day runs besides the common statements: on a
    // database that can partition a table, the reports become one partition per day.
    virtual QStringList partitionReportsByDay() const = 0;
    // What the schema step that keeps each tip's tag and number in columns of their own runs after
    // adding them: fills them in from the stored documents.
    virtual QStringList nameTipsFromDocuments() const = 0;
    // What the schema step that keys the sessions by tip and session before the day runs: the
    // sessions' table made again, or its key, whichever the database can do.
    virtual QStringList keySessionsBySession() const = 0;
    // Makes sure the reports of this day (eight digits from the server's own clock) have a place.
    virtual QStringList prepareReportDay(const QString &day) const = 0;
    // Drops at once the places that hold only reports before this day (eight digits).
    virtual QStringList dropWholeDaysBefore(const QString &day) const = 0;
    // Deletes at most `rows` raw reports whose day is before the one bound value, so that retention
    // goes in steps between the commits of reports; empty where whole days are all that goes.
    virtual QString deleteSomeReportsBefore(int rows) const = 0;
    // True when the error is in the rows a statement carried (a value the database refuses), not in
    // the database or the connection, so that the same statement without those rows may succeed.
    virtual bool isRowError(const QSqlError &error) const = 0;
    // True when another connection holds a lock that it lets go of soon.
    virtual bool isBusy(const QSqlError &error) const = 0;
    // True when the error says the connection could not be made or was lost, so trying again later
    // may succeed.
    virtual bool isConnectionError(const QSqlError &error) const = 0;
    // Checks run at every start, each giving rows that say "ok" when all is well: quick enough for
    // any size of database. fullChecks() take as long as the data needs.
    virtual QStringList startChecks() const = 0;
    virtual QStringList fullChecks() const = 0;
    // A statement that writes the whole database, as one snapshot taken when it starts, into the
    // empty file its one bound value names; empty where the database's own tools take backups.
    virtual QString backupInto() const = 0;
    // Rows of UTF-8 texts, one per column; the database converts numbers from their digits.
    using Rows = QList<QByteArrayList>;
    // Writes the rows in the database's bulk form, inside the transaction the driver began: false
    // with the database's error when it refused them.
    virtual bool writeRows(QSqlDatabase &database, const QString &table, const QStringList &columns, const Rows &rows,
                           QSqlError *error) const = 0;
    // A statement whose one value is the connection's writer: a number that no other connection to
    // the database holds while this one lives, so that the figures rows it adds to are its own and
    // no commit of one server waits for another's on them.
    virtual QString claimWriter() const = 0;
    // Hands a batch's events (rows of tag, num, day, session_id, action) to the database, inside the
    // transaction: either adds them to the writer's figures per tip and day at once, a session once
    // per tip and day, or writes them to the connection's own table batch_events for
    // figuresFromBatchEvents(); false with the database's error when it refused them.
    virtual bool passBatchEvents(QSqlDatabase &database, const QStringList &columns, const Rows &events, int writer,
                                 QSqlError *error) const = 0;
    // Statements run after passBatchEvents() that add what it left in batch_events to the figures
    // and leave batch_events empty for the next batch; none where it added them itself.
    virtual QStringList figuresFromBatchEvents() const = 0;
    // Sets *unconfirmed whenever the connection warns that a commit went through without the
    // confirmation it waits for (a synchronous standby's): committed here, the commit may be lost
    // with this server. The flag outlives the connection.
    virtual void watchCommits(QSqlDatabase &database, bool *unconfirmed) const = 0;
    // A statement, run first in each transaction of retention, whose one value is true when this
    // server may take the step now and false while another server takes one: steps of two servers
    // at once would drop the same partitions and delete the same rows.
    virtual QString takeRetentionTurn() const = 0;
    // For the log: where the data lives, never with a password.
    virtual QString description() const = 0;

protected:
    // The driver's own connection handle when it is of this type (the name the driver gives it),
    // else null with an error that names the table the rows were for.
    template<typename Handle>
    static Handle *driverHandle(QSqlDatabase &database, const char *typeName, const QString &table, QSqlError *error)
    {
        void *handle = driverHandle(database, typeName, table, error);
        return static_cast<Handle *>(handle);
    }

private:
    static void *driverHandle(QSqlDatabase &database, const char *typeName, const QString &table, QSqlError *error);
};

} // namespace zotipsd
