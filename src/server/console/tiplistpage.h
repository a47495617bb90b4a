// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "operator.h"
#include "tipdocument.h"
#include "tipstore.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace zotipsd {

// The console's first page: the tips with their status, rank, audience and days, and today's
// pops, clicks and click-through; found by a search, filtered by status, sorted by the column whose
// link was followed, grouped by campaign (their tag) if asked, and shown kPageSize at a time.
class TipListPage
{
public:
    static constexpr int kPageSize = 50;

    struct View
    {
        QString sort = QStringLiteral("id"); // id, status, priority, weight, pops, clicks or ctr
        QString status;                      // one of TipStatus::words(), empty for all
        QString search;                      // in the tag, number, title and content; a whole number also finds that id
        bool byCampaign = false;
        int page = 1;                        // from 1; past the last, the last
        QString notice;                      // a line above the list, after a change
    };

    // today: the figures of today per tip; viewer: the signed-in operator.
    static QByteArray render(const QList<TipDocument> &tips, const QList<DayFigures> &today, const QString &day, const View &view,
                             const Operator &viewer);
    // Whether a tip is found by the search text.
    static bool matches(const TipDocument &tip, const QString &search);
};

} // namespace zotipsd
