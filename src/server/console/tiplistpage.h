// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tipdocument.h"
#include "tipstore.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace zotipsd {

// The console's first page: every tip with its status, rank, audience and days, and today's pops,
// clicks and click-through; sorted by the column whose link was followed, filtered by status.
class TipListPage
{
public:
    struct View
    {
        QString sort = QStringLiteral("id"); // id, status, priority, weight, pops, clicks or ctr
        QString status;                      // one of TipStatus::words(), empty for all
        QString notice;                      // a line above the list, after a change
    };

    // today: the figures of today per tip; formField: the hidden input of the page's forms.
    static QByteArray render(const QList<TipDocument> &tips, const QList<DayFigures> &today, const QString &day, const View &view,
                             const QString &formField);
};

} // namespace zotipsd
