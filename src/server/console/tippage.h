// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "auditentry.h"
#include "campaigncomparison.h"
#include "figurechart.h"
#include "figureperiod.h"
#include "operator.h"
#include "tipdocument.h"
#include "tipstatus.h"
#include "tipstore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace zotipsd {

// One tip's page: its fields and popup, its figures per day of a period with their chart and the
// changes made in it, its sessions, and its campaign with its variants compared; for a tip in the archive the same without its actions
// but Restore.
class TipPage
{
public:
    struct Content
    {
        TipDocument tip;
        TipStatus status;
        FigurePeriod period = FigurePeriod::last(FigurePeriod::kDefaultDays, QString());
        QString periodError;     // why the period asked for was not taken
        QList<DayFigures> days;  // of the period
        qint64 periodSessions = 0; // the sessions that saw it in the period, each counted once
        TipFigures total;        // over every day kept
        CampaignComparison campaign; // the tip among its rows
        QByteArray previewPng;   // empty when the module shows no popup
        QString today;
        QString notice;
        QList<qint64> sharingName; // other tips of the same tag and number, stored before that was refused
        std::optional<qint64> archivedAt; // set for a tip in the archive: its page shows it, and only Restore
        QList<FigureChart::Mark> marks;   // the changes in the period
        QString pictureError; // why its stored picture is refused
        QList<AuditEntry> history; // the tip's latest entries in the audit, newest first
    };
    // Entries of a tip's history shown on its page.
    static constexpr int kHistoryShown = 50;
    // A share's 95 % interval (Wilson's score interval), as fractions: of the sessions shown a
    // tip, those that clicked it.
    struct Interval
    {
        double low = 0;
        double high = 0;
    };

    // The tip's actions only for an editor or an admin.
    static QByteArray render(const Content &content, const Operator &viewer);
    static Interval clickThroughInterval(qint64 clicks, qint64 pops);
    // The popup as an <img> of its own PNG, or a line saying the module shows none.
    static QString previewImage(const QByteArray &png);
    // Where a tip's page is: in the archive or out of it.
    static QString address(qint64 id, bool archived);
};

} // namespace zotipsd
