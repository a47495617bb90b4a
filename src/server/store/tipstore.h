// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "operatorstore.h"
#include "statsreport.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace zotipsd {

struct TipFigures
{
    qint64 pop = 0;
    qint64 click = 0;
    qint64 close = 0;
    qint64 disappear = 0;
    qint64 sessions = 0;
    // Over several days, the first and the last day whose sessions are still kept and counted:
    // retention takes the sessions of a day with its raw reports, the counts stay. Empty for one
    // day's figures, and where no session is kept.
    QString sessionsFirstDay;
    QString sessionsLastDay;

    // The pops, clicks, closes and disappears of other days or tips added; sessions are not, as
    // one may be among both.
    void addCounts(const TipFigures &other)
    {
        pop += other.pop;
        click += other.click;
        close += other.close;
        disappear += other.disappear;
    }
};

// The figures of one tip (by tag and number) on one day.
struct DayFigures
{
    QString tag;
    QString num;
    QString day;
    TipFigures figures;
};

// Of one tip over some days: the sessions that were shown it, and those of them that clicked it.
struct SessionFigures
{
    qint64 shown = 0;
    qint64 clicked = 0;
};

// A change of a tip: made, edited, enabled, disabled, archived or restored, at an instant.
struct TipChange
{
    qint64 tip = 0;
    QString num;
    qint64 at = 0; // seconds since 1970
    QString change;
};

// The tip that already holds the tag and number a save would give another tip too.
struct TakenName
{
    qint64 tip = 0;    // 0: the last failure was not this
    int document = -1; // the position of the refused document among those saved at once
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
    // After a failure: whether the rows of the operation were at fault (a value the database
    // refuses), so that the same work without them may succeed.
    virtual bool lastErrorIsInTheRows() const = 0;
    // After a failed open(): whether the database could not be reached, so that a later try may
    // succeed where this one did not.
    virtual bool lastErrorIsUnreachable() const = 0;
    // The whole check of the stored data, as long as it takes; an empty list when it is sound, and
    // nothing when the check itself could not run.
    virtual std::optional<QStringList> check() = 0;

    // Runs work in one transaction that writes: what it changes is kept together, or none of it
    // when it gives false or an operation inside it failed. Operations inside take part in it.
    virtual bool inTransaction(const std::function<bool()> &work) = 0;
    // The accounts, their sessions and tokens, and the audit.
    virtual OperatorStore &operators() = 0;

    // A tag and number name one tip only, so that no two tips' figures are counted together: a
    // save that would give a document the tag and number of another tip fails, and lastTakenName()
    // says which tip has them.
    virtual std::optional<qint64> insertTip(const QJsonObject &document) = 0;
    // Every document or none, in one transaction; the ids in order.
    virtual std::optional<QList<qint64>> insertTips(const QList<QJsonObject> &documents) = 0;
    // False inside: no tip of that id.
    virtual std::optional<bool> updateTip(qint64 id, const QJsonObject &document) = 0;
    // Only the document's "enabled" changes, so a tip whose tag and number another tip shares (as
    // stored before they were kept apart) can still be stopped. False inside: no tip of that id.
    virtual std::optional<bool> setTipEnabled(qint64 id, bool enabled) = 0;
    // After a failed save: the tip that has the document's tag and number.
    virtual TakenName lastTakenName() const = 0;
    // Every tip document with its "id", oldest first; the archived ones are not among them.
    virtual std::optional<QList<QJsonObject>> tips() = 0;
    // One tip's document with its "id"; an empty object inside: no tip of that id. Inside a
    // transaction, no other one changes the tip until it ends.
    virtual std::optional<QJsonObject> tip(qint64 id) = 0;
    // Changes with every change of the catalogue, so a reader knows when to read it again.
    virtual std::optional<qint64> catalogueRevision() = 0;

    // All in one transaction, with the figures of their tips and days: either every report is kept
    // and counted or none.
    virtual bool addReports(const QList<StatsReport> &reports) = 0;
    // Over all days when day is empty; the sessions of several days are those of the reports kept.
    virtual std::optional<TipFigures> figures(const QString &tag, const QString &num, const QString &day) = 0;
    // Per tip and day, from firstDay on.
    virtual std::optional<QList<DayFigures>> dailyFigures(const QString &firstDay) = 0;
    // One step of retention: deletes some of the raw reports older than the days kept before today
    // (the figures stay). True inside while more is left to delete; false when nothing is to go.
    virtual std::optional<bool> expireSomeReports(const QString &today) = 0;

    virtual bool putImage(const QString &name, const StoredImage &image) = 0;
    // An empty image inside: no image of that name.
    virtual std::optional<StoredImage> image(const QString &name) = 0;
    // False inside: no image of that name.
    virtual std::optional<bool> deleteImage(const QString &name) = 0;

    // The console's questions.
    // The tip goes to the archive, out of the catalogue, with its tag and number still taken: its
    // figures stay under them. False inside: no tip of that id outside the archive.
    virtual std::optional<bool> deleteTip(qint64 id) = 0;
    // The archived tips' documents with their "id" and "archivedAt" (seconds since 1970), the
    // latest first.
    virtual std::optional<QList<QJsonObject>> archivedTips() = 0;
    // Back from the archive, disabled, so that it is offered again only once someone enables it.
    // False inside: no archived tip of that id; fails (lastTakenName()) when another tip has its
    // tag and number.
    virtual std::optional<bool> restoreTip(qint64 id) = 0;
    // The names of the stored images, in order.
    virtual std::optional<QStringList> imageNames() = 0;
    // The figures per tip and day of one tag (empty: of every tag) from firstDay to lastDay, both
    // included, by tag, number and day.
    virtual std::optional<QList<DayFigures>> figuresBetween(const QString &tag, const QString &firstDay, const QString &lastDay) = 0;
    // The sessions that saw a tip (num empty: any number of the tag) from firstDay to lastDay, each
    // counted once, as far as the reports are kept.
    virtual std::optional<qint64> sessionsBetween(const QString &tag, const QString &num, const QString &firstDay, const QString &lastDay) = 0;
    // Per number of a tag, from firstDay to lastDay, as far as the sessions are kept: the sessions
    // that saw a tip (reported any of its events) and those of them that clicked it, each once.
    virtual std::optional<QHash<QString, SessionFigures>> sessionFigures(const QString &tag, const QString &firstDay, const QString &lastDay) = 0;
    // sessionsBetween() of the whole tag, given its numbers' sessionFigures() of the same days:
    // where at most one number has sessions they are the tag's, and its sessions are not read
    // again (18 ms for a busy tip's 64k sessions on either database).
    std::optional<qint64> campaignSessions(const QString &tag, const QString &firstDay, const QString &lastDay,
                                           const QHash<QString, SessionFigures> &numbers)
    {
        if (numbers.size() <= 1)
            return numbers.isEmpty() ? 0 : numbers.cbegin()->shown;
        return sessionsBetween(tag, QString(), firstDay, lastDay);
    }
    // The changes of the tips of a tag from `from` up to (not at) `to`, oldest first.
    virtual std::optional<QList<TipChange>> changesBetween(const QString &tag, qint64 from, qint64 to) = 0;
    // The numbers with figures under a tag, in order.
    virtual std::optional<QStringList> numbersOfTag(const QString &tag) = 0;
};

} // namespace zotipsd
