// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tipstore.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStringList>

namespace zotipsd {

class FigurePeriod;

// Figures per tip and day as CSV (RFC 4180): tag, num, day, pops, clicks, closes, disappears and
// sessions. A text that a spreadsheet would take for a formula is written with an apostrophe first:
// tags come from the module's reports too.
class FiguresCsv
{
public:
    using TipName = QPair<QString, QString>; // tag, num

    // The rows of the tips named, in their order: with everyDay, a line for each day of the period
    // (0 where nothing was counted); otherwise only the days that have figures.
    static QByteArray render(const QList<TipName> &tips, const QList<DayFigures> &figures, const FigurePeriod &period, bool everyDay);
    // A file name of the text's letters, digits, '-' and '_'.
    static QString fileName(const QString &stem, const FigurePeriod &period);
};

} // namespace zotipsd
