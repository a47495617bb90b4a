// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tipstore.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <functional>
#include <memory>

class QSqlError;

namespace zotipsd {

class SqlBackend;
class SqlOperatorStore;

// The store on QtSql. One instance is one connection and must be used on one thread only.
class SqlTipStore : public TipStore
{
public:
    // keepReportsDays: raw reports of that many days are kept (today included), 0 for ever.
    explicit SqlTipStore(std::unique_ptr<SqlBackend> backend, int keepReportsDays = 0);
    ~SqlTipStore() override;

    bool open() override;
    QString lastError() const override { return m_lastError; }
    bool lastErrorIsInTheRows() const override { return m_lastErrorInTheRows; }
    bool lastErrorIsUnreachable() const override { return m_lastErrorUnreachable; }
    std::optional<QStringList> check() override;

    bool inTransaction(const std::function<bool()> &work) override;
    OperatorStore &operators() override;

    std::optional<qint64> insertTip(const QJsonObject &document) override;
    std::optional<QList<qint64>> insertTips(const QList<QJsonObject> &documents) override;
    std::optional<bool> updateTip(qint64 id, const QJsonObject &document) override;
    std::optional<bool> setTipEnabled(qint64 id, bool enabled) override;
    TakenName lastTakenName() const override { return m_lastTakenName; }
    std::optional<QList<QJsonObject>> tips() override;
    std::optional<QJsonObject> tip(qint64 id) override;
    std::optional<qint64> catalogueRevision() override;

    bool addReports(const QList<StatsReport> &reports) override;
    std::optional<TipFigures> figures(const QString &tag, const QString &num, const QString &day) override;
    std::optional<QList<DayFigures>> dailyFigures(const QString &firstDay) override;
    std::optional<bool> expireSomeReports(const QString &today) override;

    bool putImage(const QString &name, const StoredImage &image) override;
    std::optional<StoredImage> image(const QString &name) override;
    std::optional<bool> deleteImage(const QString &name) override;

    std::optional<bool> deleteTip(qint64 id) override;
    std::optional<QList<QJsonObject>> archivedTips() override;
    std::optional<bool> restoreTip(qint64 id) override;
    std::optional<QStringList> imageNames() override;
    std::optional<QStringList> numbersOfTag(const QString &tag) override;
    std::optional<QList<DayFigures>> figuresBetween(const QString &tag, const QString &firstDay, const QString &lastDay) override;
    std::optional<qint64> sessionsBetween(const QString &tag, const QString &num, const QString &firstDay, const QString &lastDay) override;
    std::optional<QHash<QString, SessionFigures>> sessionFigures(const QString &tag, const QString &firstDay, const QString &lastDay) override;
    std::optional<QList<TipChange>> changesBetween(const QString &tag, qint64 from, qint64 to) override;

    // Writes a copy of the whole database, as it is at the start, into the empty file at path;
    // false with lastError() when it failed or the database takes its backups with its own tools.
    bool backup(const QString &path);

    // Where the data lives, for the operator: the file, or the database's address without a password.
    QString description() const;

    // The schema's version after open(); a fresh database ends at the newest.
    int schemaVersion();
    // The version this build brings a database to, and the newest it knows.
    static int builtSchemaVersion();

private:
    class Transaction;
    // The operators' part of the store works on the same connection.
    friend class SqlOperatorStore;

    bool ensureOpen();
    bool connect();
    bool migrate();
    bool checkAtStart();
    std::optional<QStringList> sharedNames();
    // The statement prepared once per connection; nothing when the database refuses it.
    QSqlQuery *prepared(const QString &sql);
    bool run(QSqlQuery *query);
    bool exec(const QString &statement);
    bool execWhileBusy(const QString &statement);
    bool claimWriter();
    // The one value of a statement that gives one, as a number; nothing when it failed.
    std::optional<qint64> valueOf(const QString &statement);
    // One transaction of retention, when it is this server's turn: false inside when it is not.
    std::optional<bool> retentionStep(const std::function<bool()> &step);
    std::optional<int> readSchemaVersion();
    bool fail(const QString &what, const QString &why);
    bool fail(const QString &what, const QSqlError &error);
    bool beginCatalogueChange();
    bool checkNameFree(const QJsonObject &document, qint64 id, int position);
    bool insertTipRow(const QJsonObject &document, qint64 *id);
    bool writeTipRow(qint64 id, const QJsonObject &document, bool *found);
    std::optional<QJsonObject> tipDocument(qint64 id, bool archived);
    std::optional<bool> changeStoredTip(qint64 id, bool archived, const std::function<bool(QJsonObject &)> &write);
    bool recordChange(qint64 id, const QString &change);
    std::optional<QHash<QString, qint64>> sessionsPerNumber(const QString &table, const QString &tag, const QString &firstDay, const QString &lastDay);
    bool prepareReportDays(const QList<StatsReport> &reports);
    bool writeReports(const QList<StatsReport> &reports);
    bool addFigures(const QList<StatsReport> &reports);
    std::optional<QList<DayFigures>> readDayFigures(QSqlQuery *select);

    std::unique_ptr<SqlBackend> m_backend;
    int m_keepReportsDays = 0;
    QString m_connectionName;
    QHash<QString, QSqlQuery *> m_statements;
    QSet<QString> m_preparedDays;
    int m_writer = -1;
    QString m_lastError;
    TakenName m_lastTakenName;
    bool m_lastErrorInTheRows = false;
    bool m_lastErrorUnreachable = false;
    bool m_usable = false;
    bool m_openedOnce = false;
    bool m_commitUnconfirmed = false;
    QDeadlineTimer m_nextReopen;
    int m_transactionDepth = 0;
    bool m_transactionSpoilt = false;
    std::unique_ptr<SqlOperatorStore> m_operators;
};

} // namespace zotipsd
