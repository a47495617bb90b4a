#pragma once

#include "tipstore.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <memory>

namespace zotipsd {

class SqlBackend;

// The store on QtSql. One instance is one connection and must be used on one thread only.
class SqlTipStore : public TipStore
{
public:
    explicit SqlTipStore(std::unique_ptr<SqlBackend> backend);
    ~SqlTipStore() override;

    bool open() override;
    QString lastError() const override { return m_lastError; }

    std::optional<qint64> insertTip(const QJsonObject &document) override;
    std::optional<bool> updateTip(qint64 id, const QJsonObject &document) override;
    std::optional<QList<QJsonObject>> tips() override;
    std::optional<qint64> catalogueRevision() override;

    bool addReports(const QList<StatsReport> &reports) override;
    std::optional<TipFigures> figures(const QString &tag, const QString &num, const QString &day) override;
    std::optional<QList<DayFigures>> dailyFigures(const QString &firstDay) override;

    bool putImage(const QString &name, const StoredImage &image) override;
    std::optional<StoredImage> image(const QString &name) override;

    // The schema's version after open(); a fresh database ends at the newest.
    int schemaVersion();

private:
    class Transaction;

    bool ensureOpen();
    bool connect();
    bool migrate();
    // The statement prepared once per connection; nothing when the database refuses it.
    QSqlQuery *prepared(const QString &sql);
    bool run(QSqlQuery *query);
    bool fail(const QString &what, const QString &why);
    bool bumpRevision();
    static QString reportInsert(qsizetype rows);
    static void bindReport(QSqlQuery &insert, const StatsReport &report);

    std::unique_ptr<SqlBackend> m_backend;
    QString m_connectionName;
    QHash<QString, QSqlQuery *> m_statements;
    QString m_lastError;
    bool m_usable = false;
};

} // namespace zotipsd
