// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tipstore.h"

#include <QList>
#include <QString>

namespace zotipsd {

// One tip's pops and clicks per day as an inline SVG chart: a line per series, the days along the
// bottom, the counts up the side, a legend, and each day's figures in a tooltip.
class FigureChart
{
public:
    static constexpr int kWidth = 660;
    static constexpr int kHeight = 240;
    // The plot area inside the chart, where the lines run.
    static constexpr int kLeft = 56;
    static constexpr int kRight = 32;
    static constexpr int kTop = 30;
    static constexpr int kBottom = 36;

    // days: the figures of days from firstDay on (missing days count 0), over dayCount days.
    static QString render(const QList<DayFigures> &days, const QString &firstDay, int dayCount);
    // The top of the count axis: a round number at or above the largest count.
    static qint64 axisTop(qint64 largest);
};

} // namespace zotipsd
