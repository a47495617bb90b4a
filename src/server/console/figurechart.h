// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tipstore.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace zotipsd {

// Pops and clicks per day as an inline SVG chart: a line per series, the days along the bottom, the
// pops' counts up the left and the clicks' own up the right (so that clicks at a few per cent of
// the pops stay readable), a legend, each day's figures in a tooltip, and the days on which
// something changed marked across the plot.
class FigureChart
{
public:
    static constexpr int kWidth = 660;
    static constexpr int kHeight = 240;
    // The plot area inside the chart, where the lines run.
    static constexpr int kLeft = 56;
    static constexpr int kRight = 56;
    static constexpr int kTop = 30;
    static constexpr int kBottom = 36;

    // A change on a day, drawn as a line across the plot with the text as its tooltip.
    struct Mark
    {
        QString day;
        QString text;
    };
    // A count axis: a round step, and the top, the first multiple of it at or above the largest count.
    struct Scale
    {
        qint64 step = 1;
        qint64 top = 4;
    };

    // figures: of the days given (missing days count 0); days: eight digits each, oldest first.
    static QString render(const QList<DayFigures> &figures, const QStringList &days, const QList<Mark> &marks = {});
    // A step of 1, 2, 2.5 or 5 times a power of ten (no 2.5 below 10), the smallest that reaches the
    // largest count in `steps` steps; the top is `steps` of them.
    static Scale scaleFor(qint64 largest, int steps);
    // The two scales of a chart, of one number of steps (4 to 6) so that they share the grid, the
    // one whose tops leave the least room above the largest counts.
    static QPair<Scale, Scale> scalesFor(qint64 largestPops, qint64 largestClicks);
};

} // namespace zotipsd
