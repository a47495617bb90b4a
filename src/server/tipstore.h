#pragma once

#include "statsreport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace zotipsd {

struct TipFigures
{
    qint64 pop = 0;
    qint64 click = 0;
    qint64 close = 0;
    qint64 disappear = 0;
    qint64 sessions = 0;
};

// The figures of one tip (by tag and number) on one day.
struct DayFigures
{
    QString tag;
    QString num;
    QString day;
    TipFigures figures;
};

struct StoredImage
{
    QByteArray contentType;
    QByteArray bytes;
};

// Everything the server keeps. Each operation gives nothing (std::nullopt or false) when the
// database failed it; the store reconnects at its next operation.
class TipStore
{
public:
    virtual ~TipStore() = default;

    // Connects and brings the schema up to date.
    virtual bool open() = 0;
    virtual QString lastError() const = 0;

    virtual std::optional<qint64> insertTip(const QJsonObject &document) = 0;
    // False inside: no tip of that id.
    virtual std::optional<bool> updateTip(qint64 id, const QJsonObject &document) = 0;
    // Every tip document with its "id", oldest first.
    virtual std::optional<QList<QJsonObject>> tips() = 0;
    // Changes with every change of the catalogue, so a reader knows when to read it again.
    virtual std::optional<qint64> catalogueRevision() = 0;

    // All in one transaction: either every report is kept or none.
    virtual bool addReports(const QList<StatsReport> &reports) = 0;
    // Over all days when day is empty.
    virtual std::optional<TipFigures> figures(const QString &tag, const QString &num, const QString &day) = 0;
    // Per tip and day, from firstDay on.
    virtual std::optional<QList<DayFigures>> dailyFigures(const QString &firstDay) = 0;

    virtual bool putImage(const QString &name, const StoredImage &image) = 0;
    // An empty image inside: no image of that name.
    virtual std::optional<StoredImage> image(const QString &name) = 0;
};

} // namespace zotipsd
